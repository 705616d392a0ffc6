// The update check's local work: reading a manifest, and the worst body it can
// be handed (the largest one allowed).
#include <benchmark/benchmark.h>

#include <string>

#include "update/http.hpp"
#include "update/manifest.hpp"
#include "update/rfc3339.hpp"
#include "update/semver.hpp"

namespace {

using namespace velquinor::update;

const std::string kManifest = R"({
  "version": "v0.2.0",
  "notes": "Yeni sürüm: daha hızlı açılış",
  "pub_date": "2025-01-05T10:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://app.velquinor.test/dl/velquinor-0.2.0.tar.gz", "signature": "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQ=="},
    "windows-x86_64": {"url": "https://app.velquinor.test/dl/velquinor-0.2.0-setup.exe", "signature": "c2lnbmF0dXJl"}
  }
})";

void BM_ReadManifest(benchmark::State& state) {
    for (auto _ : state) {
        auto value = parse_json_body(kManifest);
        auto manifest = read_manifest(*value);
        benchmark::DoNotOptimize(manifest);
    }
}
BENCHMARK(BM_ReadManifest);

void BM_ParseAndCompareVersions(benchmark::State& state) {
    for (auto _ : state) {
        auto a = parse_version("1.0.0-beta.11+build.5");
        auto b = parse_version("1.0.0-rc.1");
        benchmark::DoNotOptimize(compare(*a, *b));
    }
}
BENCHMARK(BM_ParseAndCompareVersions);

void BM_ParseRfc3339(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_rfc3339("2025-01-05T10:00:00.123456+03:00"));
}
BENCHMARK(BM_ParseRfc3339);

// A body at the size limit: one long string member, and one of nested arrays
// that stops at the depth bound.
void BM_LargestBody(benchmark::State& state) {
    const std::string big =
        R"({"version": "0.2.0", "notes": ")" + std::string(kMaxBodyBytes - 40, 'x') + R"("})";
    for (auto _ : state) benchmark::DoNotOptimize(parse_json_body(big));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(big.size()));
}
BENCHMARK(BM_LargestBody)->Unit(benchmark::kMillisecond);

void BM_DeepBody(benchmark::State& state) {
    const std::string deep(kMaxBodyBytes, '[');
    for (auto _ : state) benchmark::DoNotOptimize(parse_json_body(deep));
}
BENCHMARK(BM_DeepBody)->Unit(benchmark::kMicrosecond);

}  // namespace
