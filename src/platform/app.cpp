#include "platform/app.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/backend.hpp"
#include "platform/bridge.hpp"
#include "platform/core_commands.hpp"
#include "platform/events.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/runtime_pool.hpp"

extern char** environ;

namespace velquinor::platform {

namespace {

std::atomic<std::thread::id> g_main_thread{};

// Writes a report to standard error without going through the logger.
void report(std::string_view text) noexcept {
    std::string line(text);
    line += '\n';
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

// Ends the process at once: no static destructors, so threads still inside a
// library (an update request in libcurl) cannot crash the way out.
[[noreturn]] void end_process(int status) noexcept {
    std::fflush(stdout);
    ::_exit(status);
}

// The path of the running executable. The link the kernel keeps for it would
// still run a binary that has since been deleted, so resolve it to the file
// name and start that, which fails when the file is gone.
Result<std::string> executable_path() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return fail(fmt::format("cannot find the running executable: {}", std::strerror(errno)));
    std::string path(buf, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted) && ::access(path.c_str(), F_OK) != 0)
        path.resize(path.size() - deleted.size());
    return path;
}

// The arguments the process was started with, without the program name.
std::vector<std::string> current_arguments() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    bool first = true;
    while (std::getline(in, arg, '\0')) {
        if (!first) args.push_back(arg);
        first = false;
    }
    return args;
}

Result<void> start_process(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The new process inherits the standard streams, nothing else of ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group and a clean signal mask: an independent process.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(fmt::format("{}: {} (os error {})", path, std::strerror(rc), rc));
    return {};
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
    Result<void> remove() override { return native ? native->remove() : Result<void>{}; }

    MenuEventHandler menu_handler;
    TrayEventHandler event_handler;
    std::unique_ptr<NativeTray> native;

private:
    AppHandle& app_;
    std::string id_;
};

class App final : public AppHandle, public Application {
public:
    App(Context context, std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<Facility>> facilities,
        SetupHook setup, std::string data_dir, std::string cache_dir, std::string bridge_key)
        : context_(std::move(context)),
          backend_(std::move(backend)),
          facilities_(std::move(facilities)),
          setup_(std::move(setup)),
          data_dir_(std::move(data_dir)),
          cache_dir_(std::move(cache_dir)),
          bridge_(*this, context_.permissions, std::move(bridge_key)),
          events_(*this) {
        add_core_commands(bridge_, events_);
    }

    // AppHandle

    const Context& context() const noexcept override { return context_; }
    const std::string& data_dir() const noexcept override { return data_dir_; }
    const std::string& cache_dir() const noexcept override { return cache_dir_; }
    Runtime& runtime() noexcept override { return runtime_; }
    void add_cleanup_step(std::function<void()> step) override { cleanup_steps_.push_back(std::move(step)); }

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

    Result<Window*> create_window(WindowOptions options) override {
        if (windows_.contains(options.label))
            return fail(fmt::format("a window with label `{}` already exists", options.label));
        // The engine aborts the process instead of reporting a data folder it
        // cannot use, so find out first.
        if (auto made = create_private_dirs(data_dir_); !made) return std::unexpected(made.error());
        if (auto made = create_private_dirs(cache_dir_); !made) return std::unexpected(made.error());
        // Every window holds one web view under the window's own label.
        std::vector<PageScript> facility_scripts;
        for (const auto& f : facilities_) {
            auto more = f->page_scripts();
            facility_scripts.insert(facility_scripts.end(), more.begin(), more.end());
        }
        const std::string label = options.label;
        options.events = [this, label, theirs = std::move(options.events)](const WindowEvent& event) {
            guarded([&] {
                if (theirs) theirs(event);
                events_.emit_window_event(label, event);
            });
        };
        WebViewEnvironment env{
            .data_dir = data_dir_,
            .cache_dir = cache_dir_,
            .default_icon = &context_.default_window_icon,
            .content = &context_.content,
            .product_name = context_.product_name,
            .page_scripts =
                page_scripts(bridge_.invocation_key(), label, label, context_.page_api, facility_scripts),
            .bridge =
                [this, label](std::string_view message) {
                    std::string answer;
                    guarded([&] { answer = bridge_.handle(message, label, label); });
                    return answer;
                },
        };
        auto made = backend_->create_window(options, env);
        if (!made) return std::unexpected(made.error());
        Window* w = made->get();
        windows_.emplace(options.label, std::move(*made));
        return w;
    }

    Result<TrayIcon*> create_tray(TrayOptions options) override {
        if (trays_.contains(options.id))
            return fail(fmt::format("a tray with identifier `{}` already exists", options.id));
        auto tray = std::make_unique<Tray>(*this, options);
        Tray* t = tray.get();
        TrayCallbacks callbacks{
            .menu_item =
                [this, t](const std::string& item_id) {
                    guarded([&] {
                        if (t->menu_handler) t->menu_handler(*this, MenuEvent{item_id});
                    });
                },
            .event =
                [this, t](const TrayEvent& event) {
                    guarded([&] {
                        if (t->event_handler) t->event_handler(*t, event);
                    });
                },
        };
        auto native = backend_->create_tray(options, std::move(callbacks));
        if (!native) return std::unexpected(native.error());
        t->native = std::move(*native);
        trays_.emplace(options.id, std::move(tray));
        return t;
    }

    TrayIcon* tray(std::string_view id) noexcept override {
        auto it = trays_.find(id);
        return it == trays_.end() ? nullptr : it->second.get();
    }

    void exit(int code) override {
        auto posted = backend_->post([this, code] { handle_exit_request(code); });
        if (!posted) {
            logf(Level::Error, target::app, "failed to exit: {}", posted.error().text);
            cleanup();
            end_process(code);
        }
    }

    [[noreturn]] void restart() override {
        if (on_main_thread()) {
            log(Level::Debug, target::app, "restart triggered on the main thread");
            cleanup();
            restart_process();
        }
        log(Level::Debug, target::app, "restart triggered from a separate thread");
        restart_requested_.store(true);
        auto posted = backend_->post([this] { handle_exit_request(kRestartExitCode); });
        if (!posted) {
            logf(Level::Error, target::app, "failed to request exit: {}", posted.error().text);
            cleanup();
            restart_process();
        }
        // The main thread ends the process; this thread never resumes.
        for (;;) ::pause();
    }

    // Application

    AppHandle& handle() noexcept override { return *this; }

    [[noreturn]] void run(RunEventCallback callback) override {
        callback_ = std::move(callback);
        backend_->run_loop([this] { guarded([this] { on_ready(); }); });

        // The loop has ended after an exit request.
        guarded([this] {
            deliver({RunEventKind::Exit, exit_code_});
            for (auto& f : facilities_) f->on_exit(*this);
        });
        cleanup();
        if (restart_requested_.load()) restart_process();
        end_process(exit_code_.value_or(0));
    }

    Result<void> initialise_facilities() {
        for (auto& f : facilities_) {
            const nlohmann::json& settings = context_.facility_settings.contains(f->name())
                                                 ? context_.facility_settings.at(std::string(f->name()))
                                                 : null_;
            if (auto done = f->initialise(*this, settings); !done) return done;
        }
        return {};
    }

private:
    // A handler that throws is a fatal error: report it and end with 101,
    // without the cleanup.
    template <class F>
    void guarded(F&& f) noexcept {
        try {
            f();
        } catch (const std::exception& e) {
            report(fmt::format("fatal error in an event handler: {}", e.what()));
            end_process(kFatalExitStatus);
        } catch (...) {
            report("fatal error in an event handler");
            end_process(kFatalExitStatus);
        }
    }

    void on_ready() {
        deliver({RunEventKind::Ready, std::nullopt});
        if (!setup_) return;
        if (auto done = setup_(*this); !done) {
            report(fmt::format("Failed to setup app: error encountered during setup hook: {}",
                               done.error().text));
            end_process(kFatalExitStatus);
        }
    }

    void handle_exit_request(int code) {
        guarded([&] {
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
        for (auto& [id, tray] : trays_) {
            if (auto removed = tray->remove(); !removed)
                logf(Level::Debug, target::tray, "removing tray `{}` failed: {}", id, removed.error().text);
        }
        for (auto& step : cleanup_steps_) {
            try {
                step();
            } catch (...) {
            }
        }
        cleanup_steps_.clear();
        for (auto& [label, w] : windows_) (void)w->hide();
    }

    [[noreturn]] void restart_process() noexcept {
        auto path = executable_path();
        auto started =
            path ? start_process(*path, current_arguments()) : Result<void>(std::unexpected(path.error()));
        if (!started) logf(Level::Error, target::app, "failed to restart app: {}", started.error().text);
        end_process(0);
    }

    Context context_;
    std::unique_ptr<Backend> backend_;
    std::vector<std::unique_ptr<Facility>> facilities_;
    SetupHook setup_;
    std::string data_dir_;
    std::string cache_dir_;
    PageBridge bridge_;
    EventHub events_;
    ThreadPoolRuntime runtime_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays_;
    std::vector<std::function<void()>> cleanup_steps_;
    RunEventCallback callback_;
    std::optional<int> exit_code_;
    std::atomic<bool> restart_requested_{false};
    const nlohmann::json null_;
};

}  // namespace

void record_main_thread() noexcept { g_main_thread.store(std::this_thread::get_id()); }
bool on_main_thread() noexcept { return g_main_thread.load() == std::this_thread::get_id(); }

Builder::Builder() : Builder(make_default_backend()) {}
Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
    std::erase_if(facilities_, [&](const auto& f) { return f->name() == facility->name(); });
    facilities_.push_back(std::move(facility));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

std::vector<std::string> Builder::facility_names() const {
    std::vector<std::string> names;
    for (const auto& f : facilities_) names.emplace_back(f->name());
    return names;
}

Result<std::unique_ptr<Application>> Builder::build(Context context) && {
    auto data = user_data_dir();
    if (!data) return std::unexpected(data.error());
    auto cache = user_cache_dir();
    if (!cache) return std::unexpected(cache.error());
    if (auto ready = backend_->init(context.product_name); !ready) return std::unexpected(ready.error());

    auto bridge_key = make_invocation_key();
    if (!bridge_key) return std::unexpected(bridge_key.error());

    const std::string id = context.identifier;
    auto app =
        std::make_unique<App>(std::move(context), std::move(backend_), std::move(facilities_),
                              std::move(setup_), *data + "/" + id, *cache + "/" + id, std::move(*bridge_key));
    if (auto done = app->initialise_facilities(); !done) return std::unexpected(done.error());
    return app;
}

}  // namespace velquinor::platform
