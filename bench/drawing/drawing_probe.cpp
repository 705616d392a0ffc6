// The bare engine window of the drawing benchmark (bench/drawing.py): a plain
// GTK window with one web view, full screen, showing one address until it is
// ended. The benchmark points it at the game page its test portal serves, the
// page the shell and Chromium draw too, and reads the frame rate from the
// page's report to the portal. The drawing path is whatever the environment
// chooses, so the script runs the same probe with the engine's default and
// with the shell's CPU path.
//
//   velquinor_drawing_probe URL
//
// Exits 2 on bad arguments.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 2 || !std::string_view(argv[1]).starts_with("https://")) {
        std::fprintf(stderr, "usage: %s https://...\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_window_fullscreen(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
