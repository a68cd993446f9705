// The module loader: opens a module file, checks its descriptor and server
// list before anything of the module runs, and keeps the call order of
// sdk/plugin.h: start-up once, activations, shut-down once, then unload.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

#include "base/base.h"
#include "loader/loader.h"

namespace tavo {

namespace {

// A list without its end entry would send the walk through the module's
// memory; no real module has anywhere near this many servers.
constexpr size_t kMaxServers = 64;
// Longest class or server name read; longer ones are shown cut short.
constexpr size_t kMaxNameLength = 256;

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*" PRIX32, digits, value);
    return text;
}

std::string boundedName(const char *name) {
    return name ? std::string(name, strnlen(name, kMaxNameLength)) : std::string("(none)");
}

bool isEndEntry(const ServerRecord &entry) {
    return !entry.className && !entry.name && !entry.activate && !entry.reserved;
}

} // namespace

LoadedModule::LoadedModule(const std::string &path) : path_(path) {
    // A bare name would make dlopen search the library path instead of
    // opening the file the user named.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // dlopen would wait for ever on a named pipe.
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw HostError(path + ": cannot load the module: " +
                        (S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file"));
    dlerror();
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *reason = dlerror();
        throw HostError(path + ": cannot load the module: " + (reason ? reason : "unknown error"));
    }
    try {
        dlerror();
        void *symbol = dlsym(handle_, TAVO_DESCRIPTOR_SYMBOL);
        if (!symbol)
            throw HostError(path + ": not a module: it does not export \"" TAVO_DESCRIPTOR_SYMBOL "\"");
        const auto *descriptor = static_cast<const ModuleDescriptor *>(symbol);
        // The sync value first: without it the other fields mean nothing.
        if (descriptor->syncValue != TAVO_MODULE_SYNC)
            throw HostError(path + ": wrong sync value in the module descriptor: expected " +
                            hex(TAVO_MODULE_SYNC, 8) + ", found " + hex(descriptor->syncValue, 8));
        if (descriptor->version != TAVO_MODULE_VERSION)
            throw HostError(path + ": wrong module version: expected " + std::to_string(TAVO_MODULE_VERSION) +
                            ", found " + std::to_string(descriptor->version));
        if (descriptor->machineType != TAVO_MACHINE_TYPE)
            throw HostError(path + ": wrong machine type: expected " + hex(TAVO_MACHINE_TYPE, 3) +
                            ", found " + hex(descriptor->machineType, 3));
        if (!descriptor->startup) throw HostError(path + ": the module descriptor has no start-up function");
        if (!descriptor->shutdown)
            throw HostError(path + ": the module descriptor has no shut-down function");
        if (!descriptor->servers) throw HostError(path + ": the module descriptor has no server list");
        size_t count = 0;
        for (;; ++count) {
            if (count == kMaxServers)
                throw HostError(path + ": the server list has no end entry within " +
                                std::to_string(kMaxServers) + " entries");
            const ServerRecord &entry = descriptor->servers[count];
            if (isEndEntry(entry)) break;
            std::string which = path + ": server entry " + std::to_string(count);
            if (!entry.className) throw HostError(which + " has no class name");
            if (!entry.name) throw HostError(which + " has no name");
            if (!entry.activate)
                throw HostError(which + " (\"" + boundedName(entry.name) + "\") has no activation function");
        }
        descriptor_ = descriptor;
        serverCount_ = count;
    } catch (...) {
        dlclose(handle_);
        handle_ = nullptr;
        throw;
    }
}

LoadedModule::~LoadedModule() {
    shutdown();
    if (handle_) dlclose(handle_);
}

const ServerRecord &LoadedModule::findServer(const std::string &className, const std::string &name) const {
    std::string have;
    for (size_t i = 0; i < serverCount_; ++i) {
        const ServerRecord &entry = descriptor_->servers[i];
        std::string entryClass = boundedName(entry.className), entryName = boundedName(entry.name);
        if (entryClass == className && entryName == name) return entry;
        if (!have.empty()) have += ", ";
        have += entryClass;
        have += " \"";
        have += entryName;
        have += '"';
    }
    throw HostError(path_ + ": no server of class " + className + " named \"" + name + "\"; " +
                    (have.empty() ? "the module has no servers" : "the module has " + have));
}

void LoadedModule::startup() {
    if (started_) return;
    moduleData_ = descriptor_->startup();
    started_ = true;
}

void LoadedModule::shutdown() {
    if (!started_) return;
    started_ = false;
    descriptor_->shutdown(moduleData_);
}

} // namespace tavo
