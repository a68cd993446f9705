/*
 * Asks for large pages behind big buffers and shares indexed jobs among threads. In parallelFor
 * the calling thread works beside its helpers, all drawing indices from one counter, so a quick
 * thread takes more of them. The call returns after the helpers are joined.
 */
#include "base/base.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tavo {

void adviseLargePages(void *data, size_t bytes) {
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    // Rounds the start up and the end down, so only whole 2 MiB pages within the buffer are
    // advised: 5 MiB at address 1 MiB gives 2 MiB to 6 MiB.
    const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (start + bytes) & ~(kLargePage - 1);
    if (end > first) madvise(static_cast<char *>(data) + (first - start), end - first, MADV_HUGEPAGE);
}

unsigned coreCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return unsigned(count);
    }
    return 1;
}

void parallelFor(size_t count, unsigned threads, const std::function<void(size_t)> &job) {
    if (count == 0) return;
    if (count == 1) { // a small array's one piece: no threads, no system call
        job(0);
        return;
    }
    if (threads == 0) threads = coreCount();
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        // A failure stops further indices from being handed out, while jobs already running
        // finish.
        for (size_t i; !failed && (i = next++) < count;) {
            try {
                job(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    // One less, as the caller works too.
    const size_t wanted = std::min<size_t>(threads, count) - 1;
    helpers.reserve(wanted);
    for (size_t t = 0; t < wanted; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (...) { // fewer threads do the same work
            break;
        }
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
    // With the helpers joined, failure can be read without the lock.
    if (failure) std::rethrow_exception(failure);
}

} // namespace tavo
