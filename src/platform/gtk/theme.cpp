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

void empty_theme_taken() noexcept {
    if (g_state != State::Empty) return;
    // The toolkit reads the variable when it first makes its settings, which
    // is here, and again whenever the theme changes.
    gtk_settings_get_default();
    if (g_user_choice)
        g_setenv(kThemeVariable, g_user_choice->c_str(), TRUE);
    else
        g_unsetenv(kThemeVariable);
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
