// Time to answer a local content request: copying the packaged file out and,
// for the boot page, filling in nonces and building its policy header.
#include <benchmark/benchmark.h>

#include "core/settings.hpp"
#include "window/content.hpp"
#include "window/navigation_policy.hpp"

namespace {

using velquinor::platform::ContentRequest;

void serve(benchmark::State& state, const char* path) {
    auto handler =
        velquinor::window::make_content_handler(velquinor::core::built_settings().content_security_policy);
    ContentRequest request{std::string(velquinor::window::kLocalOrigin) + path};
    for (auto _ : state) {
        auto response = handler(request);
        benchmark::DoNotOptimize(response);
    }
}

void BM_ServeBootPage(benchmark::State& state) { serve(state, "/"); }
void BM_ServeUnknownPathFallback(benchmark::State& state) { serve(state, "/play"); }
void BM_ServeTouchIcon(benchmark::State& state) { serve(state, "/apple-touch-icon.png"); }

}  // namespace

BENCHMARK(BM_ServeBootPage);
BENCHMARK(BM_ServeUnknownPathFallback);
BENCHMARK(BM_ServeTouchIcon);
