/*
 * Building and releasing the layer catalogue.
 *
 * The tree is made in two passes over the host's answers: a counting pass
 * that sizes each children array, and a filling pass that asks the host
 * again (nothing is cached) and initialises the elements in order. Every
 * children array is allocated zero-filled at its counted size before any of
 * its elements is initialised, so a tree abandoned half-way is always safe to
 * release.
 */
#include "catalogue/catalogue.h"

#include <stdlib.h>
#include <string.h>

#include "shell/shell.h"

void *(*catalogueAllocate)(size_t count, size_t size) = calloc;
void (*catalogueRelease)(void *block) = free;

/* Channel identifiers asked of the host, in the order the tree lists them;
 * the null entry ends every walk. channelLabels is the parallel table of the
 * texts shown for the channels. */
static const char *const channelNames[] = {TAVO_CHANNEL_IDS, 0};
static const char *const channelLabels[] = {
    "Color",      "Luminosity",   "Diffuse",      "Specularity",      "Glossiness",
    "Reflection", "Transparency", "Translucency", "Refraction Index", "Bump",
};
static_assert(sizeof(channelNames) / sizeof(channelNames[0]) == TAVO_CHANNEL_COUNT + 1,
              "the channels and the end entry");
static_assert(sizeof(channelLabels) / sizeof(channelLabels[0]) == TAVO_CHANNEL_COUNT,
              "one label per channel");

/* Texts of the projection codes TAVO_PROJ_PLANAR to TAVO_PROJ_UVMAP, in the
 * codes' order; any other code reads "Unknown". */
static const char *const projectionNames[] = {
    "Planar", "Cylindrical", "Spherical", "Cubic", "Front", "UVMap",
};

static const char *projectionName(int32_t code) {
    if (code < 0 || code >= (int32_t)(sizeof(projectionNames) / sizeof(projectionNames[0]))) return "Unknown";
    return projectionNames[code];
}

static int isImageLayer(LayerID layer) {
    return TextureFunctions->layerKind(layer) == TAVO_LAYER_IMAGE;
}

static int32_t countImageLayers(TextureID texture) {
    int32_t count = 0;
    for (LayerID layer = TextureFunctions->firstTextureLayer(texture); layer;
         layer = TextureFunctions->nextTextureLayer(texture, layer)) {
        if (isImageLayer(layer)) ++count;
    }
    return count;
}

static int32_t countImageChannels(SurfaceID surface) {
    if (!surface) return 0;
    int32_t count = 0;
    for (int row = 0; channelNames[row]; ++row) {
        TextureID texture = SurfaceFunctions->channelTexture(surface, channelNames[row]);
        if (texture && countImageLayers(texture) >= 1) ++count;
    }
    return count;
}

static int32_t countImageSurfaces(const SurfaceID *surfaces) {
    if (!surfaces) return 0;
    int32_t count = 0;
    for (int i = 0; surfaces[i]; ++i) {
        if (countImageChannels(surfaces[i]) >= 1) ++count;
    }
    return count;
}

/* The row text "first" or, with a second part, "first: second" (the layer
 * label's "%s: %s"), in one allocation of exactly its length plus the
 * terminator. A text the host could not give (null) counts as empty. */
static char *copyNodeText(const char *first, const char *second) {
    static const char separator[] = ": ";
    if (!first) first = "";
    size_t firstLength = strlen(first);
    size_t separatorLength = second ? sizeof(separator) - 1 : 0;
    size_t secondLength = second ? strlen(second) : 0;
    char *text = (char *)catalogueAllocate(firstLength + separatorLength + secondLength + 1, 1);
    if (!text) return 0;
    memcpy(text, first, firstLength);
    memcpy(text + firstLength, separator, separatorLength);
    if (second) memcpy(text + firstLength + separatorLength, second, secondLength);
    text[firstLength + separatorLength + secondLength] = 0;
    return text;
}

/* Initialises a zero-filled node whose parent is already set. childCount is
 * stored before anything is allocated, so a node that fails here may hold a
 * nonzero childCount with null children; the release treats it as a node
 * without children. */
static int initNamedNode(CatalogueNode *node, const char *first, const char *second, void *id,
                         int32_t count) {
    node->id = id;
    node->childCount = count;
    node->name = copyNodeText(first, second);
    if (!node->name) return 0;
    int32_t depth = 0;
    for (const CatalogueNode *up = node->parent; up; up = up->parent)
        ++depth;
    node->depth = depth;
    if (count == 0) return 1;
    node->children = (CatalogueNode *)catalogueAllocate((size_t)count, sizeof(CatalogueNode));
    if (!node->children) return 0;
    for (int32_t i = 0; i < count; ++i)
        node->children[i].parent = node;
    return 1;
}

static int initCatalogueNode(CatalogueNode *node, const char *text, void *id, int32_t count) {
    return initNamedNode(node, text, 0, id, count);
}

/* A layer node, labelled "projection: image" ("(none)" without an image). A
 * projection the host does not give reads "Unknown". */
static int initLayerNode(CatalogueNode *node, LayerID layer) {
    int32_t projection = -1;
    ImageID image = 0;
    TextureFunctions->layerParam(layer, TAVO_LAYER_PROJECTION, &projection);
    TextureFunctions->layerParam(layer, TAVO_LAYER_IMAGE_ID, &image);
    const char *imageText = "(none)";
    if (image) {
        imageText = ImageList->imageName(image);
        if (!imageText) imageText = "";
    }
    return initNamedNode(node, projectionName(projection), imageText, layer, 0);
}

/* Fills a channel node's layer array. A host that lists more image layers
 * now than it counted gets no element beyond the array; one that lists fewer
 * leaves the rest unused, and childCount is cut to what was filled so that
 * the tree control never meets an uninitialised node. */
static int fillChannel(CatalogueNode *channel, TextureID texture) {
    int32_t filled = 0;
    for (LayerID layer = TextureFunctions->firstTextureLayer(texture); layer;
         layer = TextureFunctions->nextTextureLayer(texture, layer)) {
        if (!isImageLayer(layer)) continue;
        if (filled == channel->childCount) break;
        if (!initLayerNode(&channel->children[filled], layer)) return 0;
        ++filled;
    }
    channel->childCount = filled;
    return 1;
}

/* Fills a surface node's channel array, with the same bounds as fillChannel. */
static int fillSurface(CatalogueNode *surfaceNode, SurfaceID surface) {
    int32_t filled = 0;
    for (int row = 0; channelNames[row]; ++row) {
        TextureID texture = SurfaceFunctions->channelTexture(surface, channelNames[row]);
        if (!texture) continue;
        int32_t layers = countImageLayers(texture);
        if (layers == 0) continue;
        if (filled == surfaceNode->childCount) break;
        CatalogueNode *channel = &surfaceNode->children[filled];
        if (!initCatalogueNode(channel, channelLabels[row], texture, layers)) return 0;
        ++filled;
        if (!fillChannel(channel, texture)) return 0;
    }
    surfaceNode->childCount = filled;
    return 1;
}

/* Fills the root's surface array, sized by the counting pass, with the same
 * bounds as fillChannel. */
static int fillCatalogue(CatalogueNode *root, const SurfaceID *surfaces) {
    int32_t filled = 0;
    for (int i = 0; surfaces[i]; ++i) {
        int32_t channels = countImageChannels(surfaces[i]);
        if (channels == 0) continue;
        if (filled == root->childCount) break;
        CatalogueNode *surfaceNode = &root->children[filled];
        if (!initCatalogueNode(surfaceNode, SurfaceFunctions->surfaceName(surfaces[i]), surfaces[i],
                               channels))
            return 0;
        ++filled;
        if (!fillSurface(surfaceNode, surfaces[i])) return 0;
    }
    root->childCount = filled;
    return 1;
}

/* The first selected item that is an object; items of other types before it
 * are passed over. */
static ItemID firstSelectedObject(const ItemID *selection) {
    if (!selection) return 0;
    for (int i = 0; selection[i]; ++i) {
        if (ItemInfo->itemType(selection[i]) == TAVO_ITEM_OBJECT) return selection[i];
    }
    return 0;
}

void freeCatalogueNodes(CatalogueNode *nodes, int32_t count) {
    if (!nodes) return;
    for (int32_t i = 0; i < count; ++i) {
        freeCatalogueNodes(nodes[i].children, nodes[i].childCount);
        if (nodes[i].name) catalogueRelease(nodes[i].name);
    }
    catalogueRelease(nodes);
}

CatalogueNode *buildCatalogue(GlobalFunc *lookup) {
    const TavoInterfaceInfo *interfaceInfo =
        lookup ? (const TavoInterfaceInfo *)lookup(TAVO_INTERFACE_INFO, 0) : 0;
    if (!interfaceInfo) return 0;

    ItemID object = firstSelectedObject(interfaceInfo->selectedItems);
    if (!object) {
        InfoMessages->showInfo("Please select an object and try again.", 0);
        return 0;
    }

    const char *objectKey = ObjectInfo->objectFileName(object);
    const SurfaceID *surfaces = objectKey ? SurfaceFunctions->surfacesOfObject(objectKey) : 0;
    int32_t surfaceCount = countImageSurfaces(surfaces);
    if (surfaceCount <= 0) {
        InfoMessages->showInfo("No image-mapped surfaces found", "in the selected object.");
        return 0;
    }

    CatalogueNode *root = (CatalogueNode *)catalogueAllocate(1, sizeof(CatalogueNode));
    if (!root) return 0;
    if (!initCatalogueNode(root, ItemInfo->itemName(object), object, surfaceCount)) {
        freeCatalogueNodes(root, 1);
        return 0;
    }
    if (!fillCatalogue(root, surfaces)) {
        InfoMessages->showError("An error occurred while building", "the surfaces list.");
        freeCatalogueNodes(root, 1);
        return 0;
    }
    return root;
}
