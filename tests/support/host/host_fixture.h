// Helpers for the host's own tests: a host state that the services use for
// the length of a test, and file writing (and the shared temporary folder).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/services.h"
#include "support/temp_dir.h"

namespace tavo::testing {

// A HostState made current for the test's length, quiet on standard error.
struct ScopedHost {
    HostState state;
    ScopedHost() {
        state.echoMessages = false;
        setCurrentHost(&state);
    }
    ~ScopedHost() { setCurrentHost(nullptr); }
    ScopedHost(const ScopedHost &) = delete;
    ScopedHost &operator=(const ScopedHost &) = delete;
};

void writeFile(const std::string &path, const std::string &bytes);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> readFile(const std::string &path);
bool fileExists(const std::string &path);
// Names in a folder, "." and ".." left out, sorted.
std::vector<std::string> listFolder(const std::string &path);

} // namespace tavo::testing
