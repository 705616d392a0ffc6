// How the web engine draws on this machine.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace velquinor::platform::gtk {

enum class Drawing {
    // The engine's own choice: GL compositing, on the GPU it finds.
    EngineDefault,
    // No GL at all: the toolkit and the engine draw with the CPU.
    Software,
};

// The choice for a machine whose device folder is `dev` ("/dev"), given the
// names of the environment variables the user set. A machine with no GPU
// device (no DRM card or render node, no NVIDIA device) would only have
// Mesa's software GL rasteriser, which costs every engine process tens of
// megabytes, delays the start and draws pages more slowly than the engine's
// CPU path does; there, drawing goes to the CPU. A user who set one of the
// engine's or the toolkit's own drawing switches keeps that choice.
Drawing choose_drawing(const std::filesystem::path& dev, const std::vector<std::string_view>& set_variables);

// Decides for this machine and, for Drawing::Software, sets the toolkit's and
// the engine's switches in this process's environment, which the engine's
// helper processes inherit and the programs the shell starts do not (see
// set_own_environment_variable). Call on the main thread before the toolkit
// starts and before any other thread exists. Once per process; returns the
// choice.
Drawing apply_drawing_choice();

// The choice apply_drawing_choice() made; EngineDefault before it.
Drawing current_drawing();

// Writes the choice to the log once; the log is not open yet when the choice
// is made.
void log_drawing_choice();

}  // namespace velquinor::platform::gtk
