// The application layer the shell is assembled from: a builder that takes
// facilities and a setup hook, the built application with its event loop, and
// the handle that every hook and handler receives.
//
// Nothing here names a toolkit; a backend (platform/gtk) supplies the event
// loop, the windows and the tray underneath.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "permissions/table.hpp"
#include "platform/page_layer.hpp"
#include "platform/runtime.hpp"
#include "platform/tray.hpp"
#include "platform/types.hpp"
#include "platform/window.hpp"
#include "result/result.hpp"

namespace velquinor::platform {

class AppHandle;
class Backend;

// What the application is built from; immutable once built.
struct Context {
    std::string identifier;    // reverse-domain application identifier
    std::string product_name;  // names the log file and the windows' class
    std::string version;
    nlohmann::json facility_settings = nlohmann::json::object();  // facility name → block
    Image default_window_icon;
    ContentHandler content;                    // serves the private content scheme
    permissions::PermissionTable permissions;  // which commands pages may call; fixed at build
    bool page_api = false;                     // pages get the velquinor page interface
    // Whether a page's address is on the shell's own local content origin.
    std::function<bool(std::string_view url)> is_local_page;
    std::string bundle_type;  // how the shell was packaged ("deb", ...); "" when not
};

// A named part of the application, initialised when the application is built,
// in registration order.
class Facility {
public:
    virtual ~Facility() = default;
    virtual std::string_view name() const noexcept = 0;
    // `settings` is the facility's block from the context, or null when it has none.
    virtual Result<void> initialise(AppHandle& app, const nlohmann::json& settings) = 0;
    // Delivered when the event loop ends the ordinary way.
    virtual void on_exit(AppHandle&) {}
    // Scripts the facility puts into every top-level document of a window.
    virtual std::vector<PageScript> page_scripts() const { return {}; }
};

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind;
    std::optional<int> exit_code;  // for ExitRequested
};

using SetupHook = std::function<Result<void>(AppHandle&)>;
using RunEventCallback = std::function<void(AppHandle&, const RunEvent&)>;

// Exit status of a fatal error inside the loop, and of every start-up failure.
inline constexpr int kFatalExitStatus = 101;
// Code of the exit request that a restart from another thread posts.
inline constexpr int kRestartExitCode = 2147483647;

// The longest after_game_page() waits for the game, and how often it looks.
inline constexpr std::chrono::milliseconds kGamePageWait{3000};
inline constexpr std::chrono::milliseconds kGamePagePoll{50};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual const Context& context() const noexcept = 0;

    virtual Result<Window*> create_window(WindowOptions options) = 0;
    // The window with this label, or nullptr.
    virtual Window* window(std::string_view label) noexcept = 0;
    // The labels of all windows, in label order.
    virtual std::vector<std::string> window_labels() const { return {}; }

    // Shows a tray icon and keeps it in the tray registry under its identifier
    // until it is removed with remove_tray or the process ends; an identifier
    // names one tray at a time.
    virtual Result<TrayIcon*> create_tray(TrayOptions) {
        return fail("this application has no tray support");
    }
    // The tray with this identifier, or nullptr.
    virtual TrayIcon* tray(std::string_view) noexcept { return nullptr; }
    // Sets `id` aside for a tray made later: until then create_tray makes a
    // tray under it only with TrayOptions::reserved, and it counts as taken.
    virtual void reserve_tray_id(std::string) {}
    // Whether a tray has this identifier or it is set aside for one.
    virtual bool tray_id_taken(std::string_view id) noexcept { return tray(id) != nullptr; }
    // Takes the tray out of the notification area and out of the registry;
    // pointers to it are no longer valid.
    virtual Result<void> remove_tray(std::string_view id) {
        return fail("no tray with identifier `" + std::string(id) + "`");
    }

    // The facility registered under `name`, or nullptr.
    virtual Facility* facility(std::string_view name) noexcept = 0;
    template <class F>
    F* facility_as(std::string_view name) noexcept {
        return dynamic_cast<F*>(facility(name));
    }

    virtual Runtime& runtime() noexcept = 0;

    // Runs `task` on the main thread once the window shows the game (see
    // startup::game_page_up), and at the latest after kGamePageWait: for work
    // the player need not see while the game comes up. Until then the loop
    // and the processor are the engine's. Main thread only.
    virtual void after_game_page(std::function<void()> task) { task(); }

    // Asks the loop to end the process with `code`; callable from any thread.
    virtual void exit(int code) = 0;
    // Starts a new process of this executable with the same arguments and ends this one.
    [[noreturn]] virtual void restart() = 0;

    // Runs `handler` on the main thread whenever the application is launched
    // again while it runs (the later launch ends at once); an activation that
    // came before the handler was set runs when it is set.
    virtual void on_second_launch(std::function<void(AppHandle&)>) {}
    // The desktop services of the backend (see Backend).
    virtual Result<void> open_with_default_handler(std::string_view) {
        return fail("this application cannot hand URLs to the desktop");
    }
    virtual Result<std::string> user_special_dir(std::string_view kind) {
        return fail("no " + std::string(kind) + " folder is known here");
    }
    virtual Result<void> show_notification(std::string_view, std::string_view, std::string_view) {
        return fail("this application cannot show notifications");
    }
    virtual Result<Image> decode_image(std::span<const std::uint8_t>, std::uint32_t /*max_side*/,
                                       std::size_t /*max_pixels*/) {
        return fail("this application cannot decode images");
    }

    // A step of the cleanup that runs before every requested end of the process.
    virtual void add_cleanup_step(std::function<void()> step) = 0;

    // Where the engine keeps browsing data, and the cache.
    virtual const std::string& data_dir() const noexcept = 0;
    virtual const std::string& cache_dir() const noexcept = 0;
};

class Application {
public:
    virtual ~Application() = default;
    virtual AppHandle& handle() noexcept = 0;
    // Runs the event loop on the calling thread; the process ends inside.
    [[noreturn]] virtual void run(RunEventCallback callback) = 0;
};

class Builder {
public:
    // `backend` supplies the loop, the windows and the desktop services.
    explicit Builder(std::unique_ptr<Backend> backend);
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Registering a name that is already registered removes the earlier entry
    // and appends the new one.
    Builder& facility(std::unique_ptr<Facility> facility);
    Builder& setup(SetupHook hook);
    // What pages get (pages/); without it, windows' documents get no scripts
    // and no bridge.
    Builder& pages(PageLayerFactory make);

    std::vector<std::string> facility_names() const;

    // Creates the event loop and initialises the facilities in order.
    Result<std::unique_ptr<Application>> build(Context context) &&;

private:
    std::unique_ptr<Backend> backend_;
    std::vector<std::unique_ptr<Facility>> facilities_;
    SetupHook setup_;
    PageLayerFactory pages_;
};

// The thread that built the application, recorded by run() before the loop starts.
void record_main_thread() noexcept;
bool on_main_thread() noexcept;

}  // namespace velquinor::platform
