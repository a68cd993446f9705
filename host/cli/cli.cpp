// Argument parsing for tavo-host.
#include "cli/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>

#include "base/base.h"
#include "images/images.h"
#include "modeldata/modeldata.h"
#include "scene/scene.h"
#include "services/services.h"

namespace tavo::cli {

namespace {

// What the parser gathers: the options, the positional arguments, and the
// last option given that is for the web page only.
struct Parse {
    // addOutputFile and playAction append to options.runs.back(), so runs must already hold one
    // run before the first action is read.
    Options options;
    std::vector<std::string> positional;
    // Kept by name rather than refused at once, since --panel web may come after the option that
    // needs it; finish() judges once everything is read. A later web option overwrites an earlier
    // one, so "--port 80 --open" is reported as --open. Empty means that none was given.
    std::string webOption;
};

// Declared ahead because the handler type takes a row, and the row in turn holds a handler.
struct OptionEntry;
// What an option given with its value (or "") does to the parse.
using OptionHandler = void (*)(Parse &parse, const OptionEntry &option, const std::string &value);

// One option of the command line: the parser finds it by name, and the usage
// text lists it from the same row.
struct OptionEntry {
    // findOption compares it whole and with regard to case, so two spellings of one option, such
    // as -o and --output, need a row each.
    const char *name;
    // It also steers the parser: when it is null, readOption leaves the next argument alone and
    // refuses a value given after "=".
    const char *value; // the value's name in the usage text; null for an option without a value
    // It doubles as the row's category: playsAction recognises a panel action by this pointer
    // being playAction.
    OptionHandler handle;
    // Rows with another handler carry {} here, which is still some valid kind, so the field means
    // something only where handle is playAction. Test the handler before reading it, as entryOf
    // does.
    toolkit::ActionKind action; // what an option that plays a panel action (playAction) plays
    // The usage text's description, lines split by '\n'; null for an option
    // the usage's own text explains (-h, --again).
    const char *help;
    // Such a row must directly follow the row it shares a line with, and its own help stays null,
    // or listOptions would print it a second time on a line of its own.
    bool sameLine = false; // listed on the line of the row before, whose description covers both
};

using toolkit::ActionKind;

// The help of --image-budget spells the number inside a string literal, which cannot follow the
// constant; a changed default stops the build here until the text is changed too.
static_assert(kDefaultImageBudgetMiB == 2048, "the usage text gives the default budget");

// The largest --image-budget: a mebibyte for every byte of a 64-bit size.
constexpr size_t kMaxImageBudgetMiB = size_t(1) << 40;

// It never returns, and callers lean on that: they go on to dereference an optional or a pointer
// right after the check that calls it.
[[noreturn]] void fail(const std::string &what) {
    throw HostError(what + " (see --help)");
}

// Serves as a mark as well as a bound: wholeNumberIn leaves out the " to N" part of its message
// when high equals it, and no int32_t can exceed it.
constexpr int32_t kNoUpperLimit = INT32_MAX;

// The value of a numeric option: a whole number from low to high; fails naming
// the option, the value and what it takes ("a whole number of seconds from
// 1", "a whole number from 0 to 65535").
int32_t wholeNumberIn(const std::string &name, const std::string &value, int32_t low, int32_t high,
                      const char *unit = "") {
    // No number and a number out of range end in the same message: "--port 70000" gives --port
    // "70000": not a whole number from 0 to 65535. The optional is tested before it is
    // dereferenced.
    std::optional<int32_t> number = toolkit::parseInteger(value);
    if (!number || *number < low || *number > high)
        fail(name + " \"" + value + "\": not a whole number" + unit + " from " + std::to_string(low) +
             (high == kNoUpperLimit ? std::string() : " to " + std::to_string(high)));
    return *number;
}

// --output FILE: the saver that owns the file's extension is picked, then the
// name typed, so that the format's own change of the name comes first.
void addOutput(std::vector<toolkit::PanelAction> &actions, const std::string &option,
               const std::string &file) {
    if (file.empty()) fail(option + " needs a file name");
    // The length counts bytes, not characters, so an accented letter in UTF-8 takes two. Checking
    // here lets the message suggest --output-dir, which moves the folder part out of the field.
    if (file.size() > kSaveAsFieldBytes)
        fail(option + " \"" + file + "\": the name is " + std::to_string(file.size()) +
             " bytes, but the Save As field holds at most " + std::to_string(kSaveAsFieldBytes) +
             "; name the folder with --output-dir DIR and give " + option + " the name inside it");
    if (file == kStandardOutput) {
        // Standard output has no extension: the format is the one picked.
        toolkit::PanelAction name = makeAction(ActionKind::SaveAs, file);
        // makeAction names the source after the option that plays SaveAs, which is --save-as; this
        // puts back the option that was typed, so that later messages quote what the user wrote.
        name.source = option + " -";
        actions.push_back(std::move(name));
        return;
    }
    int saver = saverOfFileName(file);
    if (saver < 0) {
        // The list is gathered from the savers themselves, so the message follows whatever formats
        // they offer, each extension with its dot added.
        std::vector<std::string> known;
        for (int i = 0; i < static_cast<int>(savers().size()); ++i)
            for (const std::string &ext : saverExtensions(i))
                known.push_back("." + ext);
        std::string ext = extensionOf(file);
        fail(option + " \"" + file + "\": " +
             (ext.empty() ? std::string("the name has no extension") : "no saver writes ." + ext + " files") +
             "; end it with one of " + quotedList(known, " or "));
    }
    // The format is asked for by its saver's first extension, however the file spells its own, so
    // all the extensions of one saver lead to the same Format argument.
    toolkit::PanelAction format = makeAction(ActionKind::Format, saverExtensions(saver).front());
    toolkit::PanelAction name = makeAction(ActionKind::SaveAs, file);
    // Both actions carry the same source, for instance -o "a.png", so a complaint about either one
    // points at the single option that produced them.
    format.source = name.source = option + " \"" + file + "\"";
    actions.push_back(std::move(format));
    actions.push_back(std::move(name));
}

// ------------------------------------------------------ the handlers

template <bool Options::*flag> void setFlag(Parse &parse, const OptionEntry &, const std::string &) {
    // The member is a template argument because OptionHandler is a plain function pointer and
    // cannot carry state: each flag gets a function of its own, and a new yes/no option needs only
    // a table row.
    parse.options.*flag = true;
}

void setModule(Parse &parse, const OptionEntry &, const std::string &value) {
    if (value.empty()) fail("--module needs a file name");
    parse.options.modulePath = value;
}

void setServer(Parse &parse, const OptionEntry &, const std::string &value) {
    parse.options.server = value;
}

// Order and repeats are kept as given, since the order of the options is the selection order.
void addSelection(Parse &parse, const OptionEntry &, const std::string &value) {
    parse.options.select.push_back(value);
}

void hideService(Parse &parse, const OptionEntry &, const std::string &value) {
    // A misspelt identifier would hide nothing and go unnoticed.
    std::vector<std::string> known = serviceIdentifiers();
    // The comparison is exact, case included, and the message lists the identifiers that would
    // have been accepted.
    if (std::find(known.begin(), known.end(), value) == known.end())
        fail("--hide-service \"" + value +
             "\": the host has no service of that identifier; its services are " + quotedList(known));
    parse.options.hiddenServices.push_back(value);
}

void setReport(Parse &parse, const OptionEntry &, const std::string &value) {
    if (value.empty()) fail("--report needs a file name");
    parse.options.reportFile = value;
}

void setOutputFolder(Parse &parse, const OptionEntry &, const std::string &value) {
    if (value.empty()) fail("--output-dir needs a folder name");
    struct stat st {};
    // A path that does not exist passes, so the folder may be made later; what is refused is an
    // existing path of another kind. stat follows links, so a link to a folder is accepted.
    if (::stat(value.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        fail("--output-dir \"" + value + "\": it is not a folder");
    // One trailing slash is dropped, so "out/" becomes "out"; the length test keeps "/" itself
    // from turning into an empty name.
    parse.options.outputFolder =
        value.size() > 1 && value.back() == '/' ? value.substr(0, value.size() - 1) : value;
}

void setImageBudget(Parse &parse, const OptionEntry &, const std::string &value) {
    // The digit test refuses signs and spaces, which std::stoull would take, and the length test
    // keeps it from overflowing and throwing its own exception. The largest value, 1099511627776,
    // has exactly 13 digits, so no number in range is lost, though leading zeros count towards the
    // 13.
    const bool digits =
        !value.empty() && value.size() <= 13 && value.find_first_not_of("0123456789") == std::string::npos;
    // The 0 for a malformed value is never stored, because the next check tests digits as well; a
    // typed 0 is a valid budget.
    const size_t mib = digits ? std::stoull(value) : 0;
    if (!digits || mib > kMaxImageBudgetMiB)
        fail("--image-budget \"" + value + "\": give a whole number of MiB from 0 to " +
             std::to_string(kMaxImageBudgetMiB));
    // Stored in MiB. Even the maximum, 2^40 MiB, is 2^60 bytes, so turning it into bytes still
    // fits a 64-bit size.
    parse.options.imageBudgetMiB = mib;
}

void setTransparent(Parse &parse, const OptionEntry &, const std::string &value) {
    std::optional<std::array<int32_t, 3>> rgb = toolkit::parseColour(value);
    if (!rgb)
        fail("--transparent \"" + value + "\": not a colour R,G,B with each of R, G and B from 0 to 255");
    // The casts to a byte keep the value only within 0 to 255, so this relies on parseColour
    // returning nothing outside that range.
    parse.options.transparent = {uint8_t((*rgb)[0]), uint8_t((*rgb)[1]), uint8_t((*rgb)[2])};
}

// The lowest value is 1, so 0 cannot be used to ask for no limit; that is had by leaving the
// option out.
void setMaxSeconds(Parse &parse, const OptionEntry &option, const std::string &value) {
    parse.options.maxSeconds = wholeNumberIn(option.name, value, 1, kNoUpperLimit, " of seconds");
}

// The upper bound is the host's own maximum, so the option can tighten the limit but not raise it.
void setMaxImageSide(Parse &parse, const OptionEntry &option, const std::string &value) {
    parse.options.maxImageSide = wholeNumberIn(option.name, value, 1, kMaxImageSide);
}

void setMaxImagePixels(Parse &parse, const OptionEntry &option, const std::string &value) {
    // The cast is needed because wholeNumberIn works in int32_t; the maximum, 268435456 by the
    // help text, fits, but a constant above 2147483647 would be changed by it.
    parse.options.maxImagePixels =
        wholeNumberIn(option.name, value, 1, static_cast<int32_t>(kMaxImagePixels));
}

void setMaxFileMiB(Parse &parse, const OptionEntry &option, const std::string &value) {
    // The unit text starts with a space because wholeNumberIn pastes it directly after "a whole
    // number".
    parse.options.maxFileMiB =
        static_cast<size_t>(wholeNumberIn(option.name, value, 1, kNoUpperLimit, " of mebibytes"));
}

void setMaxMeshCorners(Parse &parse, const OptionEntry &option, const std::string &value) {
    parse.options.maxMeshCorners =
        static_cast<size_t>(wholeNumberIn(option.name, value, 1, static_cast<int32_t>(kMaxModelCorners)));
}

void setPanel(Parse &parse, const OptionEntry &, const std::string &value) {
    // The match is exact, so "Web" is refused; finish() can then compare with "web" alone.
    if (value != "script" && value != "web")
        fail("--panel \"" + value + "\": the panel is shown as \"script\" or \"web\"");
    parse.options.panel = value;
}

void setPort(Parse &parse, const OptionEntry &option, const std::string &value) {
    // 0 is let through on purpose of the range: by the help text it asks for a free port.
    parse.options.port = wholeNumberIn(option.name, value, 0, 65535);
    parse.webOption = option.name;
}

void setOpen(Parse &parse, const OptionEntry &option, const std::string &) {
    parse.options.openBrowser = true;
    parse.webOption = option.name;
}

void setTimeout(Parse &parse, const OptionEntry &option, const std::string &value) {
    parse.options.timeout = wholeNumberIn(option.name, value, 1, 86400);
    parse.webOption = option.name;
}

void addProjection(Parse &parse, const OptionEntry &, const std::string &value) {
    // parseProjection throws on a bad value, so the list holds complete requests only, in the
    // order given, one for each use of the option.
    parse.options.projections.push_back(parseProjection(value));
}

void setRoot(Parse &parse, const OptionEntry &option, const std::string &value) {
    if (value.empty()) fail("--root needs a folder");
    // Only emptiness is checked here; finish() tests that the folder exists and replaces the name
    // with its resolved path.
    parse.options.root = value;
    parse.webOption = option.name;
}

// --again: the actions after it are another run's.
void startRun(Parse &parse, const OptionEntry &, const std::string &) {
    // The new run becomes runs.back(), where later actions go: "--width 5 --again --height 6"
    // gives one run with the width and another with the height. An --again with nothing after it
    // still adds a run, with no actions.
    parse.options.runs.emplace_back();
}

void addOutputFile(Parse &parse, const OptionEntry &option, const std::string &value) {
    // option.name is the spelling of the row that matched, so messages say -o or --output as
    // typed.
    addOutput(parse.options.runs.back(), option.name, value);
}

// A panel action of the current run, its argument checked.
void playAction(Parse &parse, const OptionEntry &option, const std::string &value) {
    // The argument is checked while parsing, so a bad one ends the command line's reading before
    // the caller gets any Options. checkActionArgument answers with the problem's text, and an
    // empty text means that the argument is fine.
    toolkit::PanelAction action = makeAction(option.action, value);
    std::string problem = toolkit::checkActionArgument(action);
    if (!problem.empty()) fail(action.source + ": " + problem);
    parse.options.runs.back().push_back(std::move(action));
}

void setAllObjects(Parse &parse, const OptionEntry &, const std::string &) {
    parse.options.allObjects = true;
}

void setUdim(Parse &parse, const OptionEntry &, const std::string &) {
    parse.options.udim = true;
}

// ------------------------------------------------------ the table

const OptionEntry kOptions[] = {
    {"--module", "FILE", setModule, {}, "the module file (default: plisk2.p beside tavo-host)"},
    {"--server",
     "NAME",
     setServer,
     {},
     "the server of class \"" TAVO_CLASS_GENERIC "\" to run (default: Plisk)"},
    {"--select",
     "ITEM",
     addSelection,
     {},
     "select this item; repeatable, in selection order;\nreplaces the scene's selection"},
    {"--hide-service",
     "ID",
     hideService,
     {},
     "the host answers no service of this identifier (one\nof the host's own); repeatable"},
    {"--list",
     nullptr,
     setFlag<&Options::list>,
     {},
     "print the objects, their surfaces, channels and\nlayers as one JSON document on standard output\n(rows "
     "with the paths --layer takes, whether each can\nbe drawn, UV sets, images and sizes); runs nothing"},
    {"--all-surfaces",
     nullptr,
     setFlag<&Options::allSurfaces>,
     {},
     "each run draws, into one image, every surface of the\nobject that has a layer on the chosen layer's UV "
     "map:\nthe server runs once per surface, each run drawing\nover the one before (as Copy Image Map)"},
    {"--all-objects",
     nullptr,
     setAllObjects,
     {},
     "each run draws, into one image, every other object\n(of the selection when --select names several, "
     "else\nof the scene) that has a layer reading the chosen\nlayer's image (without an image, on its UV "
     "map),\neach run with that object first in the selection;\nwith --all-surfaces, every surface of "
     "each"},
    {"--udim",
     nullptr,
     setUdim,
     {},
     "each run draws one image per UV tile (1001, 1002,\n...) that holds polygons of the layers it draws, "
     "each\nwith the polygons whose UV centroid lies in the tile;\nthe saved name's \"<UDIM>\" becomes the "
     "tile's number,\nor a name without it gets \".NUMBER\" before its\nextension"},
    {"--mkdir", nullptr, setFlag<&Options::makeFolders>, {}, "make the saved image's missing folders"},
    {"--no-clobber", nullptr, setFlag<&Options::noClobber>, {}, "refuse to replace an existing file"},
    {"--report", "FILE", setReport, {}, "write a JSON record of every run to FILE (\"-\": standard\noutput)"},
    {"--quiet", nullptr, setFlag<&Options::quiet>, {}, "print only errors on standard error"},
    {"--skip-existing",
     nullptr,
     setFlag<&Options::skipExisting>,
     {},
     "a run whose image file exists is not drawn, and its\nreport record says so (for reruns of a batch)"},
    {"--output-dir",
     "DIR",
     setOutputFolder,
     {},
     "save relative image names (typed, from -o, or the\nfirst-use name) inside DIR: the Save As field's "
     "259\n"
     "bytes then hold the name alone"},
    {"--confine-files",
     nullptr,
     setFlag<&Options::confineFiles>,
     {},
     "a model may name only files inside its own folder\n(no absolute paths, no \"..\", no links out of "
     "it):\nfor models from untrusted sources"},
    {"--add-projection",
     "KIND[,axis=x|y|z][,image=FILE]",
     addProjection,
     {},
     "give every surface of a model file a Color layer of\nthe projection KIND (Planar, Cylindrical, "
     "Spherical\nor Cubic), centred on the surface's bounding box and\nsized to it; the axis by default the "
     "box's thinnest\nside for Planar, its longest for Cylindrical and\nSpherical; repeatable; refused on a "
     "JSON scene"},
    {"--image-budget",
     "MiB",
     setImageBudget,
     {},
     "the most that the scene's decoded images take\ntogether, in MiB (default: 2048)"},
    {"--transparent",
     "R,G,B",
     setTransparent,
     {},
     "save this colour as transparent, each 0 to 255: PNG\nnames it in its tRNS chunk (every pixel stays "
     "as\ndrawn), TIFF gets an alpha channel; JPEG refuses it"},
    {"--max-seconds",
     "N",
     setMaxSeconds,
     {},
     "end the command with exit status 8 when it has run\nfor N seconds, reading the scene included; "
     "the\nimage "
     "being drawn is not saved (default: no limit)"},
    {"--max-image-side",
     "N",
     setMaxImageSide,
     {},
     "the most pixels a side of any image, read or made,\nmay have (default and most: 65535)"},
    {"--max-image-pixels",
     "N",
     setMaxImagePixels,
     {},
     "the most pixels any image, read or made, may have\n(default and most: 268435456)"},
    {"--max-file-mib",
     "MIB",
     setMaxFileMiB,
     {},
     "the largest file, in mebibytes, that the host reads\n(default: 1024 for scenes and models, 256 for "
     "the\n"
     "images a model names)"},
    {"--max-mesh-corners",
     "N",
     setMaxMeshCorners,
     {},
     "the most polygon corners the meshes of a model file\nmay have (default and most: 33554432)"},
    {"--panel",
     "web",
     setPanel,
     {},
     "after the panel actions, show the panel on a browser\npage served on 127.0.0.1 (and ::1) only; the "
     "host\n"
     "prints the page's address, with its secret token,\non standard error, and runs the module again or\n"
     "quits as the page asks (\"script\", the default,\nplays the actions alone)"},
    {"--port", "N", setPort, {}, "the page's port (default 0: a free one)"},
    {"--open", nullptr, setOpen, {}, "also open the page in the desktop's browser"},
    {"--root", "DIR", setRoot, {}, "the folder whose models the page may open"},
    {"--timeout",
     "S",
     setTimeout,
     {},
     "with no page open for S seconds (default 30) the\npanel is cancelled and the host quits; it waits at\n"
     "least 300 s for the first page"},
    {"--timings",
     nullptr,
     setFlag<&Options::timings>,
     {},
     "print the wall time of each stage (read, build the\nscene, catalogue and panel, canvas, scan and "
     "draw,\nsave) "
     "and the peak memory on standard error"},
    {"--help", nullptr, setFlag<&Options::help>, {}, "show this text"},
    {"-h", nullptr, setFlag<&Options::help>, {}, nullptr},
    {"--version", nullptr, setFlag<&Options::version>, {}, "show the version"},
    {"--again", nullptr, startRun, {}, nullptr},

    {"--layer", "PATH", playAction, ActionKind::Layer,
     "select the layer tree row whose path (the row texts\nfrom the object row down, joined with \"/\") is "
     "PATH,\n"
     "or else the one row whose path ends with \"/PATH\",\nor else the same without regard to case; rows of\n"
     "one text under one parent are told apart by \" [1]\",\n\" [2]\", ... after it. Several matches, or a "
     "row that\n"
     "is not a layer the module draws, are refused with\nthe rows to choose from"},
    {"-o",
     "FILE",
     addOutputFile,
     {},
     "pick the format that owns FILE's extension (.png,\n.jpg, .jpeg, .tif, .tiff), then type FILE into the\n"
     "Save As field; \"-\" writes the image to standard\noutput (not a terminal) in the format picked"},
    {"--output", "FILE", addOutputFile, {}, nullptr, true},
    {"--save-as", "TEXT", playAction, ActionKind::SaveAs, "type TEXT into the Save As field"},
    {"--width", "N", playAction, ActionKind::Width, "type N into the Width or Height field"},
    {"--height", "N", playAction, ActionKind::Height, nullptr, true},
    {"--format", "NAME", playAction, ActionKind::Format,
     "pick the format entry whose text is NAME, whose\nname or extension is NAME (in any case, "
     "the\nextension "
     "with or without its dot: jpeg, JPG, .jpg)\nor whose index (from 0) is NAME"},
    {"--from-image-map", nullptr, playAction, ActionKind::FromImageMap, "press the From Image Map button"},
    {"--edges", "TEXT", playAction, ActionKind::Edges,
     "pick an Edges item: Use Color, Invert Background,\nBrighten, Darken"},
    {"--background", "TEXT", playAction, ActionKind::Background,
     "pick a Background item: Use Color, Copy Image Map"},
    {"--edge-color", "R,G,B", playAction, ActionKind::EdgeColor, "set the edge colour, each 0 to 255"},
    {"--background-color", "R,G,B", playAction, ActionKind::BackgroundColor,
     "set the background colour, each 0 to 255"},
    {"--print-panel", nullptr, playAction, ActionKind::PrintPanel,
     "print the panel as it stands, one JSON document on\none line of standard output"},
    {"--cancel", nullptr, playAction, ActionKind::Cancel, "close the panel with Cancel instead of OK"},
};

// Whether the option plays a panel action, which --help lists apart.
bool playsAction(const OptionEntry &entry) {
    // -o and --output have a handler of their own, so they do not count here although they add
    // panel actions: --help lists them among the options, and parseAction refuses them. --again is
    // no panel action either.
    return entry.handle == playAction;
}

const OptionEntry *findOption(const std::string &name) {
    // A plain walk in table order with exact names, so abbreviations are not recognised. The
    // pointer returned refers to the static table and stays valid for the whole program; null
    // means an unknown name.
    for (const OptionEntry &entry : kOptions)
        if (name == entry.name) return &entry;
    return nullptr;
}

const OptionEntry &entryOf(ActionKind kind) {
    // The handler is tested first because the action of other rows is just a default value and
    // could match the kind by chance. If two rows played one kind, the first would name it in
    // messages.
    for (const OptionEntry &entry : kOptions)
        if (playsAction(entry) && entry.action == kind) return entry;
    // Reached when a kind has no playAction row; a kind added to ActionKind needs one before
    // makeAction or actionOption can be used with it.
    throw HostError("no option plays this panel action");
}

// The rows of one list of the usage text: the names with their values in a
// column 24 wide, the description beside them (below them when they fill the
// column), its further lines indented to the description's column.
std::string listOptions(bool actions) {
    constexpr size_t kNameColumn = 24;
    std::string out;
    for (size_t i = 0; i < std::size(kOptions); ++i) {
        const OptionEntry &entry = kOptions[i];
        // Skips the rows of the other list and those without a description. A sameLine row is
        // among the latter and reaches the output through the inner loop of the row above it.
        if (!entry.help || playsAction(entry) != actions) continue;
        std::string names;
        // Gathers the row itself and then the sameLine rows straight after it, so -o and --output
        // come out as "-o FILE, --output FILE".
        for (size_t j = i; j < std::size(kOptions) && (j == i || kOptions[j].sameLine); ++j) {
            if (j > i) names += ", ";
            names += kOptions[j].name;
            if (kOptions[j].value) names += std::string(" ") + kOptions[j].value;
        }
        out += "  " + names;
        // Names of up to 22 characters stay on the description's line. "--port N" has 8, so two
        // spaces, the name and 16 spaces put the description at column 26. "--background-color
        // R,G,B" has 24, so the description goes to the next line behind 26 spaces and still lines
        // up.
        out += names.size() + 2 <= kNameColumn ? std::string(kNameColumn - names.size(), ' ')
                                               : "\n" + std::string(kNameColumn + 2, ' ');
        for (const char *c = entry.help; *c; ++c) {
            out += *c;
            // The indent is added after each line break here, so the help strings in the table
            // must not indent their own lines.
            if (*c == '\n') out += std::string(kNameColumn + 2, ' ');
        }
        out += '\n';
    }
    return out;
}

// A run that picks a format without transparency would draw, then fail to
// save; the format a run saves in is the last one picked up to it, since the
// module keeps its settings from run to run.
void refuseFormatsWithoutTransparency(const Options &options) {
    // The names keep the order of savers(), because the index that formatEntry finds among them is
    // used on savers() again below.
    std::vector<std::string> names;
    for (const Saver &saver : savers())
        names.push_back(saver.name);
    for (const std::vector<toolkit::PanelAction> &run : options.runs) {
        for (const toolkit::PanelAction &action : run) {
            // This covers -o too, since addOutput has already turned the file's extension into a
            // Format action of the same run.
            if (action.kind != ActionKind::Format) continue;
            // An argument that matches no entry gives an empty optional and is passed over; this
            // check concerns transparency alone.
            std::optional<size_t> entry = toolkit::formatEntry(names, action.argument);
            if (entry && !savers()[*entry].transparency)
                fail("--transparent: " + action.source + " picks \"" + names[*entry] +
                     "\", a format without transparency; pick PNG or TIFF, or leave out --transparent");
        }
    }
}

// An image written to standard output would fill a terminal with bytes.
void refuseImagesOnATerminal(const Options &options) {
    // Both "-o -" and "--save-as -" end as a SaveAs action with this argument, so testing the
    // actions covers either spelling, and action.source tells which was typed. isatty is asked
    // only once such an action is found.
    for (const std::vector<toolkit::PanelAction> &run : options.runs)
        for (const toolkit::PanelAction &action : run)
            if (action.kind == ActionKind::SaveAs && action.argument == kStandardOutput &&
                isatty(STDOUT_FILENO) == 1)
                fail(action.source + ": standard output is a terminal; redirect it to a file or a pipe");
}

} // namespace

const char *actionOption(ActionKind kind) {
    // The pointer comes from the static table, so the caller need not copy or free it.
    return entryOf(kind).name;
}

toolkit::PanelAction makeAction(ActionKind kind, std::string argument) {
    const OptionEntry &entry = entryOf(kind);
    // The source is what error messages quote, such as --width "5". For an option without a value
    // it is the name alone, even if an argument was passed in.
    std::string source = entry.name;
    // Must be done before the return, which moves argument away and would leave nothing to quote.
    if (entry.value) source += " \"" + argument + "\"";
    return {kind, std::move(argument), std::move(source)};
}

// Makes the same check as playAction, but for an action that comes as an option name and its
// argument rather than from the command line, so it throws HostError without the pointer to
// --help.
toolkit::PanelAction parseAction(const std::string &option, const std::string &argument) {
    const OptionEntry *entry = findOption(option);
    if (!entry || !playsAction(*entry)) throw HostError("\"" + option + "\" is no panel action");
    // An argument for an option that takes none is dropped here, whereas readOption refuses one on
    // the command line.
    toolkit::PanelAction action = makeAction(entry->action, entry->value ? argument : "");
    std::string problem = toolkit::checkActionArgument(action);
    if (!problem.empty()) throw HostError(action.source + ": " + problem);
    return action;
}

namespace {

// The option that args[at] names, its value in value: after "=" in the same
// argument, or the next argument (at then moves to it).
const OptionEntry &readOption(const std::vector<std::string> &args, size_t &at, std::string &value) {
    const std::string &arg = args[at];
    // "--name=value" or "--name value".
    std::string name = arg;
    // An optional rather than an empty string, so that "--server=" (an empty value given) differs
    // from "--server" (the value is the next argument).
    std::optional<std::string> inlineValue;
    // The first "=" splits, so "--add-projection=Planar,axis=x" keeps "Planar,axis=x" whole as its
    // value. Names with a single dash are not split: "-o=a.png" is looked up entire and is
    // unknown.
    if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
    }
    const OptionEntry *option = findOption(name);
    if (!option) fail("unknown option " + name);
    // The next argument is taken whatever it looks like: "-o -" works because of this, and
    // "--save-as --quiet" types "--quiet" into the field. Advancing at moves the caller's loop
    // index, so the value is not read again as an argument.
    if (option->value) {
        if (inlineValue)
            value = *inlineValue;
        else if (at + 1 >= args.size())
            fail(name + " needs a value");
        else
            value = args[++at];
    } else if (inlineValue) {
        fail(playsAction(*option) ? name + " takes no value" : "unknown option " + name);
    }
    return *option;
}

// What holds of the options together, once all are read.
Options finish(Parse &parse) {
    Options &options = parse.options;
    // Comes before all the other checks, so --help and --version work without a scene and beside
    // options that do not fit together. The std::move is needed because options is a reference
    // into parse, and returning it plainly would copy.
    if (options.help || options.version) return std::move(options);
    // Has to wait until here, since --transparent may stand before or after the action that picks
    // the format.
    if (options.transparent) refuseFormatsWithoutTransparency(options);
    if (options.panel != "web" && !parse.webOption.empty()) fail(parse.webOption + " is for --panel web");
    if (!options.root.empty()) {
        // realpath writes up to PATH_MAX bytes into a buffer that the caller supplies.
        char resolved[PATH_MAX];
        struct stat info {};
        // The order matters: realpath fails for a path that does not exist, and stat may read
        // resolved only after it has succeeded. A file is refused by the last test.
        if (!realpath(options.root.c_str(), resolved) || stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode))
            fail("--root \"" + options.root + "\": no such folder");
        // The resolved name is absolute and free of links and "..", so it no longer depends on the
        // working directory.
        options.root = resolved;
    }
    // More than one run means that --again was given, as startRun is what adds runs while parsing.
    if (options.panel == "web" && options.runs.size() > 1)
        fail("--again is for the command line's panel; the web page has a Run again button");
    if (options.panel == "web" && options.allSurfaces)
        fail("--all-surfaces is for the command line's panel: it needs the layer on the command line");
    if (options.panel == "web" && (options.allObjects || options.udim))
        fail(std::string(options.allObjects ? "--all-objects" : "--udim") +
             " is for the command line's panel: it needs the layer on the command line");
    const std::vector<std::string> &positional = parse.positional;
    refuseImagesOnATerminal(options);
    if (positional.empty()) fail("no scene file given");
    if (positional.size() > 1)
        fail("more than one scene file given: \"" + positional[0] + "\" and \"" + positional[1] + "\"");
    options.scene = positional[0];
    // Cannot be checked in addProjection, because the scene's name may come after the option.
    if (!options.projections.empty() && extensionOf(options.scene) == "json")
        fail("--add-projection is for model files: the JSON scene " + options.scene +
             " names its own layers");
    return std::move(options);
}

} // namespace

// --add-projection KIND[,axis=x|y|z][,image=FILE]: the image's name is the
// rest of the value, commas and all.
ProjectionRequest parseProjection(const std::string &value) {
    // Built once, as each message below opens with the option as typed.
    const std::string quoted = "--add-projection \"" + value + "\"";
    static const std::pair<const char *, int32_t> kKinds[] = {{"Planar", TAVO_PROJ_PLANAR},
                                                              {"Cylindrical", TAVO_PROJ_CYLINDRICAL},
                                                              {"Spherical", TAVO_PROJ_SPHERICAL},
                                                              {"Cubic", TAVO_PROJ_CUBIC}};
    ProjectionRequest request;
    // Without a comma, find gives npos and substr takes the whole value, so "Planar" alone is
    // complete and the loop below does not run.
    const std::string kind = value.substr(0, value.find(','));
    bool known = false;
    for (const auto &[name, code] : kKinds)
        if (lowerCase(kind) == lowerCase(name)) {
            request.projection = code;
            known = true;
        }
    if (!known) fail(quoted + ": the projection is Planar, Cylindrical, Spherical or Cubic");
    // at stands on a comma at each turn. For "Planar,axis=y,image=a,b.png" it starts at 6; the
    // part "axis=y" sets axis 1 and moves at to 13; the rest is then "image=a,b.png", which gives
    // the image "a,b.png" and ends the loop.
    for (size_t at = kind.size(); at < value.size();) {
        // at is below the size, so at + 1 is at most the size and substr cannot throw. After a
        // trailing comma, as in "Planar,", the rest is empty and is refused as an unknown part.
        const std::string rest = value.substr(at + 1);
        // Tested before the rest is cut at a comma, because a file name may hold commas. For the
        // same reason image= must come last: an axis= after it becomes part of the name.
        if (rest.rfind("image=", 0) == 0) {
            request.image = rest.substr(6);
            if (request.image.empty()) fail(quoted + ": image= needs a file name");
            break;
        }
        const std::string part = rest.substr(0, rest.find(','));
        if (part != "axis=x" && part != "axis=y" && part != "axis=z") {
            std::string problem = quoted;
            problem += ": \"" + part + "\" is neither axis=x, axis=y, axis=z nor image=FILE";
            fail(problem);
        }
        // The last letter gives the number: x is 0, y is 1, z is 2. The check above guarantees one
        // of these three. A repeated axis= overrides the one before, and without any the request
        // keeps its default.
        request.axis = part.back() - 'x';
        // Steps over the comma and the part, to the next comma or the end of the value.
        at += 1 + part.size();
    }
    return request;
}

// Expects the arguments without the program's name: reading starts at args[0], which would
// otherwise be taken for the scene.
Options parseArguments(const std::vector<std::string> &args) {
    Parse parse;
    bool onlyPositional = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" and an empty argument count as positional, and the size test also keeps
        // arg[0] from being read on an empty string.
        if (onlyPositional || arg.size() < 2 || arg[0] != '-') {
            parse.positional.push_back(arg);
        } else if (arg == "--") {
            // Marks the end of the options, so a scene whose name starts with a dash can be given
            // after it. A second "--" is then positional itself.
            onlyPositional = true;
        } else {
            std::string value;
            // May advance i past the option's value, so the loop goes on with the argument after
            // it.
            const OptionEntry &option = readOption(args, i, value);
            // Handlers run in the order of the command line, which is what sorts the actions into
            // runs around --again. A rule that involves several options belongs in finish(), as a
            // handler sees only what came before it.
            option.handle(parse, option, value);
        }
    }
    return finish(parse);
}

std::string usage() {
    // The raw text is split in two places so that both option lists come from kOptions: a new row
    // shows up by itself, while the prose around them, the exit statuses included, is kept by
    // hand.
    return R"(Usage: tavo-host [options] SCENE [panel actions] [--again [panel actions]]...

Loads the scene, loads the module and runs its server once, with the panel
actions played on its options panel as a person would play them, in order;
then the panel is closed with OK (or Cancel after --cancel). Each --again runs
the server once more in the same loaded module, so its settings live on, with
the actions that follow it.

SCENE is a JSON scene file, or a model file (.obj, .gltf, .glb, .fbx, .dae, .ply, .3ds).

Options:
)" + listOptions(false) +
           R"(
Panel actions:
)" + listOptions(true) +
           R"(
Output: standard output carries only the --print-panel and --list
documents. Messages, progress, the line naming each saved image and one
summary line per run ("summary: run N: status S, ...") go to standard error.
A saved name whose extension belongs to another format than the one chosen
is written all the same, with a warning naming both.

Exit status, one cause each; of several runs, the worst, in the order
1, 7, 2, 5, 6, 8, 3, 4, 0 (worst first):
  0  every run saved an image with edges drawn in it; --list, --help and
     --version
  1  usage: a bad option or argument (a --layer, --select or --server that
     names nothing, an action the panel cannot do)
  2  a run ended because something the module needs is missing (an image of
     a size the host does not make, a hidden service)
  3  a run ended without saving: cancelled, or the choice refused (no layer
     chosen, a Front layer chosen in the panel)
  4  nothing to draw: a model without faces, an object with no layer the
     module can draw (the module says so), or a saved image in which
     nothing was drawn (the surface has no polygons, no texture coordinates
     in the layer's UV map, or every edge was skipped) or all was drawn on
     one pixel (every coordinate of the surface falls on it); the reason is
     on standard error
  5  input: a scene, model, material or texture file that cannot be read or
     is invalid
  6  output: the image or the report could not be written (a missing or
     read-only folder, a full disk, --no-clobber keeping a file)
  7  internal: the module or the importer missing, crashed or misbehaving,
     out of memory
  8  a limit reached: --max-seconds, --max-file-mib, --max-mesh-corners or
     the image budget
--report gives the status's cause as "errorKind": null, "usage", "missing",
"notSaved", "nothingToDraw", "input", "output", "internal" or "limit".
)";
}

} // namespace tavo::cli
