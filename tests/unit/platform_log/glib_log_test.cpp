/*
 * Checks that messages written through GLib's logging calls arrive in the process's own logger
 * with a translated level, the GLib domain as target and the finished text. The fixture switches
 * the routing on before a test and takes the sink away after it, while a capture inside the test
 * supplies the sink whose records are compared. The last test installs no sink and reads standard
 * error instead.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/gtk/glib_log.hpp"
#include "support/log_capture.hpp"

namespace velquinor::platform::gtk {
namespace {

using testing::Record;

class GlibLog : public ::testing::Test {
protected:
    void SetUp() override {
        // The routing outlasts a test, because GLib offers no call to take a writer back, so later
        // fixtures repeat the request in the same process.
        route_glib_logs();
        route_glib_logs();  // a second call must not trip GLib's one-writer rule
    }
    void TearDown() override { install_log_sink(nullptr); }
};

TEST(GlibLevel, MapsEachGlibLevel) {
    // GLib levels are bits that can carry flags beside them: an error with the fatal flag is 4 | 2
    // = 6 and must still map to Error. The last row is the first bit GLib leaves to applications.
    const std::pair<int, Level> table[] = {
        {G_LOG_LEVEL_ERROR, Level::Error},    {G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL, Level::Error},
        {G_LOG_LEVEL_CRITICAL, Level::Error}, {G_LOG_LEVEL_WARNING, Level::Warn},
        {G_LOG_LEVEL_MESSAGE, Level::Info},   {G_LOG_LEVEL_INFO, Level::Info},
        {G_LOG_LEVEL_DEBUG, Level::Debug},    {1 << G_LOG_LEVEL_USER_SHIFT, Level::Trace},
    };
    for (const auto& [flags, level] : table) EXPECT_EQ(glib_level(flags), level) << flags;
}

TEST_F(GlibLog, OldAndStructuredMessagesReachTheLoggerWithTheirDomain) {
    testing::LogCapture capture;

    g_log("Gtk", G_LOG_LEVEL_WARNING, "a %s warning", "gtk");
    g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "critical");
    g_log("WebKit", G_LOG_LEVEL_MESSAGE, "message");
    g_log("GLib-GIO", G_LOG_LEVEL_INFO, "info");
    // GLib's own writer drops debug unless G_MESSAGES_DEBUG asks for it; we keep it.
    g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "debug");
    g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
    g_log_structured("WebKit", G_LOG_LEVEL_DEBUG, "CODE_FILE", "x.c", "MESSAGE", "structured %d", 7);
    // A length of -1 marks a nul-terminated value, while 13 ends the text before the two
    // exclamation marks, so the record must read "sized message".
    const GLogField fields[] = {{"GLIB_DOMAIN", "Gdk", -1}, {"MESSAGE", "sized message!!", 13}};
    g_log_structured_array(G_LOG_LEVEL_INFO, fields, G_N_ELEMENTS(fields));

    // No G_LOG_LEVEL_ERROR message is sent above, because GLib ends the process after one; that
    // level is covered by the table test.
    EXPECT_EQ(capture.records(), (std::vector<Record>{
                                     {Level::Warn, "Gtk", "a gtk warning"},
                                     {Level::Error, "GLib-GObject", "critical"},
                                     {Level::Info, "WebKit", "message"},
                                     {Level::Info, "GLib-GIO", "info"},
                                     {Level::Debug, "GLib-GIO", "debug"},
                                     {Level::Warn, "glib", "no domain"},
                                     {Level::Debug, "WebKit", "structured 7"},
                                     {Level::Info, "Gdk", "sized message"},
                                 }));
}

TEST_F(GlibLog, WithoutALoggerGlibsOwnWriterStillReports) {
    ::testing::internal::CaptureStderr();
    g_log("Gtk", G_LOG_LEVEL_WARNING, "before the logger");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("before the logger"), std::string::npos) << err;
}

}  // namespace
}  // namespace velquinor::platform::gtk
