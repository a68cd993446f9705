// The headless panel toolkit: controls, their size model and the driver that
// plays a person's actions on an open panel.
#pragma once

#include "tavo.h"

namespace tavo::toolkit {

// The "TavoPanelServices 2" table. Its lookup member is the module's to set.
TavoPanelServices *panelServices();

}  // namespace tavo::toolkit
