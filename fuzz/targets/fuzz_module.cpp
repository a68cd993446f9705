// The whole module over scenes made from the fuzzer's bytes, through the
// host's real services and panel toolkit: one activation per input, with
// panel actions as the command line plays them. After it, nothing was
// drawn outside the canvas (ActivationRecord::outOfRangePixels), no panel and no
// image of the activation is left, and the module ended with a result code.
//
// Sizes are kept small (canvases up to 128 pixels a side, images up to 16,
// short edges in texture space) so that one input takes milliseconds; the
// values that break arithmetic (NaN, infinities, huge and tiny numbers)
// still reach every coordinate.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "fuzz_support.h"
#include "images/images.h"
#include "services/services.h"
#include "shell/shell.h"
#include "tavo.h"
#include "toolkit/toolkit.h"

extern "C" const ModuleDescriptor _mod_descrip;

namespace {

using tavo::toolkit::ActionKind;
using tavo::toolkit::PanelAction;

const char *const kChannelLabels[] = {
    "Color",      "Luminosity",   "Diffuse",      "Specularity",      "Glossiness",
    "Reflection", "Transparency", "Translucency", "Refraction Index", "Bump"};
const char *const kProjectionNames[] = {"Planar", "Cylindrical", "Spherical", "Cubic", "Front", "UVMap"};

// The most pixels a canvas of an input may have (the module's default
// canvas and every side that sideText gives fit).
constexpr long long kMaxFuzzPixels = 512LL * 512;

// A layer's row in the panel's tree, for --layer.
struct LayerRow {
    std::string path;
};

tavo::Image makeImage(plisk_fuzz::ByteReader &in, int index) {
    tavo::Image image;
    image.name = "i" + std::to_string(index) + ".png";
    image.width = static_cast<int>(in.below(17));
    image.height = static_cast<int>(in.below(17));
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (uint8_t &b : image.rgb)
        b = in.byte();
    return image;
}

// A size of a projection: never tiny, since a tiny one stretches an edge
// over millions of samples, which is the drawing rule and not a fault.
float layerSize(plisk_fuzz::ByteReader &in) {
    float s = in.pickFloat(0.25f, 4.0f);
    if (std::isfinite(s) && s != 0 && std::fabs(s) < 0.25f) s = std::copysign(0.25f, s);
    return s;
}

void buildObject(plisk_fuzz::ByteReader &in, tavo::Scene &scene, std::vector<LayerRow> &rows) {
    int object = scene.addItem(tavo::ItemType::Object, "Obj" + std::to_string(scene.items.size()));
    tavo::Mesh &mesh = scene.items[object].mesh;

    size_t pointCount = 1 + in.below(24);
    for (size_t i = 0; i < pointCount; ++i)
        mesh.points.push_back({in.pickFloat(-2, 2), in.pickFloat(-2, 2), in.pickFloat(-2, 2)});

    int surfaceCount = 1 + static_cast<int>(in.below(3));
    std::vector<std::string> surfaceNames;
    for (int s = 0; s < surfaceCount; ++s)
        surfaceNames.push_back("S" + std::to_string(s));

    size_t polygonCount = in.below(17);
    for (size_t p = 0; p < polygonCount; ++p) {
        uint8_t kind = in.byte();
        uint32_t type = kind < 240 ? TAVO_ID_FACE : TAVO_FOURCC('C', 'U', 'R', 'V');
        std::string tag = kind % 8 == 7 ? "" : surfaceNames[kind % surfaceNames.size()];
        std::vector<uint32_t> verts(in.below(9));
        for (uint32_t &v : verts)
            v = in.below(static_cast<uint32_t>(pointCount));
        mesh.addPolygon(type, tag, verts);
    }

    int mapName = scene.vmapName("UVMap");
    tavo::VertexMap &map = mesh.mapFor(mapName);
    for (size_t i = 0; i < pointCount; ++i) {
        if (in.byte() & 1) continue;
        map.pointHas[i] = 1;
        map.pointUv[i * 2] = in.pickFloat(-3, 4);
        map.pointUv[i * 2 + 1] = in.pickFloat(-3, 4);
    }
    for (size_t c = 0; c < mesh.polyVerts.size(); ++c) {
        if (in.byte() % 4 != 0) continue;
        map.cornerHas[c] = 1;
        map.cornerUv[c * 2] = in.pickFloat(-3, 4);
        map.cornerUv[c * 2 + 1] = in.pickFloat(-3, 4);
    }

    for (const std::string &name : surfaceNames) {
        int surface = scene.addSurface(object, name);
        int layerCount = static_cast<int>(in.below(4));
        for (int l = 0; l < layerCount; ++l) {
            int channel = static_cast<int>(in.below(10));
            tavo::Layer layer;
            layer.kind = in.byte() < 230 ? 0 : 1;
            uint8_t projection = in.byte();
            layer.projection = projection < 240 ? projection % 6 : static_cast<int32_t>(in.u32());
            layer.axis = static_cast<int>(in.below(3));
            for (double &c : layer.center)
                c = in.pickFloat(-1, 1);
            for (double &s : layer.size)
                s = layerSize(in);
            if (!scene.images.empty() && in.byte() % 4 != 0)
                layer.image = static_cast<int>(in.below(static_cast<uint32_t>(scene.images.size())));
            if (in.byte() % 4 != 0) layer.uvMap = mapName;
            scene.addLayer(scene.channelTexture(surface, channel), layer);
            if (layer.kind != 0) continue;
            std::string projectionText = layer.projection >= 0 && layer.projection < 6
                                             ? kProjectionNames[layer.projection]
                                             : "Unknown";
            std::string imageText =
                layer.image >= 0 ? scene.images[static_cast<size_t>(layer.image)].name : "(none)";
            rows.push_back({scene.items[object].name + "/" + name + "/" + kChannelLabels[channel] + "/" +
                            projectionText + ": " + imageText});
        }
    }
}

// An action; its source, which messages about it start with, is its text.
PanelAction act(ActionKind kind, std::string argument) {
    std::string source = "action " + std::to_string(static_cast<int>(kind)) + " \"" + argument + "\"";
    return {kind, std::move(argument), std::move(source)};
}

std::string sideText(plisk_fuzz::ByteReader &in) {
    uint8_t kind = in.byte();
    switch (kind) {
    case 0:
        return "0";
    case 1:
        return "-1";
    case 2:
        return "65536";
    default:
        return std::to_string(1 + kind % 128);
    }
}

std::string colourText(plisk_fuzz::ByteReader &in) {
    return std::to_string(in.byte()) + "," + std::to_string(in.byte()) + "," + std::to_string(in.byte());
}

std::vector<PanelAction> makeActions(plisk_fuzz::ByteReader &in, const std::vector<LayerRow> &rows) {
    static const char *const kEdges[] = {"Use Color", "Invert Background", "Brighten", "Darken"};
    static const char *const kBackgrounds[] = {"Use Color", "Copy Image Map"};
    std::vector<PanelAction> actions;
    // The Save As name first, inside the scratch folder, so that no action
    // list writes anywhere else.
    actions.push_back(act(ActionKind::SaveAs, plisk_fuzz::scratchFolder() + "/out"));
    size_t count = in.below(10);
    for (size_t i = 0; i < count; ++i) {
        switch (in.below(12)) {
        case 0:
            if (!rows.empty())
                actions.push_back(
                    act(ActionKind::Layer, rows[in.below(static_cast<uint32_t>(rows.size()))].path));
            break;
        case 1:
            actions.push_back(act(ActionKind::Width, sideText(in)));
            break;
        case 2:
            actions.push_back(act(ActionKind::Height, sideText(in)));
            break;
        case 3:
            actions.push_back(act(ActionKind::Format, std::to_string(in.below(3))));
            break;
        case 4:
            actions.push_back(act(ActionKind::FromImageMap, ""));
            break;
        case 5:
            actions.push_back(act(ActionKind::Edges, kEdges[in.below(4)]));
            break;
        case 6:
            actions.push_back(act(ActionKind::Background, kBackgrounds[in.below(2)]));
            break;
        case 7:
            actions.push_back(act(ActionKind::EdgeColor, colourText(in)));
            break;
        case 8:
            actions.push_back(act(ActionKind::BackgroundColor, colourText(in)));
            break;
        case 9:
            actions.push_back(act(ActionKind::Cancel, ""));
            break;
        case 10:
            // Sides that fit one by one, but more pixels than an image may have.
            actions.push_back(act(ActionKind::Width, "40000"));
            actions.push_back(act(ActionKind::Height, "40000"));
            break;
        default:
            actions.push_back(
                act(ActionKind::SaveAs, plisk_fuzz::scratchFolder() + "/o" + std::to_string(in.below(4))));
            break;
        }
    }
    return actions;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static std::ostringstream discard;
    tavo::toolkit::setPrintStream(&discard);
    // Sides as large as the host allows, but few pixels: a side of 40000 with
    // another of 128 is a sound image whose save alone would take seconds.
    tavo::setImageLimits(tavo::kMaxImageSide, kMaxFuzzPixels);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    plisk_fuzz::ByteReader in(data, size);
    tavo::HostState host;
    host.echoMessages = false;

    std::vector<LayerRow> rows;
    int imageCount = static_cast<int>(in.below(3));
    for (int i = 0; i < imageCount; ++i)
        host.scene.addImage(makeImage(in, i));
    int objectCount = 1 + static_cast<int>(in.below(2));
    for (int i = 0; i < objectCount; ++i)
        buildObject(in, host.scene, rows);
    if (in.byte() % 8 == 0) host.scene.addItem(tavo::ItemType::Light, "Key");
    uint8_t selection = in.byte();
    if (selection % 4 != 0)
        host.scene.selection.push_back(static_cast<int>(selection % host.scene.items.size()));

    tavo::setCurrentHost(&host);
    tavo::toolkit::setDrawableRows(tavo::cli::drawableRowPaths(host.scene));
    tavo::toolkit::setScript(makeActions(in, rows));

    // Each input starts from a freshly loaded module: its settings as they
    // are at load.
    std::memset(&moduleSettings, 0, sizeof moduleSettings);
    void *moduleData = _mod_descrip.startup();
    int32_t result = _mod_descrip.servers[0].activate(static_cast<int32_t>(TAVO_MODULE_VERSION),
                                                      tavo::globalLookup, nullptr, nullptr);
    _mod_descrip.shutdown(moduleData);
    tavo::toolkit::setScript({});
    tavo::toolkit::takeError();
    tavo::setCurrentHost(nullptr);

    if (host.activation.outOfRangePixels != 0)
        plisk_fuzz::invariantBroken(std::to_string(host.activation.outOfRangePixels) +
                                    " pixel operations outside an image");
    if (result != TAVO_RESULT_DONE && result != TAVO_RESULT_MISSING)
        plisk_fuzz::invariantBroken("the server returned " + std::to_string(result));
    if (tavo::toolkit::livePanelCount() != 0) plisk_fuzz::invariantBroken("a panel was left open");
    if (host.images.live() != 0) plisk_fuzz::invariantBroken("an image of the activation was not destroyed");
    return 0;
}
