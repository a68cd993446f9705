// The command line: the input is the argument list, one argument per zero
// byte. Parsing either gives options or refuses with a message that says to
// see --help. The actions of parsed options are then played on the module's
// panel over a small fixed scene, as tavo-host plays them, with every Save
// As text moved into the scratch folder so that nothing is written
// elsewhere; nothing may be drawn outside the canvas.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/base.h"
#include "cli/cli.h"
#include "fuzz_support.h"
#include "models/models.h"
#include "scene/scene.h"
#include "services/services.h"
#include "shell/shell.h"
#include "tavo.h"
#include "toolkit/toolkit.h"

extern "C" const ModuleDescriptor _mod_descrip;

namespace {

const char kScene[] = R"({"items": [{"type": "object", "name": "Box",
  "mesh": {"points": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 1]],
           "polygons": [{"surface": "Wood", "vertices": [0, 1, 2, 3]}, {"surface": "Wood", "vertices": [0, 2, 3]}],
           "vertexMaps": {"UVMap": {"points": [[0, 0, 0], [1, 1, 0], [2, 1, 1], [3, -0.5, 1.5]]}}},
  "surfaces": [{"name": "Wood", "channels": {
     "BaseColor": [{"image": "a.png"}, {"projection": "Cylindrical", "image": "a.png"}],
     "Bump": [{"projection": "Cubic", "axis": "z"}]}}]}]})";

tavo::Scene *fixedScene;
std::ostringstream *printed; // --print-panel documents, dropped after each input

// A Save As text kept inside the scratch folder: its last component only.
std::string insideScratch(const std::string &text) {
    std::string name =
        text.substr(text.find_last_of('/') == std::string::npos ? 0 : text.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") name = "out";
    return plisk_fuzz::scratchFolder() + "/" + name;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    plisk_fuzz::writeScratchPng("a.png");
    fixedScene =
        new tavo::Scene(tavo::parseSceneJson(kScene, "fixed.json", plisk_fuzz::scratchFolder() + "/"));
    printed = new std::ostringstream;
    tavo::toolkit::setPrintStream(printed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args;
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    while (p < end && args.size() < 64) {
        const char *zero = static_cast<const char *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        const char *stop = zero ? zero : end;
        args.emplace_back(p, stop);
        p = stop + 1;
    }

    tavo::cli::Options options;
    try {
        options = tavo::cli::parseArguments(args);
    } catch (const tavo::HostError &e) {
        if (std::string(e.what()).find("(see --help)") == std::string::npos)
            plisk_fuzz::invariantBroken(std::string("a refusal without the pointer to --help: ") + e.what());
        return 0;
    }
    if (options.help || options.version) return 0;
    if (options.runs.empty()) plisk_fuzz::invariantBroken("parsed options without a run");

    std::vector<tavo::toolkit::PanelAction> actions = options.runs.front();
    for (tavo::toolkit::PanelAction &action : actions) {
        if (action.kind == tavo::toolkit::ActionKind::SaveAs)
            action.argument = insideScratch(action.argument);
        // A large canvas is the module's to draw, not a fault; it only slows
        // the search.
        bool side = action.kind == tavo::toolkit::ActionKind::Width ||
                    action.kind == tavo::toolkit::ActionKind::Height;
        if (side && tavo::toolkit::parseInteger(action.argument).value_or(0) > 512) return 0;
    }
    const std::string out = plisk_fuzz::scratchFolder() + "/out";
    actions.insert(actions.begin(), {tavo::toolkit::ActionKind::SaveAs, out, "--save-as \"" + out + "\""});

    tavo::HostState host;
    host.echoMessages = false;
    host.scene = *fixedScene;
    tavo::setCurrentHost(&host);
    tavo::toolkit::setDrawableRows(tavo::cli::drawableRowPaths(host.scene));
    tavo::toolkit::setScript(actions);
    std::memset(&moduleSettings, 0, sizeof moduleSettings);
    void *moduleData = _mod_descrip.startup();
    _mod_descrip.servers[0].activate(static_cast<int32_t>(TAVO_MODULE_VERSION), tavo::globalLookup, nullptr,
                                     nullptr);
    _mod_descrip.shutdown(moduleData);
    tavo::toolkit::setScript({});
    tavo::toolkit::takeError();
    printed->str("");
    tavo::setCurrentHost(nullptr);
    if (host.activation.outOfRangePixels != 0)
        plisk_fuzz::invariantBroken(std::to_string(host.activation.outOfRangePixels) +
                                    " pixel operations outside an image");
    if (tavo::toolkit::livePanelCount() != 0) plisk_fuzz::invariantBroken("a panel was left open");
    return 0;
}
