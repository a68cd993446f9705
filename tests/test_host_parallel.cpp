// The host's parallel loop: every job runs once whatever the number of
// threads, and a failing job ends the loop with its exception.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "base/base.h"

namespace {

TEST(ParallelFor, RunsEveryJobExactlyOnceOnAnyNumberOfThreads) {
    for (unsigned threads : {0u, 1u, 3u, 64u}) {
        for (size_t count : {size_t(0), size_t(1), size_t(5), size_t(1000)}) {
            std::vector<std::atomic<int>> runs(count);
            tavo::parallelFor(count, threads, [&](size_t i) { ++runs[i]; });
            for (size_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[i], 1) << "job " << i << " of " << count << " on " << threads << " threads";
        }
    }
    EXPECT_GE(tavo::coreCount(), 1u);
}

TEST(ParallelFor, AFailingJobIsRethrownAndStopsTheJobsNotYetStarted) {
    for (unsigned threads : {1u, 4u}) {
        std::atomic<size_t> ran{0};
        auto job = [&](size_t i) {
            ++ran;
            if (i == 10) throw std::runtime_error("job 10");
        };
        EXPECT_THROW(tavo::parallelFor(1000, threads, job), std::runtime_error);
        // On one thread the jobs run in order; on more, how many others
        // started before the failure depends on the scheduler.
        if (threads == 1) {
            EXPECT_EQ(ran, 11u);
        }
    }
}

} // namespace
