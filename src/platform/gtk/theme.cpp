#include "platform/gtk/theme.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>

// Made by glib-compile-resources from start_theme/.
extern "C" void velquinor_start_theme_register_resource(void);

namespace velquinor::platform::gtk {

namespace {

constexpr const char* kThemeVariable = "GTK_THEME";
constexpr const char* kEmptyTheme = "velquinor-start";
// The longest the desktop's theme waits when the game's page never comes up
// (the portal out of reach, the boot page staying).
constexpr guint kLatestSeconds = 5;

enum class State { Desktop, Empty, Loaded };
State g_state = State::Desktop;
// What GTK_THEME said before the shell set it: a user's own choice of theme.
std::optional<std::string> g_user_choice;

}  // namespace

void start_on_empty_theme() noexcept {
    velquinor_start_theme_register_resource();
    if (const char* set = g_getenv(kThemeVariable)) g_user_choice = set;
    g_setenv(kThemeVariable, kEmptyTheme, TRUE);
    g_state = State::Empty;
}

namespace {

// A surface of the toolkit's own is about to show: a menu or a tooltip
// (pop-up windows), a dialog (a script's, the file or colour chooser), or a
// page's menu bar. The shell's own windows and the tray's icon are plain
// top-level windows, which the empty theme draws as well as any.
gboolean on_widget_mapped(GSignalInvocationHint*, guint, const GValue* values, gpointer) noexcept {
    if (g_state != State::Empty) return FALSE;  // loaded meanwhile: the hook is done
    auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
    const bool themed =
        GTK_IS_DIALOG(widget) || GTK_IS_MENU_BAR(widget) ||
        (GTK_IS_WINDOW(widget) && gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_POPUP);
    if (!themed) return TRUE;  // keeps watching
    load_desktop_theme();
    return FALSE;  // the hook is done
}

}  // namespace

void empty_theme_taken() noexcept {
    if (g_state != State::Empty) return;
    // The toolkit reads the variable when it first makes its settings, which
    // is here, and again whenever the theme changes.
    gtk_settings_get_default();
    if (g_user_choice)
        g_setenv(kThemeVariable, g_user_choice->c_str(), TRUE);
    else
        g_unsetenv(kThemeVariable);
    // Whatever of the toolkit's shows first has the desktop's theme: the hook
    // runs as the widget is mapped, before it is drawn.
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &on_widget_mapped, nullptr,
                               nullptr);
    g_timeout_add_seconds(
        kLatestSeconds,
        [](gpointer) -> gboolean {
            load_desktop_theme();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void load_desktop_theme() noexcept {
    if (g_state != State::Empty) return;
    g_state = State::Loaded;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // A change of the theme's name makes the toolkit load the theme again,
    // now without the shell's variable; the name itself stays the desktop's.
    g_object_notify(G_OBJECT(settings), "gtk-theme-name");
}

}  // namespace velquinor::platform::gtk
