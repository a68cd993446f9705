/*
 * The layer catalogue: the tree of the first selected object's surfaces,
 * channels and image layers, and the tree control's three callbacks.
 *
 * Levels: the root (depth 0) is the object, its children the surfaces that
 * hold at least one image layer (depth 1), theirs the channels that do
 * (depth 2), and theirs the image layers (depth 3). Each node's id is the
 * host handle of what it stands for: item, surface, channel texture, layer.
 */
#ifndef PLISK_CATALOGUE_H
#define PLISK_CATALOGUE_H

#include <stddef.h>
#include <stdint.h>

#include "tavo.h"

typedef struct CatalogueNode CatalogueNode;
struct CatalogueNode {
    char *name;              /* owned copy of the row text */
    void *id;                /* the host handle the node stands for */
    int32_t depth;           /* 0 object, 1 surface, 2 channel, 3 layer */
    CatalogueNode *parent;   /* null for the root */
    CatalogueNode *children; /* owned array of childCount nodes, or null */
    int32_t childCount;
    int32_t flags; /* the tree control's state word */
};

/* The catalogue of the first selected object, or null (the user has been
 * told why where there is something to tell). The caller releases it with
 * freeCatalogueNodes(root, 1). Uses the module-wide services of shell.h and
 * looks up "Tavo Interface Info 3" through lookup itself. */
CatalogueNode *buildCatalogue(GlobalFunc *lookup);

/* Releases count nodes of an array and all they own; null is ignored. */
void freeCatalogueNodes(CatalogueNode *nodes, int32_t count);

/* Tree control callbacks; userData is the root. The null node is the
 * invisible level above the root: one child, the root. */
int32_t treeCount(void *userData, void *node);
void *treeChild(void *userData, void *node, int32_t index);
const char *treeInfo(void *userData, void *node, int32_t *flags);

/* The catalogue's allocator and its release, calloc and free by default.
 * Every allocation of the catalogue (records, arrays, names) goes through
 * catalogueAllocate and comes back through catalogueRelease, so tests can
 * replace the pair to make allocations fail and to count them. */
extern void *(*catalogueAllocate)(size_t count, size_t size);
extern void (*catalogueRelease)(void *block);

#endif
