#include "platform/startup_trace.hpp"

#include <time.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "platform/log.hpp"

namespace velquinor::platform::startup {

namespace {

struct Moment {
    std::string_view name;
    double ms = 0;
};

constexpr std::size_t kMaxMoments = 32;
std::array<Moment, kMaxMoments> g_moments;
std::size_t g_count = 0;
bool g_reported = false;
bool g_first_page_ended = false;  // main thread only
// Read by the thread that waits for the game's page.
std::atomic<int> g_page_loads_ended{0};
constexpr int kGamePageLoads = 2;  // the boot page's, then the portal's

double monotonic_ms() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

bool passed(std::string_view name) noexcept {
    for (std::size_t i = 0; i < g_count; ++i)
        if (g_moments[i].name == name) return true;
    return false;
}

void report() noexcept {
    g_reported = true;
    try {
        std::string line =
            fmt::format("start-up moments, ms after the first ({} at {:.1f} ms on the monotonic clock):",
                        g_moments[0].name, g_moments[0].ms);
        for (std::size_t i = 1; i < g_count; ++i)
            line += fmt::format("{} {}={:.1f}", i == 1 ? "" : ";", g_moments[i].name,
                                g_moments[i].ms - g_moments[0].ms);
        log(Level::Debug, target::app, line);
    } catch (...) {
    }
}

}  // namespace

void mark(std::string_view moment) noexcept {
    if (g_reported || g_count == kMaxMoments || passed(moment)) return;
    g_moments[g_count++] = {moment, monotonic_ms()};
    if (moment == kBootPageServed) report();
}

void first_page_ended() noexcept {
    if (g_first_page_ended) return;
    mark("first page loaded");
    g_first_page_ended = true;
}

void page_load_ended() noexcept {
    first_page_ended();
    g_page_loads_ended.fetch_add(1, std::memory_order_release);
}

bool game_page_up() noexcept { return g_page_loads_ended.load(std::memory_order_acquire) >= kGamePageLoads; }

void wait_for_game_page(std::chrono::milliseconds limit) noexcept {
    // A short poll rather than a condition variable: the wait happens once
    // per process, on a worker thread, and needs no lock shared with the
    // main thread.
    constexpr auto kPoll = std::chrono::milliseconds(20);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!game_page_up() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kPoll);
}

}  // namespace velquinor::platform::startup
