#include "platform/gtk/instance.hpp"

#include <fcntl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <gio/gio.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/log.hpp"

namespace velquinor::platform::gtk {

namespace {

// How long a later launch waits for the running instance's answer.
constexpr int kAnswerTimeoutMs = 5000;
constexpr const char* kInterface = "com.tarnwick.velquinor.Instance";
constexpr const char* kXml = R"xml(<node>
  <interface name="com.tarnwick.velquinor.Instance">
    <method name="Activate"><arg name="startup_id" type="s" direction="in"/></method>
  </interface>
</node>)xml";
constexpr std::string_view kRequest = "activate";
constexpr std::string_view kAnswer = "ok\n";
// The running instance's side of the socket never waits on a client: each
// one is read as its bytes arrive, from the main loop, and the whole
// exchange with it (its request line, then the answer) must be over within
// this time after it is taken in, or it is dropped. A later launch writes
// its line at once, so this is far more than it needs.
constexpr guint kClientDeadlineMs = 2000;
// A request line is the word and a startup id; anything longer is not one.
constexpr std::size_t kMaxRequestBytes = 4096;
// Clients served at once; more wait in the socket's queue, not in memory.
constexpr std::size_t kMaxClients = 4;

std::string object_path(const std::string& app_id) {
    std::string path = "/" + app_id;
    for (char& c : path)
        if (c == '.') c = '/';
    return path;
}

// A session bus only where one is configured: GIO would otherwise start one
// of its own for the display, which no other program shares.
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return (address && *address) ||
           (runtime && *runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0);
}

GDBusConnection* session_bus() {
    if (!session_bus_configured()) return nullptr;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        logf(Level::Debug, target::app, "no session bus for the instance claim: {}", error->message);
        g_error_free(error);
    }
    return bus;
}

// What the launcher gave this launch to let the running window take the
// focus: a startup notification id (X11) or an activation token (Wayland).
std::string startup_id() {
    for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
        if (const char* id = std::getenv(name); id && *id) return id;
    return "";
}

bool fill_address(sockaddr_un& addr, const std::string& path) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// One connection on the instance socket, from its acceptance to its end.
struct Client {
    int fd = -1;
    guint read_source = 0;
    guint deadline_source = 0;
    std::string line;
};

struct Claim {
    std::function<void()> on_activate;
    int lock_fd = -1;
    int listen_fd = -1;
    guint listen_source = 0;
    std::list<Client> clients;
    std::string socket_path;
    GRef<GDBusConnection> bus;
    guint registration = 0;
    bool name_requested = false;
    std::string app_id;
};

Claim* g_claim = nullptr;

// The later launch's id ends its startup notification (the launcher's busy
// cursor) on X11; on Wayland it is the token the window's next present uses.
void activate(const std::string& id) {
    GdkDisplay* display = gdk_display_get_default();
    if (!id.empty() && display) {
#ifdef GDK_WINDOWING_X11
        if (GDK_IS_X11_DISPLAY(display)) gdk_notify_startup_complete_with_id(id.c_str());
#endif
#ifdef GDK_WINDOWING_WAYLAND
        if (GDK_IS_WAYLAND_DISPLAY(display))
            gdk_wayland_display_set_startup_notification_id(display, id.c_str());
#endif
    }
    if (g_claim && g_claim->on_activate) g_claim->on_activate();
}

// -- the running instance's side ------------------------------------------------

void on_bus_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) noexcept {
    if (std::strcmp(method, "Activate") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "unknown method %s", method);
        return;
    }
    const char* id = nullptr;
    g_variant_get(parameters, "(&s)", &id);
    log(Level::Debug, target::app, "a later launch asks for the window (session bus)");
    g_dbus_method_invocation_return_value(invocation, nullptr);
    activate(id ? id : "");
}

void on_name_answer(GObject* source, GAsyncResult* result, gpointer) noexcept {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        logf(Level::Debug, target::app, "cannot ask for the instance's bus name: {}", error->message);
        g_error_free(error);
        return;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer != 1 && answer != 4)  // neither taken now nor owned already
        log(Level::Debug, target::app, "the instance's bus name belongs to another process");
}

void on_bus_ready(GObject*, GAsyncResult* result, gpointer) noexcept {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        logf(Level::Debug, target::app, "no session bus for the instance claim: {}", error->message);
        g_error_free(error);
        return;
    }
    if (!g_claim) {  // released meanwhile
        g_object_unref(bus);
        return;
    }
    Claim& claim = *g_claim;
    claim.bus = GRef<GDBusConnection>::adopt(bus);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, &error);
    static const GDBusInterfaceVTable vtable{&on_bus_call, nullptr, nullptr, {}};
    claim.registration =
        node ? g_dbus_connection_register_object(bus, object_path(claim.app_id).c_str(), node->interfaces[0],
                                                 &vtable, nullptr, nullptr, &error)
             : 0;
    if (node) g_dbus_node_info_unref(node);
    if (!claim.registration) {
        logf(Level::Debug, target::app, "cannot export the instance object: {}", error->message);
        g_error_free(error);
        return;
    }
    claim.name_requested = true;
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", claim.app_id.c_str(), 4u /* DO_NOT_QUEUE */),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr,
                           &on_name_answer, nullptr);
}

// The bus name is asked for without waiting on the bus: the lock has already
// made this process the instance, and a later launch that finds the name not
// yet taken asks over the socket instead, which listens before the claim
// returns.
void own_bus_name() {
    if (session_bus_configured()) g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus_ready, nullptr);
}

gboolean on_socket_ready(gint fd, GIOCondition, gpointer) noexcept;

void watch_listener(Claim& claim) {
    if (claim.listen_source == 0 && claim.listen_fd >= 0)
        claim.listen_source = g_unix_fd_add(claim.listen_fd, G_IO_IN, &on_socket_ready, nullptr);
}

// Ends the exchange with `client`; it may be called from the client's own
// sources, which then must not touch it again.
void drop_client(Claim& claim, Client* client) {
    if (client->read_source) g_source_remove(client->read_source);
    if (client->deadline_source) g_source_remove(client->deadline_source);
    ::close(client->fd);
    claim.clients.remove_if([client](const Client& c) { return &c == client; });
    watch_listener(claim);
}

gboolean on_client_deadline(gpointer data) noexcept {
    auto* client = static_cast<Client*>(data);
    client->deadline_source = 0;  // ends with this return
    logf(Level::Debug, target::app, "instance socket: a client sent no request within {} ms ({} bytes)",
         kClientDeadlineMs, client->line.size());
    if (g_claim) drop_client(*g_claim, client);
    return G_SOURCE_REMOVE;
}

gboolean on_client_readable(gint, GIOCondition, gpointer data) noexcept {
    auto* client = static_cast<Client*>(data);
    if (!g_claim) return G_SOURCE_REMOVE;
    Claim& claim = *g_claim;
    char buf[512];
    for (;;) {
        const ssize_t n = ::recv(client->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (n <= 0) {
            client->read_source = 0;
            drop_client(claim, client);
            return G_SOURCE_REMOVE;
        }
        client->line.append(buf, static_cast<std::size_t>(n));
        if (client->line.find('\n') != std::string::npos) break;
        if (client->line.size() > kMaxRequestBytes) {
            logf(Level::Debug, target::app, "instance socket: a client's request is over {} bytes",
                 kMaxRequestBytes);
            client->read_source = 0;
            drop_client(claim, client);
            return G_SOURCE_REMOVE;
        }
    }
    std::string line = std::move(client->line);
    line.resize(line.find('\n'));
    const bool asks = line.size() <= kMaxRequestBytes && line.starts_with(kRequest) &&
                      (line.size() == kRequest.size() || line[kRequest.size()] == ' ');
    client->read_source = 0;
    if (!asks) {
        log(Level::Debug, target::app, "instance socket: a client sent something other than a request");
        drop_client(claim, client);
        return G_SOURCE_REMOVE;
    }
    // A few bytes into an empty socket buffer: this never waits.
    [[maybe_unused]] auto w = ::send(client->fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    drop_client(claim, client);
    log(Level::Debug, target::app, "a later launch asks for the window (socket)");
    activate(line.size() > kRequest.size() ? line.substr(kRequest.size() + 1) : "");
    return G_SOURCE_REMOVE;
}

// Takes in waiting clients up to the limit; at the limit the listener is
// left unwatched until one of them ends, and later ones wait in the queue.
gboolean on_socket_ready(gint fd, GIOCondition, gpointer) noexcept {
    if (!g_claim) return G_SOURCE_REMOVE;
    Claim& claim = *g_claim;
    while (claim.clients.size() < kMaxClients) {
        const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return G_SOURCE_CONTINUE;  // EAGAIN: none left; anything else: try on the next wake-up
        }
        // Only this user's processes hand over a launch.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            logf(Level::Debug, target::app, "instance socket: refused a client of uid {}", peer.uid);
            ::close(conn);
            continue;
        }
        Client& client = claim.clients.emplace_back();
        client.fd = conn;
        client.read_source = g_unix_fd_add(conn, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                           &on_client_readable, &client);
        client.deadline_source = g_timeout_add(kClientDeadlineMs, &on_client_deadline, &client);
    }
    claim.listen_source = 0;
    return G_SOURCE_REMOVE;
}

void listen_on_socket(Claim& claim) {
    sockaddr_un addr;
    if (!fill_address(addr, claim.socket_path)) {
        logf(Level::Debug, target::app, "the socket path {} is too long", claim.socket_path);
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // The lock is ours, so a socket file left here belongs to an instance that is gone.
    ::unlink(claim.socket_path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        logf(Level::Debug, target::app, "cannot listen on {}: {}", claim.socket_path, std::strerror(errno));
        ::close(fd);
        return;
    }
    claim.listen_fd = fd;
    watch_listener(claim);
}

// -- a later launch's side ------------------------------------------------------

enum class Reach { Answered, NotThere, NoAnswer };

// The process that owns `name` on the bus, or 0.
long name_owner_pid(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr, nullptr);
    if (!reply) return 0;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid;
}

// Asks the bus name's owner, when it is the lock's holder: the same user may
// run another instance on other data (another XDG_DATA_HOME), which owns the
// name but is not the one this launch would share data with.
Reach ask_over_bus(const std::string& app_id, long holder, std::string& detail) {
    GDBusConnection* bus = session_bus();
    if (!bus) return Reach::NotThere;
    auto owned = GRef<GDBusConnection>::adopt(bus);
    if (holder <= 0 || name_owner_pid(bus, app_id) != holder) return Reach::NotThere;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, app_id.c_str(), object_path(app_id).c_str(), kInterface, "Activate",
                                    g_variant_new("(s)", startup_id().c_str()), nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerTimeoutMs, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        return Reach::Answered;
    }
    const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
    detail = error->message;
    g_error_free(error);
    return timed_out ? Reach::NoAnswer : Reach::NotThere;
}

Reach ask_over_socket(const std::string& path, std::string& detail) {
    sockaddr_un addr;
    if (!fill_address(addr, path)) return Reach::NotThere;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Reach::NotThere;
    // A connection waits while the running instance's queue is full; not for ever.
    const timeval wait{kAnswerTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        detail = fmt::format("{}: {}", path, std::strerror(errno));
        ::close(fd);
        return Reach::NotThere;
    }
    const std::string request = fmt::format("{} {}\n", kRequest, startup_id());
    [[maybe_unused]] auto w = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[16];
    pollfd p{fd, POLLIN, 0};
    while (answer.size() < kAnswer.size() && ::poll(&p, 1, kAnswerTimeoutMs) > 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (answer == kAnswer) return Reach::Answered;
    detail = fmt::format("no answer on {} within {} s", path, kAnswerTimeoutMs / 1000);
    return Reach::NoAnswer;
}

}  // namespace

Result<InstanceRole> claim_instance(const std::string& app_id, const std::string& lock_base,
                                    std::function<void()> on_activate) {
    const std::string lock_path = lock_base + ".lock";
    const std::string socket_path = lock_base + ".sock";
    // A holder that cannot be reached yet may be starting (between taking
    // the lock and answering) or ending (a restart): look again for a while.
    const gint64 give_up = g_get_monotonic_time() + gint64{kAnswerTimeoutMs} * 1000;
    for (;;) {
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return fail(fmt::format("cannot open the instance lock {}: {}", lock_path, std::strerror(errno)));
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            auto* claim = new Claim;
            claim->on_activate = std::move(on_activate);
            claim->lock_fd = fd;
            claim->socket_path = socket_path;
            claim->app_id = app_id;
            // The holder's process id, so that a later launch asks the bus
            // name's owner only when it is this process.
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
                auto n = ::pwrite(fd, pid.data(), pid.size(), 0);
            g_claim = claim;
            listen_on_socket(*claim);
            own_bus_name();
            return InstanceRole::Primary;
        }
        const int error = errno;
        char text[32] = {};
        const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
        const long holder = got > 0 ? std::strtol(text, nullptr, 10) : 0;
        ::close(fd);
        if (error != EWOULDBLOCK)
            return fail(fmt::format("cannot lock the instance lock {}: {}", lock_path, std::strerror(error)));

        // Another process holds the claim: ask it to show its window.
        std::string bus_detail, socket_detail;
        switch (ask_over_bus(app_id, holder, bus_detail)) {
            case Reach::Answered:
                return InstanceRole::Forwarded;
            case Reach::NoAnswer:
                return fail(fmt::format("Velquinor zaten çalışıyor ama yanıt vermiyor: {}", bus_detail));
            case Reach::NotThere:
                break;
        }
        switch (ask_over_socket(socket_path, socket_detail)) {
            case Reach::Answered:
                return InstanceRole::Forwarded;
            case Reach::NoAnswer:
                return fail(fmt::format("Velquinor zaten çalışıyor ama yanıt vermiyor: {}", socket_detail));
            case Reach::NotThere:
                break;
        }
        if (g_get_monotonic_time() >= give_up)
            return fail(fmt::format("Velquinor zaten çalışıyor ama ulaşılamıyor (kilit: {}): {}", lock_path,
                                    socket_detail.empty() ? bus_detail : socket_detail));
        g_usleep(100 * 1000);
    }
}

void release_instance() noexcept {
    Claim* claim = std::exchange(g_claim, nullptr);
    if (!claim) return;
    if (claim->bus) {
        // Also while the request may still be on its way: the bus answers in
        // order, and gives back a name that was not given as "not owner".
        if (claim->name_requested) {
            // Synchronous, so the name is free before a new process asks for it.
            GVariant* reply = g_dbus_connection_call_sync(
                claim->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", claim->app_id.c_str()), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
        }
        if (claim->registration) g_dbus_connection_unregister_object(claim->bus.get(), claim->registration);
    }
    while (!claim->clients.empty()) drop_client(*claim, &claim->clients.front());
    if (claim->listen_source) g_source_remove(claim->listen_source);
    if (claim->listen_fd >= 0) {
        ::unlink(claim->socket_path.c_str());
        ::close(claim->listen_fd);
    }
    // Closing the descriptor drops the lock; the file stays for the next claim.
    if (claim->lock_fd >= 0) ::close(claim->lock_fd);
    delete claim;
}

}  // namespace velquinor::platform::gtk
