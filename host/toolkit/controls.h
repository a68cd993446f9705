// The toolkit's own records: panels, controls and the rows of a tree control.
// Internal to host/toolkit (and its tests); the module sees only the handles.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace tavo::toolkit {

enum class ControlType { Text, Tree, Save, CustomPopup, Number, Button, Popup, Colour, Border };

struct Panel;

struct Control {
    PanelControl api{}; // the module's handle; api.priv points back here
    Panel *panel = nullptr;
    ControlType type = ControlType::Text;
    std::string typeName;
    std::string label;
    int index = 0; // creation order on its panel

    int32_t x = 0, y = 0, width = 0, height = 0, rowHeight = 0, labelWidth = 0;

    ControlEventFunc *handler = nullptr; // attribute 14
    void *userData = nullptr;            // attribute 16
    int redraws = 0;

    // Values (attribute 4), by type.
    std::string text; // "SaveControl"
    // "SaveControl": the size in bytes, terminator included, of the buffer
    // the module last wrote the text from; 0 until it wrote one. The module
    // reads the text back into a buffer of its own, so a person can type no
    // more than that buffer holds.
    size_t textCapacity = 0;
    int32_t number = 0;           // "NumControl", "PopupControl", "CustomPopupControl"
    std::array<int32_t, 3> rgb{}; // "MiniRGBControl"
    void *selectedNode = nullptr; // "TreeControl": the chosen node, null at first

    // Contents given by the descriptor.
    std::vector<std::string> lines; // "TextControl"
    std::vector<std::string> items; // "PopupControl"
    TreeCountFunc *treeCount = nullptr;
    TreeChildFunc *treeChild = nullptr;
    TreeInfoFunc *treeInfo = nullptr;
    PopupCountFunc *popupCount = nullptr;
    PopupNameFunc *popupName = nullptr;
};

struct Panel {
    std::string title;
    std::vector<std::unique_ptr<Control>> controls;
    bool heightSet = false; // the module wrote the height; it no longer follows the controls
    int32_t fixedHeight = 0;
    bool showing = false;        // inside showPanel
    bool releasePending = false; // freed while showing; released when showPanel returns

    int32_t height(const SizeModel &model) const;
};

// The control behind a module handle (null for null).
inline Control *controlOf(PanelControl *handle) {
    return handle ? static_cast<Control *>(handle->priv) : nullptr;
}

// A new control of the type name for the panel, placed and sized by the
// model, or null for an unknown type name or a descriptor of another kind.
// The control's operations are wired; the caller adds it to the panel.
std::unique_ptr<Control> makeControl(Panel &panel, const char *typeName, const ControlDescriptor &descriptor,
                                     const char *label, const SizeModel &model);

// Reads and writes of attributes, as PanelControl.readAttr / writeAttr do.
void readControlAttr(Control &control, int code, ControlValue &value);
void writeControlAttr(Control &control, int code, const ControlValue &value);

// Fires the control's event handler, when it has one.
void fireEvent(Control &control);

// ---------------------------------------------------------------- trees

// Row state that the tree control keeps in each node's flags word through the
// info callback. kRowKnown keeps the stored word nonzero, since 0 reads back.
constexpr int32_t kRowKnown = 1;
constexpr int32_t kRowExpanded = 2;
constexpr int32_t kRowSelected = 4;

struct TreeRow {
    void *node;
    int depth;                     // 0 for the top rows
    std::string text;              // the info callback's text
    std::string path;              // pathStep of each row from the top row down, joined with "/"
    std::string plainPath;         // the texts from the top row down, joined with "/"
    std::vector<size_t> ancestors; // indices of the rows above it, top row first
};

// Every row of the tree, depth first, read through the count, child and info
// callbacks with the tree's user data. onlyExpanded walks only into rows whose
// stored state has kRowExpanded (what a person sees). Null children are
// skipped; the walk is bounded in depth and rows, so a broken tree cannot
// hang the host.
std::vector<TreeRow> treeRows(Control &tree, bool onlyExpanded);

// The stored state word of a node (0 when none was stored yet).
int32_t rowState(Control &tree, void *node);
// Stores a state word; kRowKnown is always added so the word is never 0.
void storeRowState(Control &tree, void *node, int32_t state);

// What a person sees when the panel opens: the top rows, expanded, and every
// row in view marked known.
void showTree(Control &tree);

// Selects the row as a person would: the rows above it are expanded, the old
// choice loses its selected state, and the tree's event handler runs.
void selectTreeRow(Control &tree, const std::vector<TreeRow> &rows, size_t row);

// Folds or unfolds a row as a person would, through the row's stored state
// word; nothing else changes and no event is fired.
void setRowExpanded(Control &tree, const TreeRow &row, bool expanded);

// The path of the tree's chosen node, or nothing when none is chosen or the
// chosen node is not one of its rows.
std::optional<std::string> selectedPath(Control &tree);

// ---------------------------------------------------------------- popups

// The entries of a popup: its item list, or for a custom popup the name
// callback's answers for the count callback's range.
std::vector<std::string> popupEntries(Control &popup);

} // namespace tavo::toolkit
