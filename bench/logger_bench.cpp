// Cost of one log line: formatting alone, and a whole line written to the
// file (with rotation) and to a standard output that is /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/logger.hpp"

namespace velquinor::core {
namespace {

void BM_FormatLine(benchmark::State& state) {
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            format_line(now, platform::Level::Warn, platform::target::shell,
                        "gezinme engellendi, sistem tarayıcısına veriliyor: https://x.test/"));
}
BENCHMARK(BM_FormatLine);

void BM_WriteLine(benchmark::State& state) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("velquinor-logger-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Logger logger(system_now, make_file_ops((dir / "bench.log").string()), devnull);
    if (!logger.open()) {
        state.SkipWithError("cannot open the log file");
        return;
    }
    for (auto _ : state)
        logger.write(platform::Level::Info, platform::target::shell, "sistem tepsisi kuruldu");
    ::close(devnull);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteLine);

}  // namespace
}  // namespace velquinor::core
