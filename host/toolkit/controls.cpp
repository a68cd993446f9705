// Controls: their types, their size model, their attributes and values, and
// the tree and popup contents read through the module's callbacks.
#include "toolkit/controls.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

namespace tavo::toolkit {

namespace {

// Bounds on what a module's lists and trees may hold; past them the toolkit
// stops reading rather than hang or exhaust the host on a broken answer.
constexpr int kMaxTreeDepth = 64;
constexpr size_t kMaxTreeRows = 1000000;
constexpr int kMaxListEntries = 100000;

// Ties the name a module asks for to the toolkit's own type and to the one descriptor kind that
// makeControl accepts with it.
struct TypeInfo {
    const char *name;
    ControlType type;
    int kind; // the descriptor kind the type takes
};

constexpr TypeInfo kTypes[] = {
    {TAVO_CONTROL_TEXT, ControlType::Text, TAVO_KIND_TEXT},
    {TAVO_CONTROL_TREE, ControlType::Tree, TAVO_KIND_TREE},
    {TAVO_CONTROL_SAVE, ControlType::Save, TAVO_KIND_STRING},
    {TAVO_CONTROL_CUSTOM_POPUP, ControlType::CustomPopup, TAVO_KIND_CUSTOM},
    {TAVO_CONTROL_NUMBER, ControlType::Number, TAVO_KIND_INT},
    {TAVO_CONTROL_BUTTON, ControlType::Button, TAVO_KIND_INT},
    {TAVO_CONTROL_POPUP, ControlType::Popup, TAVO_KIND_CHOICE},
    {TAVO_CONTROL_RGB, ControlType::Colour, TAVO_KIND_RGB},
    {TAVO_CONTROL_BORDER, ControlType::Border, TAVO_KIND_AREA},
};

// The name goes straight to strcmp, so the caller rules out null first, as makeControl does.
const TypeInfo *findType(const char *name) {
    for (const TypeInfo &info : kTypes)
        if (std::strcmp(info.name, name) == 0) return &info;
    return nullptr;
}

// Sizes are worked out in 64 bits and pinned here, so a huge text or width saturates at the
// int32_t limits instead of wrapping.
int32_t clampToInt32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Counts bytes, not letters, each charWidth wide: with a charWidth of 7, a text of four bytes is
// 28 wide, and a two-byte UTF-8 letter counts twice.
int32_t textWidth(const std::string &text, const SizeModel &model) {
    return clampToInt32(static_cast<int64_t>(text.size()) * model.charWidth);
}

// An empty label gets no padding either, so the control's width is then its field alone.
int32_t labelWidthOf(const std::string &label, const SizeModel &model) {
    return label.empty() ? 0 : clampToInt32(int64_t{textWidth(label, model)} + model.labelPadding);
}

// Copies a null-terminated list of texts; a null list is empty.
std::vector<std::string> copyList(const char *const *list) {
    std::vector<std::string> out;
    for (int i = 0; list && list[i] && i < kMaxListEntries; ++i)
        out.emplace_back(list[i]);
    return out;
}

// The size of a new control, before overrides: field width beside the label,
// label width, full height and row height.
void sizeControl(Control &c, const ControlDescriptor &d, const SizeModel &model) {
    int32_t field = 0;
    c.labelWidth = labelWidthOf(c.label, model);
    // Serves the types whose two heights come from the model; the caller still decides the field
    // width, which is added to the label width at the end.
    auto fromMetrics = [&](const TypeMetrics &m, int32_t fieldWidth) {
        field = fieldWidth;
        c.height = m.height;
        c.rowHeight = m.rowHeight;
    };
    switch (c.type) {
    case ControlType::Text: {
        int32_t widest = 0;
        for (const std::string &line : c.lines)
            widest = std::max(widest, textWidth(line, model));
        field = widest;
        c.height = clampToInt32(static_cast<int64_t>(c.lines.size()) * model.textLineHeight);
        c.rowHeight = c.height;
        break;
    }
    case ControlType::Tree:
        c.labelWidth = 0; // the label sits above the tree
        // A negative size in the descriptor counts as 0, here and in the cases below.
        field = std::max(d.width, 0);
        c.height = std::max(d.u.tree.height, 0);
        c.rowHeight = c.height;
        break;
    case ControlType::Save:
        // The descriptor's width is a number of characters for this type, while the tree, custom
        // popup and border take it as it is. With a charWidth of 7, a width of 20 gives a field of
        // 140.
        fromMetrics(model.save, clampToInt32(static_cast<int64_t>(std::max(d.width, 0)) * model.charWidth));
        break;
    case ControlType::CustomPopup:
        fromMetrics(model.customPopup, std::max(d.width, 0));
        break;
    case ControlType::Number:
        fromMetrics(model.number, model.number.fieldWidth);
        break;
    case ControlType::Button:
        // The caption is measured into the field below, so keeping the label width would count the
        // same text twice in the total.
        c.labelWidth = 0; // the label is the caption
        fromMetrics(model.button, clampToInt32(int64_t{textWidth(c.label, model)} + model.buttonPadding));
        break;
    case ControlType::Popup:
        fromMetrics(model.popup, std::max(d.u.choice.width, 0));
        break;
    case ControlType::Colour:
        fromMetrics(model.colour, model.colour.fieldWidth);
        break;
    case ControlType::Border:
        field = std::max(d.width, 0);
        c.height = std::max(d.u.area.height, 0);
        c.rowHeight = c.height;
        break;
    }
    c.width = clampToInt32(int64_t{c.labelWidth} + field);
}

// Overrides are found by the control's index on its panel and replace just the sizes they set. The
// total width is already summed by then, so overriding the label width alone leaves the total as
// it was.
void applyOverride(Control &c, const SizeModel &model) {
    auto it = model.overrides.find(c.index);
    if (it == model.overrides.end()) return;
    const ControlOverride &o = it->second;
    if (o.labelWidth) c.labelWidth = *o.labelWidth;
    if (o.width) c.width = *o.width;
    if (o.height) c.height = *o.height;
    if (o.rowHeight) c.rowHeight = *o.rowHeight;
}

// The C entry points of a control. They catch everything, since the module's
// frames are above them.
void controlRedraw(PanelControl *handle, int) {
    // Nothing is drawn; the request is only counted.
    if (Control *c = controlOf(handle)) ++c->redraws;
}

void controlReadAttr(PanelControl *handle, int code, ControlValue *value) {
    Control *c = controlOf(handle);
    if (!c || !value) return;
    try {
        readControlAttr(*c, code, *value);
    } catch (...) {
    }
}

void controlWriteAttr(PanelControl *handle, int code, const ControlValue *value) {
    Control *c = controlOf(handle);
    if (!c || !value) return;
    try {
        writeControlAttr(*c, code, *value);
    } catch (...) {
    }
}

// The value is filled only when its kind fits the control's type. On a mismatch, and for texts,
// buttons and borders, the module's value stays as it was.
void readValue(Control &c, ControlValue &v) {
    switch (c.type) {
    case ControlType::Save:
        // Sizes of 0 or less must leave here, since the subtraction below would wrap to a huge
        // length. With a size of 8, a text of 12 bytes is cut to 7 and the zero.
        if (v.kind != TAVO_KIND_STRING || !v.u.pointer || v.bufferSize <= 0) return;
        {
            // At most bufferSize bytes, the terminating zero included.
            size_t n = std::min(c.text.size(), static_cast<size_t>(v.bufferSize) - 1);
            char *out = static_cast<char *>(v.u.pointer);
            std::memcpy(out, c.text.data(), n);
            out[n] = '\0';
        }
        return;
    case ControlType::Number:
    case ControlType::Popup:
    case ControlType::CustomPopup:
        if (v.kind == TAVO_KIND_INT) v.intValue = c.number;
        return;
    case ControlType::Colour:
        if (v.kind != TAVO_KIND_RGB) return;
        // The first component travels in intValue and the other two in the union; writeValue takes
        // them apart the same way.
        v.intValue = c.rgb[0];
        v.u.greenBlue[0] = c.rgb[1];
        v.u.greenBlue[1] = c.rgb[2];
        return;
    case ControlType::Tree:
        if (v.kind == TAVO_KIND_POINTER) v.u.pointer = c.selectedNode;
        return;
    case ControlType::Text:
    case ControlType::Button:
    case ControlType::Border:
        return;
    }
}

// Takes the same kinds as readValue and ignores the rest. Storing a value runs no handler; that is
// left to fireEvent.
void writeValue(Control &c, const ControlValue &v) {
    switch (c.type) {
    case ControlType::Save:
        if (v.kind != TAVO_KIND_STRING || !v.u.pointer) return;
        {
            // A buffer size bounds the read, so an unterminated buffer is safe.
            const char *in = static_cast<const char *>(v.u.pointer);
            // Without a positive size there is no bound, and the text must end in a zero.
            size_t n = v.bufferSize > 0 ? strnlen(in, static_cast<size_t>(v.bufferSize)) : std::strlen(in);
            c.text.assign(in, n);
            if (v.bufferSize > 0) c.textCapacity = static_cast<size_t>(v.bufferSize);
        }
        return;
    case ControlType::Number:
    case ControlType::Popup:
    case ControlType::CustomPopup:
        if (v.kind == TAVO_KIND_INT) c.number = v.intValue;
        return;
    case ControlType::Colour:
        if (v.kind == TAVO_KIND_RGB) c.rgb = {v.intValue, v.u.greenBlue[0], v.u.greenBlue[1]};
        return;
    case ControlType::Tree:
        if (v.kind == TAVO_KIND_POINTER) c.selectedNode = v.u.pointer;
        return;
    case ControlType::Text:
    case ControlType::Button:
    case ControlType::Border:
        return;
    }
}

} // namespace

// Gives null for an unknown type name or a descriptor of another kind. The control is not added to
// the panel here: its index is the panel's present count and its place is below the present
// controls, so the caller must add it before making the next, or both get the same index and
// place.
std::unique_ptr<Control> makeControl(Panel &panel, const char *typeName, const ControlDescriptor &descriptor,
                                     const char *label, const SizeModel &model) {
    const TypeInfo *info = typeName ? findType(typeName) : nullptr;
    if (!info || descriptor.kind != info->kind) return nullptr;

    auto c = std::make_unique<Control>();
    c->api.redraw = controlRedraw;
    c->api.readAttr = controlReadAttr;
    c->api.writeAttr = controlWriteAttr;
    // This is the address of the heap object, so it stays right when the unique_ptr is handed on.
    c->api.priv = c.get();
    c->panel = &panel;
    c->type = info->type;
    c->typeName = info->name;
    c->label = label ? label : "";
    c->index = static_cast<int>(panel.controls.size());

    // Texts and plain popup items are copied now, so later changes to the module's lists do not
    // show. Trees and custom popups keep the callbacks instead and are read anew each time. The
    // lines must be in place before sizeControl, which measures them.
    switch (c->type) {
    case ControlType::Text:
        c->lines = copyList(descriptor.u.text.lines);
        break;
    case ControlType::Tree:
        c->treeCount = descriptor.u.tree.count;
        c->treeChild = descriptor.u.tree.child;
        c->treeInfo = descriptor.u.tree.info;
        break;
    case ControlType::CustomPopup:
        c->popupCount = descriptor.u.custom.count;
        c->popupName = descriptor.u.custom.name;
        break;
    case ControlType::Popup:
        c->items = copyList(descriptor.u.choice.items);
        break;
    default:
        break;
    }

    sizeControl(*c, descriptor, model);
    applyOverride(*c, model);

    // Below the lowest control already on the panel.
    int64_t lowest = std::numeric_limits<int64_t>::min();
    // Every control is looked at, not just the last one, since a module can move or resize them
    // through writeAttr. With controls at y 10, height 20 and y 50, height 30, the lowest edge is
    // 80, and a gap of 4 puts the new one at 84.
    for (const auto &other : panel.controls)
        lowest = std::max(lowest, int64_t{other->y} + other->height);
    c->x = model.left;
    c->y = panel.controls.empty() ? model.top : clampToInt32(lowest + model.gap);
    return c;
}

// A set height is answered as it is. Otherwise the lowest edge is worked out on each call, so the
// panel follows controls that were moved or resized. The search starts at the smallest value, not
// at the top margin, so controls lying wholly above that margin count where they are.
int32_t Panel::height(const SizeModel &model) const {
    if (heightSet) return fixedHeight;
    int64_t bottom = model.top;
    if (!controls.empty()) {
        bottom = std::numeric_limits<int64_t>::min();
        for (const auto &c : controls)
            bottom = std::max(bottom, int64_t{c->y} + c->height);
    }
    return clampToInt32(bottom + model.bottomMargin);
}

void readControlAttr(Control &c, int code, ControlValue &v) {
    if (code == TAVO_ATTR_VALUE) {
        readValue(c, v);
        return;
    }
    // Everything but the value needs the integer kind, even the handler and user data, whose
    // answers go into the union. Another kind or an unknown code leaves the value untouched.
    if (v.kind != TAVO_KIND_INT) return;
    switch (code) {
    case TAVO_ATTR_X:
        v.intValue = c.x;
        break;
    case TAVO_ATTR_Y:
        v.intValue = c.y;
        break;
    case TAVO_ATTR_WIDTH:
        v.intValue = c.width;
        break;
    case TAVO_ATTR_HEIGHT:
        v.intValue = c.height;
        break;
    case TAVO_ATTR_ROW_HEIGHT:
        v.intValue = c.rowHeight;
        break;
    case TAVO_ATTR_LABEL_WIDTH:
        v.intValue = c.labelWidth;
        break;
    case TAVO_ATTR_HANDLER:
        v.u.handler = c.handler;
        break;
    case TAVO_ATTR_USER_DATA:
        v.u.pointer = c.userData;
        break;
    default:
        break;
    }
}

// A new position or size moves no other control, since places are given once, in makeControl. The
// next control made and Panel::height do take it into account.
void writeControlAttr(Control &c, int code, const ControlValue &v) {
    if (code == TAVO_ATTR_VALUE) {
        writeValue(c, v);
        return;
    }
    if (v.kind != TAVO_KIND_INT) return;
    switch (code) {
    case TAVO_ATTR_X:
        c.x = v.intValue;
        break;
    case TAVO_ATTR_Y:
        c.y = v.intValue;
        break;
    case TAVO_ATTR_WIDTH:
        c.width = v.intValue;
        break;
    case TAVO_ATTR_HEIGHT:
        c.height = v.intValue;
        break;
    case TAVO_ATTR_HANDLER:
        c.handler = v.u.handler;
        break;
    case TAVO_ATTR_USER_DATA:
        // The same pointer goes to the tree and popup callbacks, so changing it also changes what
        // those are called with.
        c.userData = v.u.pointer;
        break;
    default:
        break; // row and label widths follow from the model
    }
}

// The handler runs before this returns and may read or write this very control through its api.
void fireEvent(Control &c) {
    if (c.handler) c.handler(&c.api, c.userData);
}

// ---------------------------------------------------------------- trees

int32_t rowState(Control &tree, void *node) {
    // Starting from 0 makes the call a query: a row for which the module sets no flags reads as 0,
    // which showTree takes as not seen yet.
    int32_t flags = 0;
    if (tree.treeInfo && node) tree.treeInfo(tree.userData, node, &flags);
    return flags;
}

// The info callback serves for storing too. kRowKnown is added to what it is passed, so storing a
// state of 0 differs from the query that rowState makes.
void storeRowState(Control &tree, void *node, int32_t state) {
    int32_t flags = state | kRowKnown;
    if (tree.treeInfo && node) tree.treeInfo(tree.userData, node, &flags);
}

namespace {

// Appends the rows below parent in display order, each row directly before its own subtree.
// parentRow is an index into rows and is not used at depth 0. The depth limit also ends the
// descent in a tree that leads back to itself.
void walkRows(Control &tree, void *parent, int depth, size_t parentRow, bool onlyExpanded,
              std::vector<TreeRow> &rows) {
    if (depth >= kMaxTreeDepth || !tree.treeCount || !tree.treeChild) return;
    // The siblings first: a text that two of them share is told apart in the
    // paths of both.
    struct Child {
        void *node;
        std::string text;
        int32_t flags;
    };
    std::vector<Child> children;
    int32_t count = tree.treeCount(tree.userData, parent);
    for (int32_t i = 0; i < count && rows.size() + children.size() < kMaxTreeRows; ++i) {
        void *node = tree.treeChild(tree.userData, parent, i);
        // A null child gives no row, and the ones after it are still asked for.
        if (!node) continue;
        int32_t flags = 0;
        const char *text = tree.treeInfo ? tree.treeInfo(tree.userData, node, &flags) : nullptr;
        children.push_back({node, text ? text : "", flags});
    }
    // The totals must be complete before the first path is made, as the first of two equal texts
    // needs its number as well. Siblings A, B, A become the steps "A [1]", "B" and "A [2]".
    std::map<std::string, int> total, seen;
    for (const Child &child : children)
        ++total[child.text];
    for (Child &child : children) {
        TreeRow row{child.node, depth, child.text, {}, {}, {}};
        std::string step = pathStep(child.text, ++seen[child.text], total[child.text]);
        if (depth == 0) {
            row.path = step;
            row.plainPath = row.text;
        } else {
            // This reference holds only until the push_back below, which may move the rows; that
            // is why ancestors are kept as indices.
            const TreeRow &up = rows[parentRow];
            row.path = up.path + "/" + step;
            row.plainPath = up.plainPath + "/" + row.text;
            row.ancestors = up.ancestors;
            row.ancestors.push_back(parentRow);
        }
        rows.push_back(std::move(row));
        if (!onlyExpanded || (child.flags & kRowExpanded))
            walkRows(tree, child.node, depth + 1, rows.size() - 1, onlyExpanded, rows);
    }
}

} // namespace

// The occurrence counts from 1 and shows only among siblings of equal text, so a row's path can
// change when such a sibling comes or goes.
std::string pathStep(const std::string &text, int occurrence, int sameTextSiblings) {
    return sameTextSiblings > 1 ? text + " [" + std::to_string(occurrence) + "]" : text;
}

// A null parent stands for the top level. With onlyExpanded, a closed row is still listed but
// nothing below it is. Ancestor indices are valid only within the list returned here.
std::vector<TreeRow> treeRows(Control &tree, bool onlyExpanded) {
    std::vector<TreeRow> rows;
    walkRows(tree, nullptr, 0, 0, onlyExpanded, rows);
    return rows;
}

// The top rows must be opened first: the second pass stores a closed state for each visible row
// that still reads 0, and would otherwise close them and miss their children. Rows that already
// have a state keep it, so one that was closed is not opened again.
void showTree(Control &tree) {
    // Top rows open the first time they are seen, as a toolkit shows a
    // tree with its top level expanded.
    if (!tree.treeCount || !tree.treeChild) return;
    int32_t count = tree.treeCount(tree.userData, nullptr);
    for (int32_t i = 0; i < count && i < kMaxListEntries; ++i) {
        void *node = tree.treeChild(tree.userData, nullptr, i);
        if (node && rowState(tree, node) == 0) storeRowState(tree, node, kRowExpanded);
    }
    for (const TreeRow &row : treeRows(tree, true))
        if (rowState(tree, row.node) == 0) storeRowState(tree, row.node, 0);
}

// The row must be an index into rows, and rows must come from this tree, since ancestors are
// looked up in the same list. The old selection loses its flag only if its node is among these
// rows.
void selectTreeRow(Control &tree, const std::vector<TreeRow> &rows, size_t row) {
    if (tree.selectedNode) {
        for (const TreeRow &r : rows)
            if (r.node == tree.selectedNode) {
                // The state is read first and one bit changed, so whether the row is open is kept.
                storeRowState(tree, r.node, rowState(tree, r.node) & ~kRowSelected);
                break;
            }
    }
    for (size_t up : rows[row].ancestors)
        storeRowState(tree, rows[up].node, rowState(tree, rows[up].node) | kRowExpanded);
    storeRowState(tree, rows[row].node, rowState(tree, rows[row].node) | kRowSelected);
    tree.selectedNode = rows[row].node;
    // The event comes last, so a handler that reads the tree's value gets the new node and finds
    // the flags already stored.
    fireEvent(tree);
}

// Only the expanded bit changes; the selection stays and no event is fired.
void setRowExpanded(Control &tree, const TreeRow &row, bool expanded) {
    int32_t state = rowState(tree, row.node);
    storeRowState(tree, row.node, expanded ? state | kRowExpanded : state & ~kRowExpanded);
}

std::optional<std::string> selectedPath(Control &tree) {
    if (!tree.selectedNode) return std::nullopt;
    // Closed branches are walked too, so a selected row inside one still has its path. The node is
    // only compared by address, and one that the tree no longer lists gives no path.
    for (const TreeRow &row : treeRows(tree, false))
        if (row.node == tree.selectedNode) return row.path;
    return std::nullopt;
}

// ---------------------------------------------------------------- popups

std::vector<std::string> popupEntries(Control &popup) {
    if (popup.type == ControlType::Popup) return popup.items;
    std::vector<std::string> entries;
    if (popup.type != ControlType::CustomPopup || !popup.popupCount || !popup.popupName) return entries;
    // The module is asked anew on each call, and a count of 0 or less gives an empty list.
    int32_t count = std::min(popup.popupCount(popup.userData), int32_t{kMaxListEntries});
    for (int32_t i = 0; i < count; ++i) {
        const char *name = popup.popupName(popup.userData, i);
        // A null name becomes an empty entry rather than being left out, so each entry keeps the
        // index the callback was asked with.
        entries.emplace_back(name ? name : "");
    }
    return entries;
}

} // namespace tavo::toolkit
