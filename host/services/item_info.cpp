// "Tavo Item Info 3".
#include "services/handle_index.h"
#include "services/services.h"

namespace tavo::services {

// Answers an item's type and name out of the current host's scene, both calls resolving the handle
// here first.
static const Item *findItem(ItemID handle) {
    return elementOf(currentHost().scene.items, handle);
}

static int itemType(ItemID handle) {
    const Item *item = findItem(handle);
    return item ? static_cast<int>(item->type) : -1;
}

// The pointer is into the item's own string, good only while that stays unchanged.
static const char *itemName(ItemID handle) {
    const Item *item = findItem(handle);
    return item ? item->name.c_str() : nullptr;
}

static const TavoItemInfo itemTable = {itemType, itemName};

const TavoItemInfo *itemInfo() {
    return &itemTable;
}

} // namespace tavo::services
