// A frame-rate probe for the drawing benchmark (bench/drawing.py): a plain
// GTK window with one web view, 1280×720, running one workload a game page
// might run, and printing the frames per second it reached.
//
//   velquinor_drawing_probe WORKLOAD [SECONDS]
//
// WORKLOAD is "webgl" (a WebGL clear and a rotating triangle strip per
// frame), "canvas" (2000 filled rectangles per frame on a 2D canvas) or
// "css" (300 boxes moved by CSS transforms per frame). The drawing path is
// whatever the environment chooses, so the script can run the same probe
// with the engine's default and with the shell's CPU path. Prints
// "fps WORKLOAD N" or "no webgl", and exits 0; 2 on bad arguments, 1 when
// the page never reported.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr const char* kPage = R"html(<!doctype html>
<html><body style="margin:0;background:#000"><canvas id="c" width="1280" height="720"></canvas><div id="d"></div>
<script>
"use strict";
const [workload, seconds] = location.hash.slice(1).split(",");
const canvas = document.getElementById("c");
let draw;
if (workload === "webgl") {
  const gl = canvas.getContext("webgl");
  if (!gl) { document.title = "done no webgl"; throw new Error("no webgl"); }
  const program = gl.createProgram();
  const shader = (type, text) => { const s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); gl.attachShader(program, s); };
  shader(gl.VERTEX_SHADER, "attribute vec2 p; uniform float t; void main() { float c = cos(t), s = sin(t); gl_Position = vec4(c*p.x - s*p.y, s*p.x + c*p.y, 0, 1); }");
  shader(gl.FRAGMENT_SHADER, "precision mediump float; uniform float t; void main() { gl_FragColor = vec4(0.5 + 0.5*sin(t), 0.4, 0.8, 1); }");
  gl.linkProgram(program); gl.useProgram(program);
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-0.8,-0.8, 0.8,-0.8, -0.8,0.8, 0.8,0.8]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0); gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  const t = gl.getUniformLocation(program, "t");
  draw = (n) => { gl.clearColor((n % 60) / 60, 0.3, 0.5, 1); gl.clear(gl.COLOR_BUFFER_BIT); gl.uniform1f(t, n / 30); gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4); };
} else if (workload === "canvas") {
  const ctx = canvas.getContext("2d");
  draw = (n) => {
    ctx.fillStyle = "#123"; ctx.fillRect(0, 0, 1280, 720);
    for (let i = 0; i < 2000; i++) { ctx.fillStyle = `hsl(${(i + n) % 360},80%,50%)`; ctx.fillRect((i * 37 + n * 3) % 1280, (i * 91 + n) % 720, 20, 20); }
  };
} else {
  const boxes = [];
  for (let i = 0; i < 300; i++) {
    const e = document.createElement("div");
    e.style.cssText = `position:absolute;width:40px;height:40px;background:hsl(${i},80%,50%);left:${(i % 30) * 40}px;top:${Math.floor(i / 30) * 40}px`;
    document.getElementById("d").appendChild(e); boxes.push(e);
  }
  draw = (n) => { boxes.forEach((e, i) => { e.style.transform = `rotate(${n * 3 + i}deg) translateX(${n % 50}px)`; }); };
}
let frames = 0, start = 0;
function frame(now) {
  if (!start) start = now;
  draw(++frames);
  if (now - start < seconds * 1000) requestAnimationFrame(frame);
  else document.title = `done fps ${workload} ${(frames * 1000 / (now - start)).toFixed(1)}`;
}
requestAnimationFrame(frame);
</script></body></html>)html";

void on_title(GObject* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    if (!title || !std::string_view(title).starts_with("done ")) return;
    std::printf("%s\n", title + 5);
    std::fflush(stdout);
    std::exit(0);
}

gboolean on_timeout(gpointer) {
    std::fprintf(stderr, "the page never reported\n");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s webgl|canvas|css [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string workload = argv[1];
    const int seconds = argc == 3 ? std::atoi(argv[2]) : 4;
    if ((workload != "webgl" && workload != "canvas" && workload != "css") || seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "usage: %s webgl|canvas|css [SECONDS]\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    g_timeout_add_seconds(static_cast<guint>(seconds + 60), on_timeout, nullptr);
    const std::string base = "https://drawing.invalid/#" + workload + "," + std::to_string(seconds);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, base.c_str());
    gtk_main();
    return 1;
}
