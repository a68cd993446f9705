/*
 * Keeps one deadline for the whole process on the steady clock, which changes of the system time
 * do not move. Starting a limit replaces the previous one, and timeIsUp stays true once it has
 * passed until the limit is ended or restarted.
 */
#include "base/base.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavo {

namespace {

using Clock = std::chrono::steady_clock;

// The limit as the clock's count since its epoch; 0 for none.
std::atomic<int64_t> deadline{0};

int64_t ticksNow() {
    return static_cast<int64_t>(Clock::now().time_since_epoch().count());
}

} // namespace

void startTimeLimit(int seconds) {
    if (seconds <= 0) {
        endTimeLimit();
        return;
    }
    const auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds));
    deadline.store(ticksNow() + static_cast<int64_t>(span.count()), std::memory_order_relaxed);
}

void endTimeLimit() {
    deadline.store(0, std::memory_order_relaxed);
}

bool timeIsUp() {
    const int64_t limit = deadline.load(std::memory_order_relaxed);
    return limit != 0 && ticksNow() >= limit;
}

} // namespace tavo
