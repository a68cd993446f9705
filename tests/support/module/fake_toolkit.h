/*
 * A fake "TavoPanelServices 2" for the module's unit tests.
 *
 * Panels and controls keep everything the module hands them: each control's
 * type name, a copy of its descriptor, its label, every attribute code as an
 * int (x 0, y 1, width 2, height 3, row height 8, label width 9), its value
 * by kind (text, int, rgb, pointer), its handler and user data. A test
 * presets sizes through the placement rule and onInsert, drives the open
 * panel from onShow and reads everything back afterwards:
 *
 *   FakeHost host;                           // the other services
 *   FakeToolkit toolkit(host.lookup());      // becomes PanelServices
 *   host.panelServices = &toolkit.services;
 *   toolkit.onShow = [&](FakePanel &panel) {
 *       toolkit.chooseRow(panel.at(FakePanel::treeSlot), "Lambert: wood.png");
 *       return 1;                            // OK; 0 is Cancel
 *   };
 *
 * The toolkit's C entry points cannot carry a closure, so they forward to the
 * one live FakeToolkit; only one may exist at a time. Calls the module should
 * never make (a record of the wrong kind, a control of a freed panel, an
 * unknown panel) are counted in badCalls and never crash the test.
 */
#ifndef PLISK_TESTS_FAKE_TOOLKIT_H
#define PLISK_TESTS_FAKE_TOOLKIT_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/tree_rows.h"
#include "tavo.h"

struct FakePanel;

struct FakeControl {
    PanelControl ops{}; // first member: the module's handle is &ops
    FakePanel *panel = nullptr;
    int index = 0; // creation order within the panel, from 0
    std::string typeName;
    ControlDescriptor descriptor{};
    std::string label;
    int valueKind = 0;            // record kind of its value (1, 2, 5, 23), 0 for none
    std::map<int, int32_t> attrs; // codes 0, 1, 2, 3, 8, 9

    std::string text;             // kind 1
    int32_t intValue = 0;         // kind 2
    std::array<int32_t, 3> rgb{}; // kind 5
    void *pointer = nullptr;      // kind 23: the tree's chosen node
    ControlEventFunc *handler = nullptr;
    void *userData = nullptr;
    bool handlerSet = false, userDataSet = false;
    int redraws = 0;

    PanelControl *handle() { return &ops; }
    int32_t attr(int code) const;
};

struct FakePanel {
    /* Creation order of the module's thirteen controls. */
    enum Slot {
        textSlot,
        treeSlot,
        saveAsSlot,
        formatSlot,
        widthSlot,
        heightSlot,
        buttonSlot,
        edgesSlot,
        edgeColorSlot,
        backgroundSlot,
        backgroundColorSlot,
        upperBorderSlot,
        lowerBorderSlot
    };

    std::string title;
    int flags = 0;
    int32_t height = 0;
    bool heightWritten = false;
    bool freed = false;
    std::vector<std::unique_ptr<FakeControl>> controls;

    FakeControl &at(int index) { return *controls.at(static_cast<size_t>(index)); }
    /* First control with that label (empty labels are not unique). */
    FakeControl *byLabel(const std::string &label);
    /* The control whose handle the module holds; null if not of this panel. */
    FakeControl *of(const PanelControl *handle);
};

class FakeToolkit {
  public:
    explicit FakeToolkit(GlobalFunc *lookup = nullptr);
    ~FakeToolkit();
    FakeToolkit(const FakeToolkit &) = delete;
    FakeToolkit &operator=(const FakeToolkit &) = delete;

    static FakeToolkit *current();

    /* The service table; the constructor makes it the module's PanelServices
     * (the destructor puts the previous one back) with lookup as its member. */
    TavoPanelServices services{};

    // ---- placement of new controls: one below the other, from (placeX, placeY)
    int32_t placeX = 10;
    int32_t placeY = 10;
    int32_t gap = 4;            // between one control's bottom and the next one's top
    int32_t labelCharWidth = 7; // label width = characters x this
    int32_t fieldWidth = 100;   // field part of a control whose descriptor gives no width
    int32_t rowHeight = 20;
    int32_t controlHeight = 20;
    int32_t margin = 10; // panel height = bottom of the last control + margin
    /* Adjusts each new control's sizes after the rule has set them. */
    std::function<void(FakeControl &)> onInsert;
    /* When set, the panel's height after n controls, replacing the rule. */
    std::function<int32_t(int controlCount)> panelHeightAfter;

    // ---- behaviour
    bool failNewPanel = false;
    std::set<std::string> failingTypes; // insertControl answers null for these type names
    /* Reading a text longer than the buffer fills the whole buffer with no
     * terminator, as a careless toolkit would. */
    bool unterminatedText = false;
    /* Runs while showPanel does; its result is showPanel's (nonzero OK). Unset:
     * the user cancels at once. */
    std::function<int(FakePanel &)> onShow;

    // ---- helpers for onShow
    /* Calls the control's handler as a toolkit does: the control, its user data. */
    void fire(FakeControl &control);
    /* The rows of a tree control depth first, read through its callbacks and
     * its user data (flags asked with 0). */
    std::vector<TreeRow> treeRows(FakeControl &tree);
    /* Makes the first row with that text the tree's value; false if none. */
    bool chooseRow(FakeControl &tree, const std::string &text);

    // ---- record
    std::vector<std::unique_ptr<FakePanel>> panels;
    FakePanel &panel(size_t i = 0) { return *panels.at(i); }
    /* One line per call: "newPanel Plisk 0", "insertControl TreeControl Texture Layer",
     * "readPanelAttr 3", "writePanelAttr 3 284", "readAttr 1 0", "writeAttr 1 16",
     * "redraw 2 1", "showPanel 3", "freePanel" (control numbers are creation order). */
    std::vector<std::string> journal;
    long badCalls = 0;
    void note(const std::string &line) { journal.push_back(line); }

    // ---- used by the entry points
    FakePanel *findPanel(PanelID panel);
    FakeControl *findControl(PanelControl *control);
    void placeNew(FakePanel &panel, FakeControl &control);

  private:
    TavoPanelServices *previous = nullptr;
};

#endif
