// glTF 2.0 (.gltf with its buffers, and .glb) through tinygltf: the stages of
// gltf_internal.h in their order.
#include "base/base.h"
#include "files/files.h"
#include "gltf/gltf.h"
#include "gltf/gltf_internal.h"

namespace tavo {

namespace gltf {

void fail(const Context &ctx, const std::string &what) {
    throw HostError(ctx.path + ": " + what);
}

} // namespace gltf

ModelData readGltfModel(const std::string &path) {
    using namespace gltf;
    Context ctx;
    ctx.path = path;
    ctx.folder = modelFolder(path);

    tinygltf::Model model;
    MeshoptPlan meshopt;
    std::vector<DracoIndices> draco;
    Spared spared;
    // The file mapped, not read: tinygltf copies what it keeps of it, all but
    // a big BIN chunk, which is read from the mapping until the model is
    // converted.
    MappedModelFile file;
    {
        std::string reason;
        if (!file.open(path, kMaxModelFileBytes, reason)) fail(ctx, "cannot read: " + reason);
        Bytes bytes{reinterpret_cast<const uint8_t *>(file.data()), file.size()};
        Container container = readContainer(ctx, bytes);
        std::vector<uint8_t> rewritten;
        {
            Json root = parseJson(ctx, reinterpret_cast<const char *>(bytes.data) + container.jsonOffset,
                                  container.jsonLength);
            validateJson(ctx, root);
            meshopt = prepareMeshopt(ctx, root);
            draco = prepareDraco(root);
            collectBuffers(ctx, root);
            if (!meshopt.emptied.empty() || !draco.empty()) {
                rewritten = withJson(bytes, container, root.dump());
                bytes = {rewritten.data(), rewritten.size()};
            } else if (!(spared = spareBin(root, container)).empty()) {
                rewritten = withSparedBin(container, root.dump());
                bytes = {rewritten.data(), rewritten.size()};
            }
        }
        model = parseModel(ctx, bytes, container);
    }
    restoreSpared(model, spared);
    decodeMeshopt(ctx, model, meshopt);
    decodeDraco(ctx, model, draco);
    holdBuffers(ctx, model, spared);

    const std::vector<Visit> walk = validateModel(ctx, model);

    Conversion c{ctx, model, {}, {}, {}, {}};
    convertImages(c);
    convertMaterials(c);
    convertMeshes(c, walk);
    if (c.skippedPrimitives)
        modelWarning(path, std::to_string(c.skippedPrimitives) +
                               " primitive(s) of points or lines were skipped; only faces are read");
    if (c.unpositioned)
        modelWarning(path, std::to_string(c.unpositioned) + " primitive(s) without POSITION were skipped");
    if (c.out.meshes.empty()) fail(ctx, "the model has no mesh with faces");
    return std::move(c.out);
}

} // namespace tavo
