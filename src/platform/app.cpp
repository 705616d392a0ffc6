/*
 * Assembles the application and carries it from launch to process end. Builder::build claims the
 * single instance, starts the toolkit, then creates the App, its page layer and its facilities;
 * run() then drives the backend's loop until an exit request ends it. App is both the handle given
 * to hooks and the owner of windows, trays and queued work, and it wraps the callbacks it hands to
 * the backend. Requested ends go through cleanup(), which frees the instance claim last so that a
 * restarted process can take it.
 */
#include "platform/app.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/backend.hpp"
#include "platform/handler_guard.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/runtime_pool.hpp"
#include "platform/startup_trace.hpp"
#include "platform/system.hpp"

namespace velquinor::platform {

namespace {

// Holds the id of no thread until record_main_thread() runs, so on_main_thread() answers false
// before that.
std::atomic<std::thread::id> g_main_thread{};

// Where the instance lock and its socket live: the user's runtime folder,
// or, on a system without one, the application's data folder. A runtime
// folder that others may enter or that is not the user's own would let them
// take the lock or answer in the running instance's place, so it is passed
// over as if unset; `passed_over` then says why.
struct InstanceFolder {
    std::string path;
    std::optional<std::string> passed_over;
};

// An empty XDG_RUNTIME_DIR counts as unset and leaves passed_over empty; only a folder that failed
// the check gives a reason. The data folder is created on the fallback path alone, and failing to
// create it is an error because no place is left for the lock.
Result<InstanceFolder> instance_folder(const std::string& data_folder) {
    InstanceFolder folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        auto checked = check_private_folder(runtime);
        if (checked) return InstanceFolder{runtime, std::nullopt};
        folder.passed_over = checked.error().text;
    }
    if (auto made = create_private_dirs(data_folder); !made) return Unexpected(made.error());
    folder.path = data_folder;
    return folder;
}

// The lock's name: the identifier and a short hash of the data folder, since
// the instance guards its data (a run with another XDG_DATA_HOME is another).
std::string instance_name(const std::string& app_id, const std::string& data_folder) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    // Unsigned bytes keep characters above 0x7f from being sign-extended, and the product wraps
    // modulo 2^32. The name pads the hash to eight digits, so a hash of 0x1a2b gives "-00001a2b"
    // after the identifier. A changed hash would give a new launch another lock name than an
    // instance already running.
    for (unsigned char c : data_folder) h = (h ^ c) * 16777619u;
    return fmt::format("{}-{:08x}", app_id, h);
}

// A registered tray: the backend's icon and the handlers its events go to.
class Tray final : public TrayIcon {
public:
    Tray(AppHandle& app, const TrayOptions& options)
        : menu_handler(options.on_menu_event),
          event_handler(options.on_tray_event),
          app_(app),
          id_(options.id) {}

    std::string_view id() const noexcept override { return id_; }
    AppHandle& app() noexcept override { return app_; }
    // Succeeds when no native icon was ever attached, as there is nothing to take away.
    Result<void> remove() override { return native ? native->remove() : Result<void>{}; }
    Result<void> set_icon(std::optional<Image> icon) override { return change(&NativeTray::set_icon, icon); }
    Result<void> set_tooltip(std::string text) override { return change(&NativeTray::set_tooltip, text); }
    Result<void> set_title(std::string text) override { return change(&NativeTray::set_title, text); }
    Result<void> set_menu(std::optional<Menu> menu) override { return change(&NativeTray::set_menu, menu); }
    Result<void> set_visible(bool on) override { return change(&NativeTray::set_visible, on); }
    Result<void> set_menu_on_left_click(bool on) override {
        return change(&NativeTray::set_menu_on_left_click, on);
    }

    MenuEventHandler menu_handler;
    TrayEventHandler event_handler;
    // Null until the backend has made the icon. The Tray has to exist first, because the callbacks
    // given to the backend hold its address.
    std::unique_ptr<NativeTray> native;

private:
    // Shared body of the setters: calls the given NativeTray member on the icon, or reports an
    // error while there is none.
    template <class Setter, class Value>
    Result<void> change(Setter setter, const Value& value) {
        if (!native) return fail("tray `" + id_ + "` is not shown");
        return (native.get()->*setter)(value);
    }

    AppHandle& app_;
    std::string id_;
};

// Carries later launches from the instance claim, made before the
// application exists, to the handler the application is given.
struct ActivationRelay {
    std::function<void()> target;
    // A flag and not a count: three launches before a handler is set lead to one call once it is.
    bool pending = false;
    void fire() {
        if (target)
            target();
        else
            pending = true;
    }
};

// The running application, behind both the handle and the run interface. Windows and trays are
// owned by the maps here, so the raw pointers handed out last only as long as their entries.
// Members are destroyed in reverse order of declaration, which makes that order matter.
class App final : public AppHandle, public Application {
public:
    App(Context context, std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<Facility>> facilities,
        SetupHook setup, std::string data_dir, std::string cache_dir, std::shared_ptr<ActivationRelay> relay)
        : relay_(std::move(relay)),
          context_(std::move(context)),
          backend_(std::move(backend)),
          facilities_(std::move(facilities)),
          setup_(std::move(setup)),
          data_dir_(std::move(data_dir)),
          cache_dir_(std::move(cache_dir)),
          content_(guarded(context_.content)) {}

    ~App() override {
        // What pages made goes before the windows and trays it may be shown in.
        if (pages_) pages_->release();
    }

    // No factory is not an error: pages_ stays null, and create_window reads that as no scripts
    // and no bridge.
    Result<void> make_pages(const PageLayerFactory& make) {
        if (!make) return {};
        auto made = make(*this);
        if (!made) return Unexpected(made.error());
        pages_ = std::move(*made);
        return {};
    }

    // AppHandle

    const Context& context() const noexcept override { return context_; }
    const std::string& data_dir() const noexcept override { return data_dir_; }
    const std::string& cache_dir() const noexcept override { return cache_dir_; }
    Runtime& runtime() noexcept override { return runtime_; }
    void add_cleanup_step(std::function<void()> step) override { cleanup_steps_.push_back(std::move(step)); }

    // Each call replaces the previous handler. An empty handler is accepted, but it still uses up
    // a pending activation.
    void on_second_launch(std::function<void(AppHandle&)> handler) override {
        relay_->target = [this, handler = std::move(handler)] {
            call_handler([&] {
                if (handler) handler(*this);
            });
        };
        // The flag is cleared before the call, so one early activation is not delivered a second
        // time.
        if (std::exchange(relay_->pending, false)) relay_->target();
    }

    Facility* facility(std::string_view name) noexcept override {
        for (auto& f : facilities_)
            if (f->name() == name) return f.get();
        return nullptr;
    }

    Window* window(std::string_view label) noexcept override {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    std::vector<std::string> window_labels() const override {
        std::vector<std::string> labels;
        for (const auto& [label, w] : windows_) labels.push_back(label);
        return labels;
    }

    // Makes the window through the backend and registers it under its label. The returned pointer
    // is owned by windows_; on failure nothing is registered.
    Result<Window*> create_window(WindowOptions options) override {
        if (windows_.contains(options.label))
            return fail(fmt::format("a window with label `{}` already exists", options.label));
        // The engine aborts the process instead of reporting a data folder it
        // cannot use, so find out first.
        if (auto made = create_private_dirs(data_dir_); !made) return Unexpected(made.error());
        if (auto made = create_private_dirs(cache_dir_); !made) return Unexpected(made.error());
        // Every window holds one web view under the window's own label.
        std::vector<PageScript> facility_scripts;
        // Collected anew for each window, in registration order, so a facility registered later
        // has its scripts later in the list.
        for (const auto& f : facilities_) {
            auto more = f->page_scripts();
            facility_scripts.insert(facility_scripts.end(), more.begin(), more.end());
        }
        // The callbacks below outlive this call and its options, so each keeps its own copy of the
        // label.
        const std::string label = options.label;
        // The caller's own handler sees the event before the page layer does. It is moved into the
        // wrapper, which then takes its place in the options.
        options.events = [this, label, theirs = std::move(options.events)](const WindowEvent& event) {
            call_handler([&] {
                if (theirs) theirs(event);
                if (pages_) pages_->window_event(label, event);
            });
        };
        // Without a page layer, documents get no scripts and no bridge.
        BridgeHandler bridge;
        if (pages_)
            bridge = [this, label](const BridgeMessage& message) {
                // The label is passed twice, as window and as web view, because the two share one
                // name here.
                return call_handler([&] { return pages_->handle(message, label, label); });
            };
        // The icon and content pointers refer to members of App, not to locals, so they hold
        // beyond this call. Quitting from the window goes through exit(), and so through the loop,
        // and does not end the process on the spot.
        WebViewEnvironment env{
            .data_dir = data_dir_,
            .cache_dir = cache_dir_,
            .default_icon = &context_.default_window_icon,
            .content = &content_,
            .product_name = context_.product_name,
            .quit = [this] { exit(0); },
            .page_scripts =
                pages_ ? pages_->scripts(label, label, facility_scripts) : std::vector<PageScript>{},
            .bridge = std::move(bridge),
        };
        // What the engine calls back into runs under the handler rule.
        options.navigation.allows = guarded(std::move(options.navigation.allows));
        options.navigation.refuse = guarded(std::move(options.navigation.refuse));
        startup::mark("window environment ready");
        auto made = backend_->create_window(options, env);
        if (!made) return Unexpected(made.error());
        // Taken before ownership moves into the map; moving a unique_ptr leaves the window at the
        // same address.
        Window* w = made->get();
        windows_.emplace(options.label, std::move(*made));
        return w;
    }

    // Makes the tray in two stages: first the Tray object, whose address the callbacks need, then
    // the native icon. Only a tray with both is registered.
    Result<TrayIcon*> create_tray(TrayOptions options) override {
        // An identifier in use is always refused. One set aside is refused too, unless the options
        // say the tray is the one it was reserved for.
        if (trays_.contains(options.id) || (!options.reserved && reserved_tray_ids_.contains(options.id)))
            return fail(fmt::format("a tray with identifier `{}` already exists", options.id));
        auto tray = std::make_unique<Tray>(*this, options);
        Tray* t = tray.get();
        TrayCallbacks callbacks{
            .menu_item =
                [this, t](const std::string& item_id) {
                    call_handler([&] {
                        if (t->menu_handler) t->menu_handler(*this, MenuEvent{item_id});
                    });
                },
            .event =
                [this, t](const TrayEvent& event) {
                    call_handler([&] {
                        if (t->event_handler) t->event_handler(*t, event);
                    });
                },
        };
        auto native = backend_->create_tray(options, std::move(callbacks));
        if (!native) return Unexpected(native.error());
        t->native = std::move(*native);
        // The reservation is given up only after the backend has succeeded, so a failed attempt
        // leaves the identifier set aside for another try.
        reserved_tray_ids_.erase(options.id);
        trays_.emplace(options.id, std::move(tray));
        return t;
    }

    void reserve_tray_id(std::string id) override { reserved_tray_ids_.insert(std::move(id)); }
    bool tray_id_taken(std::string_view id) noexcept override {
        return trays_.contains(id) || reserved_tray_ids_.contains(id);
    }

    Result<void> open_with_default_handler(std::string_view url) override {
        return backend_->open_with_default_handler(url);
    }
    Result<std::string> user_special_dir(std::string_view kind) override {
        return backend_->user_special_dir(kind);
    }
    Result<void> show_notification(std::string_view app_id, std::string_view title,
                                   std::string_view body) override {
        return backend_->show_notification(app_id, title, body);
    }
    Result<Image> decode_image(std::span<const std::uint8_t> encoded, std::uint32_t max_side,
                               std::size_t max_pixels) override {
        return backend_->decode_image(encoded, max_side, max_pixels);
    }

    TrayIcon* tray(std::string_view id) noexcept override {
        auto it = trays_.find(id);
        return it == trays_.end() ? nullptr : it->second.get();
    }

    // Unregisters the tray first and removes its icon second, so the identifier is free again even
    // if the native removal reports an error.
    Result<void> remove_tray(std::string_view id) override {
        auto it = trays_.find(id);
        if (it == trays_.end()) return fail(fmt::format("no tray with identifier `{}`", id));
        // Shared ownership lets the empty task posted below keep the object alive. If posting
        // fails, the tray is destroyed when this function returns.
        std::shared_ptr<Tray> gone = std::move(it->second);
        trays_.erase(it);
        auto removed = gone->remove();
        // Destroyed on a later turn of the loop: the removal may come from
        // inside one of the icon's own callbacks.
        (void)backend_->post([gone] {});
        return removed;
    }

    void after_game_page(std::function<void()> task) override {
        // Only the first task in an empty queue starts the polling. Later ones join it and share
        // its deadline: a task added 2900 ms after the first waits at most about 100 ms more. If
        // the page is already up, the task runs within this call.
        after_game_page_.push_back(std::move(task));
        if (after_game_page_.size() == 1)
            look_for_game_page(std::chrono::steady_clock::now() + kGamePageWait);
    }

    void exit(int code) override {
        // Normally the request is only queued here and the caller carries on. When the loop cannot
        // take it, cleanup and process end happen on the calling thread, and no exit events are
        // delivered.
        auto posted = backend_->post([this, code] { handle_exit_request(code); });
        if (!posted) {
            logf(Level::Error, target::app, "failed to exit: {}", posted.error().text);
            cleanup();
            end_process(code);
        }
    }

    [[noreturn]] void restart() override {
        // On the main thread the restart happens here, without returning to the loop: neither the
        // exit events nor the facilities' on_exit() are delivered. From another thread it goes
        // through an exit request and the ordinary end in run().
        if (on_main_thread()) {
            log(Level::Debug, target::app, "restart triggered on the main thread");
            cleanup();
            restart_process();
        }
        log(Level::Debug, target::app, "restart triggered from a separate thread");
        // Set before the request is posted, so that run() is sure to see it once the loop has
        // ended.
        restart_requested_.store(true);
        auto posted = backend_->post([this] { handle_exit_request(kRestartExitCode); });
        if (!posted) {
            logf(Level::Error, target::app, "failed to request exit: {}", posted.error().text);
            cleanup();
            restart_process();
        }
        // The main thread ends the process; this thread never resumes.
        block_thread_forever();
    }

    // Application

    AppHandle& handle() noexcept override { return *this; }

    // Owns the last part of the process: the loop, then the Exit event, then on_exit() for the
    // facilities in registration order, then cleanup. Facilities thus still find windows and trays
    // in place when they are told.
    [[noreturn]] void run(RunEventCallback callback) override {
        callback_ = std::move(callback);
        backend_->run_loop([this] { call_handler([this] { on_ready(); }); });

        // The loop has ended after an exit request.
        call_handler([this] {
            deliver({RunEventKind::Exit, exit_code_});
            for (auto& f : facilities_) f->on_exit(*this);
        });
        cleanup();
        // Tested before the exit code is used, so the large code of a posted restart shows up in
        // the events but does not become the process's exit status.
        if (restart_requested_.load()) restart_process();
        end_process(exit_code_.value_or(0));
    }

    // Stops at the first failure and returns its error; facilities after it are not initialised,
    // and those before it are not undone here.
    Result<void> initialise_facilities() {
        for (auto& f : facilities_) {
            // Both branches refer to members, so the reference stays valid as long as the App
            // does. A facility without a block gets null_, a JSON null.
            const nlohmann::json& settings = context_.facility_settings.contains(f->name())
                                                 ? context_.facility_settings.at(std::string(f->name()))
                                                 : null_;
            if (auto done = f->initialise(*this, settings); !done) return done;
        }
        return {};
    }

private:
    // The run callback hears Ready before the setup hook starts, so it cannot count on anything
    // the hook creates.
    void on_ready() {
        startup::mark("loop ready");
        deliver({RunEventKind::Ready, std::nullopt});
        if (!setup_) return;
        if (auto done = setup_(*this); !done) {
            end_after_setup_failure(done.error().text);
        }
    }

    // Runs as a task of the loop. A second request handled before the loop stops overwrites the
    // code of the first.
    void handle_exit_request(int code) {
        call_handler([&] {
            deliver({RunEventKind::ExitRequested, code});
            // The callback cannot veto: every request ends the loop.
            exit_code_ = code;
            backend_->quit_loop();
        });
    }

    void deliver(const RunEvent& event) {
        if (callback_) callback_(*this, event);
    }

    // Before every requested end: tray icons away, tables released, windows hidden.
    void cleanup() noexcept {
        // A failure is only logged, so that one stubborn icon does not keep the rest of the
        // cleanup from running. The entries stay in the map.
        for (auto& [id, tray] : trays_) {
            if (auto removed = tray->remove(); !removed)
                logf(Level::Debug, target::tray, "removing tray `{}` failed: {}", id, removed.error().text);
        }
        // An exception leaving this noexcept function would terminate the process, so each step is
        // caught on its own and the following ones still run.
        for (auto& step : cleanup_steps_) {
            try {
                step();
            } catch (...) {
            }
        }
        // Cleared so that another call to cleanup() would not run the steps twice.
        cleanup_steps_.clear();
        for (auto& [label, w] : windows_) (void)w->hide();
        // Last, so that a new process finds the claim free and this one's icon gone.
        backend_->release_instance();
    }

    // Runs the work that waits for the game once it is up or the wait is
    // over, and looks again a little later otherwise. A loop without timers
    // runs it at once.
    void look_for_game_page(std::chrono::steady_clock::time_point until) {
        // The deadline is a fixed point in time handed on from look to look, so polling does not
        // extend it: 3000 ms at 50 ms steps gives about 60 looks at most. The conditions are
        // tested in order, so a timer is requested only while the page is missing and time
        // remains; if it is refused, control falls through to the tasks.
        if (!startup::game_page_up() && std::chrono::steady_clock::now() < until &&
            backend_->post_after(kGamePagePoll, [this, until] { look_for_game_page(until); }))
            return;
        // The queue is emptied before the tasks run. A task that calls after_game_page() itself
        // therefore starts a fresh round and does not alter the list being walked.
        for (auto& task : std::exchange(after_game_page_, {})) call_handler(task);
    }

    // Call cleanup() first: the new process needs the instance claim, which is released there. If
    // the start fails, the error is logged and this process still ends with status 0.
    [[noreturn]] void restart_process() noexcept {
        if (auto started = start_this_program_again(); !started)
            logf(Level::Error, target::app, "failed to restart app: {}", started.error().text);
        end_process(0);
    }

    std::shared_ptr<ActivationRelay> relay_;
    // Must stay above content_, which is initialised from it; members are initialised in the order
    // they are declared.
    Context context_;
    std::unique_ptr<Backend> backend_;
    std::vector<std::unique_ptr<Facility>> facilities_;
    SetupHook setup_;
    std::string data_dir_;
    std::string cache_dir_;
    ContentHandler content_;  // context_.content under the handler rule
    // Declared before the windows and trays, so by default it would be destroyed after them. The
    // destructor calls release() on it for that reason.
    std::unique_ptr<PageLayer> pages_;
    ThreadPoolRuntime runtime_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays_;
    std::set<std::string, std::less<>> reserved_tray_ids_;
    std::vector<std::function<void()>> cleanup_steps_;
    std::vector<std::function<void()>> after_game_page_;  // until look_for_game_page() runs them
    RunEventCallback callback_;
    // Empty until an exit request is handled; a loop that ends without one gives status 0.
    std::optional<int> exit_code_;
    // Atomic because restart() may set it on another thread while the main thread reads it in
    // run().
    std::atomic<bool> restart_requested_{false};
    const nlohmann::json null_;
};

}  // namespace

void record_main_thread() noexcept { g_main_thread.store(std::this_thread::get_id()); }
bool on_main_thread() noexcept { return g_main_thread.load() == std::this_thread::get_id(); }

// The special members are defined here, where Backend is a complete type; the header only declares
// it, and destroying a unique_ptr needs the full definition.
Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// A replacement goes to the end of the list and does not take the old place: registering a, b and
// then a again leaves b, a. Since facilities are initialised in list order, replacing one can
// change what is ready before it.
Builder& Builder::facility(std::unique_ptr<Facility> facility) {
    std::erase_if(facilities_, [&](const auto& f) { return f->name() == facility->name(); });
    facilities_.push_back(std::move(facility));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::pages(PageLayerFactory make) {
    pages_ = std::move(make);
    return *this;
}

std::vector<std::string> Builder::facility_names() const {
    std::vector<std::string> names;
    for (const auto& f : facilities_) names.emplace_back(f->name());
    return names;
}

// Callable only on an rvalue, because the backend, facilities and setup hook are moved out of the
// builder. The steps depend on each other: paths give the lock's place, the claim decides whether
// to go on, and only then is the toolkit started.
Result<std::unique_ptr<Application>> Builder::build(Context context) && {
    auto data = user_data_dir();
    if (!data) return Unexpected(data.error());
    auto cache = user_cache_dir();
    if (!cache) return Unexpected(cache.error());

    // One instance per user: a later launch hands itself to the running one
    // and ends here, before it opens a display, the log file or the data.
    const std::string data_folder = join_path(*data, context.identifier);
    auto folder = instance_folder(data_folder);
    if (!folder) return Unexpected(folder.error());
    // The claim needs its callback before an App exists. The relay is shared by both, and notes an
    // activation that arrives in between.
    auto relay = std::make_shared<ActivationRelay>();
    auto role = backend_->claim_instance(
        context.identifier, join_path(folder->path, instance_name(context.identifier, data_folder)),
        [relay] { relay->fire(); });
    if (!role) return Unexpected(role.error());
    // The running instance has taken over this launch, so the process ends with success and the
    // caller gets no result.
    if (*role == InstanceRole::Forwarded) end_process(0);
    startup::mark("instance claimed");

    if (auto ready = backend_->init(context.identifier, context.product_name); !ready)
        return Unexpected(ready.error());
    startup::mark("toolkit");

    const std::string id = context.identifier;
    auto app = std::make_unique<App>(std::move(context), std::move(backend_), std::move(facilities_),
                                     std::move(setup_), join_path(*data, id), join_path(*cache, id),
                                     std::move(relay));
    // Page layer before facilities, so that a window created while a facility initialises already
    // gets its scripts and bridge.
    if (auto made = app->make_pages(pages_); !made) return Unexpected(made.error());
    if (auto done = app->initialise_facilities(); !done) return Unexpected(done.error());
    startup::mark("facilities");
    // Only now is there a log to say it in.
    if (folder->passed_over)
        logf(Level::Warn, target::app,
             "XDG_RUNTIME_DIR is not a private folder of this user ({}); the instance lock is kept in {}",
             *folder->passed_over, folder->path);
    return app;
}

}  // namespace velquinor::platform
