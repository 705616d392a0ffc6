#include "update/startup_check.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "platform/log.hpp"
#include "platform/startup_trace.hpp"
#include "platform/system.hpp"
#include "update/facility.hpp"
#include "update/updater.hpp"
#include "url/text_tools.hpp"

namespace velquinor::update {
namespace {
constexpr std::string_view kLog = platform::target::shell;
// The longest the check waits for the game's page before it goes ahead anyway
// (the portal may be out of reach, and the boot page then stays).
constexpr std::chrono::milliseconds kGamePageWait{5000};
}  // namespace

void start_update_check(platform::AppHandle& app, Transport transport) {
    // The handle lives as long as the process; the task keeps its own reference.
    platform::AppHandle* handle = &app;
    app.runtime().spawn([handle, transport = std::move(transport)] {
        // Behind the window on the processor: loading the HTTP library and
        // the TLS set-up would otherwise take time and memory from the
        // engine's start, which on a two-core machine runs the main thread,
        // the network process and the web process at once. So the check
        // first lets the game's page come up, then runs at a lower priority;
        // it waits on the network almost all along.
        platform::startup::wait_for_game_page(kGamePageWait);
        platform::lower_thread_priority();
        try {
            run_update_check(*handle, transport);
        } catch (const std::exception& e) {
            // Only running out of memory gets here; it is still just a failed check.
            platform::logf(platform::Level::Warn, kLog, "güncelleme denetimi başarısız: {}",
                           url::escape_controls(e.what()));
        }
        // The check's outcome is the start-up's last line: the lines so far
        // are the start-up the log keeps through rotations.
        platform::log_startup_finished();
    });
}

void run_update_check(platform::AppHandle& app, const Transport& transport) {
    using platform::Level;
    using platform::logf;

    // An updater instance from the update settings.
    auto* facility = app.facility_as<UpdaterFacility>(UpdaterFacility::kName);
    Result<Updater> updater = facility ? facility->build(app.context().version, app.context().product_name)
                                       : Result<Updater>(fail("the updater facility is not registered"));
    if (!updater) {
        logf(Level::Warn, kLog, "güncelleme eklentisi kurulamadı: {}",
             url::escape_controls(updater.error().text));
        return;
    }

    // The check, waited for on this worker thread.
    auto outcome = check(*updater, transport);

    // One line for the outcome; the record itself is dropped.
    if (!outcome)
        logf(Level::Warn, kLog, "güncelleme denetimi başarısız: {}",
             url::escape_controls(outcome.error().text));
    else if (!*outcome)
        logf(Level::Info, kLog, "güncelleme yok");
    else
        logf(Level::Info, kLog, "güncelleme var: {}", url::escape_controls(to_string((*outcome)->version)));
}

}  // namespace velquinor::update
