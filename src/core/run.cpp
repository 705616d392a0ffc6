#include "core/run.hpp"

#include <pthread.h>

#include <fmt/format.h>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/context.hpp"
#include "core/logger.hpp"
#include "core/settings.hpp"
#include "core/setup.hpp"
#include "pages/facilities.hpp"
#include "pages/layer.hpp"
#include "platform/app.hpp"
#include "platform/backend.hpp"
#include "platform/process.hpp"
#include "platform/startup_trace.hpp"
#include "platform/system.hpp"
#include "update/facility.hpp"

namespace velquinor {

namespace {

// Start-up failures go to standard error only, and end the process with 101.
[[noreturn]] void fail_start(std::string_view report) {
    platform::report_to_stderr(report);
    platform::end_process(platform::kFatalExitStatus);
}

// Builds the application context on a thread of its own with an 8 MiB stack,
// and waits for it: building it copies the packaged content and the icon
// through deep temporaries, and a fixed stack gives that the same room whatever
// stack size the main thread was started with.
platform::Context produce_context() {
    constexpr std::size_t stack_size = 8 * 1024 * 1024;
    struct Job {
        std::optional<platform::Context> result;
    } job;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "app-context");
            try {
                static_cast<Job*>(data)->result = core::make_context(core::built_settings());
            } catch (const std::exception& e) {
                fail_start(fmt::format("creating the application context failed: {}", e.what()));
            } catch (...) {
                fail_start("creating the application context failed");
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fail_start(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

}  // namespace

void run() {
    platform::startup::mark("main");
    platform::guard_standard_streams();

    // The builder with the page layer, the six facilities, in this order, and
    // the setup step.
    platform::Builder builder(platform::make_backend());
    builder.pages(platform::make_page_layer)
        .facility(std::make_unique<core::LoggerFacility>())
        .facility(std::make_unique<platform::OpenerFacility>(
            platform::OpenerFacility::Options{.open_links_outside = true}))
        .facility(std::make_unique<platform::OsFacility>())
        .facility(std::make_unique<platform::NotificationFacility>())
        .facility(std::make_unique<platform::StoreFacility>())
        .facility(std::make_unique<update::UpdaterFacility>())
        .setup(core::setup_step);

    // The context, never on the main thread.
    platform::Context context = produce_context();
    platform::startup::mark("context");

    // The application: event loop first, then the facilities, logger first.
    auto app = std::move(builder).build(std::move(context));
    if (!app) fail_start(fmt::format("Velquinor başlatılamadı: {}", app.error().text));

    platform::record_main_thread();
    (*app)->run([](platform::AppHandle&, const platform::RunEvent&) {});
    std::abort();  // not reached: the loop ends the process
}

}  // namespace velquinor
