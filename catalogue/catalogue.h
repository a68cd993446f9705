/*
 * The layer catalogue: the tree of the first selected object's surfaces,
 * channels and image layers, and the tree control's three callbacks.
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
    int32_t flags;           /* the tree control's state word */
};

/* The catalogue of the first selected object, or null (the user has been
 * told why where there is something to tell). The caller releases it with
 * freeCatalogueNodes(root, 1). */
CatalogueNode *buildCatalogue(GlobalFunc *lookup);

/* Releases count nodes of an array and all they own; null is ignored. */
void freeCatalogueNodes(CatalogueNode *nodes, int32_t count);

/* Tree control callbacks; userData is the root. */
int32_t treeCount(void *userData, void *node);
void *treeChild(void *userData, void *node, int32_t index);
const char *treeInfo(void *userData, void *node, int32_t *flags);

/* The catalogue's allocator. Tests replace it to make allocations fail. */
extern void *(*catalogueAllocate)(size_t count, size_t size);

#endif
