// "Info Messages 2": each message is one line, "info: " or "error: ", the
// first line, and a blank and the second line when there is one.
#include <cstdio>

#include "base/base.h"
#include "services/services.h"

namespace tavo::services {

// Line breaks inside a line would split the message; they become blanks.
static void appendLine(std::string &to, const char *line) {
    for (const char *c = line; *c; ++c)
        to += (*c == '\n' || *c == '\r') ? ' ' : *c;
}

static void show(const char *prefix, const char *line1, const char *line2) {
    HostState &host = currentHost();
    try {
        std::string message = prefix;
        if (line1) appendLine(message, line1);
        if (line2 && *line2) {
            message += ' ';
            appendLine(message, line2);
        }
        if (host.echoMessages) {
            std::fprintf(stderr, "%s\n", escaped(message).c_str());
            std::fflush(stderr);
        }
        host.activation.messages.push_back(std::move(message));
    } catch (...) { // module code is on the stack; a message lost to memory is dropped
    }
}

static void showInfo(const char *line1, const char *line2) {
    show("info: ", line1, line2);
}
static void showError(const char *line1, const char *line2) {
    show("error: ", line1, line2);
}

static const TavoInfoMessages messageTable = {showInfo, showError};

const TavoInfoMessages *infoMessages() {
    return &messageTable;
}

} // namespace tavo::services
