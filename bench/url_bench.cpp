// Cost of parsing URLs and of one navigation decision, including the inputs
// that could make a careless parser quadratic (100 000 "@" or "/").
#include <benchmark/benchmark.h>

#include <string>

#include "url/url.hpp"
#include "window/navigation_policy.hpp"

namespace {

const velquinor::window::PolicyHosts kHosts{"app.velquinor.test", "velquinor.test"};

void parse_loop(benchmark::State& state, const std::string& input) {
    for (auto _ : state) {
        auto url = velquinor::url::try_parse(input);
        benchmark::DoNotOptimize(url);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_ParseTypical(benchmark::State& state) {
    parse_loop(state, "https://app.velquinor.test/play?oyun=42&dil=tr#skor");
}
BENCHMARK(BM_ParseTypical);

void BM_ParseInternationalHost(benchmark::State& state) { parse_loop(state, "https://oyun.örnek.com.tr/a"); }
BENCHMARK(BM_ParseInternationalHost);

void BM_ParseManyAtSigns(benchmark::State& state) {
    parse_loop(state, "https://" + std::string(static_cast<std::size_t>(state.range(0)), '@') + "h/");
}
BENCHMARK(BM_ParseManyAtSigns)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ParseManySlashes(benchmark::State& state) {
    parse_loop(state, "https:" + std::string(static_cast<std::size_t>(state.range(0)), '/') + "h" +
                          std::string(static_cast<std::size_t>(state.range(0)), '/'));
}
BENCHMARK(BM_ParseManySlashes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ParseManySlashesNonSpecial(benchmark::State& state) {
    parse_loop(state, "sc:" + std::string(static_cast<std::size_t>(state.range(0)), '/'));
}
BENCHMARK(BM_ParseManySlashesNonSpecial)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_JudgeAllowed(benchmark::State& state) {
    for (auto _ : state) {
        auto d = velquinor::window::judge_navigation("https://app.velquinor.test/play", kHosts);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_JudgeAllowed);

void BM_JudgeHandedOut(benchmark::State& state) {
    for (auto _ : state) {
        auto d = velquinor::window::judge_navigation("https://velquinor.test.evil.com/x?y#z", kHosts);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_JudgeHandedOut);

}  // namespace
