// The panel as one JSON document: what --print-panel shows a script or a
// person of what stands on the open panel.
#include "toolkit/driver.h"

namespace tavo::toolkit {

namespace {

using json = nlohmann::ordered_json;

// The JSON type follows the control's type: a string for a save field, the bare index for either
// popup, three numbers for a colour. A tree with no row selected gives null, as do the types that
// hold no value.
json valueOf(Control &c) {
    switch (c.type) {
    case ControlType::Save:
        return c.text;
    case ControlType::Number:
    case ControlType::Popup:
    case ControlType::CustomPopup:
        return c.number;
    case ControlType::Colour:
        return json::array({c.rgb[0], c.rgb[1], c.rgb[2]});
    case ControlType::Tree: {
        std::optional<std::string> path = selectedPath(c);
        return path ? json(*path) : json(nullptr);
    }
    case ControlType::Text:
    case ControlType::Button:
    case ControlType::Border:
        return nullptr;
    }
    // Reached only when the type matches none of the cases above.
    return nullptr;
}

} // namespace

// The JSON type keeps insertion order, so members print in the order they are written here.
json panelDocument(Panel &panel) {
    json controls = json::array();
    Control *tree = nullptr;
    for (const auto &c : panel.controls) {
        // Only the first tree fills the document's "tree" rows; a later one still appears among
        // the controls with its value.
        if (c->type == ControlType::Tree && !tree) tree = c.get();
        controls.push_back({{"type", c->typeName},
                            {"label", c->label},
                            {"x", c->x},
                            {"y", c->y},
                            {"width", c->width},
                            {"height", c->height},
                            {"labelWidth", c->labelWidth},
                            {"rowHeight", c->rowHeight},
                            {"value", valueOf(*c)}});
        // A text's lines, which a page draws.
        if (c->type == ControlType::Text) controls.back()["lines"] = c->lines;
        // A popup's value is an index; its entries stand beside it.
        if (c->type == ControlType::Popup || c->type == ControlType::CustomPopup) {
            std::vector<std::string> entries = popupEntries(*c);
            json &control = controls.back();
            // The sign is tested before the cast, since a negative index would turn into a huge
            // size_t. With three entries, 2 gives the last text, while 3 or -1 gives null and
            // "value" still shows the raw index.
            control["valueText"] = c->number >= 0 && static_cast<size_t>(c->number) < entries.size()
                                       ? json(entries[static_cast<size_t>(c->number)])
                                       : json(nullptr);
            control["items"] = entries;
        }
    }
    // Stays an empty array, not null, on a panel without a tree.
    json rows = json::array();
    if (tree)
        for (const TreeRow &row : treeRows(*tree, false))
            rows.push_back({{"depth", row.depth},
                            {"text", row.text},
                            {"path", row.path},
                            {"canBeDrawn", rowCanBeDrawn(row.path)}});
    return {{"title", panel.title},
            {"height", panel.height(sizeModel())},
            {"controls", controls},
            {"tree", rows}};
}

std::string oneLine(const json &document) {
    // Indent -1 puts everything on one line, as line breaks inside texts are escaped. Bytes that
    // are not valid UTF-8 become U+FFFD, where the default handler would throw.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace tavo::toolkit
