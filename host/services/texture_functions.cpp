// "Texture Functions 2": layer walk, layer parameters and the projections.
//
// Projections. p is the position, c the layer's centre, s its size, a the
// layer's axis (0 x, 1 y, 2 z), q = p - c, all in double precision.
//
//   Planar (0), and Front (4), UVMap (5) and every unknown code:
//       (i, j) = (1, 2) for a = x, (0, 2) for a = y, (0, 1) for a = z
//       u = q[i] / s[i] + 0.5
//       v = q[j] / s[j] + 0.5
//   Cubic (3): planar, on the axis that the call passes (the face's dominant
//       axis) instead of the layer's; an axis outside 0..2 uses the layer's.
//   Cylindrical (1): around the layer's axis, with the two other axes taken
//       in cyclic order, r = (a + 2) mod 3 and f = (a + 1) mod 3 (for the y
//       axis: r = x, f = z):
//       u = 0.5 + atan2(q[r], q[f]) / (2 pi)
//       v = q[a] / s[a] + 0.5
//       so u = 0.5 faces +f, grows towards +r and meets 0 and 1 on the -f
//       side; v runs along the axis scaled like planar.
//   Spherical (2): u as cylindrical;
//       v = 0.5 + atan2(q[a], sqrt(q[r]^2 + q[f]^2)) / pi
//       the latitude: 0 at the bottom pole (-a), 0.5 at the equator, 1 at
//       the top (+a). At the centre itself u = v = 0.5.
//
// The object and world positions are the same in this host; the object
// position and the object axis are used.
#include <cmath>

#include "services/handle_index.h"
#include "services/services.h"

namespace tavo::services {

static const Layer *findLayer(LayerID handle) {
    return elementOf(currentHost().scene.layers, handle);
}

static const Texture *findTexture(TextureID handle) {
    return elementOf(currentHost().scene.textures, handle);
}

static LayerID firstTextureLayer(TextureID handle) {
    const Texture *texture = findTexture(handle);
    if (!texture || texture->layers.empty()) return nullptr;
    return toHandle<LayerID>(static_cast<size_t>(texture->layers.front()));
}

static LayerID nextTextureLayer(TextureID textureHandle, LayerID layerHandle) {
    const Texture *texture = findTexture(textureHandle);
    const Layer *layer = findLayer(layerHandle);
    if (!texture || !layer || layer->texture != static_cast<int>(toIndex(textureHandle))) return nullptr;
    size_t next = static_cast<size_t>(layer->position) + 1;
    return next < texture->layers.size() ? toHandle<LayerID>(static_cast<size_t>(texture->layers[next]))
                                         : nullptr;
}

// An unknown layer is of no kind the module draws.
static int layerKind(LayerID handle) {
    const Layer *layer = findLayer(handle);
    return layer ? layer->kind : -1;
}

static int layerParam(LayerID handle, int tag, void *out) {
    const Layer *layer = findLayer(handle);
    if (!layer || !out) return 0;
    const Scene &scene = currentHost().scene;
    switch (tag) {
    case TAVO_LAYER_PROJECTION:
        *static_cast<int32_t *>(out) = layer->projection;
        return 1;
    case TAVO_LAYER_IMAGE_ID:
        // The image is decoded here, when the module first asks for it; one
        // that cannot be had leaves the layer without an image.
        *static_cast<ImageID *>(out) = currentHost().scene.readyImage(layer->image)
                                           ? toHandle<ImageID>(static_cast<size_t>(layer->image))
                                           : nullptr;
        return 1;
    case TAVO_LAYER_VMAP:
        *static_cast<VMapID *>(out) =
            layer->uvMap >= 0 && static_cast<size_t>(layer->uvMap) < scene.vmapNames.size()
                ? toHandle<VMapID>(static_cast<size_t>(layer->uvMap))
                : nullptr;
        return 1;
    default:
        return 0;
    }
}

static void planar(const Layer &layer, int axis, const double q[3], double uv[2]) {
    static const int across[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    int i = across[axis][0], j = across[axis][1];
    uv[0] = q[i] / layer.size[i] + 0.5;
    uv[1] = q[j] / layer.size[j] + 0.5;
}

static double aroundAxis(int axis, const double q[3]) {
    int r = (axis + 2) % 3, f = (axis + 1) % 3;
    return 0.5 + std::atan2(q[r], q[f]) / (2 * M_PI);
}

static void projectToUv(LayerID handle, int, int objectAxis, const double objectPosition[3], const double *,
                        double uv[2]) {
    if (!uv) return;
    const Layer *layer = findLayer(handle);
    if (!layer || !objectPosition) {
        uv[0] = uv[1] = 0.0;
        return;
    }
    double q[3];
    for (int k = 0; k < 3; ++k)
        q[k] = objectPosition[k] - layer->center[k];
    int a = layer->axis >= 0 && layer->axis <= 2 ? layer->axis : 1;
    switch (layer->projection) {
    case TAVO_PROJ_CYLINDRICAL:
        uv[0] = aroundAxis(a, q);
        uv[1] = q[a] / layer->size[a] + 0.5;
        break;
    case TAVO_PROJ_SPHERICAL: {
        int r = (a + 2) % 3, f = (a + 1) % 3;
        uv[0] = aroundAxis(a, q);
        uv[1] = 0.5 + std::atan2(q[a], std::sqrt(q[r] * q[r] + q[f] * q[f])) / M_PI;
        break;
    }
    case TAVO_PROJ_CUBIC:
        planar(*layer, objectAxis >= 0 && objectAxis <= 2 ? objectAxis : a, q, uv);
        break;
    default:
        planar(*layer, a, q, uv);
        break;
    }
}

static const TavoTextureFunctions textureTable = {firstTextureLayer, nextTextureLayer, layerKind, layerParam,
                                                  projectToUv};

const TavoTextureFunctions *textureFunctions() {
    return &textureTable;
}

} // namespace tavo::services
