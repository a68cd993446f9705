/*
 * Implements the panel service table over records that a test can inspect. The table's plain
 * functions reach the one live toolkit, journal the call even when it is refused, and find the
 * record behind a handle by searching panels and controls. An unknown handle or a freed panel
 * raises badCalls and leaves the records unchanged. Inserting a control places it below the
 * previous one and fills the attributes that the module later reads and overwrites. Freed panels
 * keep their records, so tests can examine them after the module has finished.
 */
#include "support/module/fake_toolkit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shell/shell.h"

namespace {

FakeToolkit *liveToolkit = nullptr;

// Needs a live FakeToolkit: the pointer is dereferenced unchecked, so no service function may run
// before construction or after destruction.
FakeToolkit &toolkit() {
    return *liveToolkit;
}

std::string num(long value) {
    return std::to_string(value);
}

/* The kind of the records that a control's value travels in. */
int valueKindOf(const std::string &typeName) {
    if (typeName == TAVO_CONTROL_SAVE) return TAVO_KIND_STRING;
    if (typeName == TAVO_CONTROL_NUMBER || typeName == TAVO_CONTROL_POPUP ||
        typeName == TAVO_CONTROL_CUSTOM_POPUP)
        return TAVO_KIND_INT;
    if (typeName == TAVO_CONTROL_RGB) return TAVO_KIND_RGB;
    if (typeName == TAVO_CONTROL_TREE) return TAVO_KIND_POINTER;
    // Other types carry no value: with kind 0 the switches in readAttr and writeAttr copy nothing.
    return 0;
}

/* The field part's width and the full height that the descriptor asks for. */
void descriptorSize(const FakeToolkit &tk, const FakeControl &c, int32_t &width, int32_t &height) {
    // Defaults come first and a case overrides only what its descriptor carries, so a choice
    // control keeps controlHeight and a tree replaces both.
    width = tk.fieldWidth;
    height = tk.controlHeight;
    const ControlDescriptor &d = c.descriptor;
    switch (d.kind) {
    case TAVO_KIND_TREE:
        width = d.width;
        height = d.u.tree.height;
        break;
    case TAVO_KIND_CUSTOM:
        width = d.width;
        break;
    case TAVO_KIND_CHOICE:
        width = d.u.choice.width;
        break;
    case TAVO_KIND_AREA:
        width = d.width;
        height = d.u.area.height;
        break;
    case TAVO_KIND_STRING:
        // This width is given in characters: 20 of them at the default labelCharWidth of 7 make
        // 140.
        width = d.width * tk.labelCharWidth;
        break;
    case TAVO_KIND_TEXT: {
        // The line array ends with a null entry; three lines at the default rowHeight give 60, and
        // a null array gives height 0.
        int lines = 0;
        for (const char *const *line = d.u.text.lines; line && *line; ++line)
            ++lines;
        height = lines * tk.rowHeight;
        break;
    }
    default:
        break;
    }
}

PanelID newPanel(const char *title, int flags) {
    FakeToolkit &tk = toolkit();
    tk.note(std::string("newPanel ") + (title ? title : "(null)") + " " + num(flags));
    if (tk.failNewPanel) return nullptr;
    auto panel = std::make_unique<FakePanel>();
    panel->title = title ? title : "";
    panel->flags = flags;
    // Without this callback the height stays 0 until the first control is inserted.
    if (tk.panelHeightAfter) panel->height = tk.panelHeightAfter(0);
    tk.panels.push_back(std::move(panel));
    // The handle is the record's own address. It survives growth of the vector because the panels
    // are held by pointer.
    return reinterpret_cast<PanelID>(tk.panels.back().get());
}

void freePanel(PanelID id) {
    FakeToolkit &tk = toolkit();
    tk.note("freePanel");
    // A null panel is journaled but not counted as a bad call.
    if (!id) return;
    FakePanel *panel = tk.findPanel(id);
    if (!panel || panel->freed) {
        ++tk.badCalls;
        return;
    }
    // The record is only marked, so a second free or any later use of the handle is recognised and
    // counted.
    panel->freed = true;
}

int showPanel(PanelID id, int flags) {
    FakeToolkit &tk = toolkit();
    tk.note("showPanel " + num(flags));
    FakePanel *panel = tk.findPanel(id);
    if (!panel || panel->freed) {
        ++tk.badCalls;
        return 0;
    }
    return tk.onShow ? tk.onShow(*panel) : 0;
}

void readPanelAttr(PanelID id, int code, int32_t *value) {
    FakeToolkit &tk = toolkit();
    tk.note("readPanelAttr " + num(code));
    FakePanel *panel = tk.findPanel(id);
    if (!panel || panel->freed || code != TAVO_PANEL_HEIGHT || !value) {
        ++tk.badCalls;
        return;
    }
    *value = panel->height;
}

void writePanelAttr(PanelID id, int code, const int32_t *value) {
    FakeToolkit &tk = toolkit();
    tk.note("writePanelAttr " + num(code) + " " + (value ? num(*value) : std::string("(null)")));
    FakePanel *panel = tk.findPanel(id);
    if (!panel || panel->freed || code != TAVO_PANEL_HEIGHT || !value) {
        ++tk.badCalls;
        return;
    }
    panel->height = *value;
    // Tells a height the module wrote from one that insertControl computed; a later insertion
    // replaces the height but leaves this flag set.
    panel->heightWritten = true;
}

void redraw(PanelControl *handle, int mode) {
    FakeToolkit &tk = toolkit();
    FakeControl *c = tk.findControl(handle);
    tk.note("redraw " + (c ? num(c->index) : std::string("(bad)")) + " " + num(mode));
    if (!c || c->panel->freed) {
        ++tk.badCalls;
        return;
    }
    ++c->redraws;
}

void readAttr(PanelControl *handle, int code, ControlValue *value) {
    FakeToolkit &tk = toolkit();
    FakeControl *c = tk.findControl(handle);
    tk.note("readAttr " + (c ? num(c->index) : std::string("(bad)")) + " " + num(code));
    if (!c || c->panel->freed || !value) {
        ++tk.badCalls;
        return;
    }
    if (code != TAVO_ATTR_VALUE) {
        // Handler and user data can be written but not read back. Any other code is answered as an
        // int, 0 if it was never set.
        if (value->kind != TAVO_KIND_INT || code == TAVO_ATTR_HANDLER || code == TAVO_ATTR_USER_DATA) {
            ++tk.badCalls;
            return;
        }
        value->intValue = c->attr(code);
        return;
    }
    /* A record of another kind than the control's is left as it is. */
    if (value->kind != c->valueKind) return;
    switch (c->valueKind) {
    case TAVO_KIND_STRING: {
        char *buffer = static_cast<char *>(value->u.pointer);
        if (!buffer || value->bufferSize < 1) {
            ++tk.badCalls;
            return;
        }
        size_t size = static_cast<size_t>(value->bufferSize);
        // With a buffer of 4 and the text "wood", unterminatedText copies all four letters and no
        // terminator; otherwise the buffer receives "woo" and a 0.
        if (tk.unterminatedText && c->text.size() >= size) {
            std::memcpy(buffer, c->text.data(), size);
        } else {
            size_t length = std::min(c->text.size(), size - 1);
            std::memcpy(buffer, c->text.data(), length);
            buffer[length] = 0;
        }
        break;
    }
    case TAVO_KIND_INT:
        value->intValue = c->intValue;
        break;
    case TAVO_KIND_RGB:
        // Red travels in intValue, green and blue in the union; writeAttr unpacks the same layout.
        value->intValue = c->rgb[0];
        value->u.greenBlue[0] = c->rgb[1];
        value->u.greenBlue[1] = c->rgb[2];
        break;
    case TAVO_KIND_POINTER:
        value->u.pointer = c->pointer;
        break;
    default:
        break;
    }
}

void writeAttr(PanelControl *handle, int code, const ControlValue *value) {
    FakeToolkit &tk = toolkit();
    FakeControl *c = tk.findControl(handle);
    tk.note("writeAttr " + (c ? num(c->index) : std::string("(bad)")) + " " + num(code));
    if (!c || c->panel->freed || !value) {
        ++tk.badCalls;
        return;
    }
    if (code != TAVO_ATTR_VALUE) {
        // Handler and user data also need an int record, although their pointers travel in the
        // union.
        if (value->kind != TAVO_KIND_INT) {
            ++tk.badCalls;
            return;
        }
        if (code == TAVO_ATTR_HANDLER) {
            c->handler = value->u.handler;
            c->handlerSet = true;
        } else if (code == TAVO_ATTR_USER_DATA) {
            c->userData = value->u.pointer;
            c->userDataSet = true;
        } else {
            c->attrs[code] = value->intValue;
        }
        return;
    }
    // Unlike in readAttr, a record of the wrong kind is counted here, and the control's value
    // stays as it was.
    if (value->kind != c->valueKind) {
        ++tk.badCalls;
        return;
    }
    switch (c->valueKind) {
    case TAVO_KIND_STRING: {
        const char *buffer = static_cast<const char *>(value->u.pointer);
        if (!buffer || value->bufferSize < 1) {
            ++tk.badCalls;
            return;
        }
        // The length is bounded by bufferSize, so a buffer without a terminator is not read past
        // its end.
        c->text.assign(buffer, strnlen(buffer, static_cast<size_t>(value->bufferSize)));
        break;
    }
    case TAVO_KIND_INT:
        c->intValue = value->intValue;
        break;
    case TAVO_KIND_RGB:
        c->rgb = {value->intValue, value->u.greenBlue[0], value->u.greenBlue[1]};
        break;
    case TAVO_KIND_POINTER:
        c->pointer = value->u.pointer;
        break;
    default:
        break;
    }
}

PanelControl *insertControl(PanelID id, const char *typeName, const ControlDescriptor *descriptor,
                            const char *label) {
    FakeToolkit &tk = toolkit();
    std::string type = typeName ? typeName : "(null)";
    tk.note("insertControl " + type + " " + (label ? label : "(null)"));
    FakePanel *panel = tk.findPanel(id);
    if (!panel || panel->freed || !descriptor || !label) {
        ++tk.badCalls;
        return nullptr;
    }
    // A simulated failure is not a bad call. Nothing is added, so the next control takes the index
    // and position this one would have had.
    if (tk.failingTypes.count(type)) return nullptr;
    auto control = std::make_unique<FakeControl>();
    control->ops.redraw = redraw;
    control->ops.readAttr = readAttr;
    control->ops.writeAttr = writeAttr;
    control->panel = panel;
    control->index = static_cast<int>(panel->controls.size());
    control->typeName = type;
    control->descriptor = *descriptor;
    control->label = label;
    control->valueKind = valueKindOf(type);
    // Must run before the control joins the panel, since placeNew takes the panel's last control
    // as the one above.
    tk.placeNew(*panel, *control);
    panel->controls.push_back(std::move(control));
    FakeControl &added = *panel->controls.back();
    added.ops.priv = &added;
    // Runs once the control is findable by its handle and before the panel height is computed, so
    // sizes changed here count. By default a first control at y 10 with height 20 gives a panel
    // height of 10 + 20 + 10 = 40.
    if (tk.onInsert) tk.onInsert(added);
    int32_t bottom = added.attr(TAVO_ATTR_Y) + added.attr(TAVO_ATTR_HEIGHT);
    panel->height = tk.panelHeightAfter ? tk.panelHeightAfter(static_cast<int>(panel->controls.size()))
                                        : bottom + tk.margin;
    return added.handle();
}

} // namespace

int32_t FakeControl::attr(int code) const {
    auto found = attrs.find(code);
    return found == attrs.end() ? 0 : found->second;
}

FakeControl *FakePanel::byLabel(const std::string &wanted) {
    for (auto &c : controls)
        if (c->label == wanted) return c.get();
    return nullptr;
}

FakeControl *FakePanel::of(const PanelControl *handle) {
    // Only addresses are compared; the handle is never dereferenced, so an unknown pointer simply
    // yields null.
    for (auto &c : controls)
        if (&c->ops == handle) return c.get();
    return nullptr;
}

FakeToolkit::FakeToolkit(GlobalFunc *lookup) {
    if (liveToolkit) std::fprintf(stderr, "FakeToolkit: a second fake replaces the live one\n");
    liveToolkit = this;
    services.newPanel = newPanel;
    services.freePanel = freePanel;
    services.showPanel = showPanel;
    services.readPanelAttr = readPanelAttr;
    services.writePanelAttr = writePanelAttr;
    services.insertControl = insertControl;
    services.lookup = lookup;
    // Saved before the global is replaced, so that the destructor can put it back.
    previous = PanelServices;
    PanelServices = &services;
}

FakeToolkit::~FakeToolkit() {
    // Restores only while this table is still installed; one set later by someone else is left in
    // place.
    if (PanelServices == &services) PanelServices = previous;
    if (liveToolkit == this) liveToolkit = nullptr;
}

FakeToolkit *FakeToolkit::current() {
    return liveToolkit;
}

FakePanel *FakeToolkit::findPanel(PanelID id) {
    for (auto &p : panels)
        if (reinterpret_cast<PanelID>(p.get()) == id) return p.get();
    return nullptr;
}

FakeControl *FakeToolkit::findControl(PanelControl *handle) {
    // Controls of freed panels are found too, which is why callers also test the panel's freed
    // flag.
    for (auto &p : panels)
        if (FakeControl *c = p->of(handle)) return c;
    return nullptr;
}

void FakeToolkit::placeNew(FakePanel &panel, FakeControl &control) {
    int32_t y = placeY;
    if (!panel.controls.empty()) {
        const FakeControl &last = *panel.controls.back();
        // Uses the last control's current attributes, so a resize by onInsert or the module shifts
        // what follows. With the defaults, y 10 and height 20 put the next control at 34.
        y = last.attr(TAVO_ATTR_Y) + last.attr(TAVO_ATTR_HEIGHT) + gap;
    }
    int32_t field = 0, height = 0;
    descriptorSize(*this, control, field, height);
    int32_t labelWidth = static_cast<int32_t>(control.label.size()) * labelCharWidth;
    control.attrs[TAVO_ATTR_X] = placeX;
    control.attrs[TAVO_ATTR_Y] = y;
    // The full width includes the label: "Width" takes 5 x 7 = 35, and a 100 wide field makes 135.
    control.attrs[TAVO_ATTR_WIDTH] = labelWidth + field;
    control.attrs[TAVO_ATTR_HEIGHT] = height;
    control.attrs[TAVO_ATTR_ROW_HEIGHT] = rowHeight;
    control.attrs[TAVO_ATTR_LABEL_WIDTH] = labelWidth;
}

void FakeToolkit::fire(FakeControl &control) {
    note("fire " + num(control.index));
    // The handler runs before fire returns, so its service calls follow the "fire" line in the
    // journal. A control without a handler is only journaled.
    if (control.handler) control.handler(control.handle(), control.userData);
}

std::vector<TreeRow> FakeToolkit::treeRows(FakeControl &tree) {
    const ControlDescriptor &d = tree.descriptor;
    // The kind is checked first because the tree callbacks are valid only in a tree descriptor;
    // other controls give no rows.
    if (d.kind != TAVO_KIND_TREE || !d.u.tree.count) return {};
    return treeRowsOf(d.u.tree.count, d.u.tree.child, d.u.tree.info, tree.userData);
}

bool FakeToolkit::chooseRow(FakeControl &tree, const std::string &text) {
    for (const TreeRow &row : treeRows(tree)) {
        if (row.text == text) {
            // Only the stored value changes and no handler runs; a test that wants the module to
            // react calls fire afterwards.
            tree.pointer = row.node;
            return true;
        }
    }
    return false;
}
