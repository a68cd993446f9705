// "Tavo Interface Info 3": the selection, as data.
#include "services/handle_index.h"
#include "services/services.h"

namespace tavo::services {

static TavoInterfaceInfo interfaceTable = {nullptr};

const TavoInterfaceInfo *interfaceInfo() {
    HostState &host = currentHost();
    host.selectedIds.clear();
    for (int item : host.scene.selection)
        if (item >= 0 && static_cast<size_t>(item) < host.scene.items.size())
            host.selectedIds.push_back(toHandle<ItemID>(static_cast<size_t>(item)));
    host.selectedIds.push_back(nullptr);
    interfaceTable.selectedItems = host.selectedIds.data();
    return &interfaceTable;
}

} // namespace tavo::services
