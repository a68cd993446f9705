// "Tavo Interface Info 3": the selection, as data.
#include "services/handle_index.h"
#include "services/services.h"

namespace tavo::services {

// Turns the scene's selection into a null-ended handle list, skipping indices outside the items,
// and returns a table pointing at it. A new answer is added only when the list differs from the
// last one.
const TavoInterfaceInfo *interfaceInfo() {
    HostState &host = currentHost();
    std::vector<ItemID> items;
    for (int item : host.scene.selection)
        if (item >= 0 && static_cast<size_t>(item) < host.scene.items.size())
            items.push_back(toHandle<ItemID>(static_cast<size_t>(item)));
    items.push_back(nullptr);
    std::deque<HostState::SelectionAnswer> &answers = host.selectionAnswers;
    if (answers.empty() || answers.back().items != items) {
        HostState::SelectionAnswer &answer = answers.emplace_back();
        answer.items = std::move(items);
        // Taken after the move, from the vector the deque keeps.
        answer.table.selectedItems = answer.items.data();
    }
    return &answers.back().table;
}

} // namespace tavo::services
