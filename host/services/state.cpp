#include "services/pixel_queue.h"
#include "services/services.h"

namespace tavo {

HostState *detail::currentHostState = nullptr;

void setCurrentHost(HostState *host) {
    services::useQueueOf(host ? &host->images : nullptr);
    detail::currentHostState = host;
}

HostState::~HostState() {
    if (detail::currentHostState == this) setCurrentHost(nullptr);
}

// Without a state set, services answer from an empty one rather than fault.
HostState &detail::emptyHostState() {
    static HostState empty;
    return empty;
}

void HostState::startActivation() {
    images.dropHeld();
    activation = ActivationRecord{};
}

std::unique_ptr<Pixmap> HostState::takeHeldImage() {
    images.releaseHeld();
    return std::move(activation.heldImage);
}

void HostState::replaceScene(Scene next) {
    scene = std::move(next);
    meshViews.clear();
    surfaceLists.clear();
}

void ActivationRecord::noteRefusal(const std::string &reason) noexcept {
    try {
        for (const std::string &known : refusals)
            if (known == reason) return;
        refusals.push_back(reason);
    } catch (...) { // a reason lost to memory is dropped
    }
}

void ActivationRecord::noteRefusal(const char *reason) noexcept {
    try {
        noteRefusal(std::string(reason));
    } catch (...) { // a reason lost to memory is dropped
    }
}

} // namespace tavo
