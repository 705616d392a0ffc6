// Cost of parsing URLs and of one navigation decision.
//
// The parse inputs come from url_inputs.json (typical links, and runs of the
// characters that could make a careless parser quadratic, up to a million
// characters), plus one throughput case over every parse case of the URL
// conformance data. url_compare.mjs runs the same inputs through Node's URL.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "url/url.hpp"
#include "window/navigation_policy.hpp"

namespace {

const velquinor::window::PolicyHosts kHosts{"app.velquinor.test", "velquinor.test"};

nlohmann::json read_json(const std::string& path) {
    std::ifstream in(path);
    if (!in) return nlohmann::json::array();
    return nlohmann::json::parse(in);
}

void parse_loop(benchmark::State& state, const std::string& input) {
    for (auto _ : state) {
        auto url = velquinor::url::try_parse(input);
        benchmark::DoNotOptimize(url);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

struct DataCase {
    std::string input;
    std::string base;  // "" for none
};

// Every case of the data in one iteration. A base is parsed each time, as
// Node's URL constructor does with a base given as text.
void data_loop(benchmark::State& state, const std::vector<DataCase>& cases) {
    std::size_t bytes = 0;
    for (const auto& c : cases) bytes += c.input.size() + c.base.size();
    for (auto _ : state) {
        for (const auto& c : cases) {
            if (c.base.empty()) {
                auto url = velquinor::url::try_parse(c.input);
                benchmark::DoNotOptimize(url);
            } else if (auto base = velquinor::url::try_parse(c.base)) {
                auto url = velquinor::url::try_parse(c.input, &*base);
                benchmark::DoNotOptimize(url);
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["cases"] = static_cast<double>(cases.size());
}

bool register_inputs() {
    for (const auto& entry : read_json(VELQUINOR_SOURCE_DIR "/bench/url_inputs.json")) {
        if (!entry.is_object()) continue;
        std::string input;
        for (const auto& part : entry["parts"])
            for (int i = 0; i < part[1].get<int>(); ++i) input += part[0].get<std::string>();
        auto* bench =
            benchmark::RegisterBenchmark(("BM_Parse/" + entry["name"].get<std::string>()).c_str(),
                                         [input](benchmark::State& state) { parse_loop(state, input); });
        if (input.size() > 1000) bench->Unit(benchmark::kMicrosecond);
    }
    std::vector<DataCase> cases;
    for (const auto& c : read_json(VELQUINOR_SOURCE_DIR "/tests/data/wpt/urltestdata.json"))
        if (c.is_object())
            cases.push_back(
                {c["input"].get<std::string>(), c["base"].is_string() ? c["base"].get<std::string>() : ""});
    if (!cases.empty())
        benchmark::RegisterBenchmark("BM_Parse/wpt_all", [cases](benchmark::State& state) {
            data_loop(state, cases);
        })->Unit(benchmark::kMicrosecond);
    return true;
}
const bool kRegistered = register_inputs();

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
