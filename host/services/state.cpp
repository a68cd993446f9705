#include "services/services.h"

namespace tavo {

HostState *detail::currentHostState = nullptr;

void setCurrentHost(HostState *host) {
    detail::forgetLastPixelTarget();
    detail::currentHostState = host;
}

HostState::~HostState() {
    detail::forgetLastPixelTarget();
}

// Without a state set, services answer from an empty one rather than fault.
HostState &detail::emptyHostState() {
    static HostState empty;
    return empty;
}

void HostState::noteRefusal(const std::string &reason) noexcept {
    try {
        for (const std::string &known : refusals)
            if (known == reason) return;
        refusals.push_back(reason);
    } catch (...) { // a reason lost to memory is dropped
    }
}

void HostState::noteRefusal(const char *reason) noexcept {
    try {
        noteRefusal(std::string(reason));
    } catch (...) { // a reason lost to memory is dropped
    }
}

int HostState::livePixmaps() const {
    int live = 0;
    for (const auto &pixmap : pixmaps)
        if (pixmap) ++live;
    return live;
}

} // namespace tavo
