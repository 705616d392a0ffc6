// What the main window does when the web process behind its page goes away
// (a crash, a kill, or a hang the window ended): it loads the boot page again,
// which probes the portal and returns to the game. A process that keeps
// failing does not make a loop: the third failure within a minute opens the
// boot page's offline view instead, and "Tekrar dene" is the player's call.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/window.hpp"

namespace velquinor::window {

inline constexpr int kFailuresBeforeOffline = 3;
inline constexpr std::chrono::seconds kFailureWindow{60};

enum class Recovery { BootPage, OfflineView };

// Counts the failures of the last kFailureWindow.
class RecoveryPlan {
public:
    using Clock = std::chrono::steady_clock;
    Recovery on_failure(Clock::time_point now);

private:
    std::deque<Clock::time_point> recent_;
};

// The page addresses of the two ways back.
std::string boot_page_url();
std::string offline_view_url();

// The log line's reason text for an end of the web process.
std::string_view end_reason(platform::WebProcessEnd end) noexcept;

// Makes `window` recover as above whenever its web process goes away.
void attach_recovery(platform::Window& window);

// The other way a player is left on nothing: the main frame shows an empty
// page, exactly "about:blank", which the rule allows but the shell never asks
// for, and the page did not go there itself (an ad's link with target "_top"
// in a cross-origin frame takes the window there). The window goes back to
// the boot page as above, with its own count of failures.
inline constexpr std::string_view kStrandedWarning =
    "oyun penceresi boş sayfada kaldı, açılış sayfası yeniden yükleniyor: ";
bool leaves_the_player_on_nothing(std::string_view committed_url) noexcept;

// The main window's event handler that carries this out; the window is found
// by its label in `app`.
platform::WindowEventHandler stranding_recovery(platform::AppHandle& app);

// A load of the main frame that fails (a portal sub-domain that does not
// resolve, a refused connection, a certificate that does not hold) would
// leave the player on nothing as well: the window goes back to the boot page
// the same way, with one warning naming the address and the engine's cause,
// and a count of its own, so that a portal that keeps failing ends in the
// offline view. A failed load of the boot page itself is only logged:
// loading it again would fail again.
inline constexpr std::string_view kLoadFailedWarning =
    "oyun sayfası yüklenemedi, açılış sayfası yeniden yükleniyor: ";
inline constexpr std::string_view kLoadFailedOfflineWarning =
    "oyun sayfası bir dakika içinde üç kez yüklenemedi, çevrimdışı görünüm açılıyor: ";
// The window the handler acts on, looked up when a failure comes.
using WindowLookup = std::function<platform::Window*()>;
platform::WindowEventHandler load_failure_recovery(WindowLookup window);

}  // namespace velquinor::window
