/*
 * Feeds a navigation gate with navigations, key or mouse presses and blocked main-frame loads, and
 * checks which addresses it refuses and which it may hand out. The fixture supplies the rule and
 * the clock, so time passes only when a test moves it. The gate uses earlier navigations to judge
 * a later refusal: a redirect changes the address refused, and a click lets it go out without
 * waiting. The pace cases are tables of timed steps replayed against a fresh gate, and the last
 * test checks the JSON rules built from the allowed patterns.
 */
#include "platform/navigation_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velquinor::platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A rule that allows one host and records what it refuses, on a clock the test moves.
struct Fixture {
    // Each refusal the gate carried out, withheld ones included, with its verdict.
    std::vector<std::pair<std::string, HandOff>> refused;
    // Starts an hour past the clock's epoch, so a time stamp left at its default lies far in the
    // past.
    Clock::time_point now{std::chrono::hours(1)};
    // Declared last because its callbacks use the two members above. They hold this fixture's
    // address, so a fixture must stay where it was made and not be copied or moved.
    NavigationGate gate{
        NavigationRule{.allows = [](std::string_view url) { return url.starts_with("https://portal.test/"); },
                       .refuse =
                           [this](std::string_view url, HandOff hand_off) {
                               // Records first and answers afterwards, since the answer tells the
                               // gate whether the address really went out. For "mailto:" and
                               // "data:" it is false even when the hand-off is allowed.
                               refused.emplace_back(url, hand_off);
                               // Web addresses go to the browser, when allowed to.
                               return url.starts_with("http") && hand_off == HandOff::Allowed;
                           },
                       .main_frame_patterns = {}},
        [this] { return now; }};
};

// Navigations in any frame, clicked or not, are never judged: only the main
// frame's blocked loads are, and embedded frames never report those.
TEST(NavigationGate, JudgesNothingBeforeTheMainFrameIsKeptFromIt) {
    Fixture f;
    f.gate.on_navigation("https://ads.test/frame", false);
    f.gate.on_navigation("https://pay.test/3ds", true);
    f.gate.on_navigation("mailto:a@b.test", true);
    f.gate.on_navigation("about:blank#x", false);
    EXPECT_TRUE(f.refused.empty());
}

TEST(NavigationGate, CarriesOutEachRefusalOnce) {
    Fixture f;
    EXPECT_TRUE(f.gate.on_main_frame_refused("https://other.test/"));
    // True means refused, not handed out: the rule does not send a data address to the browser,
    // and the result is the same.
    EXPECT_TRUE(f.gate.on_main_frame_refused("data:text/html,x"));
    ASSERT_EQ(f.refused.size(), 2u);
    EXPECT_EQ(f.refused[0].first, "https://other.test/");
    EXPECT_EQ(f.refused[1].first, "data:text/html,x");
}

// Should the engine ever keep the main frame from an address the rule allows,
// nothing is logged or handed out for it.
TEST(NavigationGate, AllowedAddressIsNotRefused) {
    Fixture f;
    EXPECT_FALSE(f.gate.on_main_frame_refused("https://portal.test/play"));
    EXPECT_TRUE(f.refused.empty());
}

// A load blocked at a redirect is reported under the URL it started from; the
// address refused, logged and handed out is the redirect's. A redirect counts
// once, and not for a load blocked long after it.
TEST(NavigationGate, BlockedRedirectIsRefusedUnderItsOwnUrl) {
    // The chain hop2, hop2b, landing is followed to its last redirect, so the block reported for
    // hop2 is refused as landing. That uses the redirect up: the second report for hop2 is judged
    // by its own, allowed address and gives false.
    Fixture f;
    f.gate.on_navigation("https://portal.test/hop2", false);
    f.gate.on_navigation("https://portal.test/hop2b", false, /*redirect=*/true);
    f.gate.on_navigation("https://other.test/landing", false, /*redirect=*/true);
    EXPECT_TRUE(f.gate.on_main_frame_refused("https://portal.test/hop2"));
    EXPECT_FALSE(f.gate.on_main_frame_refused("https://portal.test/hop2"));
    f.gate.on_navigation("https://other.test/late", false, /*redirect=*/true);
    // Six seconds are enough for the redirect to "late" to be forgotten, so the allowed address
    // reported next is not refused in its place.
    f.now += std::chrono::seconds(6);
    EXPECT_FALSE(f.gate.on_main_frame_refused("https://portal.test/hop"));
    ASSERT_EQ(f.refused.size(), 1u);
    EXPECT_EQ(f.refused[0].first, "https://other.test/landing");
}

struct PaceStep {
    // Counted from the start of the case, not from the step before.
    int at_ms;
    // Click: the player presses and the page navigates; Gesture: the page
    // navigates again within the engine's gesture, without a new press.
    enum { Click, Gesture, RedirectClicked, Refused } kind;
    const char* url;
};

struct PaceCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::vector<PaceStep> steps;
    // A Refused step on an allowed address adds nothing here, so this list can be shorter than the
    // number of such steps.
    std::vector<HandOff> hand_offs;  // of the refusals, in order
};

class HandOffPace : public testing::TestWithParam<PaceCase> {};

// Replays the steps on one gate and then compares all the verdicts together, so a refusal too many
// or too few fails as well as a wrong one.
TEST_P(HandOffPace, HandsOutClicksAtOnceAndTheRestAtMostEveryTwoSeconds) {
    Fixture f;
    const auto start = f.now;
    for (const PaceStep& step : GetParam().steps) {
        // Set from the fixed start, so the gaps between steps do not add up.
        f.now = start + milliseconds(step.at_ms);
        // The press has to reach the gate before its navigation; without one, the navigation
        // counts as a mere gesture even though it is flagged as clicked.
        if (step.kind == PaceStep::Click) f.gate.on_user_input();
        if (step.kind == PaceStep::Click || step.kind == PaceStep::Gesture)
            f.gate.on_navigation(step.url, true);
        else if (step.kind == PaceStep::RedirectClicked)
            f.gate.on_navigation(step.url, true, /*redirect=*/true);
        else
            f.gate.on_main_frame_refused(step.url);
    }
    std::vector<HandOff> got;
    for (const auto& r : f.refused) got.push_back(r.second);
    EXPECT_EQ(got, GetParam().hand_offs);
}

constexpr auto A = HandOff::Allowed;
constexpr auto W = HandOff::Withheld;
// A click frees one refusal of its own address from the pace. Clicked at 50 and refused at 60 and
// 70, the address goes out at 60 and is withheld at 70. After 6000 ms the click no longer counts,
// and that refusal goes out only because the last hand-off was 5990 ms before.
constexpr auto kClick = PaceStep::Click;
// Follows the ordinary pace. After a hand-off at 10, gestures refused at 160 and 310 are withheld,
// and the one at 2510 goes out because 2500 ms have passed.
constexpr auto kGesture = PaceStep::Gesture;
constexpr auto kRefused = PaceStep::Refused;
// Carries a click over to the redirect's target: portal.test/out is clicked at 50 and redirects at
// 60, so the block at 70 goes out at once although the last hand-off was at 0.
constexpr auto kRedirectClicked = PaceStep::RedirectClicked;

// The two-second limit includes its end: after a hand-off at 0, a refusal at 1999 is withheld and
// one at 2000 goes out. Any hand-off restarts the wait, so after a click's at 60 the refusal at
// 2000 is withheld and the one at 2060 goes out. An allowed refusal that the rule did not send out
// starts no wait: "data:" at 0 leaves the address at 10 free to go, and the next goes at 2010.
INSTANTIATE_TEST_SUITE_P(Cases, HandOffPace,
                         testing::Values(PaceCase{"same_link_clicked_twice_goes_out_twice",
                                                  {{0, kClick, "https://o.test/"},
                                                   {10, kRefused, "https://o.test/"},
                                                   {300, kClick, "https://o.test/"},
                                                   {310, kRefused, "https://o.test/"}},
                                                  {A, A}},
                                         PaceCase{"script_flood_goes_out_once_per_two_seconds",
                                                  {{0, kRefused, "https://o.test/1"},
                                                   {100, kRefused, "https://o.test/2"},
                                                   {1999, kRefused, "https://o.test/3"},
                                                   {2000, kRefused, "https://o.test/4"},
                                                   {2100, kRefused, "https://o.test/5"},
                                                   {4100, kRefused, "https://o.test/6"}},
                                                  {A, W, W, A, W, A}},
                                         PaceCase{"a_click_goes_out_at_once_and_restarts_the_pace",
                                                  {{0, kRefused, "https://o.test/1"},
                                                   {50, kClick, "https://o.test/c"},
                                                   {60, kRefused, "https://o.test/c"},
                                                   {100, kRefused, "https://o.test/2"},
                                                   {2000, kRefused, "https://o.test/3"},
                                                   {2060, kRefused, "https://o.test/4"}},
                                                  {A, A, W, W, A}},
                                         PaceCase{
                                             "one_press_is_one_hand_off_however_often_the_page_navigates",
                                             {{0, kClick, "https://o.test/1"},
                                              {10, kRefused, "https://o.test/1"},
                                              {150, kGesture, "https://o.test/2"},
                                              {160, kRefused, "https://o.test/2"},
                                              {300, kGesture, "https://o.test/3"},
                                              {310, kRefused, "https://o.test/3"},
                                              {2500, kGesture, "https://o.test/4"},
                                              {2510, kRefused, "https://o.test/4"}},
                                             {A, W, W, A}},
                                         PaceCase{"a_gesture_without_a_press_is_no_click",
                                                  {{0, kRefused, "https://o.test/1"},
                                                   {50, kGesture, "https://o.test/2"},
                                                   {60, kRefused, "https://o.test/2"}},
                                                  {A, W}},
                                         PaceCase{"a_click_counts_for_its_own_address_only",
                                                  {{0, kRefused, "https://o.test/1"},
                                                   {50, kClick, "https://o.test/c"},
                                                   {60, kRefused, "https://o.test/other"}},
                                                  {A, W}},
                                         PaceCase{"a_click_counts_once",
                                                  {{0, kRefused, "https://o.test/1"},
                                                   {50, kClick, "https://o.test/c"},
                                                   {60, kRefused, "https://o.test/c"},
                                                   {70, kRefused, "https://o.test/c"}},
                                                  {A, A, W}},
                                         PaceCase{"an_old_click_counts_no_more",
                                                  {{0, kClick, "https://o.test/c"},
                                                   {10, kRefused, "https://o.test/1"},
                                                   {6000, kRefused, "https://o.test/c"},
                                                   {6100, kRefused, "https://o.test/c"}},
                                                  {A, A, W}},
                                         PaceCase{"a_click_on_an_allowed_address_is_not_remembered",
                                                  {{0, kRefused, "https://o.test/1"},
                                                   {50, kClick, "https://portal.test/a"},
                                                   {60, kRefused, "https://portal.test/a"},
                                                   {70, kRefused, "https://o.test/2"}},
                                                  {A, W}},
                                         PaceCase{"a_clicked_link_that_redirects_off_site_goes_out_at_once",
                                                  {{0, kRefused, "https://o.test/1"},
                                                   {50, kClick, "https://portal.test/out"},
                                                   {60, kRedirectClicked, "https://o.test/2"},
                                                   {70, kRefused, "https://portal.test/out"}},
                                                  {A, A}},
                                         PaceCase{"refusals_not_handed_out_do_not_count",
                                                  {{0, kRefused, "data:text/html,x"},
                                                   {10, kRefused, "https://o.test/1"},
                                                   {20, kRefused, "mailto:a@b.test"},
                                                   {2010, kRefused, "https://o.test/2"}},
                                                  {A, A, W, A}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainFrameRuleList, BlocksTopLevelDocumentsExceptThePatterns) {
    // Two patterns give three rules: one that blocks, then one exception for each pattern in the
    // order given. Parsing the text also proves that it is valid JSON.
    const auto rules = nlohmann::json::parse(main_frame_rule_list({"^a$", "^https?://b/"}));
    ASSERT_TRUE(rules.is_array());
    ASSERT_EQ(rules.size(), 3u);
    // Each rule, the exceptions included, is limited to documents in the top frame, so embedded
    // frames and other resources are left alone.
    for (const auto& rule : rules) {
        EXPECT_EQ(rule["trigger"]["resource-type"], nlohmann::json({"document"}));
        EXPECT_EQ(rule["trigger"]["load-context"], nlohmann::json({"top-frame"}));
    }
    // The block for every address has to come first, because "ignore-previous-rules" cancels only
    // the rules before it. Placed last, it would block the allowed addresses as well.
    EXPECT_EQ(rules[0]["trigger"]["url-filter"], ".*");
    EXPECT_EQ(rules[0]["action"]["type"], "block");
    EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^a$");
    EXPECT_EQ(rules[2]["trigger"]["url-filter"], "^https?://b/");
    for (int i : {1, 2}) {
        EXPECT_EQ(rules[i]["action"]["type"], "ignore-previous-rules");
        // Content rules ignore case unless told otherwise, so without this flag an exception would
        // let through more addresses than its pattern says.
        EXPECT_EQ(rules[i]["trigger"]["url-filter-is-case-sensitive"], true);
    }
}

}  // namespace
}  // namespace velquinor::platform
