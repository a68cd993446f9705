// The program's operator new and delete, in a file of their own so that no
// caller sees them inline.
#include <cstdlib>
#include <new>

#include "base/base.h"

// tavo-host's allocations: those of many megabytes (a model's arrays, the
// file's bytes, the canvas) in large pages, since a command touches each of
// them once or twice and would otherwise spend much of its time faulting
// them in 4 KiB at a time. The rest is as the library's own.
void *operator new(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void *p = std::malloc(size)) {
            if (size >= tavo::kLargePagesFrom) tavo::adviseLargePages(p, size);
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void *operator new[](std::size_t size) {
    return ::operator new(size);
}

void operator delete(void *p) noexcept {
    std::free(p);
}

void operator delete[](void *p) noexcept {
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
