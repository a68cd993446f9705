/*
 * The tree control's view of the catalogue. The null node stands for the
 * invisible level above the root, whose one child is the root (the tree's
 * user data), so the control shows the object as its one top row. These
 * callbacks do constant work and allocate nothing.
 */
#include "catalogue/catalogue.h"

int32_t treeCount(void *userData, void *node) {
    (void)userData;
    if (!node) return 1;
    return ((const CatalogueNode *)node)->childCount;
}

/* The caller keeps index within 0..count-1; an index outside it gets null
 * rather than a read past the array. */
void *treeChild(void *userData, void *node, int32_t index) {
    if (!node) return userData;
    CatalogueNode *parent = (CatalogueNode *)node;
    if (index < 0 || index >= parent->childCount) return 0;
    return &parent->children[index];
}

/* A nonzero *flags is stored on the node and left as it is for the caller;
 * 0 asks for the stored word. So a stored word can be replaced but never set
 * back to 0. The null node has no row and no word: it answers "" and leaves
 * *flags untouched. */
const char *treeInfo(void *userData, void *node, int32_t *flags) {
    (void)userData;
    if (!node) return "";
    CatalogueNode *entry = (CatalogueNode *)node;
    if (flags) {
        if (*flags != 0)
            entry->flags = *flags;
        else
            *flags = entry->flags;
    }
    return entry->name;
}
