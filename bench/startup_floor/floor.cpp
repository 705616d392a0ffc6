// The floor of the start-up benchmark: the least a program can do to show the
// boot page in a WebKitGTK window. A plain GTK window with one web view on the
// engine's default context, the page and its icons served from a custom scheme
// out of one folder; no tray, no settings, no policy, no log.
//
//   velquinor_startup_floor [--sandbox] FOLDER
//
// FOLDER holds the staged boot page (index.html and its icons). --sandbox
// starts the web process in the engine's sandbox, as the shell does where the
// system allows it (the engine leaves it off by default). Ends when the
// window is closed or the process is signalled. Writes the moments it passes
// to standard output (monotonic clock, ms), for the benchmark's table.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace {

std::string g_folder;

void moment(const char* name) {
    g_print("floor moment %s at %.1f ms\n", name, double(g_get_monotonic_time()) / 1000.0);
}

const char* mime_type(const std::string& name) {
    if (name.ends_with(".html")) return "text/html";
    if (name.ends_with(".svg")) return "image/svg+xml";
    if (name.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    if (path.find("..") != std::string::npos) path = "/index.html";
    const std::string file = g_folder + path;
    gchar* data = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file.c_str(), &data, &size, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    if (path == "/index.html") moment("boot page served");
    GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_type(path));
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    const bool sandbox = argc == 3 && std::string_view(argv[1]) == "--sandbox";
    if (argc != 2 && !sandbox) {
        g_printerr("usage: %s [--sandbox] FOLDER\n", argv[0]);
        return 2;
    }
    moment("main");
    g_folder = argv[argc - 1];
    gtk_init(&argc, &argv);
    moment("toolkit");

    WebKitWebContext* context = webkit_web_context_get_default();
    if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
    moment("engine context made");
    webkit_web_context_register_uri_scheme(context, "floor", &serve, nullptr, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    moment("window shown");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/");
    moment("first load started");

    gtk_main();
    return 0;
}
