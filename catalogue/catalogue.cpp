/* Placeholder: replaced by the catalogue's implementation. */
#include "catalogue/catalogue.h"

#include <stdlib.h>

// Starts as calloc, so a block obtained through it is zero-filled, and null means that the
// allocation failed.
void *(*catalogueAllocate)(size_t count, size_t size) = calloc;

CatalogueNode *buildCatalogue(GlobalFunc *) { return 0; }
void freeCatalogueNodes(CatalogueNode *, int32_t) {}
int32_t treeCount(void *, void *) { return 0; }
void *treeChild(void *, void *, int32_t) { return 0; }
const char *treeInfo(void *, void *, int32_t *) { return 0; }
