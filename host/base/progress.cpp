/*
 * Reports nested stages to a hook and, when enabled, on one stderr line that is redrawn in place.
 * Each Progress links itself in front of the current stage and puts the outer one back when
 * destroyed, so stages must end in reverse order of their start.
 */
#include "base/base.h"

#include <atomic>
#include <cstdio>

namespace tavo {

static bool progressOn = false;
static Progress *innermost = nullptr;
static std::atomic<ProgressHook> progressHook{nullptr};

Progress *Progress::current() {
    return innermost;
}

void enableProgress(bool on) {
    // Each stage copies this when constructed, so a change reaches only later stages.
    progressOn = on;
}

void setProgressHook(ProgressHook hook) {
    progressHook = hook;
}

Progress::Progress(const char *stage, long total)
    : outer_(innermost), stage_(stage), total_(total), enabled_(progressOn),
      hooked_(progressHook.load() != nullptr), start_(std::chrono::steady_clock::now()), last_(start_) {
    innermost = this;
    if (ProgressHook hook = progressHook) hook(stage_, -1, total_);
}

Progress::~Progress() {
    innermost = outer_;
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    // Names the outer stage again, or null when none is left.
    if (ProgressHook hook = progressHook) hook(outer_ ? outer_->stage_ : nullptr, -1, 0);
}

void Progress::draw(long done) {
    using namespace std::chrono;
    // The hook gets every call; the time checks below hold back only the drawing.
    if (ProgressHook hook = progressHook) hook(stage_, done, total_);
    if (!enabled_) return;
    auto now = steady_clock::now();
    // Quick stages draw nothing; after that, redraw a few times a second.
    if (now - start_ < milliseconds(400) || now - last_ < milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    if (total_ > 0)
        std::fprintf(stderr, "\r%s: %ld of %ld (%ld%%)\033[K", stage_, done, total_, done * 100 / total_);
    else
        std::fprintf(stderr, "\r%s: %ld\033[K", stage_, done);
    std::fflush(stderr);
}

} // namespace tavo
