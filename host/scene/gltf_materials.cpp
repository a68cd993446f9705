// glTF images and materials as model images and materials: each texture a
// material reads becomes a layer of the channel it feeds, reading one image
// through one UV set.
#include <cmath>

#include "base/base.h"
#include "files/files.h"
#include "scene/gltf_internal.h"
#include "scene/scene.h"

namespace tavo::gltf {

namespace {

// An integer of an extension's JSON, when it is one.
bool valueInt(const tinygltf::Value &value, int &out) {
    if (value.IsInt()) {
        out = value.GetNumberAsInt();
        return true;
    }
    if (value.IsReal()) {
        double d = value.GetNumberAsDouble();
        if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::floor(d)) {
            out = int(d);
            return true;
        }
    }
    return false;
}

void addCoreRef(std::vector<TextureRef> &refs, const char *channel, int texture, int texCoord,
                const std::string &where) {
    if (texture >= 0) refs.push_back({channel, texture, texCoord, where, nullptr});
}

// A texture reference inside an extension: {"index": n, "texCoord": m}.
void addExtensionRef(std::vector<TextureRef> &refs, const tinygltf::Value &ext, const char *key,
                     const char *channel, const std::string &where) {
    if (!ext.IsObject() || !ext.Has(key)) return;
    const tinygltf::Value &info = ext.Get(key);
    TextureRef ref{channel, -1, 0, where + "." + key, nullptr};
    if (!info.IsObject() || !valueInt(info.Get("index"), ref.texture))
        ref.fault = " has no texture index";
    else if (info.Has("texCoord") && !valueInt(info.Get("texCoord"), ref.texCoord))
        ref.fault = ".texCoord is not an integer";
    else if (ref.texture < 0)
        ref.fault = ".index is negative";
    refs.push_back(ref);
}

// An embedded image's name: the one the file gives, or "image<index>". A
// given name without an extension (as exporters name the images they pack
// into a GLB) gets the one of its media type, so that a model exported as GLB
// shows the image names that the same model shows as OBJ, whose images are
// files.
std::string imageName(const tinygltf::Image &image, size_t index) {
    if (image.name.empty()) return "image" + std::to_string(index);
    if (!extensionOf(image.name).empty()) return image.name;
    const std::string type = lowerCase(image.mimeType);
    if (type == "image/png") return image.name + ".png";
    if (type == "image/jpeg") return image.name + ".jpg";
    if (type == "image/tiff") return image.name + ".tif";
    return image.name;
}

// The image a texture shows, or a placeholder that warns when the texture
// names none.
int textureImage(Conversion &c, int texture) {
    const int source = textureSource(c.model.textures[size_t(texture)]);
    if (source >= 0) return source;
    auto known = c.sourceless.find(texture);
    if (known != c.sourceless.end()) return known->second;
    ModelImage none;
    none.source = "texture " + std::to_string(texture);
    none.problem = "names no image";
    int index = int(c.out.images.size());
    c.out.images.push_back(std::move(none));
    c.sourceless.emplace(texture, index);
    return index;
}

} // namespace

std::vector<TextureRef> textureRefs(const tinygltf::Material &material, size_t index) {
    const std::string where = "materials[" + std::to_string(index) + "]";
    std::vector<TextureRef> refs;
    const auto &pbr = material.pbrMetallicRoughness;
    addCoreRef(refs, "BaseColor", pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord,
               where + ".pbrMetallicRoughness.baseColorTexture");
    // One image carries roughness (green) and metalness (blue).
    addCoreRef(refs, "Glossiness", pbr.metallicRoughnessTexture.index, pbr.metallicRoughnessTexture.texCoord,
               where + ".pbrMetallicRoughness.metallicRoughnessTexture");
    addCoreRef(refs, "Reflectivity", pbr.metallicRoughnessTexture.index,
               pbr.metallicRoughnessTexture.texCoord,
               where + ".pbrMetallicRoughness.metallicRoughnessTexture");
    addCoreRef(refs, "Luminosity", material.emissiveTexture.index, material.emissiveTexture.texCoord,
               where + ".emissiveTexture");
    addCoreRef(refs, "Bump", material.normalTexture.index, material.normalTexture.texCoord,
               where + ".normalTexture");
    // Occlusion darkens the diffuse light, which the diffuse level channel
    // scales.
    addCoreRef(refs, "Diffuse", material.occlusionTexture.index, material.occlusionTexture.texCoord,
               where + ".occlusionTexture");
    for (const auto &ext : material.extensions) {
        const std::string at = where + ".extensions." + ext.first;
        if (ext.first == "KHR_materials_pbrSpecularGlossiness") {
            addExtensionRef(refs, ext.second, "diffuseTexture", "BaseColor", at);
            addExtensionRef(refs, ext.second, "specularGlossinessTexture", "Specularity", at);
            addExtensionRef(refs, ext.second, "specularGlossinessTexture", "Glossiness", at);
        } else if (ext.first == "KHR_materials_specular") {
            addExtensionRef(refs, ext.second, "specularTexture", "Specularity", at);
            addExtensionRef(refs, ext.second, "specularColorTexture", "Specularity", at);
        } else if (ext.first == "KHR_materials_transmission") {
            addExtensionRef(refs, ext.second, "transmissionTexture", "Transparency", at);
        } else if (ext.first == "KHR_materials_volume") {
            addExtensionRef(refs, ext.second, "thicknessTexture", "Translucency", at);
        }
    }
    return refs;
}

int textureSource(const tinygltf::Texture &texture) {
    if (texture.source >= 0) return texture.source;
    // Image formats of extensions name their image there.
    for (const auto &ext : texture.extensions) {
        int s;
        if (ext.second.IsObject() && valueInt(ext.second.Get("source"), s)) return s;
    }
    return texture.source;
}

void convertImages(Conversion &c) {
    for (size_t i = 0; i < c.model.images.size(); ++i) {
        const tinygltf::Image &image = c.model.images[i];
        ModelImage out;
        const bool embedded = i < c.ctx.hasEmbedded.size() && c.ctx.hasEmbedded[i];
        const std::string label = "image " + std::to_string(i);
        if (embedded) {
            out.bytes = std::move(c.ctx.embedded[i]);
            out.source = label + (image.bufferView >= 0 ? " (in a buffer view)" : " (a data: URI)");
            out.name = imageName(image, i);
        } else if (isDataUri(image.uri)) {
            std::string mediaType;
            out.source = label + " (a data: URI)";
            out.name = imageName(image, i);
            if (!decodeDataUri(image.uri, kMaxImageFileBytes, out.bytes, mediaType, out.problem))
                out.problem = "cannot be read: it " + out.problem;
        } else if (!image.uri.empty()) {
            out.source = image.uri;
            std::string decoded;
            out.name = baseName(percentDecode(image.uri, decoded) ? decoded : image.uri);
            std::string reason;
            if (!resolveModelUri(c.ctx.folder, image.uri, out.path, reason)) out.problem = reason;
        } else {
            out.source = label;
            out.name = imageName(image, i);
            out.problem = "cannot be read: it holds no data";
        }
        c.out.images.push_back(std::move(out));
    }
}

void convertMaterials(Conversion &c) {
    for (size_t m = 0; m < c.model.materials.size(); ++m) {
        const tinygltf::Material &source = c.model.materials[m];
        ModelMaterial material;
        material.name = source.name.empty() ? "material" + std::to_string(m) : source.name;
        for (const TextureRef &ref : textureRefs(source, m)) {
            ModelLayer layer;
            layer.channel = channelIndex(ref.channel);
            layer.image = textureImage(c, ref.texture);
            layer.uvSet = c.uvSet(ref.texCoord);
            material.layers.push_back(layer);
        }
        c.out.materials.push_back(std::move(material));
    }
}

} // namespace tavo::gltf
