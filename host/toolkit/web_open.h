// Opening the page in the desktop's browser without putting its token on a
// command line, where every user of the machine could read it: the browser
// is started on a file of mode 0600 that sends it on to the address.
#pragma once

#include <string>

namespace tavo::toolkit {

struct RedirectFile {
    std::string path;   // "" until one is written
    std::string folder; // a folder made for it, removed with it; "" for the runtime folder
};

// Writes the file into the user's runtime folder ($XDG_RUNTIME_DIR, or a
// private folder made under $TMPDIR or /tmp when that is not the user's
// own) and starts xdg-open on it. Returns "" or what went wrong.
std::string openThroughRedirectFile(const std::string &address, RedirectFile &file);

// Removes the file, and its folder if one was made for it.
void removeRedirectFile(RedirectFile &file);

} // namespace tavo::toolkit
