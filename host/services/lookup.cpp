// GlobalLookup: a plain table from identifier to the host's service tables.
#include <cstring>

#include "services/services.h"
#include "toolkit/toolkit.h"

namespace tavo {

namespace {

struct ServiceEntry {
    const char *identifier;
    const void *(*table)();
};

const ServiceEntry kServices[] = {
    {TAVO_INTERFACE_INFO, [] { return static_cast<const void *>(services::interfaceInfo()); }},
    {TAVO_ITEM_INFO, [] { return static_cast<const void *>(services::itemInfo()); }},
    {TAVO_OBJECT_INFO, [] { return static_cast<const void *>(services::objectInfo()); }},
    {TAVO_IMAGE_LIST, [] { return static_cast<const void *>(services::imageList()); }},
    {TAVO_IMAGE_UTILITY, [] { return static_cast<const void *>(services::imageUtility()); }},
    {TAVO_INFO_MESSAGES, [] { return static_cast<const void *>(services::infoMessages()); }},
    {TAVO_SURFACE_FUNCTIONS, [] { return static_cast<const void *>(services::surfaceFunctions()); }},
    {TAVO_TEXTURE_FUNCTIONS, [] { return static_cast<const void *>(services::textureFunctions()); }},
    {TAVO_PANEL_SERVICES, [] { return static_cast<const void *>(toolkit::panelServices()); }},
};

} // namespace

// The use mode is not examined: this host has one kind of access.
void *globalLookup(const char *serviceName, int) {
    if (!serviceName) return nullptr;
    HostState &host = currentHost();
    try {
        for (const ServiceEntry &entry : kServices) {
            if (std::strcmp(entry.identifier, serviceName) != 0) continue;
            if (host.hiddenServices.count(entry.identifier)) {
                host.activation.noteRefusal("the service \"" + std::string(entry.identifier) +
                                            "\" is hidden by --hide-service");
                return nullptr;
            }
            // The module holds the read-only tables through const pointers;
            // only the panel services have a member it writes (lookup).
            return const_cast<void *>(entry.table());
        }
    } catch (...) { // module code is on the stack
    }
    return nullptr;
}

std::vector<std::string> serviceIdentifiers() {
    std::vector<std::string> identifiers;
    for (const ServiceEntry &entry : kServices)
        identifiers.push_back(entry.identifier);
    return identifiers;
}

} // namespace tavo
