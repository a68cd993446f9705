// The browser panel's library: tavo-web.so beside the program, loaded the
// first time a page is asked for and kept until the program ends.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <stdexcept>

#include "toolkit/toolkit.h"

namespace tavo::toolkit {

namespace {

using OpenFunction = WebPanel *(const WebOptions &);

// Locates tavo-web.so in the running program's folder, loads it once and calls its exported
// function to make the panel.
std::string libraryPath() {
    char self[PATH_MAX];
    // readlink adds no terminator, so one byte is kept back for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "tavo-web.so";
    self[n] = '\0';
    std::string folder(self);
    const size_t slash = folder.rfind('/');
    // For example, /opt/tavo/tavo-host gives /opt/tavo, and the result is /opt/tavo/tavo-web.so.
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    return folder + "/tavo-web.so";
}

} // namespace

std::unique_ptr<WebPanel> openWebPanel(const WebOptions &options) {
    // Stays null after a failed attempt, so the next call tries again.
    static OpenFunction *open = nullptr;
    if (!open) {
        const std::string path = libraryPath();
        void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        const char *error = library ? nullptr : ::dlerror();
        if (library) open = reinterpret_cast<OpenFunction *>(::dlsym(library, "tavoOpenWebPanel"));
        if (!open)
            throw std::runtime_error("the browser panel cannot be loaded from " + path + ": " +
                                     (error ? error : "it has no tavoOpenWebPanel") +
                                     " (tavo-web.so is built beside tavo-host)");
    }
    // The caller owns the object, whose code lives in the library, so the library is not unloaded.
    return std::unique_ptr<WebPanel>(open(options));
}

} // namespace tavo::toolkit
