// The "TavoPanelServices 2" table and the toolkit's state: live panels, the
// size model, the script for the next showPanel and the recorded error.
#include <algorithm>
#include <iostream>

#include "toolkit/controls.h"
#include "toolkit/driver.h"

namespace tavo::toolkit {

namespace {

struct ToolkitState {
    // Owns the panels. A panel's address serves as its PanelID, and the unique_ptr keeps that
    // address fixed when the vector grows.
    std::vector<std::unique_ptr<Panel>> panels;
    SizeModel model;
    std::vector<PanelAction> script;
    // While this is set, showPanel refuses to open anything; takeError clears it.
    std::optional<std::string> error;
    // Not owned; null means std::cout.
    std::ostream *printStream = nullptr;
    PanelFront front;
    std::optional<std::string> confirmedPath;
    ConfirmHook confirmHook;
};

ToolkitState &state() {
    static ToolkitState s;
    return s;
}

// The live panel behind a handle, or null; handles the toolkit never gave
// out, or already released, are refused rather than followed.
Panel *panelOf(PanelID id) {
    auto *p = reinterpret_cast<Panel *>(id);
    for (const auto &live : state().panels)
        if (live.get() == p) return p;
    return nullptr;
}

// Destroys the panel together with its controls, so every handle into it is dead afterwards.
void release(Panel *panel) {
    auto &panels = state().panels;
    panels.erase(
        std::remove_if(panels.begin(), panels.end(), [&](const auto &p) { return p.get() == panel; }),
        panels.end());
}

// An exception while allocating becomes a null handle instead of passing through the services
// table to the caller.
PanelID newPanel(const char *title, int) {
    try {
        auto panel = std::make_unique<Panel>();
        panel->title = title ? title : "";
        state().panels.push_back(std::move(panel));
        return reinterpret_cast<PanelID>(state().panels.back().get());
    } catch (...) {
        return nullptr;
    }
}

void freePanel(PanelID id) {
    Panel *panel = panelOf(id);
    if (!panel) return;
    // A handler that frees the open panel: the driver is still using it, so
    // it goes once showPanel returns.
    if (panel->showing) {
        panel->releasePending = true;
        return;
    }
    release(panel);
}

// Plays the script, lets the front decide if one is set, and then has the hook check the chosen
// row. Returns nonzero only for OK with no error. A panel already showing or waiting for release
// is refused, as is any panel while an error is pending; in those cases the script stays queued.
int showPanel(PanelID id, int) {
    Panel *panel = panelOf(id);
    if (!panel || panel->showing || panel->releasePending) return 0;
    ToolkitState &s = state();
    if (s.error) return 0;

    std::vector<PanelAction> script;
    // Swapping empties the stored script, so it plays for one showing only.
    script.swap(s.script);
    panel->showing = true;
    int result = 0;
    try {
        std::string error;
        result = playActions(*panel, script, printStream(), error);
        // The front is asked only when the script ended in OK without an error, so a Cancel action
        // closes the panel without showing it.
        if (result && error.empty() && s.front) result = s.front(*panel, error);
        if (!error.empty()) {
            s.error = error;
            result = 0;
        }
    } catch (const std::exception &e) {
        s.error = e.what();
        result = 0;
    } catch (...) {
        s.error = "the panel failed";
        result = 0;
    }
    if (result) {
        for (const auto &c : panel->controls)
            if (c->type == ControlType::Tree) {
                // Only the first tree counts. With no row chosen the path is empty and the hook
                // below is not called.
                s.confirmedPath = selectedPath(*c);
                break;
            }
        std::string refused;
        // Caught separately because the try block above has ended: an exception from the hook
        // would otherwise skip the clean-up below and leave the panel marked as showing.
        try {
            if (s.confirmedPath && s.confirmHook) refused = s.confirmHook(*s.confirmedPath);
        } catch (...) {
            refused = "the chosen row could not be checked";
        }
        // Any text from the hook turns OK into a failure, and the path is dropped so that
        // lastConfirmedPath does not report a refused row.
        if (!refused.empty()) {
            s.error = refused;
            s.confirmedPath.reset();
            result = 0;
        }
    }
    panel->showing = false;
    // The panel may be gone after this, so only the local result is used.
    if (panel->releasePending) release(panel);
    return result;
}

// An unknown handle or code leaves *value untouched.
void readPanelAttr(PanelID id, int code, int32_t *value) {
    Panel *panel = panelOf(id);
    if (panel && value && code == TAVO_PANEL_HEIGHT) *value = panel->height(state().model);
}

void writePanelAttr(PanelID id, int code, const int32_t *value) {
    Panel *panel = panelOf(id);
    if (!panel || !value || code != TAVO_PANEL_HEIGHT) return;
    panel->heightSet = true;
    panel->fixedHeight = *value;
}

PanelControl *insertControl(PanelID id, const char *typeName, const ControlDescriptor *descriptor,
                            const char *label) {
    Panel *panel = panelOf(id);
    if (!panel || !descriptor) return nullptr;
    try {
        std::unique_ptr<Control> control = makeControl(*panel, typeName, *descriptor, label, state().model);
        if (!control) return nullptr;
        panel->controls.push_back(std::move(control));
        // The handle lies inside the Control, which its unique_ptr keeps in place, so it stays
        // valid as more controls are added and until the panel is released.
        return &panel->controls.back()->api;
    } catch (...) {
        return nullptr;
    }
}

// The entries are matched by position, so their order must follow the members of
// TavoPanelServices.
TavoPanelServices services = {newPanel,       freePanel,     showPanel, readPanelAttr,
                              writePanelAttr, insertControl, nullptr};

} // namespace

TavoPanelServices *panelServices() {
    return &services;
}

SizeModel &sizeModel() {
    return state().model;
}

void setScript(std::vector<PanelAction> actions) {
    state().script = std::move(actions);
    // Forgets the earlier path, so that lastConfirmedPath cannot report a choice made before this
    // script was set.
    state().confirmedPath.reset();
}

std::optional<std::string> lastConfirmedPath() {
    return state().confirmedPath;
}

// The swap leaves the previous hook in the parameter, and returning it lets the caller put it back
// later.
ConfirmHook setConfirmHook(ConfirmHook hook) {
    std::swap(state().confirmHook, hook);
    return hook;
}

// Hands the error over and clears it in one step, after which showPanel can open panels again.
std::optional<std::string> takeError() {
    std::optional<std::string> error;
    error.swap(state().error);
    return error;
}

void setPrintStream(std::ostream *out) {
    state().printStream = out;
}

std::ostream &printStream() {
    return state().printStream ? *state().printStream : std::cout;
}

void setPanelFront(PanelFront front) {
    state().front = std::move(front);
}

// An unknown or released handle gives a null JSON value.
nlohmann::ordered_json describePanel(PanelID id) {
    Panel *panel = panelOf(id);
    return panel ? panelDocument(*panel) : nlohmann::ordered_json();
}

int livePanelCount() {
    return static_cast<int>(state().panels.size());
}

// Must not be called while a panel is showing, since it destroys the panels at once without
// looking at their showing flag. The drawable rows are held outside ToolkitState and so are
// cleared by a separate call.
void resetToolkit() {
    ToolkitState &s = state();
    s.panels.clear();
    s.model = SizeModel{};
    s.script.clear();
    s.error.reset();
    s.printStream = nullptr;
    s.front = nullptr;
    s.confirmedPath.reset();
    s.confirmHook = nullptr;
    setDrawableRows({});
}

} // namespace tavo::toolkit
