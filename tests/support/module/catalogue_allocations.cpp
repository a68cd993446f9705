/*
 * Puts counting wrappers round calloc and free behind the catalogue's allocator hooks while a
 * CatalogueAllocations lives. The hooks carry no context, so they reach the counter through
 * liveCounter. A block obtained stays in the live map with its byte size until it is released.
 */
#include "support/module/catalogue_allocations.h"

#include <cstdio>
#include <cstdlib>

#include "catalogue/catalogue.h"

namespace {

CatalogueAllocations *liveCounter = nullptr;

void *countedAllocate(size_t count, size_t size) {
    CatalogueAllocations &c = *liveCounter;
    ++c.attempts;
    if (c.failAt != 0 && c.attempts == c.failAt) return nullptr;
    void *block = std::calloc(count, size);
    if (block) {
        ++c.made;
        c.live[block] = count * size;
    }
    return block;
}

void countedRelease(void *block) {
    CatalogueAllocations &c = *liveCounter;
    // Runs before the lookup, so sizeOf still knows the block here.
    if (c.onRelease) c.onRelease(block);
    auto found = c.live.find(block);
    if (found == c.live.end()) {
        ++c.badReleases;
        return;
    }
    c.live.erase(found);
    ++c.released;
    std::free(block);
}

} // namespace

CatalogueAllocations::CatalogueAllocations() {
    if (liveCounter) std::fprintf(stderr, "CatalogueAllocations: a second counter replaces the live one\n");
    liveCounter = this;
    catalogueAllocate = countedAllocate;
    catalogueRelease = countedRelease;
}

CatalogueAllocations::~CatalogueAllocations() {
    catalogueAllocate = std::calloc;
    catalogueRelease = std::free;
    // Blocks still in the map were never released; freeing them here keeps them from outliving the
    // counter.
    for (auto &block : live)
        std::free(const_cast<void *>(block.first));
    if (liveCounter == this) liveCounter = nullptr;
}

size_t CatalogueAllocations::sizeOf(const void *block) const {
    auto found = live.find(block);
    return found == live.end() ? 0 : found->second;
}
