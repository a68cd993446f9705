// The headless driver: plays a script of actions on an open panel as a person
// would, and prints the panel as JSON.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolkit/controls.h"

namespace tavo::toolkit {

// Plays the actions in order on the open panel (inside showPanel): the tree
// is shown first, then each action sets its control's value and fires the
// control's event. Returns 1 to close with OK, 0 to close with Cancel (after
// a Cancel action). An action that cannot be done stops the rest: error says
// what is wrong and the result is 0. --print-panel documents go to out.
int playActions(Panel &panel, const std::vector<PanelAction> &actions, std::ostream &out, std::string &error);

// Plays one action on the open panel; Cancel only sets cancelled. Returns ""
// when it was done, otherwise what is wrong (the panel is as the action left
// it up to the failure).
std::string playAction(Panel &panel, const PanelAction &action, std::ostream &out, bool &cancelled);

// What shows the open panel to a person once the script is played (the
// browser page of web_panel.cpp): returns 1 for OK, 0 for Cancel, and sets
// error for a fault that ends the run. Runs on the module's thread, inside
// showPanel.
using PanelFront = std::function<int(Panel &panel, std::string &error)>;
void setPanelFront(PanelFront front);

// Chooses the tree row that the path names, as --layer finds it and as a
// person would choose it (the rows above it unfolded, the tree's handler
// run); false, with nothing changed, when no single drawable row has it.
bool chooseRowOfPath(Panel &panel, const std::string &path);

// The path of the panel's tree's chosen row, or nothing.
std::optional<std::string> chosenRowPath(Panel &panel);

// Whether the row of that path is one that setDrawableRows named.
bool rowCanBeDrawn(const std::string &path);

// The stream of --print-panel documents.
std::ostream &printStream();

// The panel as --print-panel prints it (print.cpp).
nlohmann::ordered_json panelDocument(Panel &panel);

// One line of JSON, bytes that are not UTF-8 replaced.
std::string oneLine(const nlohmann::ordered_json &document);

} // namespace tavo::toolkit
