// FBX, Collada, PLY and 3DS: the importer's child process reads the file
// (exchange/), and what it answers becomes ModelData here, welded and with
// every texture name resolved inside the model's folder.
#include <unordered_map>

#include "base/base.h"
#include "exchange/exchange.h"
#include "files/files.h"
#include "modeldata/modeldata.h"
#include "models/exchange_reader.h"
#include "scene/scene.h"

namespace tavo {

namespace {

// The image of a texture: embedded ones by their index, named files once per
// file they resolve to.
class TextureImages {
  public:
    // The constructor keeps references to in and out, so both must outlive this object. An
    // embedded_ entry of -1 means that image has not been added yet.
    TextureImages(const std::string &path, const ExchangeModel &in, ModelData &out)
        : folder_(modelFolder(path)), in_(in), out_(out), embedded_(in.embedded.size(), -1) {}

    int image(const ExchangeTexture &texture) {
        if (texture.embedded >= 0) {
            // The reference stays good across add, which grows out_.images and leaves embedded_
            // alone.
            int &slot = embedded_[size_t(texture.embedded)];
            if (slot < 0) {
                const ExchangeImage &source = in_.embedded[size_t(texture.embedded)];
                ModelImage image;
                image.source =
                    source.name.empty() ? "embedded image " + std::to_string(texture.embedded) : source.name;
                image.name =
                    source.name.empty() ? "image" + std::to_string(texture.embedded) : baseName(source.name);
                // A copy, since the importer's reply is const here.
                image.bytes = source.bytes;
                slot = add(std::move(image));
            }
            return slot;
        }
        std::string resolved, reason;
        const bool ok = resolveModelPath(folder_, "", texture.name, resolved, reason);
        // A name that fails to resolve is remembered too, so several layers naming it share one
        // image and one warning. The leading newline keeps such a raw name apart from a resolved
        // path with the same text.
        const std::string key = ok ? resolved : "\n" + texture.name;
        auto found = byKey_.find(key);
        if (found != byKey_.end()) return found->second;
        ModelImage image;
        image.name = baseName(texture.name);
        image.source = texture.name;
        // A texture that cannot be resolved does not stop the load: the reason travels with the
        // image, and ImageCache turns it into a warning and a layer without an image.
        if (ok)
            image.path = resolved;
        else
            image.problem = reason;
        int index = add(std::move(image));
        byKey_.emplace(key, index);
        return index;
    }

  private:
    // Gives an index, not a pointer, because a later push_back may move the images.
    int add(ModelImage image) {
        out_.images.push_back(std::move(image));
        return int(out_.images.size() - 1);
    }

    std::string folder_;
    const ExchangeModel &in_;
    ModelData &out_;
    std::vector<int> embedded_;
    std::unordered_map<std::string, int> byKey_;
};

} // namespace

ModelData readExchangeModel(const std::string &path) {
    return exchangeModelData(path, importExchangeModel(path));
}

ModelData exchangeModelData(const std::string &path, const ExchangeModel &in) {
    for (const std::string &warning : in.warnings)
        modelWarning(path, warning);

    // Summed over every part before any mesh is built, so that a file over the limit is refused
    // early. A count equal to the limit passes.
    size_t corners = 0;
    for (const ExchangeObject &object : in.objects)
        for (const ExchangePart &part : object.parts)
            corners += part.corners.size();
    if (corners > maxModelCorners())
        throw HostError(path + ": the faces have more than " + std::to_string(maxModelCorners()) +
                        " corners, the most the host reads (--max-mesh-corners)");

    ModelData out;
    out.uvSetNames = in.uvSetNames;
    TextureImages images(path, in, out);
    // Materials keep their order and none is skipped, so a part's material index holds for
    // out.materials unchanged.
    for (size_t m = 0; m < in.materials.size(); ++m) {
        const ExchangeMaterial &source = in.materials[m];
        ModelMaterial material;
        material.name = source.name.empty() ? "material" + std::to_string(m) : source.name;
        for (const ExchangeTexture &texture : source.textures) {
            ModelLayer layer;
            layer.channel = channelIndex(texture.channel);
            if (layer.channel < 0)
                throw HostError(path + ": the importer's reply is malformed: material '" + material.name +
                                "' names channel '" + texture.channel + "', which the host does not have");
            layer.image = images.image(texture);
            layer.uvSet = int(texture.uvSet);
            material.layers.push_back(layer);
        }
        out.materials.push_back(std::move(material));
    }

    for (const ExchangeObject &object : in.objects) {
        ModelMesh mesh;
        mesh.name = object.name.empty() ? "mesh" + std::to_string(out.meshes.size()) : object.name;
        // One welder serves all parts of the object, so equal positions in different parts become
        // one point.
        PointWelder welder(mesh);
        for (const ExchangePart &part : object.parts) {
            // Each vertex that a polygon uses welded once (as in the other
            // readers, a vertex of no polygon is no point); its corners take
            // its point.
            std::vector<int64_t> pointOf(part.vertexCount(), -1);
            // Runs on across the part's polygons: with sizes 3 and 4, the first takes corners 0 to
            // 2 and the second 3 to 6.
            size_t corner = 0;
            for (uint32_t size : part.polySize) {
                for (uint32_t k = 0; k < size; ++k, ++corner) {
                    const size_t vertex = part.corners[corner];
                    if (pointOf[vertex] < 0)
                        pointOf[vertex] =
                            welder.point(part.positions[vertex * 3], part.positions[vertex * 3 + 1],
                                         part.positions[vertex * 3 + 2]);
                    mesh.polyVerts.push_back(uint32_t(pointOf[vertex]));
                    for (size_t set = 0; set < part.uvSets.size(); ++set) {
                        const std::vector<float> &uv = part.uvSets[set];
                        // Values go to the corner just pushed, not to the point: two vertices at
                        // one position with u 0 and 1 share a point, yet each corner keeps its own
                        // u.
                        if (!uv.empty())
                            mesh.setCornerUv(set, mesh.polyVerts.size() - 1, uv[vertex * 2],
                                             uv[vertex * 2 + 1]);
                    }
                }
                // The end of this polygon, which is also the start of the next.
                mesh.polyStart.push_back(uint32_t(mesh.polyVerts.size()));
                mesh.polyMaterial.push_back(part.material);
            }
        }
        // An object without polygons is dropped and uses up no "mesh" number. The welder refers to
        // this mesh, so nothing may be welded after the move.
        if (!mesh.polyMaterial.empty()) out.meshes.push_back(std::move(mesh));
    }
    // Reached, for example, by a PLY file that holds points alone.
    if (out.meshes.empty()) throw HostError(path + ": the model has no faces");
    return out;
}

} // namespace tavo
