// The headless panel toolkit: controls, their size model and the driver that
// plays a person's actions on an open panel.
//
// Nothing is drawn. Controls are placed and sized by a deterministic model
// (SizeModel) that tests can set, and showPanel plays a script of actions
// (PanelAction) in place of a person, then closes the panel with OK or Cancel.
// Every entry point that the module calls catches whatever the host code
// throws, so nothing unwinds through module frames.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavo.h"

namespace tavo::toolkit {

// The "TavoPanelServices 2" table. Its lookup member is the module's to set.
TavoPanelServices *panelServices();

// ------------------------------------------------------------- size model

// Sizes of one control type whose field is not sized by its descriptor.
struct TypeMetrics {
    int rowHeight;  // attribute 8: the step to the next row
    int height;     // attribute 3: full height
    int fieldWidth; // width of the field beside the label, when the descriptor gives none
};

// Numbers for one control, in place of what the model computes. Unset
// members keep the computed value.
struct ControlOverride {
    std::optional<int> width, height, rowHeight, labelWidth;
};

// How the toolkit places and sizes controls. A label sits left of its field
// and counts in the control's x and width (attributes 0 and 2); its width
// (attribute 9) is charWidth per character plus labelPadding, 0 for "".
// Exceptions: a tree's label sits above the tree and a button's label is its
// caption; neither has a label width. Every new control goes at x = left,
// y = gap below the lowest control (top for the first). Until the module
// sets the panel's height, the height is the lowest control's bottom (or top
// on an empty panel) plus bottomMargin.
struct SizeModel {
    int charWidth = 7;
    int labelPadding = 8;
    int left = 10;
    int top = 10;
    int gap = 4;
    int bottomMargin = 10;
    int textLineHeight = 16; // "TextControl": one row per line, width by its longest line
    int buttonPadding = 16;  // "ButtonControl": width = caption + padding

    // "TreeControl" and "BorderControl" take width and height from their
    // descriptor, and their row height is their height. "SaveControl" takes
    // its field width in characters, the popups in pixels.
    TypeMetrics save{20, 20, 0};
    TypeMetrics customPopup{20, 20, 0};
    TypeMetrics number{20, 20, 60};
    TypeMetrics button{20, 20, 0};
    TypeMetrics popup{20, 20, 0};
    TypeMetrics colour{20, 20, 120};

    // Per control, by creation index on its panel (0 for the first).
    std::map<int, ControlOverride> overrides;
};

// The model for controls inserted from now on; a control keeps the numbers it
// was given when it was inserted.
SizeModel &sizeModel();

// ---------------------------------------------------------------- actions

enum class ActionKind {
    Layer,           // select the tree row with this path (or path suffix)
    SaveAs,          // type the text into the Save As field
    Width,           // type the integer into the Width field
    Height,          // type the integer into the Height field
    Format,          // pick a format entry by text, extension or index
    FromImageMap,    // press the From Image Map button
    Edges,           // pick an Edges item by its text
    Background,      // pick a Background item by its text
    EdgeColor,       // set the edge colour swatch, "R,G,B"
    BackgroundColor, // set the background colour swatch, "R,G,B"
    PrintPanel,      // print the panel as one JSON line
    Cancel,          // close the panel with Cancel once the actions are done
};

struct PanelAction {
    ActionKind kind;
    std::string argument; // "" for actions without one
    // The action as the command line gives it, which messages about it start
    // with: --layer "Box", --cancel.
    std::string source;
};

// Checks an action's argument as far as it can be checked without a panel
// (numbers, colours). Returns "" when it is fine, otherwise what is wrong.
std::string checkActionArgument(const PanelAction &action);

// A whole decimal int32, optional sign, no other characters.
std::optional<int32_t> parseInteger(const std::string &text);
// "R,G,B", each a whole number 0 to 255; blanks around the numbers allowed.
std::optional<std::array<int32_t, 3>> parseColour(const std::string &text);
// The entry of a format popup ("NAME (.ext)" texts) that a format action's
// argument picks: the entry of that text, else of that extension (with or
// without its dot, in any case), else of that name (the text before the
// parentheses, in any case), else of that index from 0; none when no entry fits.
std::optional<size_t> formatEntry(const std::vector<std::string> &entries, const std::string &name);

// The actions that the next showPanel plays, in order. showPanel consumes
// them; a later showPanel without a new script closes at once with OK.
void setScript(std::vector<PanelAction> actions);

// The error of an action that could not be done, recorded by showPanel (which
// then closed its panel as cancelled), or nothing. Reading clears it. While
// an error is recorded, showPanel closes every panel at once as cancelled.
std::optional<std::string> takeError();

// Where --print-panel documents go: std::cout unless set. Null restores it.
void setPrintStream(std::ostream *out);

// ------------------------------------------------------------ web panel

// A data request of the scene window (GET /scene/..., POST /scene/upload),
// its token and origin already checked.
struct PageRequest {
    std::string method;
    std::string path;  // "/scene/thumbnail"
    std::string query; // after '?', or ""
    std::string body;  // the uploaded bytes of POST /scene/upload
};

// The answer to a page's data request, or to one of its scene actions.
struct PageReply {
    int status = 200;
    std::string contentType; // "application/json" with an {"error": ...} body on failure
    std::string body;
};

struct WebOptions {
    int port = 0; // 0: a free port
    // With no page open for this long, an open panel is cancelled and the
    // host is told to quit; before the first page the wait is firstPageSeconds.
    int idleSeconds = 30;
    int firstPageSeconds = 300;
    // The page sends panel actions by their command-line options ("--width",
    // "512"); this makes the action or throws std::exception saying what is
    // wrong. Called on the module's thread.
    std::function<PanelAction(const std::string &option, const std::string &argument)> parseAction;
    // Answers a data request of the scene window; called on the module's
    // thread, while the scene window waits or the panel is open. None: 404.
    std::function<PageReply(PageRequest &request)> sceneRequest;
    // Does a scene-window action other than run, again, reload and quit
    // ("select", "--udim", "open", ...) in the scene phase, and takes the
    // argument of a run or again that has one before the run starts (a
    // refusal keeps the scene phase); status 200 when it was done, else the
    // status with the error in body's place. Called on the module's thread.
    std::function<PageReply(const std::string &action, const std::string &argument)> sceneAction;
    // The largest body POST /scene/upload takes; every other request takes
    // the server's 64 KiB.
    size_t maxUploadBytes = size_t(256) << 20;
};

// One run as the page shows it once the run is over.
struct RunReport {
    int status = 3;                         // the run's exit status
    std::vector<std::string> saved;         // the files it saved, as the module named them
    std::vector<std::pair<int, int>> sizes; // the width and height of each, where known
    std::vector<std::string> messages;      // "info: ...", "error: ..." and the host's own lines
    double seconds = 0;                     // from the panel's OK to the run's end
    std::string object, layer;              // what the run drew, "" when not known
};

enum class NextStep { RunAgain, Reload, Quit };

// Serves the open panel to a browser page on the loopback interface, for as
// long as the object lives. While it lives, showPanel plays the script and
// then the page's actions, which arrive on server threads and are played on
// the caller's thread only, so module code never runs on a server thread.
// Every request must carry the page's token (in the address, or in the
// cookie that the page's first load trades it for) and name the loopback
// address in its Host header; state-changing requests from another origin
// are refused. Nothing is served but the page's own assets, the files that
// the runs reported saved and the scene window's data (sceneRequest).
//
// The page opens on the scene window (phase "scene"); a run starts when the
// page asks (waitForNextStep). Within one run only the first panel is shown
// on the page: the module's later panels of the run (the composing runs and
// the UV tiles of one run) close at once with OK, with the row chosen on the
// page chosen again. A panel that the script chose no row of gets the row
// chosen last on the page, when runStarting asked for it and its tree has a
// row of that path.
class WebPanel {
  public:
    virtual ~WebPanel() = default; // stops serving; open event streams get the last state first

    // The page's address with its token, "http://127.0.0.1:PORT/?t=TOKEN".
    virtual const std::string &address() const = 0;
    virtual int port() const = 0;
    // Starts the desktop's browser on the page through a file of mode 0600
    // that holds the address, so that the token is on no command line; the
    // file goes with the object. Returns "" or why no browser was started.
    virtual std::string openInBrowser() = 0;

    // The page shows that a run is starting; chooseLastRow: its panel gets
    // the row chosen last on the page (when its script chooses none).
    virtual void runStarting(int run, bool chooseLastRow) = 0;
    // The page shows the run's outcome: its images, messages and status.
    virtual void runEnded(const RunReport &report) = 0;
    // When the current run's panel closed with OK, if it did.
    virtual std::optional<std::chrono::steady_clock::time_point> panelClosedAt() const = 0;
    // Waits on the page in the scene window. sceneChanged is asked now and
    // then (on this thread) and the page offers a reload while it says so.
    // The scene window's other actions go to WebOptions::sceneAction. No page
    // for the idle time is Quit.
    virtual NextStep waitForNextStep(const std::function<bool()> &sceneChanged) = 0;
    // Shows a message in the scene window (a reload that failed, say).
    virtual void addMessage(const std::string &message) = 0;
    // The state's "scene" member, from its JSON text ("null" for none).
    virtual void setScene(const std::string &sceneJson) = 0;
    // The state's "result" becomes null (another scene was opened).
    virtual void clearResult() = 0;
    // The state's "progress": the stage ("reading", "drawing", "saving")
    // with its fraction done (negative when not known), or null for none.
    // Any thread; published at most about every 100 ms but at once for a
    // new stage or none.
    virtual void setProgress(const char *stage, double fraction) = 0;
    // The page shows that the host ended with this status.
    virtual void hostEnded(int status) = 0;
};

// Binds 127.0.0.1 (and ::1 on the same port where it can) and starts
// serving. The server lives in tavo-web.so beside the program, loaded only
// here, so that a run without the page never loads the HTTP library (and
// the TLS and compression libraries it brings). Throws std::runtime_error
// naming the port when it cannot bind, or the library when it cannot load it.
std::unique_ptr<WebPanel> openWebPanel(const WebOptions &options);

// ------------------------------------------------------------ tree paths

// A row's step in a tree path (the rows' steps from the top row down, joined
// with "/"): its text, and when sameTextSiblings of its siblings, itself
// included, share that text, " [occurrence]" after it (occurrence from 1, in
// row order), so that every row has a path of its own.
std::string pathStep(const std::string &text, int occurrence, int sameTextSiblings);

// The rows of the layer tree that stand for a layer the module can draw, by
// their paths (RowPaths::path). A row's text is the module's; which rows can
// be drawn the host tells from its scene, and sets before it shows the
// module's panel. --layer refuses every other row and --print-panel shows
// which these are. None until set; resetToolkit sets none.
void setDrawableRows(std::set<std::string> paths);

// A row's two paths: its own (pathStep) and its plain one (the texts alone).
struct RowPaths {
    std::string path, plainPath;
};

// The rows (indices into rows) that a --layer path names, by the first of
// these rules that names any: the whole path, then a tail of it after a
// "/", then the same two without regard to ASCII case. Either of a row's
// paths counts, so a text that two siblings share names both.
std::vector<size_t> rowsNamedBy(const std::vector<RowPaths> &rows, const std::string &wanted);

// The path of the tree row chosen when the last panel closed with OK, or
// nothing (no row chosen, closed with Cancel, or no panel yet). Cleared by
// setScript.
std::optional<std::string> lastConfirmedPath();

// Asked when a panel closes with OK and a row chosen, with that row's path,
// before showPanel returns, so that what follows the panel can depend on
// the row a person chose: "" lets the panel close with OK; anything else is
// why the row cannot be drawn, and the panel fails with it as with an
// action that could not be done (takeError). setConfirmHook returns the
// hook it replaces; with none, nothing is asked. resetToolkit sets none.
using ConfirmHook = std::function<std::string(const std::string &path)>;
ConfirmHook setConfirmHook(ConfirmHook hook);

// ------------------------------------------------------------ inspection

// The panel as --print-panel prints it: {"title", "height", "controls",
// "tree"}. Reads the tree through its callbacks, so call it only while the
// tree's data is alive. Null for an unknown panel.
nlohmann::ordered_json describePanel(PanelID id);

// Panels not yet freed.
int livePanelCount();

// Frees every panel, clears the script, the error and the print stream, and
// restores the default size model. For tests.
void resetToolkit();

} // namespace tavo::toolkit
