// glTF 2.0 (.gltf with its buffers, and .glb): the stages of gltf_internal.h
// in their order. The JSON is parsed once and validated once; a GLB's BIN
// chunk is read where the file is mapped, never copied.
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

    // The file mapped, not read: the model's buffers that the BIN chunk
    // holds are read from the mapping until the model is converted.
    MappedModelFile file;
    std::string reason;
    if (!file.open(path, kMaxModelFileBytes, reason)) fail(ctx, "cannot read: " + reason);
    const Bytes bytes{reinterpret_cast<const uint8_t *>(file.data()), file.size()};
    const Container container = readContainer(ctx, bytes);
    Model model;
    {
        const Json root = parseJson(ctx, reinterpret_cast<const char *>(bytes.data) + container.jsonOffset,
                                    container.jsonLength);
        validateJson(ctx, root);
        const MeshoptPlan meshopt = prepareMeshopt(ctx, root);
        model = loadModel(ctx, root, container, meshopt);
        decodeMeshopt(ctx, model, meshopt);
    }
    decodeDraco(ctx, model);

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
