// The shell's side of the page bridge: what a message from the bridge world
// is answered, for local and remote pages, good and bad input.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pages/bridge.hpp"
#include "pages/core_commands.hpp"
#include "pages/events.hpp"
#include "pages/resources.hpp"
#include "permissions/table.hpp"
#include "support/environment.hpp"
#include "support/fake_app.hpp"
#include "support/page_call.hpp"
#include "window/navigation_policy.hpp"

namespace velquinor::platform {
namespace {

// 32 hexadecimal digits, the form that make_invocation_key returns.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
// Built from the policy's own origin, because the local address differs between Windows and the
// other platforms.
const std::string kLocalPage = std::string(window::kLocalOrigin) + "/";
constexpr std::string_view kPortalPage = "https://app.velquinor.test/play";

// GoogleTest builds a new fixture for each test, so listeners, resources and recorded scripts do
// not carry over from one test to the next.
class BridgeTest : public ::testing::Test {
protected:
    // The bridge and the event hub get app_ and the table while they are being built. The commands
    // are added in the body, when the hub and the resource table exist as well.
    BridgeTest() : bridge_(app_, table_, std::string(kKey)), events_(app_) {
        app_.ctx.product_name = "Velquinor";
        app_.ctx.version = "0.1.0";
        app_.ctx.identifier = "com.tarnwick.velquinor";
        // The real origin check is plugged in here, not a stub, so the address tests cover the
        // navigation policy together with the bridge.
        app_.ctx.is_local_page = [](std::string_view url) { return window::is_local_origin(url); };
        add_core_commands(bridge_, events_, resources_);
    }

    // The bridge world's message for a call the page made.
    static testing::PageCall message(const nlohmann::json& call, std::string_view url) {
        return testing::page_call(call, url);
    }
    // A valid call from which the tests derive the bad ones by changing or erasing one field. The
    // id is fixed at 7 because answer() expects that number back. There is no "document" field;
    // tests that depend on one add it.
    static nlohmann::json call(std::string_view cmd, nlohmann::json args = nlohmann::json::object()) {
        return {{"id", 7}, {"key", kKey}, {"cmd", cmd}, {"args", std::move(args)}};
    }

    // The answer as the page sees it: {"ok": value} or {"error": value}; null when dropped.
    nlohmann::json answer(const testing::PageCall& call, std::string_view window = "main") {
        // The same label goes in for both name arguments. An empty reply means that the call was
        // dropped, which becomes a bare null and so stays distinct from {"ok": null}, a command
        // that succeeded without a value.
        const std::string reply = bridge_.handle(call.message(), window, window);
        if (reply.empty()) return nullptr;
        const auto parsed = nlohmann::json::parse(reply);
        // The page matches an answer to its call by this id, so the check runs on every reply that
        // comes through here.
        EXPECT_EQ(parsed.at("id"), 7);
        return parsed.at("ok").get<bool>() ? nlohmann::json{{"ok", parsed.at("value")}}
                                           : nlohmann::json{{"error", parsed.at("value")}};
    }

    // Members are built in the order of declaration. app_ and table_ must stay above bridge_ and
    // events_, which are constructed from them.
    velquinor::testing::FakeApp app_;
    const permissions::PermissionTable table_ = permissions::default_table();
    PageBridge bridge_;
    EventHub events_;
    ResourceTable resources_;
};

TEST_F(BridgeTest, LocalPagesAreAnsweredTheirQueries) {
    struct Case {
        std::string cmd;
        nlohmann::json expected;
    };
    // The last two cases separate the two refusals: a plugin command that is not granted gives
    // "not allowed by ACL", while the same query without its plugin prefix gives "not found".
    // bundle_type succeeds with null, so its answer must still hold "ok".
    const std::vector<Case> cases = {
        {"plugin:window|is_fullscreen", {{"ok", true}}},
        {"plugin:window|is_visible", {{"ok", true}}},
        {"plugin:app|name", {{"ok", "Velquinor"}}},
        {"plugin:app|version", {{"ok", "0.1.0"}}},
        {"plugin:app|identifier", {{"ok", "com.tarnwick.velquinor"}}},
        {"plugin:app|bundle_type", {{"ok", nullptr}}},
        {"plugin:window|set_fullscreen",
         {{"error", "Command plugin:window|set_fullscreen not allowed by ACL"}}},
        {"is_fullscreen", {{"error", "Command is_fullscreen not found"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(message(call(c.cmd), kLocalPage)), c.expected) << c.cmd;
}

TEST_F(BridgeTest, OriginComesFromTheDocumentAddress) {
    struct Case {
        std::string url;
        bool local;
    };
    // Remote on every platform. They include names that merely begin like the local one, the local
    // scheme with another host, and text that is no address at all. An empty address is refused
    // like a remote page; the call is not dropped.
    std::vector<Case> cases = {
        {"https://app.velquinor.test/play", false},
        {"http://localhost/", false},
        {"https://velquinor.localhost/", false},
        {"velquinor://localhost.evil.test/", false},
        {"velquinor://other/", false},
        {"not a url", false},
        {"", false},
    };
#ifdef _WIN32
    // On Windows the local origin is an http host. Case does not matter and path, query and
    // fragment are ignored, but a port or a user name makes the address foreign.
    cases.insert(cases.end(), {
                                  {"http://velquinor.localhost/", true},
                                  {"HTTP://VELQUINOR.LOCALHOST/x?y#z", true},
                                  {"http://velquinor.localhost:99/", false},  // another server
                                  {"http://a@velquinor.localhost/", false},
                                  {"velquinor://localhost/", false},
                              });
#else
    // Here the local origin is a scheme of its own. Unlike on Windows, a port does not change the
    // result.
    cases.insert(cases.end(), {
                                  {"velquinor://localhost/", true},
                                  {"velquinor://localhost:99/x?y#z", true},
                                  {"VELQUINOR://localhost/", true},
                                  // the host of our scheme is opaque: its case stays
                                  {"velquinor://LOCALHOST/", false},
                                  {"http://velquinor.localhost/", false},
                              });
#endif
    for (const Case& c : cases) {
        // The same granted query is sent from each address, so the address alone decides between
        // the value and the refusal.
        const auto got = answer(message(call("plugin:window|is_fullscreen"), c.url));
        if (c.local)
            EXPECT_EQ(got, (nlohmann::json{{"ok", true}})) << c.url;
        else
            EXPECT_EQ(got,
                      (nlohmann::json{{"error", "Command plugin:window|is_fullscreen not allowed by ACL"}}))
                << c.url;
    }
}

TEST_F(BridgeTest, OnlyTheMainWindowIsGranted) {
    // The page is local and the query is granted to "main", so the window label is what causes the
    // refusal. "main2" begins with "main", which shows that the label has to match as a whole.
    EXPECT_EQ(answer(message(call("plugin:window|is_fullscreen"), kLocalPage), "main2"),
              (nlohmann::json{{"error", "Command plugin:window|is_fullscreen not allowed by ACL"}}));
}

// A dropped call gets no reply whatsoever, not even an error. Each of the first variants differs
// from a valid call in one field, so that field is what gets it dropped.
TEST_F(BridgeTest, CallsWithoutTheLaunchKeyOrThatAreNoCallsAreDropped) {
    auto wrong_key = call("plugin:window|is_fullscreen");
    wrong_key["key"] = "00000000000000000000000000000000";
    auto no_key = call("plugin:window|is_fullscreen");
    no_key.erase("key");
    auto number_key = call("plugin:window|is_fullscreen");
    // A key of the wrong type must lead to a drop as well, not to an exception out of handle.
    number_key["key"] = 1;
    auto no_id = call("plugin:window|is_fullscreen");
    no_id.erase("id");
    // The command name by itself is as long as a whole frame may be, so the text around it pushes
    // the frame over the limit.
    auto long_key = call("plugin:window|" + std::string(PageBridge::kMaxFrameBytes, 'x'));
    // Wraps raw text as a frame, without arguments, for input that call() cannot produce.
    auto frame = [](std::string text) {
        return testing::PageCall{std::move(text), std::nullopt, kLocalPage};
    };
    // Nested deeper than the bridge reads, in the frame: once a crash of the shell.
    const std::string deep = R"({"id":1,"key":")" + std::string(kKey) + R"(","cmd":)" +
                             std::string(200'000, '[') + std::string(200'000, ']') + "}";
    const std::vector<testing::PageCall> dropped = {
        message(wrong_key, kLocalPage),
        message(no_key, kLocalPage),
        message(number_key, kLocalPage),
        message(no_id, kLocalPage),
        message(long_key, kLocalPage),
        frame(""),
        frame("{"),
        frame("[]"),
        frame("not json"),
        frame(R"({"id": 7})"),
        frame(deep),
        frame(std::string(20 * 1024 * 1024, ' ')),
    };
    // The failure message prints the first 80 characters only, because some of these frames run to
    // megabytes.
    for (const testing::PageCall& c : dropped)
        EXPECT_EQ(bridge_.handle(c.message(), "main", "main"), "") << c.frame.substr(0, 80);
}

// These calls carry a valid key and id, so they get an answer even though the command is odd. The
// refusal repeats the command as it came in.
TEST_F(BridgeTest, OddCallsGetTheRefusalOrNotFoundText) {
    auto number_cmd = call("x");
    number_cmd["cmd"] = 42;
    // A missing name is reported as "undefined", the word JavaScript uses for a value that is not
    // there.
    auto missing_cmd = call("x");
    missing_cmd.erase("cmd");
    // Adding the character puts a real NUL at the end of the string. The name must then differ
    // from the granted one; a comparison that stopped at the NUL would let it through.
    const std::string nul_key = std::string("plugin:window|is_fullscreen") + '\0';
    // Long, but still within the frame limit, so it is answered with its full name instead of
    // being dropped.
    const std::string long_key = "plugin:window|" + std::string(60 * 1024, 'x');
    auto deep_cmd = call("x");
    // The first array is level 1 and the loop wraps it for i = 2 up to kMaxDepth - 1. With a limit
    // of 128 that makes 127 arrays, and the frame's object is the 128th level. This is why the
    // expected text has kMaxDepth - 1 brackets on each side.
    deep_cmd["cmd"] = nlohmann::json::array();
    // As deep as a frame may be: the name's arrays inside the frame's object.
    for (int i = 2; i < PageBridge::kMaxDepth; ++i)
        deep_cmd["cmd"] = nlohmann::json::array({deep_cmd["cmd"]});
    struct Case {
        std::string name;
        nlohmann::json call;
        nlohmann::json expected;
    };
    // The "%7C" case shows that the name is not percent-decoded before the lookup. "array args"
    // passes because this query needs no argument, so the form of its arguments does not matter.
    const std::vector<Case> cases = {
        {"number", number_cmd, {{"error", "Command 42 not found"}}},
        {"missing", missing_cmd, {{"error", "Command undefined not found"}}},
        {"NUL", call(nul_key), {{"error", "Command " + nul_key + " not allowed by ACL"}}},
        {"%7C",
         call("plugin:window%7Cis_fullscreen"),
         {{"error", "Command plugin:window%7Cis_fullscreen not allowed by ACL"}}},
        {"long", call(long_key), {{"error", "Command " + long_key + " not allowed by ACL"}}},
        {"deep name",
         deep_cmd,
         {{"error", "Command " + std::string(PageBridge::kMaxDepth - 1, '[') +
                        std::string(PageBridge::kMaxDepth - 1, ']') + " not found"}}},
        {"array args", call("plugin:window|is_fullscreen", nlohmann::json::array({1})), {{"ok", true}}},
        {"portal", call("plugin:app|name"), {{"error", "Command plugin:app|name not allowed by ACL"}}},
    };
    for (const Case& c : cases) {
        // The "portal" case is told apart by its name and is sent from the remote page; its
        // command is one that a local page may call.
        const std::string_view page = c.name == "portal" ? kPortalPage : kLocalPage;
        EXPECT_EQ(answer(message(c.call, page)), c.expected) << c.name;
    }
}

TEST_F(BridgeTest, ArgumentsAreReadOnlyForAdmittedCallsAndWithinLimits) {
    // A refused call costs the shell its frame only: the arguments are never read.
    int reads = 0;
    // Kept in a named string because the page call that message() returns is a temporary.
    const std::string frame = message(call("plugin:window|title"), kPortalPage).frame;
    // The callback counts how often it is asked. It would hand over 1 MiB of open brackets, which
    // gives a different error when read, so both the reply text and the count show whether it was
    // used.
    const BridgeMessage refused{.frame = frame, .url = kPortalPage, .read_args = [&] {
                                    ++reads;
                                    return std::optional<std::string>(std::string(1 << 20, '['));
                                }};
    const auto reply = nlohmann::json::parse(bridge_.handle(refused, "main", "main"));
    EXPECT_EQ(reply.at("value"), "Command plugin:window|title not allowed by ACL");
    EXPECT_EQ(reads, 0);

    struct Case {
        std::string name;
        std::optional<std::string> args;
        nlohmann::json expected;
    };
    // With a limit of 128 this is 127 arrays around one object, exactly 128 levels. One more pair
    // of brackets in the next case makes 129 and is refused.
    const std::string at_limit =
        std::string(PageBridge::kMaxDepth - 1, '[') + "{}" + std::string(PageBridge::kMaxDepth - 1, ']');
    // The expected texts also fix the order of the checks. Unclosed brackets are invalid JSON but
    // are refused for their depth, and too many spaces are refused for their size, so both limits
    // apply before parsing. In the string case an escaped quote comes before the closing one; a
    // scan that took it for the end of the string would misjudge what follows.
    const std::vector<Case> cases = {
        {"none", std::nullopt, {{"ok", true}}},
        {"null", "null", {{"ok", true}}},
        {"nested to the limit", at_limit, {{"ok", true}}},
        {"nested past the limit",
         "[" + at_limit + "]",
         {{"error", "call refused: its arguments are nested more than 128 deep"}}},
        {"brackets inside strings do not count",
         "{\"a\":\"" + std::string(1000, '[') + "\\\"\"}",
         {{"ok", true}}},
        {"unclosed",
         std::string(1 << 20, '['),
         {{"error", "call refused: its arguments are nested more than 128 deep"}}},
        {"not JSON", "{nope", {{"error", "call refused: its arguments are not JSON"}}},
        {"too large",
         std::string(PageBridge::kMaxArgsBytes + 1, ' '),
         {{"error", "call refused: its arguments are larger than 16 MiB"}}},
    };
    for (const Case& c : cases) {
        testing::PageCall page = message(call("plugin:window|is_fullscreen"), kLocalPage);
        // Replaces the arguments that message() took from the call, so that text which is not
        // valid JSON can be sent too.
        page.args = c.args;
        EXPECT_EQ(answer(page), c.expected) << c.name;
    }
}

TEST_F(BridgeTest, WindowQueriesAnswerInPhysicalPixelsAndCheckThePoint) {
    // The monitor spans x from 1920 up to but not including 1920 + 3840 = 5760. The point (2000,
    // 5.5) lies on it and (10, 5) lies to its left, which gives null. The work area starts 64
    // pixels down, so its height is 2160 - 64 = 2096.
    const nlohmann::json monitor = {
        {"name", "DP-1"},
        {"position", {{"x", 1920}, {"y", 0}}},
        {"size", {{"width", 3840}, {"height", 2160}}},
        {"workArea", {{"position", {{"x", 1920}, {"y", 64}}}, {"size", {{"width", 3840}, {"height", 2096}}}}},
        {"scaleFactor", 2.0},
    };
    struct Case {
        std::string cmd;
        nlohmann::json args;
        nlohmann::json expected;
    };
    // Numbers in strings and booleans are refused, not converted. A missing coordinate gives the
    // same error as one of the wrong type.
    const std::vector<Case> cases = {
        {"window|inner_size", nlohmann::json::object(), {{"ok", {{"width", 3840}, {"height", 2160}}}}},
        {"window|monitor_from_point", {{"x", 2000}, {"y", 5.5}}, {{"ok", monitor}}},
        {"window|monitor_from_point", {{"x", 10}, {"y", 5}}, {{"ok", nullptr}}},
        {"window|monitor_from_point",
         {{"x", "10"}, {"y", 5}},
         {{"error", "invalid argument `x`: expected a finite number"}}},
        {"window|monitor_from_point",
         {{"x", 10}},
         {{"error", "invalid argument `y`: expected a finite number"}}},
        {"window|monitor_from_point",
         {{"x", true}, {"y", 1}},
         {{"error", "invalid argument `x`: expected a finite number"}}},
        {"window|monitor_from_point",
         {{"x", 1}, {"y", 1}, {"label", "main2"}},
         {{"error", "window not found"}}},
        // The fake window cannot tell these: the window's own failure reaches the page.
        {"window|outer_size", nlohmann::json::object(), {{"error", "not supported by this window"}}},
        {"webview|internal_toggle_devtools",
         nlohmann::json::object(),
         {{"error", "not supported by this window"}}},
        {"webview|webview_size", {{"label", "nosuch"}}, {{"error", "web view not found"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer(message(call("plugin:" + c.cmd, c.args), kLocalPage)), c.expected)
            << c.cmd << " " << c.args.dump();
    // Just the two well-formed queries reached the window. Bad coordinates and the unknown label
    // were refused before it was asked.
    EXPECT_EQ(app_.win().calls, (std::vector<std::string>{"monitor_from_point(2000.000000,5.500000)",
                                                          "monitor_from_point(10.000000,5.000000)"}));
}

TEST_F(BridgeTest, ResourcesBelongToTheirWindowAndDocument) {
    // Counts destructions, so a test can tell that the last shared pointer to a resource is gone
    // and not merely that its id has stopped working.
    struct Probe final : Resource {
        explicit Probe(int& released) : released(released) {}
        ~Probe() override { ++released; }
        std::string_view kind() const noexcept override { return "image"; }
        int& released;
    };
    const nlohmann::json none = nlohmann::json::object();
    // Makes the caller that the resource table reads its owner from: window label and document.
    // The command name and the empty arguments are fillers, and none is a named object so that it
    // outlives the calls that use it.
    auto caller = [&](std::string_view window, std::string_view document) {
        return CommandCall{"close", none, window, window, document};
    };
    int released = 0;
    const auto first = resources_.add(caller("main", "doc1"), std::make_shared<Probe>(released));
    const auto second = resources_.add(caller("main", "doc1"), std::make_shared<Probe>(released));
    const auto other = resources_.add(caller("main2", "doc9"), std::make_shared<Probe>(released));
    ASSERT_TRUE(first && second && other);
    // Two resources of the same window and document still get separate ids.
    EXPECT_NE(*first, *second);

    // Another window's id is not found; a kind that does not match is named.
    EXPECT_EQ(resources_.get(caller("main", "doc1"), *other).error().text,
              "resource " + std::to_string(*other) + " not found");
    EXPECT_EQ(resources_.get(caller("main", "doc1"), *first, "menu").error().text,
              "resource " + std::to_string(*first) + " is an image, not a menu");
    EXPECT_TRUE(resources_.get(caller("main", "doc1"), *first, "image"));

    // Closing twice: the second time it is gone.
    auto rid = nlohmann::json{{"rid", *first}};
    auto close = call("plugin:resources|close", rid);
    // The resources were added for doc1, so the call has to come from that document; otherwise it
    // would count as a new one.
    close["document"] = "doc1";
    EXPECT_EQ(answer(message(close, kLocalPage)), (nlohmann::json{{"ok", nullptr}}));
    // The count rises at once, which shows that the table held the last pointer to the resource.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(answer(message(close, kLocalPage)),
              (nlohmann::json{{"error", "resource " + std::to_string(*first) + " not found"}}));

    // A new document of the window: what the earlier one made is released; other windows keep theirs.
    resources_.forget_other_documents(caller("main", "doc2"));
    // The second resource of "main" went with doc1, which makes 2 released; the one of "main2" is
    // the single entry left.
    EXPECT_EQ(released, 2);
    EXPECT_EQ(resources_.size(), 1u);

    // The per-window limit.
    for (std::size_t i = 0; i < resource_limits::kMaxPerWindow; ++i)
        ASSERT_TRUE(resources_.add(caller("main", "doc2"), std::make_shared<Probe>(released)));
    // The limit is counted per window: "main" starts from zero after doc1 was forgotten, and the
    // entry of "main2" does not use up any of its places.
    EXPECT_EQ(resources_.add(caller("main", "doc2"), std::make_shared<Probe>(released)).error().text,
              "too many resources: a window may hold 4096");
    // (The refused one is already gone: 3 so far.)
    resources_.forget_window("main");
    // Two releases from doc1 plus the refused probe make 3, and the full window adds 4096, so 4099
    // in all. The resource of "main2" then makes it 4100.
    EXPECT_EQ(released, 3 + static_cast<int>(resource_limits::kMaxPerWindow));
    resources_.forget_window("main2");
    EXPECT_EQ(released, 4 + static_cast<int>(resource_limits::kMaxPerWindow));
    EXPECT_EQ(resources_.size(), 0u);
}

// The base folders as the XDG rules give them on Linux.
#ifndef _WIN32
TEST_F(BridgeTest, PathCommandsCheckTheirArgumentsAndNameTheBaseFolders) {
    // The variables are fixed here so that the results do not depend on the machine. One is set
    // and two are unset, to cover both the given folder and the case without one.
    testing_env::set("HOME", "/home/oyuncu");
    testing_env::set("XDG_DATA_HOME", "/veri");
    testing_env::unset("XDG_CONFIG_HOME");
    testing_env::unset("XDG_RUNTIME_DIR");
    struct Case {
        std::string cmd;
        nlohmann::json args;
        nlohmann::json expected;
    };
    // The data folder comes from XDG_DATA_HOME, so app_log is /veri, the app's identifier and
    // logs. Without XDG_CONFIG_HOME the config folder falls back to .config under HOME, while the
    // runtime folder has no fallback and gives an error. The extra path is normalised:
    // kayit/../x.json becomes x.json. An array in place of the argument object counts as a missing
    // argument.
    const std::vector<Case> cases = {
        {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, {{"ok", "b"}}},
        {"dirname", {{"path", "/a/b.txt"}}, {{"ok", "/a"}}},
        {"extname", {{"path", "/a/b.txt"}}, {{"ok", ".txt"}}},
        {"is_absolute", {{"path", "a"}}, {{"ok", false}}},
        {"normalize", {{"path", "/a/./b/../c"}}, {{"ok", "/a/c"}}},
        {"join", {{"paths", {"a", "..", "b"}}}, {{"ok", "b"}}},
        {"resolve", {{"paths", {"/x", "y"}}}, {{"ok", "/x/y"}}},
        {"resolve_directory", {{"directory", "home"}}, {{"ok", "/home/oyuncu"}}},
        {"resolve_directory", {{"directory", "config"}}, {{"ok", "/home/oyuncu/.config"}}},
        {"resolve_directory", {{"directory", "app_log"}}, {{"ok", "/veri/com.tarnwick.velquinor/logs"}}},
        {"resolve_directory",
         {{"directory", "app_data"}, {"path", "kayit/../x.json"}},
         {{"ok", "/veri/com.tarnwick.velquinor/x.json"}}},
        {"resolve_directory", {{"directory", "runtime"}}, {{"error", "the system has no runtime folder"}}},
        {"resolve_directory", {{"directory", "attic"}}, {{"error", "unknown base folder `attic`"}}},
        {"resolve_directory",
         {{"directory", 3}},
         {{"error", "invalid argument `directory`: expected a string"}}},
        {"basename", nlohmann::json::object(), {{"error", "invalid argument `path`: expected a string"}}},
        {"basename", {{"path", 1}}, {{"error", "invalid argument `path`: expected a string"}}},
        {"join", {{"paths", "a"}}, {{"error", "invalid argument `paths`: expected an array of strings"}}},
        {"join",
         {{"paths", {"a", 1}}},
         {{"error", "invalid argument `paths`: expected an array of strings"}}},
        {"basename", nlohmann::json::array(), {{"error", "invalid argument `path`: expected a string"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer(message(call("plugin:path|" + c.cmd, c.args), kLocalPage)), c.expected)
            << c.cmd << " " << c.args.dump();
}
#endif

TEST_F(BridgeTest, EventsReachTheListenersOfTheirNameInTheCurrentDocument) {
    // Builds a call made by a given document. The hub tells documents of the same window apart by
    // this field.
    auto from = [](std::string_view document, std::string cmd, nlohmann::json args) {
        auto c = call(cmd, std::move(args));
        c["document"] = document;
        return message(c, kLocalPage);
    };
    // The fake window records the scripts it is asked to run for the bridge. One delivery adds one
    // script, so the size counts deliveries.
    auto& scripts = app_.win().bridge_scripts;
    const auto listening = answer(from("doc1", "plugin:event|listen", {{"event", "skor"}, {"handler", 5}}));
    ASSERT_TRUE(listening.contains("ok")) << listening.dump();
    EXPECT_EQ(answer(from("doc1", "plugin:event|emit", {{"event", "skor"}, {"payload", {{"puan", 3}}}})),
              (nlohmann::json{{"ok", nullptr}}));
    ASSERT_EQ(scripts.size(), 1u);
    // The event travels as JSON inside a JavaScript string, which is why its quotes appear with
    // backslashes. The id is the handler number 5 given to listen, not the value that listen
    // returned.
    EXPECT_NE(scripts[0].find(R"(\"document\":\"doc1\",\"id\":5)"), std::string::npos) << scripts[0];
    EXPECT_NE(scripts[0].find(R"(\"puan\":3)"), std::string::npos) << scripts[0];

    // Other names, other windows: nothing.
    (void)answer(from("doc1", "plugin:event|emit", {{"event", "baska"}}));
    (void)answer(from("doc1", "plugin:event|emit_to",
                      {{"event", "skor"}, {"target", {{"kind", "Window"}, {"label", "main2"}}}}));
    EXPECT_EQ(scripts.size(), 1u);
    (void)answer(from("doc1", "plugin:event|emit_to",
                      {{"event", "skor"}, {"target", {{"kind", "Window"}, {"label", "main"}}}}));
    // The same target form with this window's own label does reach the listener, so the silence
    // before came from the label and not from the form.
    EXPECT_EQ(scripts.size(), 2u);

    // A new document in the window: the old page's listeners are gone.
    (void)answer(from("doc2", "plugin:event|emit", {{"event", "skor"}}));
    EXPECT_EQ(scripts.size(), 2u);

    // Gone too when the window commits any new document, one that never
    // calls (a portal page): the shell's own events reach no listener of a
    // page that is not shown.
    ASSERT_TRUE(answer(from("doc3", "plugin:event|listen",
                            {{"event", std::string(shell_events::kFocus)}, {"handler", 6}}))
                    .contains("ok"));
    // Proves that the focus listener of doc3 works before the next step removes it; otherwise the
    // unchanged count at the end would say nothing.
    events_.emit_window_event("main", {.kind = WindowEvent::Kind::Focused});
    EXPECT_EQ(scripts.size(), 3u);
    // The portal page makes no bridge call, so the hub can learn of the new document from this
    // event alone.
    events_.emit_window_event(
        "main", {.kind = WindowEvent::Kind::DocumentCommitted, .url = std::string(kPortalPage)});
    events_.emit_window_event("main", {.kind = WindowEvent::Kind::Focused});
    EXPECT_EQ(scripts.size(), 3u);

    const std::string bad_name =
        "invalid argument `event`: expected 1 to 256 letters, digits and \"-\", "
        "\"/\", \":\" or \"_\"";
    struct Case {
        std::string cmd;
        nlohmann::json args;
        nlohmann::json expected;
    };
    // 257 letters is one over the limit of 256, and an empty name is one under the minimum.
    // Numbers must arrive as numbers: the string "1" is refused as an eventId.
    const std::vector<Case> cases = {
        {"plugin:event|listen", {{"event", "a b"}, {"handler", 1}}, {{"error", bad_name}}},
        {"plugin:event|listen", {{"event", ""}, {"handler", 1}}, {{"error", bad_name}}},
        {"plugin:event|listen", {{"event", std::string(257, 'a')}, {"handler", 1}}, {{"error", bad_name}}},
        {"plugin:event|listen",
         {{"event", "x"}, {"handler", -1}},
         {{"error", "invalid argument `handler`: expected a non-negative whole number"}}},
        {"plugin:event|emit_to",
         {{"event", "x"}, {"target", {{"kind", "Nowhere"}}}},
         {{"error",
           "invalid argument `target`: expected a kind of Any, App, AnyLabel, Window, Webview or "
           "WebviewWindow"}}},
        {"plugin:event|unlisten",
         {{"eventId", "1"}},
         {{"error", "invalid argument `eventId`: expected a non-negative whole number"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(from("doc2", c.cmd, c.args)), c.expected) << c.args.dump();
}

TEST_F(BridgeTest, ListenersPerWindowAreBounded) {
    // All the calls name the same document, so no listener is dropped between them and the count
    // keeps growing.
    auto listen = [&](int handler) {
        auto c = call("plugin:event|listen", {{"event", "x"}, {"handler", handler}});
        c["document"] = "d";
        return answer(message(c, kLocalPage));
    };
    // The event and the handler are the same each time. Repeated registrations count separately,
    // so the limit is reached without using different handlers.
    for (std::size_t i = 0; i < EventHub::kMaxListenersPerWindow; ++i) ASSERT_TRUE(listen(1).contains("ok"));
    EXPECT_EQ(listen(1), (nlohmann::json{{"error", "too many listeners in this window"}}));
}

TEST(BridgeKey, IsFreshAndHex) {
    const auto a = make_invocation_key();
    const auto b = make_invocation_key();
    // Making a key can fail, so both results are checked before they are read.
    ASSERT_TRUE(a && b);
    // 32 digits of 4 bits each are 128 bits. The next check allows lowercase digits only.
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

TEST(PageScripts, BridgeScriptCarriesKeyAndLabelsAndTheRelayComesLast) {
    const std::vector<PageScript> facility = {{"/* facility */", false}};
    // With the flag on there are four scripts: the bridge script first, the facility's at index 2
    // and the relay at index 3. With it off there are three, so the flag accounts for exactly one.
    const auto with_api = page_scripts(kKey, "main", "main", true, facility);
    ASSERT_EQ(with_api.size(), 4u);
    // The key has to stand in the source in quotes, as a string literal.
    EXPECT_NE(with_api[0].source.find("\"0123456789abcdef0123456789abcdef\""), std::string::npos);
    // No marker with this prefix may be left in the finished source.
    EXPECT_EQ(with_api[0].source.find("__VELQUINOR_"), std::string::npos);
    EXPECT_FALSE(with_api[0].bridge_world);
    EXPECT_EQ(with_api[2].source, "/* facility */");
    // The relay is marked for the bridge world, while the first script is not, so the two run in
    // different worlds of the page.
    EXPECT_TRUE(with_api[3].bridge_world);
    EXPECT_EQ(page_scripts(kKey, "main", "main", false, facility).size(), 3u);
}

}  // namespace
}  // namespace velquinor::platform
