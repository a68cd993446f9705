// Progress lines for long work, drawn on standard error only when it is a
// terminal and a stage has run for more than a moment. Nothing otherwise.
#pragma once

#include <chrono>
#include <string>

namespace tavo {

// Turns progress lines on or off for the whole process (the command line
// turns them on when standard error is a terminal).
void enableProgress(bool on);

class Progress {
  public:
    // A stage such as "reading model" or "drawing"; total 0 when unknown.
    Progress(const char *stage, long total);
    ~Progress(); // clears the line if one was drawn
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Cheap enough to call per item: it looks at the clock only every few
    // thousand calls.
    void step(long done) {
        if (enabled_ && (++calls_ & 0xfff) == 0) draw(done);
    }
    // For coarse steps (an image's rows): looks at the clock every call.
    void stepCoarse(long done) {
        if (enabled_) draw(done);
    }
    void setTotal(long total) { total_ = total; }

    // The innermost stage still running, or null: lets code deep inside a
    // stage (a codec's row loop) report without being handed the object.
    static Progress *current();

  private:
    void draw(long done);
    Progress *outer_;
    const char *stage_;
    long total_;
    bool enabled_;
    bool drawn_ = false;
    unsigned long calls_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
};

} // namespace tavo
