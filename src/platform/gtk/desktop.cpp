// Desktop services: the default URL handler, notifications, and the check
// that the web engine's sandbox can start.
#include "platform/gtk/desktop.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

namespace velquinor::platform {

Result<void> open_with_default_handler(std::string_view url) {
    const std::string text(url);
    // GIO finds the handler for the URL's scheme and starts it with the URL as
    // one argument; no shell is involved. Finding the handler can take a while
    // (a D-Bus portal, the MIME database), so it runs off the loop: the caller
    // gets on at once, and a failure is only noted in the debug log.
    // The handler gets the environment without the shell's own variables.
    auto context = gtk::GRef<GAppLaunchContext>::adopt(g_app_launch_context_new());
    for (const std::string& name : own_environment_variables())
        g_app_launch_context_unsetenv(context.get(), name.c_str());
    g_app_info_launch_default_for_uri_async(
        text.c_str(), context.get(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            gtk::GCharPtr uri(static_cast<char*>(data));
            gtk::GErrorOut err;
            if (!g_app_info_launch_default_for_uri_finish(result, err.out()))
                logf(Level::Debug, target::opener, "no handler started for {}: {}", uri.get(), err.message());
        },
        g_strdup(text.c_str()));
    return {};
}

Result<void> show_notification(std::string_view app_id, std::string_view title, std::string_view body) {
    gtk::GErrorOut err;
    auto bus = gtk::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    if (!bus) return fail(err.message());
    const std::string app(app_id), t(title), b(body);
    auto reply = gtk::GRef<GVariant>::adopt(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", t.c_str(), b.c_str(), nullptr, nullptr, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, err.out()));
    if (!reply) return fail(err.message());
    return {};
}

Result<std::string> user_special_dir(std::string_view kind) {
    static constexpr std::pair<std::string_view, GUserDirectory> kKinds[] = {
        {"desktop", G_USER_DIRECTORY_DESKTOP},    {"documents", G_USER_DIRECTORY_DOCUMENTS},
        {"downloads", G_USER_DIRECTORY_DOWNLOAD}, {"pictures", G_USER_DIRECTORY_PICTURES},
        {"music", G_USER_DIRECTORY_MUSIC},        {"videos", G_USER_DIRECTORY_VIDEOS},
    };
    for (const auto& [name, which] : kKinds) {
        if (name != kind) continue;
        const char* dir = g_get_user_special_dir(which);
        if (!dir) return fail(fmt::format("the system has no {} folder", kind));
        return std::string(dir);
    }
    return fail(fmt::format("unknown folder kind `{}`", kind));
}

namespace {

// The probe's child, from its start until its answer is taken.
struct SandboxProbe {
    bool started = false;
    pid_t pid = -1;
    std::optional<Result<void>> answer;
};
SandboxProbe g_probe;

}  // namespace

void start_web_sandbox_probe() {
    if (g_probe.started) return;
    g_probe.started = true;
    // The engine confines its web processes with bubblewrap in fresh user, PID
    // and network namespaces. Where the system denies those, the engine aborts
    // the whole process at the first page load, so try the same thing first.
    // Its helper processes also proxy the session and accessibility buses,
    // which live under the runtime folder; without one they fail the same way.
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime_dir || runtime_dir[0] != '/' || ::access(runtime_dir, W_OK | X_OK) != 0) {
        g_probe.answer = fail("XDG_RUNTIME_DIR does not name a usable folder");
        return;
    }
    constexpr const char* bwrap = "/usr/bin/bwrap";
    if (::access(bwrap, X_OK) != 0) {
        g_probe.answer = fail(fmt::format("{} is not installed", bwrap));
        return;
    }
    // Spawned rather than forked: the check runs beside the rest of the
    // start-up, and copying this process's mappings would cost more than it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const char* const argv[] = {
        bwrap,   "--unshare-all", "--unshare-user", "--die-with-parent", "--ro-bind", "/", "/", "--proc",
        "/proc", "--dev",         "/dev",           "/bin/true",         nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, bwrap, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        g_probe.answer = fail(fmt::format("cannot start the sandbox check: {}", std::strerror(rc)));
        return;
    }
    g_probe.pid = pid;
}

Result<void> probe_web_sandbox() {
    start_web_sandbox_probe();
    if (!g_probe.answer) {
        int status = 0;
        pid_t got = -1;
        while ((got = ::waitpid(g_probe.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (got != g_probe.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            g_probe.answer = fail("the system does not allow the namespaces the web sandbox needs");
        else
            g_probe.answer = Result<void>{};
    }
    return *g_probe.answer;
}

}  // namespace velquinor::platform
