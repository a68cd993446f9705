// Panel actions: their options, their arguments, and how each is played on
// the open panel.
#include "toolkit/driver.h"

#include "base/base.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace tavo::toolkit {

namespace {

// What setDrawableRows set.
std::set<std::string> &drawableRows() {
    // Built on first use and kept for the whole run. setDrawableRows replaces it and rowCanBeDrawn
    // reads it, so both work on the same set.
    static std::set<std::string> paths;
    return paths;
}

// An action that cannot be done; caught by playActions, never thrown past it.
struct ActionFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Cuts only spaces and tabs, from both ends. Text made of nothing else returns early as "",
// because there is then no last character to measure to. For " 12 " begin is 1 and end is 2, so
// two characters are kept.
std::string trimmed(const std::string &text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Starts the text of each ActionFailed thrown here, so the message names the action it came from.
std::string prefix(const PanelAction &action) {
    return action.source + ": ";
}

// The first control of the type, with the label when one is given.
Control *findControl(Panel &panel, ControlType type, const char *label = nullptr) {
    // Walks the controls in the order they were added, so the earliest match wins. A null label
    // matches whatever label the control has.
    for (const auto &c : panel.controls)
        if (c->type == type && (!label || c->label == label)) return c.get();
    return nullptr;
}

// Gives back a reference so that callers need no null check. A missing control leaves by
// ActionFailed, which playAction and playActions turn into their error text.
Control &requireControl(Panel &panel, const PanelAction &action, ControlType type, const char *typeName,
                        const char *label = nullptr) {
    if (Control *c = findControl(panel, type, label)) return *c;
    std::string what = typeName;
    if (label) what += " labelled " + quotedList({label});
    throw ActionFailed(prefix(action) + "the panel " + quotedList({panel.title}) + " has no " + what);
}

// An unlabelled colour swatch belongs to the popup created just before it.
Control &swatchAfter(Panel &panel, const PanelAction &action, const char *popupLabel) {
    Control &popup = requireControl(panel, action, ControlType::Popup, TAVO_CONTROL_POPUP, popupLabel);
    // Relies on index being the popup's position in panel.controls, so the search starts at the
    // control right after it. A popup with index 4 is searched from 5 on, which skips swatches
    // created earlier.
    for (size_t i = static_cast<size_t>(popup.index) + 1; i < panel.controls.size(); ++i)
        if (panel.controls[i]->type == ControlType::Colour) return *panel.controls[i];
    throw ActionFailed(prefix(action) + "the panel " + quotedList({panel.title}) +
                       " has no " TAVO_CONTROL_RGB " after the " + quotedList({popupLabel}) + " popup");
}

// "0 \"a\", 1 \"b\"": each text after its index.
std::string indexedList(const std::vector<std::string> &texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i)
        out += (i ? ", " : "") + std::to_string(i) + " " + quotedList({texts[i]});
    return out;
}

// The extension of an entry "NAME (.ext)": between its last "(" and the next
// ")"; whether it has a dot is the entry's affair.
std::optional<std::string> extensionOf(const std::string &entry) {
    // The last "(" counts, so a name may hold parentheses of its own: "JPEG (RGB) (.jpg)" has open
    // 11 and close 16, which gives the four characters ".jpg". Without a closing ")" the rest of
    // the entry is taken.
    size_t open = entry.rfind('(');
    if (open == std::string::npos) return std::nullopt;
    size_t close = entry.find(')', open + 1);
    return entry.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

// Drops one leading dot at most, so ".png" and "png" compare equal once both have passed through
// here.
std::string withoutDot(const std::string &text) {
    return !text.empty() && text[0] == '.' ? text.substr(1) : text;
}

// The value is stored before the event fires, so a handler that reads the control finds the new
// number. The event fires even when the number is the one already there.
void setNumber(Control &c, int32_t value) {
    c.number = value;
    fireEvent(c);
}

void pickFormat(Panel &panel, const PanelAction &action) {
    Control &popup = requireControl(panel, action, ControlType::CustomPopup, TAVO_CONTROL_CUSTOM_POPUP);
    std::vector<std::string> entries = popupEntries(popup);
    if (std::optional<size_t> entry = formatEntry(entries, action.argument))
        return setNumber(popup, static_cast<int32_t>(*entry));
    // The entries are listed with their indices because an index is also an accepted way to name
    // one.
    throw ActionFailed(prefix(action) +
                       "no format entry has that text, name, extension or index; the entries are " +
                       (entries.empty() ? std::string("none") : indexedList(entries)));
}

void pickItem(Panel &panel, const PanelAction &action, const char *label) {
    Control &popup = requireControl(panel, action, ControlType::Popup, TAVO_CONTROL_POPUP, label);
    std::vector<std::string> items = popupEntries(popup);
    // Exact text is tried over the whole list before case is ignored. With the items "none" and
    // "None", the argument "None" picks 1; a single pass ignoring case would stop at 0.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == action.argument) return setNumber(popup, static_cast<int32_t>(i));
    for (size_t i = 0; i < items.size(); ++i)
        if (lowerCase(items[i]) == lowerCase(action.argument))
            return setNumber(popup, static_cast<int32_t>(i));
    throw ActionFailed(prefix(action) + "the " + quotedList({label}) +
                       " popup has no such item; its items are " +
                       (items.empty() ? std::string("none") : quotedList(items)));
}

// True when tail is the last whole step or steps of path, but not the entire path. "a/bc" ends
// with the step "bc", while "c" fails because the character before it is "b". The strict size test
// also guarantees that there is a character before the tail to look at.
bool endsWithStep(const std::string &path, const std::string &tail) {
    return path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0 &&
           path[path.size() - tail.size() - 1] == '/';
}

// The numbers in which are indices into rows and must be in range; they are not checked here.
std::vector<std::string> pathsOf(const std::vector<TreeRow> &rows, const std::vector<size_t> &which) {
    std::vector<std::string> paths;
    paths.reserve(which.size());
    for (size_t i : which)
        paths.push_back(rows[i].path);
    return paths;
}

// Depth counts from 0 at the top rows, so 3 and anything deeper is called a layer.
const char *rowKind(int depth) {
    switch (depth) {
    case 0:
        return "the object row";
    case 1:
        return "a surface row";
    case 2:
        return "a channel row";
    default:
        return "a layer row";
    }
}

// Finds the one row the argument names, checks that it can be drawn and only then selects it.
// Every refusal lists rows the user could name instead.
void selectLayer(Panel &panel, const PanelAction &action) {
    Control &tree = requireControl(panel, action, ControlType::Tree, TAVO_CONTROL_TREE);
    // Walks folded rows as well, so a layer can be named without unfolding its parents first.
    std::vector<TreeRow> rows = treeRows(tree, false);
    std::vector<RowPaths> paths;
    paths.reserve(rows.size());
    // Kept in the same order as rows, so that the indices rowsNamedBy returns are valid for rows
    // too.
    for (const TreeRow &row : rows)
        paths.push_back({row.path, row.plainPath});
    std::vector<size_t> found = rowsNamedBy(paths, action.argument);
    if (found.empty()) {
        std::vector<size_t> all;
        for (size_t i = 0; i < rows.size(); ++i)
            all.push_back(i);
        throw ActionFailed(prefix(action) + "no row of the layer tree has that path; the rows are " +
                           (rows.empty() ? std::string("none") : quotedList(pathsOf(rows, all))));
    }
    // Several matches are refused rather than settled by order. A tail such as "Color/Base" may
    // fit a layer under each of two surfaces, and taking the first would silently choose one of
    // them.
    if (found.size() > 1)
        throw ActionFailed(prefix(action) + std::to_string(found.size()) +
                           " rows of the layer tree have that path; give the whole path of one of them: " +
                           quotedList(pathsOf(rows, found)));
    const TreeRow &row = rows[found[0]];
    if (!rowCanBeDrawn(row.path)) {
        // The layers under the row, or for a layer the module refuses, the
        // other layers of its channel.
        std::vector<size_t> drawable;
        // The row whose descendants are offered as alternatives. Ancestors run from the top row
        // down, so for a row at depth 3 with ancestors {0, 1, 2} the last one, 2, is its direct
        // parent. A row at another depth serves as its own starting point.
        const size_t above = row.depth == 3 ? row.ancestors.back() : found[0];
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::vector<size_t> &up = rows[i].ancestors;
            // Looks for the row anywhere among the ancestors, not just as the parent, so naming a
            // top row gathers the drawable rows from all levels below it. The refused row is left
            // out, since it fails rowCanBeDrawn.
            if (rowCanBeDrawn(rows[i].path) && std::find(up.begin(), up.end(), above) != up.end())
                drawable.push_back(i);
        }
        // The module draws every projection but Front, so a layer row that
        // the host does not name as drawable is a Front layer.
        std::string why = row.depth == 3 ? "a layer of the Front projection, which the module does not draw"
                                         : std::string(rowKind(row.depth)) + ", not a texture layer";
        throw ActionFailed(prefix(action) + "the row " + quotedList({row.path}) + " is " + why +
                           (drawable.empty()
                                ? std::string("; no layer there can be drawn")
                                : std::string(row.depth == 3 ? "; choose another layer of its channel: "
                                                             : "; choose a layer row below it: ") +
                                      quotedList(pathsOf(rows, drawable))));
    }
    // All the refusals come before this call, so a refused action leaves the tree's choice as it
    // was.
    selectTreeRow(tree, rows, found[0]);
}

// Used for Width and Height only. For those kinds checkActionArgument applies the same parse, so
// it has a complaint to give whenever n is empty.
int32_t numberArgument(const PanelAction &action) {
    std::optional<int32_t> n = parseInteger(action.argument);
    if (!n) throw ActionFailed(prefix(action) + checkActionArgument(action));
    return *n;
}

void setColour(Control &swatch, const PanelAction &action) {
    std::optional<std::array<int32_t, 3>> rgb = parseColour(action.argument);
    if (!rgb) throw ActionFailed(prefix(action) + checkActionArgument(action));
    // Written only after all three parts have parsed, so a bad colour never leaves the swatch half
    // changed.
    swatch.rgb = *rgb;
    fireEvent(swatch);
}

// Carries out one action by setting the control's value, firing its event, or both. Failures leave
// as ActionFailed. The cancelled flag is only ever set here, never cleared, so the caller must
// start it at false.
void play(Panel &panel, const PanelAction &action, std::ostream &out, bool &cancelled) {
    switch (action.kind) {
    case ActionKind::Layer:
        selectLayer(panel, action);
        break;
    case ActionKind::SaveAs: {
        // Since textCapacity counts the terminator, a text of exactly that size is already too
        // long: with a capacity of 32, 31 bytes fit and 32 are refused. A capacity of 0 means no
        // size is known yet, and the check is skipped.
        Control &field = requireControl(panel, action, ControlType::Save, TAVO_CONTROL_SAVE);
        // A name cut to fit could be another file's; it is refused whole.
        if (field.textCapacity > 0 && action.argument.size() >= field.textCapacity)
            throw ActionFailed(prefix(action) + "the text is " + std::to_string(action.argument.size()) +
                               " bytes, but the field holds at most " +
                               std::to_string(field.textCapacity - 1) + "; choose a shorter name");
        field.text = action.argument;
        fireEvent(field);
        break;
    }
    case ActionKind::Width: {
        // The label tells this field from the Height field, which has the same control type.
        Control &field = requireControl(panel, action, ControlType::Number, TAVO_CONTROL_NUMBER, "Width");
        setNumber(field, numberArgument(action));
        break;
    }
    case ActionKind::Height: {
        Control &field = requireControl(panel, action, ControlType::Number, TAVO_CONTROL_NUMBER, "Height");
        setNumber(field, numberArgument(action));
        break;
    }
    case ActionKind::Format:
        pickFormat(panel, action);
        break;
    case ActionKind::FromImageMap:
        // A button has no value to set, so the event is the whole action.
        fireEvent(requireControl(panel, action, ControlType::Button, TAVO_CONTROL_BUTTON, "From Image Map"));
        break;
    case ActionKind::Edges:
        pickItem(panel, action, "Edges");
        break;
    case ActionKind::Background:
        pickItem(panel, action, "Background");
        break;
    case ActionKind::EdgeColor:
        setColour(swatchAfter(panel, action, "Edges"), action);
        break;
    case ActionKind::BackgroundColor:
        setColour(swatchAfter(panel, action, "Background"), action);
        break;
    case ActionKind::PrintPanel:
        // Shows the panel as the actions before this one left it. The flush hands the complete
        // line to a reader at once, even if the run continues for a while.
        out << oneLine(panelDocument(panel)) << '\n' << std::flush;
        break;
    case ActionKind::Cancel:
        // Does not stop the script: the actions after it still play, and playActions turns the
        // flag into its result at the end.
        cancelled = true;
        break;
    }
}

} // namespace

// Replaces the whole set rather than adding to it; an empty set makes every row undrawable.
void setDrawableRows(std::set<std::string> paths) {
    drawableRows() = std::move(paths);
}

// Compares the exact text, case included. Callers pass TreeRow::path, not plainPath and not what
// the user typed.
bool rowCanBeDrawn(const std::string &path) {
    return drawableRows().count(path) > 0;
}

// Tries four rules from strict to loose and returns every row that the first successful rule
// finds, as indices in row order. Callers must deal with none or several.
std::vector<size_t> rowsNamedBy(const std::vector<RowPaths> &rows, const std::string &wanted) {
    const std::string wantedLower = lowerCase(wanted);
    for (int rule = 0; rule < 4; ++rule) {
        // Rule 0 wants the whole path and rule 1 its tail, both with exact case; rules 2 and 3
        // repeat them with case ignored.
        const bool anyCase = rule >= 2, tail = rule % 2 == 1;
        const std::string &w = anyCase ? wantedLower : wanted;
        std::vector<size_t> found;
        for (size_t i = 0; i < rows.size(); ++i) {
            for (const std::string *path : {&rows[i].path, &rows[i].plainPath}) {
                std::string p = anyCase ? lowerCase(*path) : *path;
                if (tail ? endsWithStep(p, w) : p == w) {
                    // Stops after the first of the two spellings that matches, so a row that fits
                    // under both is entered once and does not look ambiguous.
                    found.push_back(i);
                    break;
                }
            }
        }
        // A stricter match hides looser ones. For the rows "A/Base" and "A/base", the wanted
        // "base" finds only the second under rule 1, while rule 3 would have returned both.
        if (!found.empty()) return found;
    }
    return {};
}

// Accepts a whole decimal number with an optional sign and nothing around it: "+5" gives 5, while
// "12x", " 5" and "" give nothing. Leading white space is tested for because strtoll would skip
// it.
std::optional<int32_t> parseInteger(const std::string &text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an older value would
    // make a good number fail.
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == text.c_str()) return std::nullopt;
    // Checked in the wider type before the cast: 3000000000 is read without error but does not fit
    // 32 bits.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// Looks by full text, then extension, then name, and by index last. With "JPEG (.jpg)" and "PNG
// (.png)", the name "1" fits none of the first three and so gives the second entry; an entry
// actually called "1" would win over the index.
std::optional<size_t> formatEntry(const std::vector<std::string> &entries, const std::string &name) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == name) return i;
    // Extensions match with or without their dot, in any case: "png", ".PNG".
    std::string wanted = lowerCase(withoutDot(name));
    // A name of "" or "." leaves nothing to look for, and without the guard it would match an
    // entry with empty parentheses.
    for (size_t i = 0; i < entries.size() && !wanted.empty(); ++i) {
        std::optional<std::string> ext = extensionOf(entries[i]);
        if (ext && lowerCase(withoutDot(*ext)) == wanted) return i;
    }
    // The name before the parentheses, in any case: "JPEG", "tiff".
    for (size_t i = 0; i < entries.size() && !trimmed(name).empty(); ++i) {
        size_t open = entries[i].rfind('(');
        // For "JPEG (.jpg)" open is 5, so the title is "JPEG " before trimming and "JPEG" after.
        // An entry without parentheses is its own title.
        std::string title = trimmed(open == std::string::npos ? entries[i] : entries[i].substr(0, open));
        if (lowerCase(title) == lowerCase(trimmed(name))) return i;
    }
    std::optional<int32_t> index = parseInteger(name);
    if (index && *index >= 0 && static_cast<size_t>(*index) < entries.size())
        return static_cast<size_t>(*index);
    return std::nullopt;
}

// Reads exactly three numbers from 0 to 255, with spaces or tabs allowed around each: "10, 20,30"
// is accepted.
std::optional<std::array<int32_t, 3>> parseColour(const std::string &text) {
    std::array<int32_t, 3> rgb{};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t comma = text.find(',', start);
        // The first two parts must be followed by a comma and the third must not. "1,2" fails at
        // the second part and "1,2,3,4" at the third.
        if ((i < 2) != (comma != std::string::npos)) return std::nullopt;
        std::string part =
            trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // Signs are refused here because parseInteger would accept them. With no minus sign
        // possible, only the upper bound is left to check.
        if (part.empty() || part[0] == '+' || part[0] == '-') return std::nullopt;
        std::optional<int32_t> n = parseInteger(part);
        if (!n || *n > 255) return std::nullopt;
        rgb[static_cast<size_t>(i)] = *n;
        // After the third part comma is npos and this wraps to 0, which does no harm because the
        // loop ends without using start again.
        start = comma + 1;
    }
    return rgb;
}

// Returns "" for an argument that passes, otherwise the complaint that follows the action's
// prefix. Kinds that depend on what the open panel holds, such as Format or Edges, pass here and
// are judged when played.
std::string checkActionArgument(const PanelAction &action) {
    switch (action.kind) {
    case ActionKind::Width:
    case ActionKind::Height:
        return parseInteger(action.argument) ? "" : "not a whole number";
    case ActionKind::EdgeColor:
    case ActionKind::BackgroundColor:
        return parseColour(action.argument) ? "" : "not a colour R,G,B with each of R, G and B from 0 to 255";
    default:
        return "";
    }
}

bool chooseRowOfPath(Panel &panel, const std::string &path) {
    Control *tree = findControl(panel, ControlType::Tree);
    if (!tree) return false;
    std::vector<TreeRow> rows = treeRows(*tree, false);
    std::vector<RowPaths> paths;
    paths.reserve(rows.size());
    for (const TreeRow &row : rows)
        paths.push_back({row.path, row.plainPath});
    std::vector<size_t> found = rowsNamedBy(paths, path);
    // The count is tested first, so found[0] is read only when it exists. Unlike selectLayer, this
    // answers false for a missing, ambiguous or undrawable row instead of throwing.
    if (found.size() != 1 || !rowCanBeDrawn(rows[found[0]].path)) return false;
    selectTreeRow(*tree, rows, found[0]);
    return true;
}

std::optional<std::string> chosenRowPath(Panel &panel) {
    Control *tree = findControl(panel, ControlType::Tree);
    return tree ? selectedPath(*tree) : std::nullopt;
}

// Only ActionFailed becomes text; any other exception goes on to the caller. The tree is not shown
// first, as playActions does before its script.
std::string playAction(Panel &panel, const PanelAction &action, std::ostream &out, bool &cancelled) {
    try {
        play(panel, action, out, cancelled);
    } catch (const ActionFailed &e) {
        return e.what();
    }
    return "";
}

int playActions(Panel &panel, const std::vector<PanelAction> &actions, std::ostream &out,
                std::string &error) {
    bool cancelled = false;
    try {
        // Done even for an empty script, so the tree is already unfolded as a person would see it
        // when the first action plays or the panel is shown by other means.
        for (const auto &c : panel.controls)
            if (c->type == ControlType::Tree) showTree(*c);
        for (const PanelAction &action : actions)
            play(panel, action, out, cancelled);
    } catch (const ActionFailed &e) {
        // Actions played before the failing one keep their effect on the panel; nothing is rolled
        // back.
        error = e.what();
        return 0;
    }
    return cancelled ? 0 : 1;
}

} // namespace tavo::toolkit
