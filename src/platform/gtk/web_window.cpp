// A GtkWindow holding one WebKitWebView, with the private content scheme, the
// navigation hook and the window operations.
#include "platform/gtk/web_window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/frame_scripts.hpp"
#include "platform/gtk/desktop.hpp"
#include "platform/gtk/drawing.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/menu_widgets.hpp"
#include "platform/gtk/monitors.hpp"
#include "platform/gtk/pixbuf.hpp"
#include "platform/gtk/theme.hpp"
#include "platform/gtk/web_process_watch.hpp"
#include "platform/handler_guard.hpp"
#include "platform/log.hpp"
#include "platform/startup_trace.hpp"

namespace velquinor::platform::gtk {

namespace {

GRef<WebKitWebContext> make_web_context(const WebViewEnvironment& env) {
    auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", env.data_dir.c_str(), "base-cache-directory", env.cache_dir.c_str(), nullptr));
    auto context =
        GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    startup::mark("engine context made");
    log_drawing_choice();

    // Cookies survive restarts, so a portal login does too.
    const std::string cookies = env.data_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    startup::mark("cookie storage set");
    // A game's text fields are no documents: no red underlines, no dictionaries loaded.
    webkit_web_context_set_spell_checking_enabled(context.get(), FALSE);

    auto sandbox = probe_web_sandbox();
    startup::mark("sandbox probed");
    if (sandbox) {
        webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    } else {
        logf(Level::Warn, target::window, "web process sandbox unavailable, starting without it: {}",
             sandbox.error().text);
    }
    return context;
}

// "dark" when the desktop prefers a dark look (the preference, or a theme
// named dark), else "light".
std::string desktop_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return "light";
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
                 nullptr);
    GCharPtr owned(name);
    const bool dark = prefer_dark ||
                      (name && std::string_view(name).find("-dark") != std::string_view::npos) ||
                      (name && std::string_view(name).ends_with(":dark"));
    return dark ? "dark" : "light";
}

// The main-frame half of the navigation rule that the engine's content rules
// cannot see: navigations that send no request (about:, data:, blob:, ...).
// It runs in the top frame only, in the shell's own script world, which the
// page can neither reach nor tamper with: the bridge relay's world. One world
// serves both because each world costs every document its own set of script
// globals. It stops such a navigation before it happens; the shell then judges
// the URL. Same-document navigations and downloads are not navigations away
// and are left alone, and so is exactly "about:blank", which the rule allows.
// Schemes the content rules check pass.
constexpr const char* kGuardHandler = "mainFrameNavigation";

std::string main_frame_guard_script(const std::vector<std::string>& network_protocols, std::size_t max_url) {
    return fmt::format(R"js((() => {{
  "use strict";
  if (window !== window.top || !window.navigation) return;
  // The handler is looked up at the first report: the engine builds a
  // world's handler namespace on first use, and most documents never report.
  let channel;
  const report = (message) => (channel ??= window.webkit.messageHandlers.{handler}).postMessage(message);
  // An array, not a Set: its constructor's iteration would cost every
  // document memory at its start.
  const checkedByContentRules = {protocols};
  // Capture listeners of the target run before all others, in the order they
  // were added, and this one is added before any script of the page runs: no
  // listener of the page can stop the event before it gets here.
  window.navigation.addEventListener("navigate", (event) => {{
    const url = event.destination.url;
    if (event.destination.sameDocument || event.downloadRequest !== null) return;
    // Too long for the window whatever it names: stopped here, and reported
    // cut, so that the address never travels whole.
    if ({max_url} > 0 && url.length > {max_url}) {{
      event.preventDefault();
      report(url.slice(0, {max_url} + 1));
      return;
    }}
    // The rule allows the empty page; the shell is told that the page itself
    // goes there (unlike a link of a cross-origin frame's with target _top,
    // which sends no navigate event here).
    if (url === "about:blank") {{ report({{ ownBlank: true }}); return; }}
    let protocol = "";
    try {{ protocol = new URL(url).protocol; }} catch (e) {{}}
    if (checkedByContentRules.includes(protocol)) return;
    event.preventDefault();
    report(url);
  }}, {{ capture: true }});
}})();)js",
                       fmt::arg("handler", kGuardHandler), fmt::arg("max_url", max_url),
                       fmt::arg("protocols", nlohmann::json(network_protocols).dump()));
}

// The engine's code for a load its content rules blocked (not in its public enum).
constexpr int kBlockedByContentRules = 104;
constexpr const char* kRuleListId = "main-frame";
// The game, not a browser, is what the player sees: the engine offers no menu
// of its own on a right click (Back, Forward, Stop, Reload). The page still
// receives the contextmenu event first and may draw a menu of its own. The
// developer tools (inspector) stay switched off, so no shortcut or menu entry
// reaches them.
gboolean on_engine_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer) noexcept {
    return TRUE;
}

// Pages cannot print: window.print() from the page or any of its frames would
// put the engine's print dialog (with its file chooser) over the game.
gboolean on_print_requested(WebKitWebView*, WebKitPrintOperation*, gpointer) noexcept { return TRUE; }

// Without a GPU, WebGL draws on Mesa's software rasteriser, where a
// multisampled drawing buffer costs a third of every frame: a simple scene
// drops from about 40 frames a second to under 30. There, WebGL contexts are
// made without antialiasing, which WebGL defines as a hint the implementation
// may decline; getContextAttributes() then says so, and a game that wants
// smooth edges can still draw them itself. Every other context and option is
// passed on as the page gave it.
constexpr const char* kSoftwareWebGlScript = R"js((() => {
  "use strict";
  // Plain comparisons and calls rather than a Set and a for...of loop: this
  // runs at the start of every frame, and the engine's iteration built-ins
  // cost a process memory on their first use.
  const isWebGl = (type) => type === "webgl" || type === "webgl2" || type === "experimental-webgl";
  const patch = (owner) => {
    if (!owner) return;
    const original = owner.prototype.getContext;
    const replacement = {
      getContext(type) {
        const args = Array.prototype.slice.call(arguments);
        if (isWebGl(String(type))) args[1] = Object.assign({}, args[1], { antialias: false });
        return original.apply(this, args);
      },
    }.getContext;
    Object.defineProperty(owner.prototype, "getContext",
                          { value: replacement, writable: true, enumerable: true, configurable: true });
  };
  patch(window.HTMLCanvasElement);
  patch(window.OffscreenCanvas);
})();)js";

void keep_engine_chrome_away(WebKitWebView* view) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), FALSE);
    g_signal_connect(view, "context-menu", G_CALLBACK(&on_engine_context_menu), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(&on_print_requested), nullptr);
}

class WebWindow final : public Window {
public:
    WebWindow(const WindowOptions& options, const WebViewEnvironment& env)
        : label_(options.label),
          gate_(options.navigation),
          allows_(options.navigation.allows),
          download_cancelled_(options.download_cancelled),
          content_(env.content),
          quit_(env.quit),
          wanted_fullscreen_(options.fullscreen),
          events_(options.events) {
        // The main frame's rules get ready off the main thread while the
        // engine and the window are made.
        start_rules(options.navigation, env.cache_dir);
        context_ = make_web_context(env);
        webkit_web_context_register_uri_scheme(context_.get(), kContentScheme, &WebWindow::on_scheme_request,
                                               this, nullptr);
        auto* security = webkit_web_context_get_security_manager(context_.get());
        // Local: remote pages can neither load nor navigate to it. Secure: its
        // pages may fetch from https without mixed-content blocking.
        webkit_security_manager_register_uri_scheme_as_local(security, kContentScheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, kContentScheme);

        window_ = GRef<GtkWidget>(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        GtkWindow* w = GTK_WINDOW(window_.get());
        gtk_window_set_title(w, options.title.c_str());
        gtk_window_set_default_size(w, options.width, options.height);
        gtk_window_set_decorated(w, options.decorations ? TRUE : FALSE);
        // Black until the first page draws, like the page itself.
        auto css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_css_provider_load_from_data(css.get(), "window { background-color: #000000; }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_.get()),
                                       GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        if (env.default_icon)
            if (auto icon = pixbuf_from_image(*env.default_icon)) gtk_window_set_icon(w, icon.get());

        user_content_ = make_user_content(env);
        view_ =
            GRef<GtkWidget>(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                    "user-content-manager", user_content_.get(), nullptr)));
        const GdkRGBA black{0, 0, 0, 1};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_.get()), &black);
        keep_engine_chrome_away(WEBKIT_WEB_VIEW(view_.get()));
        process_watch_ = std::make_unique<WebProcessWatch>(WEBKIT_WEB_VIEW(view_.get()),
                                                           static_cast<guint>(kUnresponsiveLimitSeconds));
        // The view fills the window; a page's menu bar, when it sets one, goes above it.
        content_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_end(GTK_BOX(content_box_), view_.get(), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(w), content_box_);
        startup::mark("web view made");

        // The player's own presses, which the page sees after the gate has.
        g_signal_connect(view_.get(), "button-press-event", G_CALLBACK(&WebWindow::on_player_input), this);
        g_signal_connect(view_.get(), "key-press-event", G_CALLBACK(&WebWindow::on_player_input), this);
        g_signal_connect(view_.get(), "key-release-event", G_CALLBACK(&WebWindow::on_player_input), this);
        g_signal_connect(view_.get(), "touch-event", G_CALLBACK(&WebWindow::on_player_input), this);
        g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
        g_signal_connect(view_.get(), "load-failed", G_CALLBACK(&WebWindow::on_load_failed), this);
        g_signal_connect(view_.get(), "load-failed-with-tls-errors", G_CALLBACK(&WebWindow::on_tls_failure),
                         this);
        g_signal_connect(view_.get(), "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
        g_signal_connect(context_.get(), "download-started", G_CALLBACK(&WebWindow::on_download_started),
                         this);
        g_signal_connect(view_.get(), "create", G_CALLBACK(&WebWindow::on_create), this);
        g_signal_connect(view_.get(), "permission-request", G_CALLBACK(&WebWindow::on_permission_request),
                         this);
        g_signal_connect(view_.get(), "authenticate", G_CALLBACK(&WebWindow::on_authenticate), this);
        g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(&WebWindow::on_script_dialog), this);
        g_signal_connect(view_.get(), "enter-fullscreen", G_CALLBACK(&WebWindow::on_page_fullscreen), this);
        g_signal_connect(view_.get(), "leave-fullscreen", G_CALLBACK(&WebWindow::on_page_fullscreen), this);
        g_signal_connect(w, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
        g_signal_connect(w, "window-state-event", G_CALLBACK(&WebWindow::on_state), this);
        if (events_) connect_window_events();

        if (wanted_fullscreen_) gtk_window_fullscreen(w);
        // The window itself is shown once its first page load is under way
        // (rules_ready): showing it sooner would only hold that load back.
        gtk_widget_show_all(content_box_);
        first_show_pending_ = true;
        pending_url_ = options.url;
    }

    ~WebWindow() override {
        g_cancellable_cancel(cancel_.get());
        g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
        g_signal_handlers_disconnect_by_data(context_.get(), this);
        g_signal_handlers_disconnect_by_data(user_content_.get(), this);
        process_watch_.reset();
        popup_.reset();
        g_signal_handlers_disconnect_by_data(view_.get(), this);
        g_signal_handlers_disconnect_by_data(window_.get(), this);
        gtk_widget_destroy(window_.get());
    }

    std::string_view label() const noexcept override { return label_; }

    Result<void> show() override {
        first_show_pending_ = false;
        gtk_widget_show(window_.get());
        // Some window managers forget the state of a window while it is hidden.
        if (wanted_fullscreen_) gtk_window_fullscreen(GTK_WINDOW(window_.get()));
        return {};
    }
    Result<void> hide() override {
        first_show_pending_ = false;
        gtk_widget_hide(window_.get());
        return {};
    }
    Result<void> unminimize() override {
        gtk_window_deiconify(GTK_WINDOW(window_.get()));
        return {};
    }
    Result<void> set_focus() override {
        gtk_window_present(GTK_WINDOW(window_.get()));
        return {};
    }
    Result<bool> is_fullscreen() override { return wanted_fullscreen_; }
    Result<bool> is_visible() override { return gtk_widget_get_visible(window_.get()) != FALSE; }
    Result<std::string> title() override {
        const char* text = gtk_window_get_title(GTK_WINDOW(window_.get()));
        return std::string(text ? text : "");
    }
    Result<bool> is_focused() override { return gtk_window_is_active(GTK_WINDOW(window_.get())) != FALSE; }
    Result<bool> is_decorated() override {
        return gtk_window_get_decorated(GTK_WINDOW(window_.get())) != FALSE;
    }
    Result<bool> is_maximized() override {
        return gtk_window_is_maximized(GTK_WINDOW(window_.get())) != FALSE;
    }
    Result<bool> is_minimized() override {
        GdkWindow* native = gtk_widget_get_window(window_.get());
        return native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    Result<void> set_fullscreen(bool on) override {
        wanted_fullscreen_ = on;
        if (on)
            gtk_window_fullscreen(GTK_WINDOW(window_.get()));
        else
            gtk_window_unfullscreen(GTK_WINDOW(window_.get()));
        return {};
    }
    Result<void> navigate(std::string_view url) override {
        if (!view_) return fail("the window has no web view");
        // Until the main frame's rules are in place nothing loads; the last
        // request waits for them.
        if (!guarded_) {
            pending_url_ = url;
            return {};
        }
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_.get()), std::string(url).c_str());
        return {};
    }
    void on_close_requested(CloseRequestHandler handler) override { close_handler_ = std::move(handler); }
    void on_web_process_end(WebProcessEndHandler handler) override {
        process_watch_->on_end(std::move(handler));
    }

    Result<void> run_bridge_script(std::string source) override {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_.get()), source.c_str(),
                                            static_cast<gssize>(source.size()), kBridgeWorld, nullptr,
                                            nullptr, nullptr, nullptr);
        return {};
    }

    // What pages may ask of the window's place, size and states.
    Result<bool> is_always_on_top() override { return has_state(GDK_WINDOW_STATE_ABOVE); }
    Result<bool> is_closable() override { return gtk_window_get_deletable(gtk_window()) != FALSE; }
    Result<bool> is_enabled() override { return gtk_widget_get_sensitive(window_.get()) != FALSE; }
    // GTK has no separate maximise hint: a window that can be resized can be maximised.
    Result<bool> is_maximizable() override { return gtk_window_get_resizable(gtk_window()) != FALSE; }
    Result<bool> is_minimizable() override {
        return gtk_window_get_type_hint(gtk_window()) == GDK_WINDOW_TYPE_HINT_NORMAL;
    }
    Result<bool> is_resizable() override { return gtk_window_get_resizable(gtk_window()) != FALSE; }
    Result<PhysicalPosition> inner_position() override {
        GdkWindow* native = gtk_widget_get_window(window_.get());
        if (!native) return fail("the window is not on the screen yet");
        int x = 0;
        int y = 0;
        gdk_window_get_origin(native, &x, &y);
        return PhysicalPosition{x * scale(), y * scale()};
    }
    Result<PhysicalPosition> outer_position() override {
        GdkWindow* native = gtk_widget_get_window(window_.get());
        if (!native) return fail("the window is not on the screen yet");
        GdkRectangle frame{};
        gdk_window_get_frame_extents(native, &frame);
        return PhysicalPosition{frame.x * scale(), frame.y * scale()};
    }
    Result<PhysicalSize> inner_size() override {
        GdkWindow* native = gtk_widget_get_window(window_.get());
        if (!native) return fail("the window is not on the screen yet");
        return PhysicalSize{gdk_window_get_width(native) * scale(), gdk_window_get_height(native) * scale()};
    }
    Result<PhysicalSize> outer_size() override {
        GdkWindow* native = gtk_widget_get_window(window_.get());
        if (!native) return fail("the window is not on the screen yet");
        GdkRectangle frame{};
        gdk_window_get_frame_extents(native, &frame);
        return PhysicalSize{frame.width * scale(), frame.height * scale()};
    }
    Result<double> scale_factor() override { return static_cast<double>(scale()); }
    Result<std::string> theme() override { return desktop_theme(); }
    Result<std::vector<Monitor>> available_monitors() override { return display_monitors(display()); }
    Result<std::optional<Monitor>> current_monitor() override {
        GdkWindow* native = gtk_widget_get_window(window_.get());
        if (!native) return std::optional<Monitor>();
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display(), native);
        if (!monitor) return std::optional<Monitor>();
        return std::optional<Monitor>(describe_monitor(monitor));
    }
    Result<std::optional<Monitor>> primary_monitor() override { return gtk::primary_monitor(display()); }
    Result<std::optional<Monitor>> monitor_from_point(double x, double y) override {
        return monitor_at(display(), x, y);
    }
    Result<PhysicalPosition> cursor_position() override { return pointer_position(display(), scale()); }
    Result<void> toggle_maximize() override {
        // Full screen wins: the game's window stays as it is.
        if (wanted_fullscreen_ || !gtk_window_get_resizable(gtk_window())) return {};
        if (gtk_window_is_maximized(gtk_window()))
            gtk_window_unmaximize(gtk_window());
        else
            gtk_window_maximize(gtk_window());
        return {};
    }
    Result<PhysicalPosition> webview_position() override {
        int x = 0;
        int y = 0;
        if (!gtk_widget_translate_coordinates(view_.get(), window_.get(), 0, 0, &x, &y))
            return fail("the web view is not on the screen yet");
        return PhysicalPosition{x * scale(), y * scale()};
    }
    Result<PhysicalSize> webview_size() override {
        return PhysicalSize{gtk_widget_get_allocated_width(view_.get()) * scale(),
                            gtk_widget_get_allocated_height(view_.get()) * scale()};
    }
    Result<void> toggle_devtools() override {
#ifdef NDEBUG
        // A player never reaches the developer tools.
        return {};
#else
        auto* view = WEBKIT_WEB_VIEW(view_.get());
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
        if (webkit_web_inspector_get_web_view(inspector))
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        return {};
#endif
    }
    // ---- pages' menus: the menu bar, pop-ups, editing commands ----

    Result<void> set_menu_bar(std::optional<Menu> menu, MenuChosen chosen) override {
        if (menu_bar_) gtk_widget_destroy(std::exchange(menu_bar_, nullptr));
        if (!menu) return {};
        menu_bar_ = gtk_menu_bar_new();
        // The theme draws a menu bar on the window's own background, which is
        // black here: the bar gets the theme's usual one.
        auto css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_css_provider_load_from_data(css.get(), "menubar { background-color: @theme_bg_color; }", -1,
                                        nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(menu_bar_), GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        fill_menu_shell(GTK_MENU_SHELL(menu_bar_), menu->items,
                        std::make_shared<const MenuChosenHandler>(std::move(chosen)));
        gtk_box_pack_start(GTK_BOX(content_box_), menu_bar_, FALSE, FALSE, 0);
        gtk_widget_show_all(menu_bar_);
        return {};
    }

    Result<void> popup_menu(const Menu& menu, MenuChosen chosen) override {
        if (!gtk_widget_get_window(view_.get())) return fail("the window is not shown");
        popup_ = std::make_unique<PopupMenu>(menu, std::move(chosen));
        popup_->popup_at_pointer(view_.get());
        return {};
    }

    Result<void> run_editing_command(std::string_view command) override {
        static const std::map<std::string_view, const char*> kCommands = {
            {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
            {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
            {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        };
        const auto it = kCommands.find(command);
        if (it == kCommands.end()) return fail("no editing command `" + std::string(command) + "`");
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view_.get()), it->second);
        return {};
    }

private:
    GtkWindow* gtk_window() const noexcept { return GTK_WINDOW(window_.get()); }
    GdkDisplay* display() const noexcept { return gtk_widget_get_display(window_.get()); }
    int scale() const noexcept { return gtk_widget_get_scale_factor(window_.get()); }
    bool has_state(GdkWindowState state) const noexcept {
        GdkWindow* native = gtk_widget_get_window(window_.get());
        return native && (gdk_window_get_state(native) & state) != 0;
    }

    // The page scripts go into top-level documents only, before the page's
    // own scripts; the bridge's messages come back through a handler that
    // exists only in the bridge world, so neither the page nor its frames can
    // post to it.
    GRef<WebKitUserContentManager> make_user_content(const WebViewEnvironment& env) {
        auto manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
        for (const PageScript& script : env.page_scripts) {
            WebKitUserScript* user_script =
                script.bridge_world
                    ? webkit_user_script_new_for_world(
                          script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr)
                    : webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(manager.get(), user_script);
            webkit_user_script_unref(user_script);
        }
        // What every frame gets: the drop guard, and without a GPU the plain
        // WebGL contexts.
        auto add_to_every_frame = [&](const std::string& source) {
            WebKitUserScript* user_script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(manager.get(), user_script);
            webkit_user_script_unref(user_script);
        };
        add_to_every_frame(std::string(platform::scripts::drop_guard));
        if (current_drawing() == Drawing::Software) add_to_every_frame(kSoftwareWebGlScript);
        if (env.bridge) {
            bridge_ = env.bridge;
            webkit_user_content_manager_register_script_message_handler_with_reply(
                manager.get(), kBridgeHandler, kBridgeWorld);
            const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
            g_signal_connect(manager.get(), signal.c_str(), G_CALLBACK(&WebWindow::on_bridge_message), this);
        }
        return manager;
    }

    // The relay posts {frame, args, url}, all text. Only the frame and the
    // address are copied out here; the arguments are read when the bridge
    // admits the call.
    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self) noexcept {
        auto* me = static_cast<WebWindow*>(self);
        std::string answer;
        if (jsc_value_is_object(message)) {
            const auto frame = string_property(message, "frame");
            const auto url = string_property(message, "url");
            if (frame && url) {
                const BridgeMessage call{
                    .frame = *frame,
                    .url = *url,
                    .read_args = [message] { return string_property(message, "args"); },
                };
                answer = me->bridge_(call);
            }
        }
        auto value =
            GRef<JSCValue>::adopt(jsc_value_new_string(jsc_value_get_context(message), answer.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
        return TRUE;
    }

    static std::optional<std::string> string_property(JSCValue* object, const char* name) {
        auto value = GRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
        if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
        GCharPtr text(jsc_value_to_string(value.get()));
        if (!text) return std::nullopt;
        return std::string(text.get());
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept {
        auto* me = static_cast<WebWindow*>(self);
        startup::mark("boot page requested");
        ContentResponse answer;
        if (me->content_ && *me->content_)
            answer = (*me->content_)(ContentRequest{webkit_uri_scheme_request_get_uri(request)});
        else
            answer = {.status = 404, .mime_type = "text/plain", .body = "not found", .headers = {}};
        GBytesPtr bytes(g_bytes_new(answer.body.data(), answer.body.size()));
        auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
        auto response = GRef<WebKitURISchemeResponse>::adopt(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
        webkit_uri_scheme_response_set_content_type(response.get(), answer.mime_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : answer.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
        startup::mark(startup::kBootPageServed);
    }

    // Navigation actions are not judged: the engine does not tell the main
    // frame's from an embedded frame's here (see NavigationGate). They only
    // tell the gate which refused addresses the player clicked, and where
    // redirects lead.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) noexcept {
        auto* me = static_cast<WebWindow*>(self);
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                // Not even a frame loads an address no browser would.
                if (uri && std::strlen(uri) > kMaxFrameUrlBytes) {
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
                me->gate_.on_navigation(uri ? uri : "", webkit_navigation_action_is_user_gesture(action),
                                        webkit_navigation_action_is_redirect(action));
                // The portal's pages are games: they may start sound without
                // a click. Other navigations keep the engine's own handling
                // (the engine applies these policies to main-frame loads only).
                if (uri && (!me->allows_ || me->allows_(uri))) {
                    use_with_sound(decision);
                    return TRUE;
                }
                return FALSE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
                // The shell has one window: new-window requests open nothing.
                webkit_policy_decision_ignore(decision);
                return TRUE;
            default:
                return FALSE;
        }
    }

    static void use_with_sound(WebKitPolicyDecision* decision) {
        auto policies = GRef<WebKitWebsitePolicies>::adopt(
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
        webkit_policy_decision_use_with_policies(decision, policies.get());
    }

    // What a page may have without asking the player: the pointer, locked to
    // the game. Everything else a page can ask for (place, camera,
    // microphone, screen, notifications, MIDI, the clipboard's content,
    // storage and data access, device lists) is refused without a dialog,
    // and so is any kind the engine adds later.
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer) noexcept {
        if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request))
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }

    // HTTP authentication and client certificates: the shell has nothing to
    // answer with, and no dialog of the engine's comes over the game.
    static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) noexcept {
        const char* host = webkit_authentication_request_get_host(request);
        logf(Level::Warn, target::window, "authentication asked by {}:{} ({}), cancelled", host ? host : "",
             webkit_authentication_request_get_port(request),
             authentication_kind(webkit_authentication_request_get_scheme(request)));
        webkit_authentication_request_cancel(request);
        return TRUE;
    }

    static std::string_view authentication_kind(WebKitAuthenticationScheme scheme) noexcept {
        switch (scheme) {
            case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
                return "HTTP basic";
            case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
                return "HTTP digest";
            case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
                return "NTLM";
            case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE:
                return "Negotiate";
            case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
                return "client certificate";
            case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
                return "client certificate PIN";
            case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
                return "server trust";
            default:
                return "other";
        }
    }

    // ---- script dialogs: the shell's own, modal to the game window ----

    // The page waits for the answer; the GTK dialog does not block the loop.
    // beforeunload never holds a navigation or the end of the shell: it is
    // answered "leave" without a dialog.
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) noexcept {
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
        if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            return TRUE;
        }
        static_cast<WebWindow*>(self)->show_script_dialog(dialog, type);
        return TRUE;
    }

    struct ScriptDialog {
        WebKitScriptDialog* dialog;  // a reference of its own until the answer is given
        GtkWidget* entry = nullptr;  // prompt() only
    };

    void show_script_dialog(WebKitScriptDialog* dialog, WebKitScriptDialogType type) {
        GtkWidget* box = gtk_dialog_new();
        gtk_window_set_title(GTK_WINDOW(box), "Velquinor");
        gtk_window_set_transient_for(GTK_WINDOW(box), gtk_window());
        gtk_window_set_modal(GTK_WINDOW(box), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
        gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
        gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
            gtk_dialog_add_button(GTK_DIALOG(box), "İptal", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(box), "Tamam", GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

        GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(box));
        gtk_container_set_border_width(GTK_CONTAINER(area), 12);
        gtk_box_set_spacing(GTK_BOX(area), 12);
        GtkWidget* message = gtk_label_new(webkit_script_dialog_get_message(dialog));
        gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(message), 60);
        gtk_label_set_xalign(GTK_LABEL(message), 0);
        gtk_box_pack_start(GTK_BOX(area), message, FALSE, FALSE, 0);
        auto* state = new ScriptDialog{webkit_script_dialog_ref(dialog)};
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
            state->entry = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(state->entry), webkit_script_dialog_prompt_get_default_text(dialog));
            gtk_entry_set_activates_default(GTK_ENTRY(state->entry), TRUE);
            gtk_box_pack_start(GTK_BOX(area), state->entry, FALSE, FALSE, 0);
        }
        g_signal_connect(box, "response", G_CALLBACK(&WebWindow::on_script_dialog_response), state);
        g_signal_connect(box, "destroy", G_CALLBACK(&WebWindow::on_script_dialog_gone), state);
        gtk_widget_show_all(box);
        gtk_window_present(GTK_WINDOW(box));
    }

    static void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) noexcept {
        auto* state = static_cast<ScriptDialog*>(data);
        const bool ok = response == GTK_RESPONSE_OK;
        switch (webkit_script_dialog_get_dialog_type(state->dialog)) {
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                webkit_script_dialog_confirm_set_confirmed(state->dialog, ok ? TRUE : FALSE);
                break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                // Without a text set the page's prompt() answers null, as a cancel does.
                if (ok)
                    webkit_script_dialog_prompt_set_text(state->dialog,
                                                         gtk_entry_get_text(GTK_ENTRY(state->entry)));
                break;
            default:
                break;
        }
        gtk_widget_destroy(GTK_WIDGET(box));
    }

    // Answered, closed with the window, or gone with the game window: the page goes on.
    static void on_script_dialog_gone(GtkWidget*, gpointer data) noexcept {
        auto* state = static_cast<ScriptDialog*>(data);
        webkit_script_dialog_close(state->dialog);
        webkit_script_dialog_unref(state->dialog);
        delete state;
    }

    // A key held down repeats its press; it is still one press.
    static gboolean on_player_input(GtkWidget*, GdkEvent* event, gpointer self) noexcept {
        auto* me = static_cast<WebWindow*>(self);
        switch (gdk_event_get_event_type(event)) {
            case GDK_KEY_PRESS:
                if (std::exchange(me->held_key_, event->key.hardware_keycode) == event->key.hardware_keycode)
                    break;
                me->gate_.on_user_input();
                break;
            case GDK_KEY_RELEASE:
                me->held_key_ = 0;
                break;
            case GDK_BUTTON_PRESS:
            case GDK_TOUCH_BEGIN:
                me->gate_.on_user_input();
                break;
            default:
                break;
        }
        return FALSE;  // the page gets it as ever
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept {
        if (event == WEBKIT_LOAD_FINISHED) {
            startup::page_load_ended();  // failed ones too
            if (startup::game_page_up()) load_desktop_theme();
        }
        if (event != WEBKIT_LOAD_COMMITTED) return;
        const char* uri = webkit_web_view_get_uri(view);
        static_cast<WebWindow*>(self)->emit(
            {.kind = WindowEvent::Kind::DocumentCommitted,
             .url = uri ? uri : "",
             .own_navigation = std::exchange(static_cast<WebWindow*>(self)->own_blank_pending_, false) &&
                               uri && std::string_view(uri) == "about:blank"});
    }

    // A top-level load that failed. One the content rules blocked, before its
    // request, is the navigation rule's: the window still shows its page.
    // Others are told to the window's listeners as LoadFailed, except a load
    // that was cancelled (another one replaced it) or that became a download.
    // Returning TRUE keeps the engine's error page away in every case.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                                   gpointer self) noexcept {
        startup::first_page_ended();
        auto* me = static_cast<WebWindow*>(self);
        const std::string_view url = failing_uri ? failing_uri : "";
        if (error && error->domain == WEBKIT_POLICY_ERROR && error->code == kBlockedByContentRules) {
            me->main_frame_refused(url);
            return TRUE;
        }
        if (!is_load_failure(error)) return TRUE;
        me->emit({.kind = WindowEvent::Kind::LoadFailed,
                  .url = std::string(url),
                  .reason = error && error->message ? error->message : "unknown error"});
        return TRUE;
    }

    static bool is_load_failure(const GError* error) noexcept {
        if (!error) return true;
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
        if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            return false;
        return error->domain != WEBKIT_DOWNLOAD_ERROR;
    }

    // A certificate that does not hold is never let through: the load ends
    // here, and is told like any other failure, without the engine's own
    // load-failed after it.
    static gboolean on_tls_failure(WebKitWebView*, char* failing_uri, GTlsCertificate*,
                                   GTlsCertificateFlags errors, gpointer self) noexcept {
        startup::first_page_ended();
        static_cast<WebWindow*>(self)->emit({.kind = WindowEvent::Kind::LoadFailed,
                                             .url = failing_uri ? failing_uri : "",
                                             .reason = tls_failure_text(errors)});
        return TRUE;
    }

    static std::string tls_failure_text(GTlsCertificateFlags errors) {
        static constexpr std::pair<GTlsCertificateFlags, const char*> kFlags[] = {
            {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown certificate authority"},
            {G_TLS_CERTIFICATE_BAD_IDENTITY, "certificate for another host"},
            {G_TLS_CERTIFICATE_NOT_ACTIVATED, "certificate not yet valid"},
            {G_TLS_CERTIFICATE_EXPIRED, "certificate expired"},
            {G_TLS_CERTIFICATE_REVOKED, "certificate revoked"},
            {G_TLS_CERTIFICATE_INSECURE, "insecure certificate"},
            {G_TLS_CERTIFICATE_GENERIC_ERROR, "certificate error"},
        };
        std::string text = "TLS certificate refused:";
        const char* separator = " ";
        for (const auto& [flag, name] : kFlags) {
            if (!(errors & flag)) continue;
            text += separator;
            text += name;
            separator = ", ";
        }
        if (*separator == ' ') text += "certificate error";
        return text;
    }

    void main_frame_refused(std::string_view url) {
        // Loading it again here could only be blocked again; a disagreement
        // between the rule and its patterns is a fault to see in the log.
        if (!gate_.on_main_frame_refused(url))
            logf(Level::Error, target::window, "the main frame was kept from {}, which the rule allows", url);
    }

    // ---- the main frame's guard: content rules and the navigation script ----

    // The engine's rule list for the main frame: the one compiled at an
    // earlier start when it is still there (its name carries a hash of the
    // rules' text, so a changed rule is compiled afresh), else compiled now.
    // Both happen off the main thread.
    void start_rules(const NavigationRule& rule, const std::string& cache_dir) {
        if (!rule.allows) return;
        rules_json_ = main_frame_rule_list(rule.main_frame_patterns);
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char c : rules_json_) hash = (hash ^ c) * 1099511628211ull;
        rules_id_ = fmt::format("{}-{:016x}", kRuleListId, hash);
        rules_store_ = GRef<WebKitUserContentFilterStore>::adopt(
            webkit_user_content_filter_store_new((cache_dir + "/navigation-rules").c_str()));
        rules_started_ = g_get_monotonic_time();
        webkit_user_content_filter_store_load(rules_store_.get(), rules_id_.c_str(), cancel_.get(),
                                              &WebWindow::on_rules_loaded, this);
    }

    static void on_rules_loaded(GObject* source, GAsyncResult* result, gpointer self) noexcept {
        GErrorOut err;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source), result, err.out());
        if (!filter && g_error_matches(*err.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* me = static_cast<WebWindow*>(self);
        if (filter) {
            me->rules_in_place(filter, "loaded");
            return;
        }
        GBytesPtr bytes(g_bytes_new(me->rules_json_.data(), me->rules_json_.size()));
        webkit_user_content_filter_store_save(me->rules_store_.get(), me->rules_id_.c_str(), bytes.get(),
                                              me->cancel_.get(), &WebWindow::on_rules_compiled, self);
    }

public:
    // Installs what keeps the main frame to the rule, then loads the pending
    // URL once the rule list is in place; the window stays black until then.
    Result<void> guard_main_frame(const NavigationRule& rule) {
        auto* view = WEBKIT_WEB_VIEW(view_.get());
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
        if (!rule.allows) {
            rules_ready();
            return {};
        }
        if (auto enabled = enable_navigation_api(webkit_web_view_get_settings(view)); !enabled)
            return enabled;
        webkit_user_content_manager_register_script_message_handler_in_world(manager, kGuardHandler,
                                                                             kBridgeWorld);
        g_signal_connect(manager, fmt::format("script-message-received::{}", kGuardHandler).c_str(),
                         G_CALLBACK(&WebWindow::on_main_frame_report), this);
        const std::string script = main_frame_guard_script(
            {"http:", "https:", std::string(kContentScheme) + ":"}, rule.max_url_bytes);
        WebKitUserScript* user_script = webkit_user_script_new_for_world(
            script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            kBridgeWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, user_script);
        webkit_user_script_unref(user_script);

        g_signal_connect(view, "notify::uri", G_CALLBACK(&WebWindow::on_uri_changed), this);
        return {};
    }

private:
    // The guard script needs the engine's Navigation API; without it the
    // window could not keep its main frame to the rule, so it is not made.
    static Result<void> enable_navigation_api(WebKitSettings* settings) {
        WebKitFeatureList* features = webkit_settings_get_all_features();
        bool found = false;
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(features, i);
            if (g_strcmp0(webkit_feature_get_identifier(feature), "NavigationAPI") == 0) {
                webkit_settings_set_feature_enabled(settings, feature, TRUE);
                found = true;
            }
        }
        webkit_feature_list_unref(features);
        if (!found)
            return fail("the web engine has no Navigation API, which keeping the window on the portal needs");
        return {};
    }

    static void on_rules_compiled(GObject* source, GAsyncResult* result, gpointer self) noexcept {
        GErrorOut err;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source), result, err.out());
        if (!filter && g_error_matches(*err.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* me = static_cast<WebWindow*>(self);
        if (!filter) {
            // Without the rules the main frame could go anywhere, and a window
            // that shows nothing is no game: the start has failed.
            end_after_setup_failure(fmt::format("the navigation rules failed to compile: {}", err.message()));
        }
        me->rules_in_place(filter, "compiled");
    }

    void rules_in_place(WebKitUserContentFilter* filter, std::string_view how) {
        webkit_user_content_manager_add_filter(
            webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view_.get())), filter);
        webkit_user_content_filter_unref(filter);
        rules_store_ = {};
        logf(Level::Debug, target::window, "navigation rules {} and in place after {} ms", how,
             (g_get_monotonic_time() - rules_started_) / 1000);
        startup::mark("navigation rules in place");
        rules_ready();
    }

    void rules_ready() {
        guarded_ = true;
        startup::mark("first load started");
        if (!pending_url_.empty())
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_.get()), std::exchange(pending_url_, {}).c_str());
        startup::mark("first load call returned");
        if (std::exchange(first_show_pending_, false)) {
            gtk_widget_show(window_.get());
            startup::mark("window shown");
        }
    }

    // The one kind of main-frame navigation neither the content rules nor the
    // navigation script see: to an about: address, started from a cross-origin
    // frame on a click. The engine commits it without a request or a load
    // event; the view's address is its only trace, and the page is gone by
    // then. The refusal is carried out late: logged, and the window goes back
    // to the page it replaced.
    static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self) noexcept {
        auto* me = static_cast<WebWindow*>(self);
        const char* uri = webkit_web_view_get_uri(view);
        if (!me->guarded_ || !uri) return;
        const std::string_view url(uri);
        if (!url.starts_with("about:") || url == "about:blank") return;
        if (me->gate_.on_main_frame_refused(url) && webkit_web_view_can_go_back(view))
            webkit_web_view_go_back(view);
    }

    // The navigation script stopped a main-frame navigation that sends no request.
    static void on_main_frame_report(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                     gpointer self) noexcept {
        JSCValue* value = webkit_javascript_result_get_js_value(message);
        if (jsc_value_is_object(value)) {
            static_cast<WebWindow*>(self)->own_blank_pending_ = true;
            return;
        }
        if (!jsc_value_is_string(value)) return;
        GCharPtr url(jsc_value_to_string(value));
        static_cast<WebWindow*>(self)->main_frame_refused(url.get());
    }

    // Nothing is downloaded: cancelled before a destination is chosen, so no
    // byte reaches the disk.
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) noexcept {
        auto* me = static_cast<WebWindow*>(self);
        webkit_download_cancel(download);
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        if (me->download_cancelled_) me->download_cancelled_(uri ? uri : "");
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
        return nullptr;
    }

    // A page may put an element into full screen inside the view (a game's
    // canvas), and leave it with Esc or script. Left unhandled, the engine
    // would also switch the toplevel window in and out of full screen; handled,
    // the element still fills the view and the page sees the change, while the
    // window's own state only follows set_fullscreen(). on_state() is the
    // backstop should anything else move it.
    static gboolean on_page_fullscreen(WebKitWebView*, gpointer) noexcept { return TRUE; }

    static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self) noexcept {
        auto* me = static_cast<WebWindow*>(self);
        if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)) return FALSE;
        const bool now = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (now != me->wanted_fullscreen_ && gtk_widget_get_visible(widget)) {
            if (me->wanted_fullscreen_)
                gtk_window_fullscreen(GTK_WINDOW(widget));
            else
                gtk_window_unfullscreen(GTK_WINDOW(widget));
        }
        return FALSE;
    }

    // What pages may listen to: focus, size, scale, the desktop's theme.
    void connect_window_events() {
        GtkWidget* w = window_.get();
        g_signal_connect(w, "focus-in-event", G_CALLBACK(&WebWindow::on_focus), this);
        g_signal_connect(w, "focus-out-event", G_CALLBACK(&WebWindow::on_focus), this);
        g_signal_connect(w, "configure-event", G_CALLBACK(&WebWindow::on_configure), this);
        g_signal_connect(w, "notify::scale-factor", G_CALLBACK(&WebWindow::on_scale), this);
        if (GtkSettings* settings = gtk_settings_get_default()) {
            g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                             G_CALLBACK(&WebWindow::on_theme), this);
            g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&WebWindow::on_theme), this);
        }
    }

    void emit(WindowEvent event) {
        if (events_) events_(event);
    }

    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) noexcept {
        static_cast<WebWindow*>(self)->emit(
            {.kind = event->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Blurred});
        return FALSE;
    }

    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) noexcept {
        auto* me = static_cast<WebWindow*>(self);
        const int scale = gtk_widget_get_scale_factor(widget);
        const int width = event->width * scale, height = event->height * scale;
        if (width != me->last_width_ || height != me->last_height_) {
            me->last_width_ = width;
            me->last_height_ = height;
            me->emit({.kind = WindowEvent::Kind::Resized, .width = width, .height = height});
        }
        return FALSE;
    }

    static void on_scale(GtkWidget* widget, GParamSpec*, gpointer self) noexcept {
        static_cast<WebWindow*>(self)->emit(
            {.kind = WindowEvent::Kind::ScaleChanged,
             .scale = static_cast<double>(gtk_widget_get_scale_factor(widget))});
    }

    static void on_theme(GtkSettings*, GParamSpec*, gpointer self) noexcept {
        static_cast<WebWindow*>(self)->emit(
            {.kind = WindowEvent::Kind::ThemeChanged, .theme = desktop_theme()});
    }

    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self) noexcept {
        auto* me = static_cast<WebWindow*>(self);
        me->emit({.kind = WindowEvent::Kind::CloseRequested});
        CloseRequest request;
        if (me->close_handler_) call_handler([&] { me->close_handler_(request); });
        if (request.prevented()) return TRUE;
        // Closing the only window ends the application; the window itself
        // stays alive, hidden, until the process ends.
        gtk_widget_hide(widget);
        if (me->quit_) me->quit_();
        return TRUE;
    }

    std::string label_;
    NavigationGate gate_;
    std::function<bool(std::string_view)> allows_;  // the navigation rule; empty: everything
    guint16 held_key_ = 0;             // the key whose press was last counted, until it is let go
    bool first_show_pending_ = false;  // shown once the first load has started, unless shown or hidden first
    bool own_blank_pending_ = false;   // the main frame's own page is going to about:blank
    std::function<void(std::string_view)> download_cancelled_;
    GRef<GCancellable> cancel_ = GRef<GCancellable>::adopt(g_cancellable_new());
    std::string pending_url_;  // loaded once the main frame's rules are in place
    bool guarded_ = false;
    gint64 rules_started_ = 0;
    std::string rules_json_;
    std::string rules_id_;
    GRef<WebKitUserContentFilterStore> rules_store_;
    const ContentHandler* content_;
    std::function<void()> quit_;
    CloseRequestHandler close_handler_;
    bool wanted_fullscreen_;
    WindowEventHandler events_;
    int last_width_ = 0;
    int last_height_ = 0;
    BridgeHandler bridge_;
    GRef<WebKitWebContext> context_;
    GRef<WebKitUserContentManager> user_content_;
    GRef<GtkWidget> window_;
    GRef<GtkWidget> view_;
    std::unique_ptr<WebProcessWatch> process_watch_;
    GtkWidget* content_box_ = nullptr;  // owned by the window
    GtkWidget* menu_bar_ = nullptr;     // owned by content_box_
    std::unique_ptr<PopupMenu> popup_;
};

}  // namespace

Result<std::unique_ptr<Window>> make_web_window(const WindowOptions& options, const WebViewEnvironment& env) {
    auto window = std::make_unique<WebWindow>(options, env);
    if (auto guarded = window->guard_main_frame(options.navigation); !guarded)
        return Unexpected(guarded.error());
    return window;
}

}  // namespace velquinor::platform::gtk
