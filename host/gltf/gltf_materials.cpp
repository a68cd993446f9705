// glTF images and materials as model images and materials: each texture a
// material reads becomes a layer of the channel it feeds, reading one image
// through one UV set.
#include <cmath>

#include "base/base.h"
#include "files/files.h"
#include "gltf/gltf_internal.h"
#include "scene/scene.h"

namespace tavo::gltf {

namespace {

// An integer of an extension's JSON (in the form of extensionValue), when
// it is one.
bool valueInt(const Json &value, int &out) {
    if (value.is_number_integer()) {
        out = value.get<int>();
        return true;
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::floor(d)) {
            out = int(d);
            return true;
        }
    }
    return false;
}

bool valueNumber(const Json &value, double &out) {
    if (!value.is_number()) return false;
    out = value.get<double>();
    return std::isfinite(out);
}

bool valuePair(const Json &value, double &a, double &b) {
    return value.is_array() && value.size() == 2 && valueNumber(value[0], a) && valueNumber(value[1], b);
}

bool has(const Json &object, const char *key) {
    return object.is_object() && object.contains(key);
}

// KHR_texture_transform of a texture reference: offset, rotation and scale
// as the matrix translation * rotation * scale, where rotation turns the
// UVs counter-clockwise as the image is seen (glTF's v runs down), and a
// texCoord that takes the place of the reference's own.
void readTransform(TextureRef &ref, const Json &extensions) {
    auto found = extensions.find("KHR_texture_transform");
    if (found == extensions.end() || ref.fault) return;
    const Json &ext = *found;
    ref.where += ".extensions.KHR_texture_transform";
    double ox = 0, oy = 0, rotation = 0, sx = 1, sy = 1;
    if (!ext.is_object())
        ref.fault = " is not an object";
    else if (has(ext, "offset") && !valuePair(member(ext, "offset"), ox, oy))
        ref.fault = ".offset is not two numbers";
    else if (has(ext, "scale") && !valuePair(member(ext, "scale"), sx, sy))
        ref.fault = ".scale is not two numbers";
    else if (has(ext, "rotation") && !valueNumber(member(ext, "rotation"), rotation))
        ref.fault = ".rotation is not a number";
    else if (has(ext, "texCoord") && !valueInt(member(ext, "texCoord"), ref.texCoord))
        ref.fault = ".texCoord is not an integer";
    if (ref.fault) return;
    const double c = std::cos(rotation), s = std::sin(rotation);
    ref.transform = {c * sx, s * sy, ox, -s * sx, c * sy, oy};
}

// A core texture reference.
void addCoreRef(std::vector<TextureRef> &refs, const char *channel, const TextureInfo &info,
                const std::string &where) {
    if (info.index < 0) return;
    TextureRef ref{channel, info.index, info.texCoord, where, nullptr};
    readTransform(ref, info.extensions);
    refs.push_back(ref);
}

// A texture reference inside an extension: {"index": n, "texCoord": m}.
void addExtensionRef(std::vector<TextureRef> &refs, const Json &ext, const char *key, const char *channel,
                     const std::string &where) {
    if (!has(ext, key)) return;
    const Json &info = member(ext, key);
    TextureRef ref{channel, -1, 0, where + "." + key, nullptr};
    if (!info.is_object() || !valueInt(member(info, "index"), ref.texture))
        ref.fault = " has no texture index";
    else if (has(info, "texCoord") && !valueInt(member(info, "texCoord"), ref.texCoord))
        ref.fault = ".texCoord is not an integer";
    else if (ref.texture < 0)
        ref.fault = ".index is negative";
    if (!ref.fault && member(info, "extensions").is_object()) readTransform(ref, member(info, "extensions"));
    refs.push_back(ref);
}

// An embedded image's name: the one the file gives, or "image<index>". A
// given name without an extension (as exporters name the images they pack
// into a GLB) gets the one of its media type, so that a model exported as GLB
// shows the image names that the same model shows as OBJ, whose images are
// files.
std::string imageName(const Image &image, size_t index) {
    if (image.name.empty()) return "image" + std::to_string(index);
    if (!extensionOf(image.name).empty()) return image.name;
    const std::string type = lowerCase(image.mimeType);
    if (type == "image/png") return image.name + ".png";
    if (type == "image/jpeg") return image.name + ".jpg";
    if (type == "image/tiff") return image.name + ".tif";
    if (type == "image/webp") return image.name + ".webp";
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

std::vector<TextureRef> textureRefs(const Material &material, size_t index) {
    const std::string where = "materials[" + std::to_string(index) + "]";
    std::vector<TextureRef> refs;
    addCoreRef(refs, "BaseColor", material.baseColorTexture,
               where + ".pbrMetallicRoughness.baseColorTexture");
    // One image carries roughness (green) and metalness (blue).
    addCoreRef(refs, "Glossiness", material.metallicRoughnessTexture,
               where + ".pbrMetallicRoughness.metallicRoughnessTexture");
    addCoreRef(refs, "Reflectivity", material.metallicRoughnessTexture,
               where + ".pbrMetallicRoughness.metallicRoughnessTexture");
    addCoreRef(refs, "Luminosity", material.emissiveTexture, where + ".emissiveTexture");
    addCoreRef(refs, "Bump", material.normalTexture, where + ".normalTexture");
    // Occlusion darkens the diffuse light, which the diffuse level channel
    // scales.
    addCoreRef(refs, "Diffuse", material.occlusionTexture, where + ".occlusionTexture");
    for (auto ext = material.extensions.begin(); ext != material.extensions.end(); ++ext) {
        const std::string &name = ext.key();
        std::string at = where;
        at += ".extensions.";
        at += name;
        if (name == "KHR_materials_pbrSpecularGlossiness") {
            addExtensionRef(refs, ext.value(), "diffuseTexture", "BaseColor", at);
            addExtensionRef(refs, ext.value(), "specularGlossinessTexture", "Specularity", at);
            addExtensionRef(refs, ext.value(), "specularGlossinessTexture", "Glossiness", at);
        } else if (name == "KHR_materials_specular") {
            addExtensionRef(refs, ext.value(), "specularTexture", "Specularity", at);
            addExtensionRef(refs, ext.value(), "specularColorTexture", "Specularity", at);
        } else if (name == "KHR_materials_transmission") {
            addExtensionRef(refs, ext.value(), "transmissionTexture", "Transparency", at);
        } else if (name == "KHR_materials_volume") {
            addExtensionRef(refs, ext.value(), "thicknessTexture", "Translucency", at);
        }
    }
    return refs;
}

int textureSource(const Texture &texture) {
    // The host reads WebP: a texture's EXT_texture_webp image comes before
    // the fallback that its source names for readers without it.
    if (auto webp = texture.extensions.find("EXT_texture_webp"); webp != texture.extensions.end()) {
        int s;
        if (webp->is_object() && valueInt(member(*webp, "source"), s)) return s;
    }
    if (texture.source >= 0) return texture.source;
    // Image formats of other extensions name their image there.
    for (const Json &ext : texture.extensions) {
        int s;
        if (ext.is_object() && valueInt(member(ext, "source"), s)) return s;
    }
    return texture.source;
}

namespace {

// The bytes of an image stored in a buffer view, once the view is held
// against its buffer as it is after decoding.
void imageFromView(const Model &model, int viewIndex, ModelImage &out) {
    const std::string view = "buffer view " + std::to_string(viewIndex);
    if (viewIndex < 0 || size_t(viewIndex) >= model.bufferViews.size()) {
        out.problem = "cannot be read: " + view + " is not in the file";
        return;
    }
    const BufferView &v = model.bufferViews[size_t(viewIndex)];
    if (v.buffer < 0 || size_t(v.buffer) >= model.buffers.size()) {
        out.problem = "cannot be read: " + view + " names no buffer of the file";
        return;
    }
    const Bytes data = model.buffers[size_t(v.buffer)].data;
    if (v.byteOffset > data.size || v.byteLength > data.size - v.byteOffset) {
        out.problem = "cannot be read: " + view + " reaches past the data of its buffer";
        return;
    }
    if (v.byteLength > kMaxImageFileBytes) {
        out.problem =
            "cannot be read: it is larger than " + std::to_string(kMaxImageFileBytes >> 20) + " MiB";
        return;
    }
    const uint8_t *begin = data.data + v.byteOffset;
    out.bytes.assign(begin, begin + v.byteLength);
}

} // namespace

void convertImages(Conversion &c) {
    for (size_t i = 0; i < c.model.images.size(); ++i) {
        Image &image = c.model.images[i];
        ModelImage out;
        const bool embedded = image.embedded;
        const std::string label = "image " + std::to_string(i);
        if (embedded) {
            out.source = label + (image.bufferView >= 0 ? " (in a buffer view)" : " (a data: URI)");
            out.name = imageName(image, i);
            if (image.bufferView >= 0)
                imageFromView(c.model, image.bufferView, out);
            else
                out.bytes = std::move(image.bytes);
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
        const Material &source = c.model.materials[m];
        ModelMaterial material;
        material.name = source.name.empty() ? "material" + std::to_string(m) : source.name;
        std::vector<int> sets;
        for (const TextureRef &ref : textureRefs(source, m)) {
            ModelLayer layer;
            layer.channel = channelIndex(ref.channel);
            layer.image = textureImage(c, ref.texture);
            layer.uvSet = c.uvSet(ref.texCoord, ref.transform);
            material.layers.push_back(layer);
            sets.push_back(layer.uvSet);
        }
        c.out.materials.push_back(std::move(material));
        c.materialSets.push_back(std::move(sets));
    }
}

} // namespace tavo::gltf
