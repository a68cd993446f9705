// The module's Save As field as a run's actions leave it, told ahead of the
// run for --skip-existing and for the save to standard output: the
// module's rule for a picked format's extension, followed here.
#include <algorithm>
#include <optional>

#include "cli/command.h"
#include "images/images.h"
#include "toolkit/toolkit.h"

namespace tavo::cli {

namespace {

// A last "." followed by at most this many characters starts an extension
// that the saver's replaces.
constexpr size_t kReplacedExtensionLength = 4;

// The name with the saver's extension, the text between the last "(" of its
// name and the next ")", in place of a short dotted ending; cut short where
// the Save As field would not hold it.
std::string withSaverExtension(const std::string &name, const std::string &saverName) {
    std::string out = name.substr(0, kSaveAsFieldBytes);
    const size_t dot = out.rfind('.');
    if (dot != std::string::npos && out.size() - dot <= kReplacedExtensionLength + 1) out.resize(dot);
    const size_t open = saverName.rfind('(');
    if (open == std::string::npos) return name;
    const size_t close = saverName.find(')', open);
    const std::string extension =
        saverName.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    out += extension.substr(0, kSaveAsFieldBytes - std::min(out.size(), kSaveAsFieldBytes));
    return out;
}

} // namespace

SaveAsField fieldAfter(SaveAsField field, const std::vector<toolkit::PanelAction> &actions) {
    std::vector<std::string> names;
    for (const Saver &saver : savers())
        names.emplace_back(saver.name);
    for (const toolkit::PanelAction &action : actions) {
        if (action.kind == toolkit::ActionKind::SaveAs) {
            field.name = action.argument;
            field.standardOutput = action.argument == kStandardOutput;
        }
        if (action.kind != toolkit::ActionKind::Format) continue;
        if (const std::optional<size_t> entry = toolkit::formatEntry(names, action.argument))
            field.name = withSaverExtension(field.name, names[*entry]);
    }
    return field;
}

} // namespace tavo::cli
