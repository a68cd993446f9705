// Progress lines: drawn on standard error only when turned on and only once a
// stage has run for more than a moment, and cleared when the stage ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/base.h"

namespace {

using tavo::Progress;

// Longer than the moment a stage may run before it shows.
void waitPastTheQuietMoment() {
    // The tests that expect a line depend on this pause being longer than Progress's own quiet
    // period. If that period grows past 450 ms, they fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
}

class ProgressLines : public ::testing::Test {
  protected:
    // The switch outlives a single test, so it is put back here, where gtest also comes after a
    // failed assertion.
    void TearDown() override { tavo::enableProgress(false); }
};

TEST_F(ProgressLines, ALongStageShowsDoneOfTotalAndClearsItsLineAtTheEnd) {
    struct Case {
        const char *stage;
        long total, done;
        // One whole redraw: "\r" goes back to the line's start and "\033[K" erases what a longer
        // text left behind. A total of 0 drops both "of" and the percentage.
        std::string line;
    } cases[] = {
        {"drawing", 10, 5, "\rdrawing: 5 of 10 (50%)\033[K"},
        {"saving", 3, 3, "\rsaving: 3 of 3 (100%)\033[K"},
        {"reading model", 0, 7, "\rreading model: 7\033[K"}, // total unknown
    };
    tavo::enableProgress(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stage);
        ::testing::internal::CaptureStderr();
        {
            Progress progress(c.stage, c.total);
            waitPastTheQuietMoment();
            progress.stepCoarse(c.done);
        }
        // The trailing "\r\033[K" comes from the destructor, so the capture is read only after the
        // inner scope has closed.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line + "\r\033[K");
    }
}

TEST_F(ProgressLines, QuickStagesAndStagesWhileTurnedOffDrawNothing) {
    tavo::enableProgress(true);
    ::testing::internal::CaptureStderr();
    {
        Progress quick("drawing", 10);
        quick.stepCoarse(5);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    tavo::enableProgress(false);
    ::testing::internal::CaptureStderr();
    {
        Progress off("saving", 10);
        waitPastTheQuietMoment();
        off.stepCoarse(5);
        // Many calls are needed because step does not draw on each one; a handful could stay
        // silent even with progress on.
        for (long i = 1; i <= 10000; ++i)
            off.step(i);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ProgressLines, ItemStepsOfALongStageShowTooThoughNotOnEveryCall) {
    tavo::enableProgress(true);
    ::testing::internal::CaptureStderr();
    {
        Progress progress("drawing", 100000);
        waitPastTheQuietMoment();
        for (long i = 1; i <= 100000; ++i)
            progress.step(i);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("\rdrawing: ", 0), 0u) << err;
    EXPECT_NE(err.find(" of 100000 ("), std::string::npos) << err;
    // One redraw takes about 34 bytes, so the limit leaves room for fewer than thirty.
    EXPECT_LT(err.size(), 1000u) << "a redraw for each of 100000 steps";
}

TEST_F(ProgressLines, TheInnermostRunningStageIsCurrent) {
    EXPECT_EQ(Progress::current(), nullptr);
    {
        Progress outer("reading model", 0);
        EXPECT_EQ(Progress::current(), &outer);
        {
            Progress inner("decoding", 0);
            EXPECT_EQ(Progress::current(), &inner);
        }
        // The destructor of the inner stage hands the role back to the enclosing one, so stages
        // must end in the reverse order of their start.
        EXPECT_EQ(Progress::current(), &outer);
    }
    EXPECT_EQ(Progress::current(), nullptr);
}

} // namespace
