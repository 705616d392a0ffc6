#!/bin/sh
# Cross-builds the backend probe without CMake (until the toolchain file lands).
set -e
cd /work/wt-win32
out=/tmp/win32-build
CXX="ccache x86_64-w64-mingw32-g++-posix"
FLAGS="-std=c++23 -O1 -g0 -Wall -Wextra -I src -isystem /tmp/win32-stage/include -DFMT_HEADER_ONLY -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX"
objs=""
for f in src/platform/win32/backend.cpp src/platform/win32/desktop.cpp src/platform/win32/icon.cpp src/platform/win32/instance.cpp src/platform/win32/main_window.cpp src/platform/win32/text.cpp src/platform/win32/tray.cpp src/platform/win32/window_class.cpp src/platform/win32/webview_null.cpp src/platform/win32/webview_edge.cpp src/update/http_winhttp.cpp tests/e2e_windows/backend_probe.cpp tests/e2e_windows/probe_process.cpp; do
  o=$out/$(echo $f | tr / _).o
  $CXX $FLAGS -c $f -o $o &
  objs="$objs $o"
done
wait
x86_64-w64-mingw32-windres -I src/platform/win32 src/platform/win32/app.rc -O coff -o $out/app.res.o
P=$out
x86_64-w64-mingw32-g++-posix -mwindows -static -o $out/backend-probe.exe \
  $P/src_platform_win32_backend.cpp.o $P/src_platform_win32_desktop.cpp.o $P/src_platform_win32_icon.cpp.o \
  $P/src_platform_win32_instance.cpp.o $P/src_platform_win32_main_window.cpp.o $P/src_platform_win32_text.cpp.o \
  $P/src_platform_win32_tray.cpp.o $P/src_platform_win32_window_class.cpp.o $P/src_platform_win32_webview_null.cpp.o \
  $P/tests_e2e_windows_backend_probe.cpp.o $P/tests_e2e_windows_probe_process.cpp.o $P/app.res.o \
  -luser32 -lgdi32 -lshell32 -lole32 -lshcore -lshlwapi -ladvapi32 -lwindowscodecs -luuid
echo built $out/backend-probe.exe
