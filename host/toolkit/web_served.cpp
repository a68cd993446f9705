// The browser front end as the host sees it (WebPanel): the module's panel
// shown on the page and the page's actions played on it, on the module's
// thread, and the scene window's wait between runs. Built into tavo-web.so
// with web_panel.cpp, whose server queues the page's requests.
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "toolkit/web_panel.h"

namespace tavo::toolkit {

// Rebuilds "panel" and "treeState" from the panel as it is now; the page sees neither until
// publish() runs. showPanel calls this again after each played request that leaves the panel open,
// since an action may have changed the controls or the folds.
void PanelServer::describe(Panel &panel) {
    state["panel"] = panelDocument(panel);
    // The fold state the page draws, row for row with the document's tree.
    json rows = json::array();
    // Only the first Tree control gives rows (the break below), the same one play() picks for
    // "fold" and "unfold". Both list it with treeRows(tree, false), so a row's place in treeState
    // is the index those two actions take.
    for (const auto &c : panel.controls) {
        if (c->type != ControlType::Tree) continue;
        for (const TreeRow &row : treeRows(*c, false)) {
            int32_t flags = rowState(*c, row.node);
            rows.push_back(
                {{"expanded", (flags & kRowExpanded) != 0}, {"selected", row.node == c->selectedNode}});
        }
        break;
    }
    // Assigned even when the panel has no tree, so the rows of an earlier panel do not stay in the
    // document.
    state["treeState"] = rows;
}

// Changes the panel but neither publishes nor answers: showPanel does both with the Outcome
// returned here. result is written for "ok" and "cancel" alone, so the caller must set it
// beforehand.
Outcome PanelServer::play(Panel &panel, const Request &request, bool &open, int &result) {
    const std::string &name = request.action;
    if (name == "ok" || name == "cancel") {
        result = name == "ok" ? 1 : 0;
        open = false;
        return {};
    }
    if (name == "fold" || name == "unfold") {
        Control *tree = nullptr;
        for (const auto &c : panel.controls)
            if (c->type == ControlType::Tree && !tree) tree = c.get();
        std::vector<TreeRow> rows;
        if (tree) rows = treeRows(*tree, false);
        // The index counts the rows as they are at this moment. With 5 rows "0" to "4" are
        // accepted, while "5", "-1" and text that parseInteger turns down get the 422 below, as
        // does a panel without a tree.
        std::optional<int32_t> index = parseInteger(request.argument);
        if (!tree || !index || *index < 0 || static_cast<size_t>(*index) >= rows.size())
            return {422, name + " \"" + request.argument + "\": no row of the layer tree has that index"};
        setRowExpanded(*tree, rows[static_cast<size_t>(*index)], name == "unfold");
        return {};
    }
    // Tested before the "--" branch, so a name that isSceneAction knows is not handed to
    // options.parseAction while a panel is open.
    if (isSceneAction(name)) return {409, "a run is under way: press OK or Cancel first"};
    if (name.rfind("--", 0) == 0 && options.parseAction) {
        // What parsing or playing the action throws becomes a 422 for the page here. If it left
        // this function, showPanel would answer 500 and pass the exception on, ending the panel
        // over one bad argument.
        try {
            PanelAction action = options.parseAction(name, request.argument);
            bool cancelled = false;
            std::string problem = playAction(panel, action, printStream(), cancelled);
            // Leaves result alone: it still has the 0 that showPanel started with, the same value
            // "cancel" gives.
            if (cancelled) open = false;
            return problem.empty() ? Outcome{} : Outcome{422, problem};
        } catch (const std::exception &e) {
            return {422, e.what()};
        }
    }
    // A "--" name also gets this far when the host set no parseAction, and then ends as an unknown
    // action.
    if (startsARun(name) || isSceneAction(name)) return {409, "a run is under way: press OK or Cancel first"};
    return {400, "unknown action \"" + name + "\""};
}

// Lets a later panel of the run through without the page: nothing is published or waited for, and
// 1 is what "ok" returns. A row already chosen in the panel is kept; otherwise lastRow, which the
// run's first panel may just have set, is chosen whatever chooseLastRow says.
int PanelServer::closeAgain(Panel &panel) {
    if (lastRow && !chosenRowPath(panel)) chooseRowOfPath(panel, *lastRow);
    return 1;
}

// Blocks the module's thread until the page closes the panel or no page has been open for too
// long. Returns 1 for OK and 0 for every other way of closing.
int PanelServer::showPanel(Panel &panel) {
    // runStarting clears the flag, so a run shows one panel on the page. Without that call before
    // a run, its first panel would be closed as OK unseen.
    if (shownThisRun) return closeAgain(panel);
    shownThisRun = true;
    // Done before describe(), so that the first document the page gets of this panel already has
    // the row chosen.
    if (chooseLastRow && lastRow && !chosenRowPath(panel)) chooseRowOfPath(panel, *lastRow);
    state["phase"] = "panel";
    state["result"] = nullptr;
    describe(panel);
    publish();

    int result = 0;
    bool open = true;
    while (open) {
        int idleFor = 0;
        // The hour only bounds a single wait: a null request with idleFor at 0 goes round the loop
        // again.
        std::shared_ptr<Request> request = take(Clock::now() + std::chrono::hours(1), idleFor);
        // The break leaves result at 0, which cancels the panel. The message replaces the earlier
        // ones and goes out with the publish() after the loop.
        if (idleFor) {
            std::string why =
                "the panel was cancelled: no page was open for " + std::to_string(idleFor) + " s";
            std::cerr << "tavo-host: " << why << std::endl;
            state["messages"] = json::array({why});
            break;
        }
        // A data request has been dealt with once answerData returns true, so it is not played and
        // causes no new state.
        if (!request || answerData(*request)) continue;
        try {
            // The order matters: the panel is changed, then described, then published, and only
            // then is the request answered. A panel just closed is not described, as its entry is
            // cleared after the loop.
            Outcome outcome = play(panel, *request, open, result);
            if (open) describe(panel);
            publish();
            request->answer(outcome);
        } catch (...) {
            // The waiting page is answered before the exception goes on to the caller; otherwise
            // its request would stay open until the server's reply deadline.
            request->answer({500, "the panel failed"});
            throw;
        }
    }
    // Remembered after a cancel too. When no row is chosen the earlier lastRow stays.
    if (std::optional<std::string> row = chosenRowPath(panel)) lastRow = row;
    if (result == 1) closedAt = Clock::now();
    state["phase"] = "running";
    state["panel"] = nullptr;
    state["treeState"] = json::array();
    publish();
    return result;
}

// The panel as the host sees it, over its server.
class ServedPanel final : public WebPanel {
  public:
    explicit ServedPanel(const WebOptions &options);
    ~ServedPanel() override;
    ServedPanel(const ServedPanel &) = delete;
    ServedPanel &operator=(const ServedPanel &) = delete;

    const std::string &address() const override;
    int port() const override;
    std::string openInBrowser() override;
    void runStarting(int run, bool chooseLastRow) override;
    void runEnded(const RunReport &report) override;
    std::optional<Clock::time_point> panelClosedAt() const override;
    NextStep waitForNextStep(const std::function<bool()> &sceneChanged) override;
    void addMessage(const std::string &message) override;
    void setScene(const std::string &sceneJson) override;
    void setProgress(const char *stage, double fraction) override;
    void clearResult() override;
    void hostEnded(int status) override;

  private:
    std::unique_ptr<PanelServer> impl_;
};

ServedPanel::ServedPanel(const WebOptions &options) : impl_(std::make_unique<PanelServer>(options)) {
    // The front holds a plain pointer to the PanelServer, so it must not be called once impl_ is
    // gone.
    setPanelFront([impl = impl_.get()](Panel &panel, std::string &) { return impl->showPanel(panel); });
}

ServedPanel::~ServedPanel() {
    // Taken away first, while impl_ still exists: members are destroyed only after this body has
    // run.
    setPanelFront(nullptr);
}

const std::string &ServedPanel::address() const {
    return impl_->address;
}

int ServedPanel::port() const {
    return impl_->port;
}

std::string ServedPanel::openInBrowser() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return openThroughRedirectFile(impl_->address, impl_->redirect);
}

// Must come before the module opens the run's panel. It clears what belongs to one run, but keeps
// lastRow, which is how a row chosen in one run can be chosen again in the next.
void ServedPanel::runStarting(int run, bool chooseLastRow) {
    impl_->chooseLastRow = chooseLastRow;
    impl_->shownThisRun = false;
    impl_->closedAt.reset();
    impl_->state["phase"] = "starting";
    impl_->state["run"] = run;
    impl_->state["result"] = nullptr;
    impl_->state["messages"] = json::array();
    impl_->publish();
}

// Brings the page back to the scene window with the run's result. The report's messages are added
// to those gathered since runStarting, whereas the result is replaced.
void ServedPanel::runEnded(const RunReport &report) {
    // The module names a file as it was given, relative to the host's working
    // folder: the page shows the whole path, its links left as they are.
    auto fullPath = [](const std::string &name) {
        // With an error code absolute() reports failure instead of throwing, and the name is then
        // used as given. Normalising works on the text alone: in /work, "out/../a.png" becomes
        // "/work/a.png".
        std::error_code failed;
        const std::filesystem::path whole = std::filesystem::absolute(name, failed);
        return failed ? name : whole.lexically_normal().string();
    };
    json saved = json::array();
    {
        // Held over the whole loop, so that the index put in each URL is still the file's place in
        // servedFiles when it is added.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (size_t i = 0; i < report.saved.size(); ++i) {
            const std::string file = fullPath(report.saved[i]);
            struct stat info {};
            // A file that cannot be examined is still listed, with -1 bytes.
            long long bytes = stat(file.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
            // The index is the list's size before the file is added: with 3 images from earlier
            // runs, the next two become /image/3 and /image/4. The list is only added to here, so
            // URLs given out earlier keep naming the same files.
            const std::string url = "/image/" + std::to_string(impl_->servedFiles.size());
            json entry = {{"path", file},
                          {"url", url},
                          {"download", url + "?download=1"},
                          {"type", contentTypeOf(file)},
                          {"bytes", bytes}};
            // sizes may be shorter than saved; an entry beyond its end has no "width" or "height"
            // at all.
            if (i < report.sizes.size()) {
                entry["width"] = report.sizes[i].first;
                entry["height"] = report.sizes[i].second;
            }
            saved.push_back(std::move(entry));
            impl_->servedFiles.push_back(file);
        }
    }
    for (const std::string &m : report.messages)
        impl_->state["messages"].push_back(m);
    auto textOrNull = [](const std::string &text) { return text.empty() ? json(nullptr) : json(text); };
    impl_->state["phase"] = "scene";
    impl_->state["result"] = {{"status", report.status},
                              {"seconds", report.seconds},
                              {"saved", saved},
                              {"object", textOrNull(report.object)},
                              {"layer", textOrNull(report.layer)}};
    impl_->publish();
}

std::optional<Clock::time_point> ServedPanel::panelClosedAt() const {
    return impl_->closedAt;
}

void ServedPanel::setScene(const std::string &sceneJson) {
    // The false turns exceptions off, so bad text gives a discarded value. That is no JSON value
    // and is replaced by null before it can be published.
    impl_->state["scene"] = json::parse(sceneJson, nullptr, false);
    if (impl_->state["scene"].is_discarded()) impl_->state["scene"] = nullptr;
    impl_->publish();
}

void ServedPanel::clearResult() {
    impl_->state["result"] = nullptr;
    impl_->publish();
}

void ServedPanel::setProgress(const char *stage, double fraction) {
    impl_->setProgress(stage, fraction);
}

void ServedPanel::addMessage(const std::string &message) {
    impl_->state["messages"].push_back(message);
    impl_->publish();
}

namespace {

// Answers the request with the host's reply to a scene window's action.
void respondWith(const Request &request, PageReply done) {
    // Without a body the page gets the usual JSON answer: done for 200, and a general error text
    // for any other status. With one, status, type and body are passed on as they are.
    if (done.body.empty()) {
        request.answer({done.status, done.status == 200 ? "" : "the action failed"});
        return;
    }
    web::Reply reply;
    reply.status = done.status;
    reply.contentType = done.contentType;
    reply.body = std::move(done.body);
    request.respond(std::move(reply));
}

} // namespace

// Loops until the page asks for a step that ends the wait or no page has been open for too long.
// take() waits at most a second, so sceneChanged is asked about once a second, and sooner when
// requests arrive.
NextStep ServedPanel::waitForNextStep(const std::function<bool()> &sceneChanged) {
    if (impl_->state["phase"] != "scene") {
        impl_->state["phase"] = "scene";
        impl_->publish();
    }
    while (true) {
        bool changed = sceneChanged && sceneChanged();
        // Published only when the value flips, not at every round.
        if (changed != impl_->state["sceneChanged"].get<bool>()) {
            impl_->state["sceneChanged"] = changed;
            impl_->publish();
        }
        int idleFor = 0;
        std::shared_ptr<Request> request = impl_->take(Clock::now() + std::chrono::seconds(1), idleFor);
        if (idleFor) {
            std::cerr << "tavo-host: no page was open for " << idleFor << " s: quitting" << std::endl;
            return NextStep::Quit;
        }
        if (!request || impl_->answerData(*request)) continue;
        const std::string &name = request->action;
        const bool run = name == "run" || name == "again";
        // A run's argument (the row to open the panel on) is the host's to
        // check: a refusal leaves the page in the scene window.
        if (run && !request->argument.empty() && impl_->options.sceneAction) {
            // The 200 reply of this check is dropped; the page gets the plain answer below
            // instead.
            PageReply checked = impl_->options.sceneAction(name, request->argument);
            if (checked.status != 200) {
                respondWith(*request, std::move(checked));
                continue;
            }
        }
        if (startsARun(name)) {
            impl_->state["sceneChanged"] = false;
            // Answered before returning, so the page does not wait for the run itself. The cleared
            // sceneChanged goes out with the next publish().
            request->answer({});
            if (run) return NextStep::RunAgain;
            if (name == "reload") return NextStep::Reload;
            return NextStep::Quit;
        }
        if (isSceneAction(name) && impl_->options.sceneAction) {
            respondWith(*request, impl_->options.sceneAction(name, request->argument));
            continue;
        }
        // Names that play() would take get 409 here, so the page can tell a panel action sent at
        // the wrong time from a name that does not exist.
        const bool panelAction = name.rfind("--", 0) == 0 || name == "ok" || name == "cancel" ||
                                 name == "fold" || name == "unfold";
        request->answer(panelAction ? Outcome{409, "no panel is open: press Run Plisk first"}
                                    : Outcome{400, "unknown action \"" + name + "\""});
    }
}

void ServedPanel::hostEnded(int status) {
    impl_->state["phase"] = "ended";
    impl_->state["status"] = status;
    impl_->publish();
}

} // namespace tavo::toolkit

// What the host looks up in this library (openWebPanel).
extern "C" __attribute__((visibility("default"))) tavo::toolkit::WebPanel *
tavoOpenWebPanel(const tavo::toolkit::WebOptions &options) {
    // The caller owns the panel; deleting it also takes the panel front away. C linkage keeps the
    // symbol's name plain for the lookup.
    return new tavo::toolkit::ServedPanel(options);
}
