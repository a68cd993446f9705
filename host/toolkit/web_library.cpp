// The browser panel's library: tavo-web.so, found as the host's other files are, loaded the
// first time a page is asked for and kept until the program ends.
#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>

#include "base/base.h"
#include "toolkit/toolkit.h"

namespace tavo::toolkit {

namespace {

using OpenFunction = WebPanel *(const WebOptions &);

} // namespace

std::unique_ptr<WebPanel> openWebPanel(const WebOptions &options) {
    static OpenFunction *open = nullptr;
    if (!open) {
        const std::string path = companionFile("tavo-web.so");
        void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        const char *error = library ? nullptr : ::dlerror();
        if (library) open = reinterpret_cast<OpenFunction *>(::dlsym(library, "tavoOpenWebPanel"));
        if (!open)
            throw std::runtime_error(
                "the browser panel cannot be loaded from " + path + ": " +
                (error ? error : "it has no tavoOpenWebPanel") +
                " (tavo-web.so is looked for beside tavo-host, then in the install's lib/plisk)");
    }
    return std::unique_ptr<WebPanel>(open(options));
}

} // namespace tavo::toolkit
