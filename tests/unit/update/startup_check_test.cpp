/*
 * Runs the start-up update check against a fake application and a scripted transport, so no
 * network is used. app_with puts an initialised updater facility into a FakeApp,
 * start_update_check hands over a task, and the test runs that task on a thread of its own and
 * compares the log line it leaves. The remaining tests cover a missing facility, a refused
 * endpoint and a build from the machine's own facts. Log capture has to start before the check
 * does, or its line is missed.
 */
#include "update/startup_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/startup_trace.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "update/build_facts.hpp"
#include "update/facility.hpp"

namespace velquinor::update {
namespace {

using json = nlohmann::json;
using platform::Level;
using testing::LogCapture;
using testing::Record;

using testing::FakeApp;

// An application whose updater facility was initialised from `block`.
std::unique_ptr<FakeApp> app_with(const json& block, std::string version = "0.1.0") {
    // The facility is handed to the app after it has been initialised, since the app owns it from
    // then on and the check finds it there. A failed initialise is reported without ending the
    // calling test.
    auto app = std::make_unique<FakeApp>();
    app->ctx.product_name = "Velquinor";
    app->ctx.version = std::move(version);
    auto facility = make_updater_facility();
    EXPECT_EQ(facility->name(), "updater");
    auto ok = facility->initialise(*app, block);
    EXPECT_TRUE(ok.has_value()) << ok.error().text;
    app->facilities.push_back(std::move(facility));
    return app;
}

// The endpoint has to be https, because initialise refuses other schemes.
const json kBlock = {
    {"endpoints", {"https://app.velquinor.test/u?v={{current_version}}&t={{target}}&a={{arch}}"}},
    {"pubkey", "k"}};

struct OutcomeCase {
    std::string name;
    json block;
    std::string version;
    std::vector<Result<HttpResponse>> script;  // answers in turn; once used up, the transport throws
    // Zero where the updater cannot be built, since the check then ends before the transport is
    // called.
    std::size_t requests;
    Record line;  // the one line of the shell's own
};

// The check goes to the runtime as one task and logs nothing on the caller's
// thread; the task, once run, writes exactly one line for its outcome.
TEST(StartUpdateCheck, TheHandedOverTaskLogsOneLineForTheOutcome) {
    // The task first waits for the first page; here it has come up already.
    platform::startup::first_page_ended();
    // An entry under this build's short platform key, which every installer
    // kind's search reaches.
    const std::string key = std::string(*current_target()) + "-" + std::string(*current_arch());
    const std::string manifest = R"({"version": "v0.2.0", "platforms": {")" + key +
                                 R"(": {"url": "https://dl.example/a", "signature": "s"}}})";
    // An empty endpoint list and the version 0.1 both get through initialise, which app_with
    // expects to succeed; they surface only when the task runs. The manifest announces v0.2.0 but
    // the line says 0.2.0, so the leading v is dropped. In the raw string \n stays an escape until
    // the JSON is read; the line break it becomes is logged as %0A, which keeps the message on one
    // line.
    const std::vector<OutcomeCase> cases = {
        {"no endpoints",
         {{"endpoints", json::array()}, {"pubkey", "k"}},
         "0.1.0",
         {},
         0,
         {Level::Warn, "velquinor_lib",
          "güncelleme eklentisi kurulamadı: Updater does not have any endpoints set."}},
        {"a version that is not semantic",
         kBlock,
         "0.1",
         {},
         0,
         {Level::Warn, "velquinor_lib",
          "güncelleme eklentisi kurulamadı: unexpected end of input while parsing minor version number"}},
        {"204",
         kBlock,
         "0.1.0",
         {HttpResponse{204, std::string()}},
         1,
         {Level::Info, "velquinor_lib", "güncelleme yok"}},
        {"a newer version",
         kBlock,
         "0.1.0",
         {HttpResponse{200, manifest}},
         1,
         {Level::Info, "velquinor_lib", "güncelleme var: 0.2.0"}},
        {"the same version",
         kBlock,
         "0.2.0",
         {HttpResponse{200, manifest}},
         1,
         {Level::Info, "velquinor_lib", "güncelleme yok"}},
        {"500",
         kBlock,
         "0.1.0",
         {HttpResponse{500, std::string()}},
         1,
         {Level::Warn, "velquinor_lib",
          "güncelleme denetimi başarısız: Could not fetch a valid release JSON from the remote"}},
        {"a manifest value that would start a line of its own",
         kBlock,
         "0.1.0",
         {HttpResponse{
             200, R"({"version": "0.2.0\n[2025-01-01][00:00:00][velquinor_lib][INFO] güncelleme yok"})"}},
         1,
         {Level::Warn, "velquinor_lib",
          "güncelleme denetimi başarısız: unexpected character '%0A' after patch version number"}},
        {"unreachable",
         kBlock,
         "0.1.0",
         {fail("Couldn't connect to server")},
         1,
         {Level::Warn, "velquinor_lib", "güncelleme denetimi başarısız: Couldn't connect to server"}},
        {"a transport that throws",
         kBlock,
         "0.1.0",
         {},
         1,
         {Level::Warn, "velquinor_lib", "güncelleme denetimi başarısız: std::bad_alloc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = app_with(c.block, c.version);
        // A plain counter is enough although the task's thread writes it: join() finishes before
        // the test reads it again.
        std::size_t requests = 0;
        Transport transport = [&](const HttpRequest&) -> Result<HttpResponse> {
            // The first call compares 0 with the script's size, raises the counter to 1 and
            // returns script[0]. The counter rises even when the script is used up, so the row
            // with the throwing transport still counts one request.
            if (requests++ < c.script.size()) return c.script[requests - 1];
            // The expected line contains what() of this exception, which libstdc++ and libc++
            // spell std::bad_alloc.
            throw std::bad_alloc();
        };
        // Created after app_with, so lines logged while the facility is initialised are not
        // counted.
        LogCapture log;
        start_update_check(*app, std::move(transport));
        // Must hold before front() is called below, which is undefined on an empty container.
        ASSERT_EQ(app->held.tasks.size(), 1u);
        EXPECT_TRUE(log.records().empty());  // nothing ran on the caller's thread
        EXPECT_EQ(requests, 0u);
        // Run as the runtime would, off the caller's thread (the task lowers its
        // own thread's priority).
        std::thread(std::move(app->held.tasks.front())).join();
        EXPECT_EQ(requests, c.requests);
        // Keeps the shell's own target; lines logged under other targets, such as the updater's
        // search lines, do not count towards the one expected.
        std::vector<Record> own;
        for (const auto& r : log.records())
            if (r.target == "velquinor_lib") own.push_back(r);
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0], c.line);
    }
}

TEST(RunUpdateCheck, WithoutTheFacility) {
    FakeApp app;
    app.ctx.version = "0.1.0";
    LogCapture log;
    // Called directly on this thread, without a handed-over task. Were the transport reached, its
    // error would be logged as a failed check, with a different prefix from the one expected
    // below.
    run_update_check(app,
                     [](const HttpRequest&) -> Result<HttpResponse> { return fail("unexpected request"); });
    const auto lines = log.messages("velquinor_lib");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("güncelleme eklentisi kurulamadı: ")) << lines[0];
}

TEST(UpdaterFacility, AnInsecureEndpointStopsStartUp) {
    FakeApp app;
    auto facility = make_updater_facility();
    // An http endpoint already fails here, unlike an empty endpoint list, which is reported later
    // by the check.
    auto ok = facility->initialise(app, {{"endpoints", {"http://app.velquinor.test/u"}}, {"pubkey", "k"}});
    ASSERT_FALSE(ok.has_value());
    EXPECT_EQ(ok.error().text, "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST(UpdaterFacility, BuildsWithThisMachinesFacts) {
    auto app = app_with(kBlock);
    // The pointer is borrowed from app, so app has to outlive its use.
    auto* facility = app->facility_as<UpdaterFacility>("updater");
    ASSERT_NE(facility, nullptr);
    auto u = facility->build("0.1.0", "Velquinor");
    ASSERT_TRUE(u.has_value()) << u.error().text;
#if defined(__linux__) && defined(__x86_64__)
    // Fixed names are checked on this one platform; elsewhere the test requires that the build
    // succeeds and that the installer kind matches.
    EXPECT_EQ(u->target, "linux");
    EXPECT_EQ(u->arch, "x86_64");
#endif
    // The installer kind this build was configured with; a plain build is "unknown".
    const std::string_view configured = VELQUINOR_CONFIGURED_INSTALLER_KIND;
    EXPECT_EQ(installer_kind_name(u->installer), configured.empty() ? "unknown" : configured);
}

}  // namespace
}  // namespace velquinor::update
