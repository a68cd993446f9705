// The runs the browser page asks for: the page opens on the scene window,
// where a person chooses objects, options and models, and each run starts
// when the page asks. The runs are the command line's (Runs::run,
// runTiles), with the page's options in place of the command line's.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "cli/command.h"
#include "cli/scene_page.h"
#include "files/files.h"
#include "models/models.h"
#include "toolkit/toolkit.h"

namespace tavo::cli {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Triangles the 3D view is sent at most.
constexpr size_t kMaxViewTriangles = 500000;

// What identifies a version of a file: its change time and size.
using Stamp = std::pair<long long, long long>;

Stamp fileStamp(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return {-1, -1};
    return {static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
            static_cast<long long>(info.st_size)};
}

// The files a scene was read from: the scene or model file, the model files
// a JSON scene names, and every image file of the scene.
std::vector<std::string> filesOfScene(const Scene &scene, const std::string &file) {
    std::vector<std::string> files{file};
    if (extensionOf(file) == "json") {
        std::ifstream in(file, std::ios::binary);
        const json document = json::parse(in, nullptr, false);
        const std::string folder = modelFolder(file);
        if (document.is_object() && document.contains("items") && document["items"].is_array())
            for (const json &item : document["items"])
                if (item.is_object() && item.contains("mesh") && item["mesh"].is_string()) {
                    const std::string name = item["mesh"].get<std::string>();
                    files.push_back(!name.empty() && name[0] == '/' ? name : (folder + "/").append(name));
                }
    }
    for (const Image &image : scene.images)
        if (!image.path.empty()) files.push_back(image.path);
    return files;
}

// The stamps of the scene's files, to tell when one changes.
class SceneStamps {
  public:
    void take(const Scene &scene, const std::string &file) {
        stamps_.clear();
        for (const std::string &name : filesOfScene(scene, file))
            stamps_.emplace_back(name, fileStamp(name));
    }
    bool changed() const {
        return std::any_of(stamps_.begin(), stamps_.end(),
                           [](const auto &entry) { return fileStamp(entry.first) != entry.second; });
    }

  private:
    std::vector<std::pair<std::string, Stamp>> stamps_;
};

// The private folder of uploads, removed when the host ends or is ended by
// a signal (removeUploads); its name is kept where a signal handler can
// read it.
char uploadFolderName[PATH_MAX] = "";

// Removes the entries of a folder, one folder level deep, with calls that a
// signal handler may make.
void removeEntries(int folder, int depth) {
    char buffer[4096];
    for (long got; (got = syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < got;) {
            struct Entry {
                uint64_t inode;
                int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto *entry = reinterpret_cast<const Entry *>(buffer + at);
            at += entry->length;
            const char *name = entry->name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            if (unlinkat(folder, name, 0) == 0 || depth == 0) continue;
            const int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0) continue;
            removeEntries(inner, depth - 1);
            close(inner);
            unlinkat(folder, name, AT_REMOVEDIR);
        }
    }
}

// What the page words otherwise than the terminal: the controls of the
// panel for the command line's options.
std::string inPageWords(std::string text) {
    static const std::pair<const char *, const char *> kWords[] = {
        {"choose a --width and --height within that", "choose a Width and Height within that"},
        {"choose the format with --format or name the file with --output",
         "choose the Format in the panel or a Save As name of its extension"},
        {"--image-budget", "the image budget"},
        {"--udim: ", "UDIM tiles: "},
        {"--add-projection: ", "projection layer: "},
        {"(--skip-existing)", "(kept)"},
    };
    for (const auto &[terminal, page] : kWords)
        for (size_t at; (at = text.find(terminal)) != std::string::npos;)
            text.replace(at, std::char_traits<char>::length(terminal), page);
    // A side of 0 or less: the field to change, said first.
    const size_t at = text.find("no image of ");
    if (at != std::string::npos) {
        const long width = std::strtol(text.c_str() + at + 12, nullptr, 10);
        const size_t by = text.find(" x ", at);
        const long height = by == std::string::npos ? 1 : std::strtol(text.c_str() + by + 3, nullptr, 10);
        if (width < 1) return "Width must be at least 1: " + text;
        if (height < 1) return "Height must be at least 1: " + text;
    }
    return text;
}

// The message with its kind kept ("warning: ...") and the rest in the
// page's words.
std::string pageMessage(const std::string &message) {
    for (const char *kind : {"warning: ", "error: ", "info: "})
        if (message.rfind(kind, 0) == 0)
            return kind + inPageWords(message.substr(std::char_traits<char>::length(kind)));
    return inPageWords(message);
}

PageData jsonError(int status, const std::string &why) {
    return {status, "application/json",
            json{{"error", why}}.dump(-1, ' ', false, json::error_handler_t::replace)};
}

toolkit::PageReply replyOf(PageData data) {
    return {data.status, std::move(data.contentType), std::move(data.body)};
}

// The value of the query's first "name=value", or "".
std::string queryValue(const std::string &query, const std::string &name) {
    for (size_t at = 0; at <= query.size();) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        if (query.compare(at, name.size() + 1, name + "=") == 0)
            return query.substr(at + name.size() + 1, end - at - name.size() - 1);
        at = end + 1;
    }
    return "";
}

// One whole number from a query's value, or fallback when there is none.
std::optional<long> queryNumber(const std::string &query, const std::string &name, long fallback) {
    const std::string text = queryValue(query, name);
    if (text.empty()) return fallback;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < 0 || value > INT32_MAX) return std::nullopt;
    return value;
}

// A query value with its %XX and '+' decoded; "" when it does not decode.
std::string queryText(const std::string &query, const std::string &name) {
    std::string text = queryValue(query, name);
    std::replace(text.begin(), text.end(), '+', ' ');
    std::string decoded;
    return percentDecode(text, decoded) ? decoded : "";
}

// The page's runs: the scene window's state between runs, and what answers
// its actions and data requests.
class PageRuns {
  public:
    PageRuns(Runs &commandRuns, toolkit::WebPanel *&page, std::string root)
        : options_(commandRuns.options), runs_{options_,
                                               commandRuns.host,
                                               commandRuns.server,
                                               commandRuns.modulePath,
                                               commandRuns.records,
                                               commandRuns.fileWarnings,
                                               commandRuns.loadWarnings,
                                               commandRuns.saveAs,
                                               commandRuns.background,
                                               commandRuns.composed,
                                               commandRuns.keepImages,
                                               {},
                                               0,
                                               {},
                                               nullptr,
                                               nullptr},
          page_(page), root_(std::move(root)) {
        for (const ProjectionRequest &request : options_.projections)
            projectionArguments_.push_back(argumentOf(request));
        stamps_.take(scene(), options_.scene);
    }

    Runs &runs() { return runs_; }
    Scene &scene() { return runs_.host.scene; }
    bool sceneChanged() const { return stamps_.changed(); }

    void publishScene() {
        const Scene &s = runs_.host.scene;
        json document = {{"revision", revision_},
                         {"file", absolute(options_.scene)},
                         {"name", baseName(options_.scene)},
                         {"kind", isJson() ? "json" : "model"},
                         {"listing", sceneListing(s)},
                         {"options",
                          {{"allObjects", options_.allObjects},
                           {"allSurfaces", options_.allSurfaces},
                           {"udim", options_.udim},
                           {"projections", projectionArguments_}}},
                         {"root", root_.empty() ? json(nullptr) : json(root_)}};
        page_->setScene(document.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    // Reads the scene file again; false, with the old scene kept, when it
    // does not read (the page is told why).
    bool reload() {
        try {
            Scene next = loadScene(options_.scene);
            applySelection(next, options_.select, options_.scene);
            replace(std::move(next));
            page_->addMessage("reloaded " + options_.scene);
            return true;
        } catch (const std::exception &e) {
            page_->addMessage(std::string("error: the scene was not reloaded: ") + e.what());
            stamps_.take(scene(), options_.scene);
            return false;
        }
    }

    toolkit::PageReply act(const std::string &action, const std::string &argument);
    // The private folder of uploads (mode 0700), made when the page is
    // served; without one, uploads are refused.
    void makeUploadFolder();
    toolkit::PageReply answer(toolkit::PageRequest &request);

    // The layer action of a page run: the row the run's request named (taken
    // once), else none, or with the page's --all-objects,
    // --all-surfaces or --udim, the row their panel shows chosen (the run
    // composes from the row the panel confirms): the row the last run drew
    // where the scene has it and it is UV-mapped, else the first selected
    // object's first drawable UV-mapped row, else none.
    Actions layerAction();

    ~PageRuns() { removeUploads(); }
    PageRuns(const PageRuns &) = delete;
    PageRuns &operator=(const PageRuns &) = delete;

  private:
    bool isJson() const { return extensionOf(options_.scene) == "json"; }
    static std::string absolute(const std::string &path) {
        char resolved[PATH_MAX];
        return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    }
    static std::string argumentOf(const ProjectionRequest &request);
    void replace(Scene next) {
        runs_.host.replaceScene(std::move(next));
        if (options_.imageBudgetMiB) scene().imageBudgetMiB = *options_.imageBudgetMiB;
        stamps_.take(scene(), options_.scene);
        ++revision_;
        publishScene();
    }
    toolkit::PageReply select(const std::string &argument);
    // A run's argument: a drawable layer row of an object of the scene.
    toolkit::PageReply focus(const std::string &path);
    toolkit::PageReply setProjections(const std::string &argument);
    toolkit::PageReply open(const std::string &argument);
    std::string modelToOpen(const std::string &argument, std::string &why) const;
    PageData upload(toolkit::PageRequest &request);
    // The scene's item of the listing's object index, or -1.
    int itemOfObject(long object) const;

    Options options_;
    Runs runs_;
    toolkit::WebPanel *&page_;
    std::string root_;
    std::vector<std::string> projectionArguments_;
    SceneStamps stamps_;
    int revision_ = 1;
    std::string uploads_; // the folder, once made
    std::string focused_; // the row the next run opens on
    size_t uploadedBytes_ = 0, uploadedFiles_ = 0;
};

std::string PageRuns::argumentOf(const ProjectionRequest &request) {
    static const std::pair<int32_t, const char *> kKinds[] = {{TAVO_PROJ_PLANAR, "Planar"},
                                                              {TAVO_PROJ_CYLINDRICAL, "Cylindrical"},
                                                              {TAVO_PROJ_SPHERICAL, "Spherical"},
                                                              {TAVO_PROJ_CUBIC, "Cubic"}};
    std::string argument;
    for (const auto &[code, name] : kKinds)
        if (request.projection == code) argument = name;
    if (request.axis >= 0 && request.axis <= 2) {
        argument += ",axis=";
        argument += static_cast<char>('x' + request.axis);
    }
    if (!request.image.empty()) argument += ",image=" + request.image;
    return argument;
}

int PageRuns::itemOfObject(long object) const {
    long seen = 0;
    const Scene &s = runs_.host.scene;
    for (size_t i = 0; i < s.items.size(); ++i)
        if (s.items[i].type == ItemType::Object && seen++ == object) return static_cast<int>(i);
    return -1;
}

toolkit::PageReply PageRuns::select(const std::string &argument) {
    const std::string quoted = "select \"" + argument + "\": ";
    if (argument.empty()) return replyOf(jsonError(422, quoted + "no object is chosen"));
    std::vector<int> selection;
    for (size_t at = 0; at <= argument.size();) {
        size_t comma = argument.find(',', at);
        if (comma == std::string::npos) comma = argument.size();
        std::string part = argument.substr(at, comma - at);
        std::optional<int32_t> index = toolkit::parseInteger(part);
        const int item = index && *index >= 0 ? itemOfObject(*index) : -1;
        if (item < 0) return replyOf(jsonError(422, quoted + "\"" + part.append("\" is no object's index")));
        if (std::find(selection.begin(), selection.end(), item) == selection.end()) selection.push_back(item);
        at = comma + 1;
    }
    scene().selection = std::move(selection);
    publishScene();
    return {};
}

toolkit::PageReply PageRuns::setProjections(const std::string &argument) {
    if (isJson())
        return replyOf(
            jsonError(422, "a JSON scene names its own layers: projection layers are for model files"));
    std::vector<ProjectionRequest> requests;
    std::vector<std::string> arguments;
    try {
        for (size_t at = 0; at < argument.size();) {
            size_t end = argument.find(';', at);
            if (end == std::string::npos) end = argument.size();
            requests.push_back(parseProjection(argument.substr(at, end - at)));
            arguments.push_back(argumentOf(requests.back()));
            at = end + 1;
        }
    } catch (const std::exception &e) {
        // The page has no --help to point to.
        std::string why = e.what();
        const std::string help = " (see --help)";
        if (why.size() > help.size() && why.compare(why.size() - help.size(), help.size(), help) == 0)
            why.resize(why.size() - help.size());
        return replyOf(jsonError(422, why));
    }
    const std::vector<ProjectionRequest> before = options_.projections;
    setProjectionRequests(requests);
    try {
        Scene next = loadScene(options_.scene);
        next.selection = scene().selection;
        options_.projections = std::move(requests);
        projectionArguments_ = std::move(arguments);
        replace(std::move(next));
    } catch (const std::exception &e) {
        setProjectionRequests(before);
        return replyOf(jsonError(422, e.what()));
    }
    return {};
}

std::string PageRuns::modelToOpen(const std::string &argument, std::string &why) const {
    const bool uploaded = argument.rfind("upload/", 0) == 0;
    const std::string &folder = uploaded ? uploads_ : root_;
    const std::string name = uploaded ? argument.substr(7) : argument;
    if (folder.empty()) {
        why = uploaded ? "there is no folder of uploads" : "no folder of models was given (--root)";
        return "";
    }
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos ||
        name.find('\\') != std::string::npos || ("/" + name + "/").find("/../") != std::string::npos) {
        why = "the name must be a path inside the folder, without \"..\"";
        return "";
    }
    // A link that leads out of the folder is refused, as --confine-files
    // refuses it.
    char resolved[PATH_MAX], top[PATH_MAX];
    const std::string path = folder + "/" + name;
    if (!realpath(path.c_str(), resolved) || !realpath(folder.c_str(), top)) {
        why = "there is no such file";
        return "";
    }
    const std::string inside = std::string(top) + "/";
    struct stat info {};
    if (std::string(resolved).rfind(inside, 0) != 0) {
        why = "the file is outside the folder";
        return "";
    }
    if (stat(resolved, &info) != 0 || !S_ISREG(info.st_mode) || !isModelFile(name)) {
        why = "it is not a model file the host reads";
        return "";
    }
    return resolved;
}

toolkit::PageReply PageRuns::open(const std::string &argument) {
    std::string why;
    const std::string file = modelToOpen(argument, why);
    if (file.empty()) return replyOf(jsonError(422, "open \"" + argument + "\": " + why));
    try {
        Scene next = loadScene(file);
        options_.scene = file;
        options_.select.clear();
        replace(std::move(next));
        page_->clearResult();
    } catch (const std::exception &e) {
        page_->addMessage(std::string("error: ") + e.what());
    }
    return {};
}

toolkit::PageReply PageRuns::focus(const std::string &path) {
    const Scene &s = runs_.host.scene;
    for (size_t i = 0; i < s.items.size(); ++i) {
        if (s.items[i].type != ItemType::Object) continue;
        const std::vector<LayerRow> rows = layerRows(s, int(i));
        const LayerRow *row = rowOfPath(rows, path);
        if (row && row->depth == 3 && row->canBeDrawn) return focused_ = path, toolkit::PageReply{};
    }
    return replyOf(
        jsonError(422, "run \"" + path + "\": no layer of the scene that can be drawn has that path"));
}

toolkit::PageReply PageRuns::act(const std::string &action, const std::string &argument) {
    if (action == "select") return select(argument);
    if (action == "run" || action == "again") return focus(argument);
    if (action == "--add-projection") return setProjections(argument);
    if (action == "open") return open(argument);
    bool *flag = action == "--all-objects"    ? &options_.allObjects
                 : action == "--all-surfaces" ? &options_.allSurfaces
                 : action == "--udim"         ? &options_.udim
                                              : nullptr;
    if (!flag) return replyOf(jsonError(400, "unknown action \"" + action + "\""));
    if (argument != "on" && argument != "off")
        return replyOf(jsonError(422, action + " \"" + argument + "\": either \"on\" or \"off\""));
    *flag = argument == "on";
    publishScene();
    return {};
}

void PageRuns::makeUploadFolder() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavo-host-uploads-XXXXXX";
    if (pattern.size() >= sizeof uploadFolderName || !mkdtemp(pattern.data())) return;
    chmod(pattern.c_str(), 0700);
    uploads_ = pattern;
    pattern.copy(uploadFolderName, pattern.size());
    uploadFolderName[pattern.size()] = '\0';
}

PageData PageRuns::upload(toolkit::PageRequest &request) {
    if (uploads_.empty()) return jsonError(500, "no folder for uploads could be made");
    const std::string name = queryText(request.query, "name");
    PageData stored = storeUpload(uploads_, name, request.body, uploadedBytes_, uploadedFiles_);
    if (stored.status == 200) {
        uploadedBytes_ += request.body.size();
        ++uploadedFiles_;
    }
    request.body.clear();
    return stored;
}

toolkit::PageReply PageRuns::answer(toolkit::PageRequest &request) {
    const std::string &path = request.path;
    if (request.method == "POST") return replyOf(upload(request));
    if (path == "/scene/models") {
        if (root_.empty()) return replyOf(jsonError(404, "no folder of models was given (--root)"));
        return replyOf(modelList(root_));
    }
    const bool thumbnail = path == "/scene/thumbnail", preview = path == "/scene/preview";
    if (!thumbnail && !preview && path != "/scene/mesh")
        return replyOf(jsonError(404, "nothing is served at " + path));
    const std::optional<long> object = queryNumber(request.query, "object", 0);
    const std::optional<long> size = queryNumber(request.query, "size", thumbnail ? 128 : 512);
    const int item = object ? itemOfObject(*object) : -1;
    if (item < 0) return replyOf(jsonError(404, "the scene has no object of that index"));
    if (!size || *size < 1 || *size > 4096)
        return replyOf(jsonError(422, "the size must be a whole number from 1 to 4096"));
    const std::string layer = queryText(request.query, "layer");
    const int side = static_cast<int>(*size);
    if (thumbnail) return replyOf(layerThumbnail(scene(), item, layer, side));
    if (preview) return replyOf(layerPreview(scene(), item, layer, side));
    return replyOf(layerMesh(scene(), item, layer, kMaxViewTriangles));
}

Actions PageRuns::layerAction() {
    if (!focused_.empty()) return {makeAction(toolkit::ActionKind::Layer, std::exchange(focused_, ""))};
    if (!options_.allObjects && !options_.allSurfaces && !options_.udim) return {};
    const Scene &s = runs_.host.scene;
    const int object = firstSelectedObject(s);
    if (object < 0) return {};
    const std::set<std::string> drawable = drawableRowPaths(s);
    const std::vector<LayerRow> rows = layerRows(s, object);
    const auto composes = [&](const LayerRow *row) {
        return row && row->layer >= 0 && drawable.count(row->path) &&
               s.layers[size_t(row->layer)].projection == TAVO_PROJ_UVMAP;
    };
    const std::string last = runs_.records.empty() ? "" : runs_.records.back().layer;
    if (composes(rowOfPath(rows, last))) return {makeAction(toolkit::ActionKind::Layer, last)};
    for (const LayerRow &row : rows)
        if (composes(&row)) return {makeAction(toolkit::ActionKind::Layer, row.path)};
    return {};
}

// The page that progress goes to while it is served.
std::mutex progressMutex;
toolkit::WebPanel *progressPage = nullptr;

void toPage(const char *stage, long done, long total) {
    std::lock_guard<std::mutex> lock(progressMutex);
    if (!progressPage) return;
    if (!stage) return progressPage->setProgress(nullptr, 0);
    const std::string name = stage;
    const char *shown = name.rfind("reading", 0) == 0 ? "reading"
                        : name == "drawing"           ? "drawing"
                        : name == "saving"            ? "saving"
                                                      : nullptr;
    if (!shown) return;
    progressPage->setProgress(shown,
                              total > 0 && done >= 0 ? std::min(1.0, double(done) / double(total)) : -1);
}

// Progress goes to the page while the object lives.
struct ProgressToPage {
    explicit ProgressToPage(toolkit::WebPanel &page) {
        {
            std::lock_guard<std::mutex> lock(progressMutex);
            progressPage = &page;
        }
        setProgressHook(toPage);
    }
    ~ProgressToPage() {
        setProgressHook(nullptr);
        std::lock_guard<std::mutex> lock(progressMutex);
        progressPage = nullptr;
    }
    ProgressToPage(const ProgressToPage &) = delete;
    ProgressToPage &operator=(const ProgressToPage &) = delete;
};

// The messages of the run for the page: the module's of each of its
// activations, the host's own lines, then every warning of its records
// (one a UV tile) and then of their parts not among them, in the page's words.
std::vector<std::string> runMessages(std::vector<std::string> messages, const std::vector<RunRecord> &records,
                                     size_t first) {
    const std::vector<std::string> told = takeToldLines();
    messages.insert(messages.end(), told.begin(), told.end());
    const auto add = [&](const std::vector<std::string> &warnings) {
        for (const std::string &warning : warnings) {
            const std::string line = "warning: " + warning;
            if (std::find(messages.begin(), messages.end(), line) == messages.end() &&
                std::find(messages.begin(), messages.end(), warning) == messages.end())
                messages.push_back(line);
        }
    };
    for (size_t i = first; i < records.size(); ++i) {
        add(records[i].warnings);
        for (const ComposedRun &part : records[i].parts)
            add(part.warnings);
    }
    for (std::string &message : messages)
        message = pageMessage(message);
    return messages;
}

std::unique_ptr<toolkit::WebPanel> openPage(const Options &options, toolkit::WebOptions &web) {
    web.port = options.port;
    web.idleSeconds = options.timeout;
    web.firstPageSeconds = std::max(300, options.timeout);
    web.parseAction = parseAction;
    try {
        return toolkit::openWebPanel(web);
    } catch (const std::runtime_error &e) {
        // A port the command line named may be taken; the page's library
        // is part of the install.
        const bool portTaken = options.port != 0 && std::string(e.what()).find("port") != std::string::npos;
        throw CommandError(portTaken ? kExitUsage : kExitInternal, e.what());
    }
}

// What run returns, every activation's module messages gathered into
// messages while it runs.
template <typename Run> int gatheringMessages(Runs &runs, std::vector<std::string> &messages, Run run) {
    struct Gathering {
        Runs &runs;
        ~Gathering() { runs.gatheredMessages = nullptr; }
    } gathering{runs};
    runs.gatheredMessages = &messages;
    return run();
}

// One run the page asked for, its outcome shown on the page; returns its
// status.
int pageRun(PageRuns &state, toolkit::WebPanel &page, int run, const Actions &given) {
    Runs &runs = state.runs();
    page.runStarting(run, run > 1 && given.empty());
    takeToldLines();
    Actions actions = given;
    const Actions layer = state.layerAction();
    const std::vector<int> selection = runs.host.scene.selection;
    if (std::none_of(given.begin(), given.end(),
                     [](const toolkit::PanelAction &a) { return a.kind == toolkit::ActionKind::Layer; }))
        actions.insert(actions.begin(), layer.begin(), layer.end());
    const size_t before = runs.records.size();
    std::vector<std::string> moduleMessages;
    const int status = gatheringMessages(runs, moduleMessages, [&] {
        return runs.options.udim ? runTiles(runs, actions) : runs.run(actions).status;
    });
    if (runs.host.scene.selection != selection) state.publishScene(); // another object's row went first
    if (runs.records.size() == before) return status;
    const RunRecord &record = runs.records.back();
    toolkit::RunReport report{status, {}, {}, {}, record.seconds, record.object, record.layer};
    // Every image of the run: one a UV tile with --udim.
    for (size_t i = before; i < runs.records.size(); ++i)
        for (const std::string &file : runs.records[i].tiles) {
            report.saved.push_back(file);
            report.sizes.emplace_back(runs.records[i].width, runs.records[i].height);
        }
    report.messages = runMessages(std::move(moduleMessages), runs.records, before);
    page.runEnded(report);
    return status;
}

} // namespace

void removeUploads() noexcept {
    if (!uploadFolderName[0]) return;
    const int folder = open(uploadFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        removeEntries(folder, 1);
        close(folder);
    }
    rmdir(uploadFolderName);
    uploadFolderName[0] = '\0';
}

int runInBrowser(Runs &runs) {
    const Options &options = runs.options;
    toolkit::WebPanel *shown = nullptr;
    PageRuns state(runs, shown, options.root);
    toolkit::WebOptions web;
    web.sceneAction = [&state](const std::string &action, const std::string &argument) {
        return state.act(action, argument);
    };
    web.sceneRequest = [&state](toolkit::PageRequest &request) { return state.answer(request); };
    std::unique_ptr<toolkit::WebPanel> served = openPage(options, web);
    toolkit::WebPanel &page = *served;
    shown = &page;
    state.runs().countFrom = [&page] { return page.panelClosedAt(); };
    ProgressToPage progress(page);
    state.makeUploadFolder();
    state.publishScene();
    std::cerr << "tavo-host: the panel is at " << page.address() << std::endl;
    if (options.openBrowser) {
        const std::string problem = page.openInBrowser();
        if (!problem.empty()) tell("--open: " + problem);
    }

    int status = kExitNotSaved;
    auto sceneChanged = [&state] { return state.sceneChanged(); };
    for (int run = 1;; ++run) {
        toolkit::NextStep next = page.waitForNextStep(sceneChanged);
        // A reload that fails keeps the old scene and waits again.
        while (next == toolkit::NextStep::Reload && !state.reload())
            next = page.waitForNextStep(sceneChanged);
        if (next == toolkit::NextStep::Quit) break;
        status = pageRun(state, page, run, run == 1 ? options.runs.front() : Actions{});
    }
    page.hostEnded(status);
    return status;
}

} // namespace tavo::cli
