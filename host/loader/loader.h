// The loader room: a module file opened and checked as the host would.
#pragma once

#include <cstddef>
#include <string>

#include "tavo.h"

namespace tavo {

// A module file opened with dlopen and checked: descriptor sync value,
// version, machine type and server list. Closes the file when destroyed.
class LoadedModule {
  public:
    // Throws HostError naming the module and the mismatch.
    explicit LoadedModule(const std::string &path);
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    const ModuleDescriptor &descriptor() const { return *descriptor_; }
    // The server of that class and name; throws HostError listing the servers.
    const ServerRecord &findServer(const std::string &className, const std::string &name) const;
    void startup();  // once, before the first activation
    void shutdown(); // once, after the last; also run by the destructor if needed

  private:
    std::string path_;
    void *handle_ = nullptr;
    const ModuleDescriptor *descriptor_ = nullptr;
    void *moduleData_ = nullptr;
    bool started_ = false;
    size_t serverCount_ = 0; // entries before the end entry, checked at load
};

} // namespace tavo
