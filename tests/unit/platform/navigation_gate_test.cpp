#include "platform/navigation_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquinor::platform {
namespace {

// A rule that allows one host and records what it refuses.
struct Recorder {
    std::vector<std::string> refused;
    NavigationRule rule() {
        return {.allows = [](std::string_view url) { return url.starts_with("https://portal.test/"); },
                .refuse = [this](std::string_view url) { refused.emplace_back(url); }};
    }
};

struct Step {
    enum Kind { Navigate, Respond } kind;
    std::string url;
    bool flag;  // user gesture, or main frame
    bool expect_go_ahead;
};

struct GateCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> refused;
};

class GateTest : public testing::TestWithParam<GateCase> {};

TEST_P(GateTest, CarriesOutTheRule) {
    Recorder recorder;
    NavigationGate gate(recorder.rule());
    for (const auto& step : GetParam().steps) {
        const bool go = step.kind == Step::Navigate ? gate.on_navigation(step.url, step.flag)
                                                    : gate.on_response(step.url, step.flag);
        EXPECT_EQ(go, step.expect_go_ahead) << step.url;
    }
    EXPECT_EQ(recorder.refused, GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GateTest,
    testing::Values(GateCase{"allowed_url_goes_ahead",
                             {{Step::Navigate, "https://portal.test/play", false, true},
                              {Step::Respond, "https://portal.test/play", true, true}},
                             {}},
                    GateCase{"clicked_offsite_link_refused_at_once",
                             {{Step::Navigate, "https://other.test/", true, false}},
                             {"https://other.test/"}},
                    GateCase{"embedded_frame_left_alone",
                             {{Step::Navigate, "https://ads.test/frame", false, true},
                              {Step::Respond, "https://ads.test/frame", false, true}},
                             {}},
                    GateCase{"top_level_redirect_refused_at_response",
                             {{Step::Navigate, "https://other.test/landing", false, true},
                              {Step::Respond, "https://other.test/landing", true, false}},
                             {"https://other.test/landing"}},
                    GateCase{"refusal_is_carried_out_once",
                             {{Step::Navigate, "https://other.test/x", false, true},
                              {Step::Respond, "https://other.test/x", true, false},
                              {Step::Respond, "https://other.test/x", true, true}},
                             {"https://other.test/x"}},
                    GateCase{"other_scheme_refused_at_once_even_without_click",
                             {{Step::Navigate, "mailto:a@b.test", false, false},
                              {Step::Navigate, "file:///etc/passwd", false, false}},
                             {"mailto:a@b.test", "file:///etc/passwd"}},
                    GateCase{"data_and_about_wait_for_their_response",
                             {{Step::Navigate, "data:text/html,x", false, true},
                              {Step::Navigate, "about:blank#x", false, true},
                              {Step::Respond, "data:text/html,x", true, false}},
                             {"data:text/html,x"}},
                    GateCase{"unknown_response_goes_ahead",
                             {{Step::Respond, "https://other.test/never-asked", true, true}},
                             {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NavigationGate, ForgetsOldestProvisionalEntries) {
    Recorder recorder;
    NavigationGate gate(recorder.rule());
    for (int i = 0; i < 100; ++i) gate.on_navigation("https://ads.test/" + std::to_string(i), false);
    // The earliest entries were dropped, so their late responses are not judged.
    EXPECT_TRUE(gate.on_response("https://ads.test/0", true));
    EXPECT_FALSE(gate.on_response("https://ads.test/99", true));
}

TEST(NavigationGate, EmptyRuleAllowsEverything) {
    NavigationGate gate(NavigationRule{});
    EXPECT_TRUE(gate.on_navigation("mailto:x@y.test", true));
}

}  // namespace
}  // namespace velquinor::platform
