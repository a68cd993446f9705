/*
 * Adds up wall time by stage and prints the sums with the peak memory on standard error. At most
 * one stage runs at a time: beginning another closes it, as do ending and printing. While timings
 * are off, these calls return without recording anything.
 */
#include "base/base.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tavo {

namespace {

using Clock = std::chrono::steady_clock;

struct StageTime {
    const char *name;
    double seconds;
};

struct StageClock {
    bool on = false;
    std::vector<StageTime> stages; // in first-run order; a stage run again adds up
    // Null between stages. The pointer is stored, not the text, so a stage's name must stay valid
    // until the timings are printed.
    const char *running = nullptr;
    Clock::time_point since;
};

StageClock &stageClock() {
    static StageClock clock;
    return clock;
}

// Stages are matched by their text, so equal names at different addresses share one row.
void stopRunning(StageClock &clock, Clock::time_point now) {
    if (!clock.running) return;
    const double seconds = std::chrono::duration<double>(now - clock.since).count();
    for (StageTime &stage : clock.stages)
        if (std::strcmp(stage.name, clock.running) == 0) {
            stage.seconds += seconds;
            clock.running = nullptr;
            return;
        }
    clock.stages.push_back({clock.running, seconds});
    clock.running = nullptr;
}

} // namespace

void enableTimings(bool on) {
    stageClock().on = on;
}

void beginStage(const char *stage) {
    StageClock &clock = stageClock();
    if (!clock.on) return;
    const Clock::time_point now = Clock::now();
    stopRunning(clock, now);
    clock.running = stage;
    clock.since = now;
}

void endStage() {
    StageClock &clock = stageClock();
    if (clock.on) stopRunning(clock, Clock::now());
}

void printTimings() {
    StageClock &clock = stageClock();
    if (!clock.on) return;
    stopRunning(clock, Clock::now());
    for (const StageTime &stage : clock.stages)
        std::fprintf(stderr, "tavo-host: timing: %-19s %8.3f s\n", stage.name, stage.seconds);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, hence the division by 1024.
    std::fprintf(stderr, "tavo-host: timing: %-19s %8.1f MiB\n", "peak memory",
                 double(usage.ru_maxrss) / 1024.0);
    std::fflush(stderr);
}

} // namespace tavo
