#include "host.h"

namespace tavo {

static HostState *current = nullptr;

void setCurrentHost(HostState *host) {
    current = host;
}

// Without a state set, services answer from an empty one rather than fault.
HostState &currentHost() {
    static HostState empty;
    return current ? *current : empty;
}

int HostState::livePixmaps() const {
    int live = 0;
    for (const auto &pixmap : pixmaps)
        if (pixmap) ++live;
    return live;
}

} // namespace tavo
