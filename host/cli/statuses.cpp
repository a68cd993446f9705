// The exit statuses of tavo-host: which cause each error has, and which of
// two statuses is the worse.
#include <array>

#include "cli/cli.h"

namespace tavo::cli {

namespace {

// The statuses, worst first: the caller's own mistake, then the install,
// then a file of the scene, the output, a limit, and last what a run of a
// sound install on a sound scene may end with.
constexpr std::array<int, 9> kWorstFirst = {kExitUsage,    kExitInternal,     kExitMissing,
                                            kExitInput,    kExitOutput,       kExitLimit,
                                            kExitNotSaved, kExitNothingDrawn, kExitSaved};

size_t rank(int status) {
    for (size_t i = 0; i < kWorstFirst.size(); ++i)
        if (kWorstFirst[i] == status) return i;
    return 0; // an unknown status is an internal fault, the worst there is
}

bool mentions(const std::string &message, const char *fragment) {
    return message.find(fragment) != std::string::npos;
}

} // namespace

int worseStatus(int a, int b) {
    return rank(b) < rank(a) ? b : a;
}

bool endsTheRuns(int status) {
    return status == kExitUsage || status == kExitInput || status == kExitOutput || status == kExitInternal ||
           status == kExitLimit;
}

std::string errorKind(int status) {
    switch (status) {
    case kExitSaved:
        return "";
    case kExitUsage:
        return "usage";
    case kExitMissing:
        return "missing";
    case kExitNotSaved:
        return "notSaved";
    case kExitNothingDrawn:
        return "nothingToDraw";
    case kExitInput:
        return "input";
    case kExitOutput:
        return "output";
    case kExitLimit:
        return "limit";
    default:
        return "internal";
    }
}

int statusOf(const std::exception &error) {
    if (const auto *known = dynamic_cast<const CommandError *>(&error)) return known->status;
    if (dynamic_cast<const HostError *>(&error)) return kExitUsage;
    return kExitInternal;
}

// The readers name the option that lifts a limit in the message of every
// refusal for it, and the importer's own faults say "the importer".
int statusOfLoadError(const std::string &message) {
    if (mentions(message, "(--max-file-mib)") || mentions(message, "(--max-mesh-corners)") ||
        mentions(message, "--image-budget"))
        return kExitLimit;
    if (mentions(message, ": the model has no faces")) return kExitNothingDrawn;
    if (mentions(message, "the importer") && !mentions(message, ": cannot read the model: "))
        return kExitInternal;
    return kExitInput;
}

} // namespace tavo::cli
