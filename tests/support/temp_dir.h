// A temporary folder for a test: made fresh, removed with all it holds.
#pragma once

#include <string>

namespace tavo::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds when the
// object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

} // namespace tavo::testing
