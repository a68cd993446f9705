// The headless driver: plays a script of actions on an open panel as a person
// would, and prints the panel as JSON.
#pragma once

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

// The panel as --print-panel prints it (print.cpp).
nlohmann::ordered_json panelDocument(Panel &panel);

// One line of JSON, bytes that are not UTF-8 replaced.
std::string oneLine(const nlohmann::ordered_json &document);

} // namespace tavo::toolkit
