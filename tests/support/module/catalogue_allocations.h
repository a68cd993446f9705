/*
 * Counts the catalogue's allocations through its allocator hooks, and makes
 * a chosen one fail.
 *
 *   CatalogueAllocations allocations;   // installs the hooks, restores them after
 *   allocations.failAt = 3;             // the third attempt answers null
 *   ...
 *   EXPECT_TRUE(allocations.live.empty());
 *
 * Only one may exist at a time.
 */
#ifndef PLISK_TESTS_CATALOGUE_ALLOCATIONS_H
#define PLISK_TESTS_CATALOGUE_ALLOCATIONS_H

#include <cstddef>
#include <functional>
#include <map>

struct CatalogueAllocations {
    CatalogueAllocations();
    ~CatalogueAllocations();
    CatalogueAllocations(const CatalogueAllocations &) = delete;
    CatalogueAllocations &operator=(const CatalogueAllocations &) = delete;

    long failAt = 0;                     // 1-based number of the attempt that answers null; 0: none fails
    long attempts = 0;                   // every call of the allocator
    long made = 0;                       // allocations that succeeded
    long released = 0;                   // releases of blocks that were made and still live
    long badReleases = 0;                // releases of a null, unknown or already released block
    std::map<const void *, size_t> live; // live blocks and their sizes in bytes
    /* Called on each release, before the block is freed. */
    std::function<void(const void *block)> onRelease;

    /* Bytes of a live block; 0 if it is not one. */
    size_t sizeOf(const void *block) const;
};

#endif
