// The stand-in engine DLL driven the way the shell drives WebView2: loaded by
// path, an environment and a controller made through completion handlers on
// this thread's message loop, a scenario run against the host's handlers.
#include <gtest/gtest.h>

#include <objbase.h>
#include <shlwapi.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "com.hpp"

namespace velquinor::standin {
namespace {

using nlohmann::json;

using CreateEnvironment = HRESULT(STDMETHODCALLTYPE*)(
    bool, int, PCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using LiveObjects = LONG(STDMETHODCALLTYPE*)();

// A completion or event handler calling `fn`.
template <class I, class Invoke>
class Callback;
// Takes the argument types from the interface's own Invoke, so one class serves every completion
// and event handler the tests need. The function's result goes back to the engine as the handler's
// result.
template <class I, class... A>
class Callback<I, HRESULT (I::*)(A...)> final : public I {
public:
    Callback(REFIID iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // Answers for IUnknown and the one interface it was made for. Anything else gets a null
        // pointer and E_NOINTERFACE, as COM requires.
        if (iid != IID_IUnknown && iid != iid_) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<I*>(this);
        // The pointer handed out carries a reference of its own, which the caller releases.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP Invoke(A... args) override { return fn_(args...); }

private:
    IID iid_;
    std::function<HRESULT(A...)> fn_;
    // Starts at 1 for whoever created the object. The count is not atomic, so references must be
    // taken and dropped on one thread.
    ULONG references_ = 1;
};

// Adopts the reference the constructor already counted. Counting it again would keep the handler,
// and whatever its function captured, alive for good. Functions that capture locals by reference
// must not be called after those locals are gone.
template <class I, class F>
ComPtr<I> callback(REFIID iid, F fn) {
    return ComPtr<I>::adopt(new Callback<I, decltype(&I::Invoke)>(iid, std::move(fn)));
}

// Cuts each character to one byte and gives an empty string for null, so an output that was never
// filled compares as "".
std::string utf8(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(static_cast<char>(*text));  // the tests' text is ASCII
    return out;
}

// The environment options a host passes.
class Options final : public ICoreWebView2EnvironmentOptions {
public:
    // Offers the basic options interface only, with fixed values. The first test looks for some of
    // them in the record's environment line.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown && iid != IID_ICoreWebView2EnvironmentOptions) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(L"--flag", value); }
    // The values are fixed, so this setter and the others refuse.
    STDMETHODIMP put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP get_Language(LPWSTR* value) override { return copy(L"tr-TR", value); }
    STDMETHODIMP put_Language(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy(L"108.0.1462.37", value);
    }
    STDMETHODIMP put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        *allow = FALSE;
        return S_OK;
    }
    STDMETHODIMP put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    // The caller frees the string with CoTaskMemFree, so it must come from the matching allocator.
    // The size includes the terminator: "tr-TR" takes (5 + 1) * 2 = 12 bytes.
    static HRESULT copy(const wchar_t* text, LPWSTR* out) {
        const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
        memcpy(*out, text, bytes);
        return S_OK;
    }
    ULONG references_ = 1;
};

// Loads the engine once for all tests, then gives each test its own record and scenario files. A
// test writes its scenario, calls start() for a running view, adds handlers, navigates and pumps
// messages until the record says the scenario is done. It then reads the record back to check what
// the engine saw. finish() drops the view and its owners, after which the engine's count of live
// objects can be compared with 0.
class StandinEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        wchar_t path[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring engine(path);
        // The engine is looked for relative to the test program's folder, not the current
        // directory. The + 1 keeps the last backslash, so the relative path can be appended
        // directly.
        engine = engine.substr(0, engine.find_last_of(L'\\') + 1) + STANDIN_ENGINE_RELATIVE_PATH;
        module_ = ::LoadLibraryW(engine.c_str());
        ASSERT_NE(module_, nullptr) << "cannot load the stand-in engine";
        // GetProcAddress gives a generic function pointer, so the types declared above must match
        // the exports exactly; nothing checks them at run time.
        create_ = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
            ::GetProcAddress(module_, "CreateWebViewEnvironmentWithOptionsInternal")));
        live_ = reinterpret_cast<LiveObjects>(
            reinterpret_cast<void*>(::GetProcAddress(module_, "StandinLiveObjects")));
        ASSERT_TRUE(create_ && live_);
    }

    void SetUp() override { new_session(); }

    void TearDown() override {
        // Covers the files of every session the test began. Some were never created, and deleting
        // those simply fails without effect.
        for (const auto& file : files_) ::DeleteFileW(file.c_str());
    }

    // New record and scenario files: the engine starts a new session with
    // the next environment.
    void new_session() {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        // The process id keeps test programs running side by side apart, and the counter does so
        // for sessions within one program. Process 812 on its third session uses
        // standin-812-3-record.jsonl. A changed path is also what makes the engine begin a new
        // session.
        const std::wstring stem = std::wstring(temp) + L"standin-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++sessions_);
        record_path_ = stem + L"-record.jsonl";
        scenario_path_ = stem + L"-scenario.jsonl";
        files_.push_back(record_path_);
        files_.push_back(scenario_path_);
        ::SetEnvironmentVariableW(L"STANDIN_RECORD", record_path_.c_str());
        ::SetEnvironmentVariableW(L"STANDIN_SCENARIO", scenario_path_.c_str());
    }

    void write_scenario(const std::string& text) {
        // Must be called before start(), because the engine reads the scenario when it makes the
        // session. A file written later would not be seen.
        HANDLE file =
            ::CreateFileW(scenario_path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        ::CloseHandle(file);
    }

    std::vector<json> record() const {
        std::vector<json> lines;
        // Shares writing, because the engine may still have the record open while the test reads
        // it.
        HANDLE file = ::CreateFileW(record_path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        // No record yet means no lines, so a condition may poll before the engine has written
        // anything.
        if (file == INVALID_HANDLE_VALUE) return lines;
        std::string text;
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
        ::CloseHandle(file);
        // Takes only lines that end in a newline. A line still being written is left for the next
        // call and never parsed half finished.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(json::parse(text.substr(at, end - at)));
        return lines;
    }

    // The record's lines saying `what`, in order.
    std::vector<json> lines(const std::string& what) const {
        std::vector<json> out;
        for (auto& line : record())
            if (line["what"] == what) out.push_back(line);
        return out;
    }

    // Runs this thread's message loop until `done` or `ms` pass.
    static bool pump_until(const std::function<bool()>& done, DWORD ms = 15000) {
        // Doubles as a plain delay: with a condition that is always false it handles messages for
        // `ms` and then returns false, which such callers ignore.
        const ULONGLONG deadline = ::GetTickCount64() + ms;
        while (!done()) {
            if (::GetTickCount64() > deadline) return false;
            MSG msg;
            // Empties the queue before the condition is asked again. The wait after it is limited
            // to 10 ms, because a condition may depend on the record file, whose changes post no
            // message.
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return true;
    }
    // The session writes this line after its last step, so everything the steps recorded as they
    // ran comes before it.
    bool scenario_done() const { return !lines("scenario_done").empty(); }

    // An environment, a controller and its view, as a host makes them. The
    // view is an invisible one (HWND_MESSAGE): the unit tests run under Wine
    // without a display, where only message-only windows can be made.
    struct Host {
        ComPtr<ICoreWebView2Environment> environment;
        ComPtr<ICoreWebView2Controller> controller;
        ComPtr<ICoreWebView2> view;
    };
    // Both creations finish through the message loop, so each is followed by a pump until its
    // handler has run. The handlers write into locals of this function, which therefore has to
    // wait for them. If one fails to arrive, the host comes back without a view, and the tests
    // assert on that.
    Host start(IUnknown* options) {
        Host host;
        bool environment_done = false;
        auto on_environment = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [&](HRESULT hr, ICoreWebView2Environment* environment) {
                EXPECT_EQ(hr, S_OK);
                host.environment = environment;
                environment_done = true;
                return S_OK;
            });
        EXPECT_EQ(create_(true, 0, L"C:\\data\\udf", options, on_environment.get()), S_OK);
        // Checked before any message is handled: a host may rely on its own state being set up
        // before the completion arrives.
        EXPECT_FALSE(environment_done) << "the completion ran inside the call";
        EXPECT_TRUE(pump_until([&] { return environment_done; }));
        if (!host.environment) return host;

        auto on_controller = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [&](HRESULT hr, ICoreWebView2Controller* controller) {
                EXPECT_EQ(hr, S_OK);
                host.controller = controller;
                return S_OK;
            });
        // The parent is the constant HWND_MESSAGE, which is -3 as a number and appears so in the
        // record.
        EXPECT_EQ(host.environment->CreateCoreWebView2Controller(HWND_MESSAGE, on_controller.get()), S_OK);
        EXPECT_FALSE(host.controller);
        EXPECT_TRUE(pump_until([&] { return static_cast<bool>(host.controller); }));
        if (host.controller) host.controller->get_CoreWebView2(host.view.out());
        return host;
    }

    // Closes the view, lets go of every object and lets queued work run out.
    void finish(Host& host) {
        // Closes while the controller is still held, then releases the three interfaces. The pump
        // comes last, since queued work can hold engine objects of its own and a count taken
        // before it ran could be above 0.
        host.controller->Close();
        host = Host{};
        pump_until([] { return false; }, 300);
    }

    // Static, because the suite loads the engine once. The session counter is static too, so a
    // later test does not reuse an earlier one's file names.
    static inline HMODULE module_ = nullptr;
    static inline CreateEnvironment create_ = nullptr;
    static inline LiveObjects live_ = nullptr;
    static inline int sessions_ = 0;
    std::vector<std::wstring> files_;
    std::wstring record_path_;
    std::wstring scenario_path_;
    // What a handler left to do on a later turn of the loop.
    std::function<void()> pending_;
};

// The shell's pattern: its own responses for the app's host, every other
// main-frame navigation cancelled, messages from the page carrying the key its
// injected script holds.
TEST_F(StandinEngine, RunsAScenarioAgainstTheHostsHandlers) {
    // The first step is a navigation the host will refuse, the second a message from the host's
    // own page. $KEY stands for the key in the script registered below: the message is expected to
    // arrive with k-42 in its place.
    write_scenario(
        R"({"step":"navigate","url":"https://elsewhere.example/","user_initiated":true})"
        "\n"
        R"({"step":"web_message","source":"https://app.example/","text":"{\"key\":\"$KEY\",\"n\":1}"})"
        "\n");
    auto options = ComPtr<Options>::adopt(new Options());
    Host host = start(options.get());
    ASSERT_TRUE(host.view);

    ComPtr<ICoreWebView2Settings> settings;
    host.view->get_Settings(settings.out());
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    BOOL scripts = FALSE;
    // The variable starts as FALSE, so the check passes only if the getter really wrote TRUE.
    settings->get_IsScriptEnabled(&scripts);
    EXPECT_TRUE(scripts) << "settings start as WebView2's do";

    std::string script_id;
    auto on_script = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [&](HRESULT hr, LPCWSTR id) {
            EXPECT_EQ(hr, S_OK);
            script_id = utf8(id);
            return S_OK;
        });
    // Registered before Navigate, so the script is in place when the first document is created.
    host.view->AddScriptToExecuteOnDocumentCreated(L"const INVOCATION_KEY = \"k-42\";", on_script.get());
    EXPECT_TRUE(script_id.empty()) << "the completion ran inside the call";

    auto on_starting = callback<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            CoString uri;
            args->get_Uri(uri.out());
            // Searching backwards from position 0 finds the text only at the very start. The
            // closing slash ends the host name, so a longer name that begins the same way is
            // cancelled too.
            if (utf8(uri.get()).rfind("https://app.example/", 0) != 0) args->put_Cancel(TRUE);
            return S_OK;
        });
    // No token is asked for, since the handler stays until the view goes.
    host.view->add_NavigationStarting(on_starting.get(), nullptr);

    ComPtr<ICoreWebView2Environment> environment = host.environment;
    // The function keeps its own reference to the environment. That is why this handler has to be
    // released before the live objects are counted.
    auto on_request = callback<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [environment](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            static const char kBody[] = "<p>\xC3\xA7</p>";
            // Leaves out the terminating zero. The body is 3 bytes of opening tag, 2 for the one
            // non-ASCII letter and 4 of closing tag, the 9 expected as body_length.
            IStream* body = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(kBody), sizeof kBody - 1);
            ComPtr<ICoreWebView2WebResourceResponse> response;
            // X-A and x-a are the same header, as names ignore case. The record is expected to
            // join them under the first spelling as "1, 2".
            environment->CreateWebResourceResponse(
                body, 200, L"OK", L"Content-Type: text/html\r\nX-A: 1\r\nx-a: 2", response.out());
            // Drops the test's reference only. The response needs one of its own, as the body is
            // read from it later.
            body->Release();
            ComPtr<ICoreWebView2HttpResponseHeaders> headers;
            response->get_Headers(headers.out());
            // Added after the response was made, to show that the record holds the headers as the
            // handler left them.
            headers->AppendHeader(L"Cache-Control", L"no-store");
            args->put_Response(response.get());
            return S_OK;
        });
    host.view->add_WebResourceRequested(on_request.get(), nullptr);
    // WebView2 raises WebResourceRequested only for addresses that match a filter, so the handler
    // alone would not be called.
    host.view->AddWebResourceRequestedFilter(L"https://app.example/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

    std::vector<std::string> messages;
    auto on_message = callback<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            CoString source;
            CoString text;
            args->get_Source(source.out());
            EXPECT_EQ(args->TryGetWebMessageAsString(text.out()), S_OK);
            messages.push_back(utf8(source.get()) + " " + utf8(text.get()));
            return S_OK;
        });
    host.view->add_WebMessageReceived(on_message.get(), nullptr);

    // Everything the scenario depends on is registered by now. Completing this navigation is what
    // starts its countdown.
    ASSERT_EQ(host.view->Navigate(L"https://app.example/"), S_OK);
    ASSERT_TRUE(pump_until([&] { return scenario_done(); }));
    EXPECT_EQ(script_id, "1");
    EXPECT_EQ(messages, std::vector<std::string>{R"(https://app.example/ {"key":"k-42","n":1})"});

    // at(0) throws when there is no such line, which fails the test with no need for a separate
    // size check.
    const auto environment_line = lines("environment").at(0);
    EXPECT_EQ(environment_line["seq"], 1);
    EXPECT_EQ(environment_line["checkRunningInstance"], true);
    EXPECT_EQ(environment_line["userDataFolder"], "C:\\data\\udf");
    EXPECT_EQ(environment_line["options_interface"], true);
    EXPECT_EQ(environment_line["Language"], "tr-TR");
    EXPECT_EQ(environment_line["AllowSingleSignOnUsingOSPrimaryAccount"], false);
    // The number of HWND_MESSAGE, passed as the parent in start().
    EXPECT_EQ(lines("controller").at(0)["parent"], -3);
    EXPECT_EQ(lines("controller").at(0)["is_window"], true);
    EXPECT_EQ(lines("setting").at(0)["name"], "AreDefaultContextMenusEnabled");
    EXPECT_EQ(lines("setting").at(0)["value"], false);

    // The host's own page: its response, as it left it.
    const auto request = lines("resource_request").at(0);
    EXPECT_EQ(request["url"], "https://app.example/");
    EXPECT_EQ(request["context"], "document");
    EXPECT_EQ(request["response"]["status"], 200);
    // Compared as JSON objects, so the order of the headers does not matter.
    EXPECT_EQ(request["response"]["headers"],
              json::parse(R"({"Content-Type":"text/html","X-A":"1, 2","Cache-Control":"no-store"})"));
    EXPECT_EQ(request["response"]["body"], "<p>\xC3\xA7</p>");
    EXPECT_EQ(request["response"]["body_length"], 9);

    // Written just before the first step, so it counts the handlers the host had added by then,
    // one for each of the three events.
    const auto handlers = lines("handlers").at(0)["events"];
    EXPECT_EQ(handlers,
              json::parse(R"({"NavigationStarting":1,"WebMessageReceived":1,"WebResourceRequested":1})"));

    // The page's own navigation elsewhere, refused.
    const auto starting = lines("navigation_starting");
    // One from the host's Navigate and one from the scenario's step.
    ASSERT_EQ(starting.size(), 2u);
    EXPECT_EQ(starting[1]["url"], "https://elsewhere.example/");
    EXPECT_EQ(starting[1]["user_initiated"], true);
    EXPECT_EQ(starting[1]["cancel"], true);
    const auto completed = lines("navigation_completed");
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0]["is_success"], true);
    // A cancelled navigation still completes, but as a failure with operation_canceled. A host
    // waiting for the completion is not left hanging.
    EXPECT_EQ(completed[1]["is_success"], false);
    EXPECT_EQ(completed[1]["web_error_status"], "operation_canceled");
    CoString source;
    // The refused navigation must not have moved the view: its source is still the host's page.
    host.view->get_Source(source.out());
    EXPECT_EQ(utf8(source.get()), "https://app.example/");

    const auto message = lines("web_message").at(0);
    EXPECT_EQ(message["key_found"], true);
    EXPECT_EQ(message["handlers"], 1);

    finish(host);
    // Handlers go before the count because their functions can hold engine objects, as the request
    // handler does with the environment. The local references to the environment and the settings
    // have to go for the same reason.
    on_script.reset(), on_starting.reset(), on_request.reset(), on_message.reset(), environment.reset();
    settings.reset();
    EXPECT_EQ(live_(), 0) << "an engine object outlived the host's references";
}

// A handler that answers later through a deferral holds the request (and the
// navigation) until it completes; one that drops its deferral is recorded as such.
TEST_F(StandinEngine, DeferredResponsesAreRecordedWhenTheDeferralEnds) {
    // Both endings run through the same steps: completing with a response, and letting go of the
    // deferral without one.
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "completed" : "released");
        // Each round needs its own files, or the second would share the first one's session and
        // find its scenario already run.
        new_session();
        write_scenario(R"({"step":"resource","url":"https://app.example/a.png","context":"image"})"
                       "\n");
        Host host = start(nullptr);
        ASSERT_TRUE(host.view);
        ComPtr<ICoreWebView2Environment> environment = host.environment;
        auto on_request = callback<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                // Both the deferral and the arguments are used after this handler returns, so the
                // task takes references to them.
                ComPtr<ICoreWebView2Deferral> deferral;
                args->GetDeferral(deferral.out());
                ComPtr<ICoreWebView2WebResourceRequestedEventArgs> kept(args);
                // Without completing, the deferral goes when this task does.
                pending_ = [=] {
                    // Returning is enough to drop the deferral: the task owns the last references
                    // the test has, and they go when the task is destroyed.
                    if (!complete) return;
                    ComPtr<ICoreWebView2WebResourceResponse> response;
                    // No stream means no body, which the record reports as has_content false.
                    environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.out());
                    kept->put_Response(response.get());
                    deferral->Complete();
                };
                return S_OK;
            });
        host.view->add_WebResourceRequested(on_request.get(), nullptr);
        // Matches every address and context, so the page itself and the scenario's image both
        // reach the handler.
        host.view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        host.view->Navigate(L"https://app.example/");
        // The document's request waits on the deferral: nothing completes until it ends.
        ASSERT_TRUE(pump_until([&] { return static_cast<bool>(pending_); }));
        // Gives the engine 300 ms in which it could wrongly go on. The two checks after this show
        // that it was still waiting.
        pump_until([] { return false; }, 300);
        EXPECT_TRUE(lines("navigation_completed").empty());
        EXPECT_TRUE(lines("resource_request").empty());
        // Empties pending_ before the task runs, and the task is destroyed at the end of this
        // statement. In the second round, that destruction is what releases the deferral.
        std::exchange(pending_, nullptr)();
        ASSERT_TRUE(pump_until([&] {
            // The scenario's image request sets pending_ again, so the condition also runs that
            // task while it waits for the end.
            if (pending_) std::exchange(pending_, nullptr)();
            return scenario_done();
        }));

        const auto requests = lines("resource_request");
        // The document and then the image, each recorded once its deferral ended.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0]["deferral"], complete ? "completed" : "released_without_complete");
        EXPECT_EQ(requests[1]["context"], "image");
        if (complete) {
            EXPECT_EQ(requests[0]["response"]["status"], 404);
            EXPECT_EQ(requests[0]["response"]["has_content"], false);
        } else {
            // Nothing was put on the arguments in this round, so the record has a null response in
            // place of an object.
            EXPECT_TRUE(requests[0]["response"].is_null());
        }
        // Without a response an https page still loads: it came from the network.
        EXPECT_EQ(lines("navigation_completed").at(0)["is_success"], true);
        EXPECT_EQ(lines("environment").at(0)["options_given"], false);

        finish(host);
        on_request.reset();
        // Follows the handler's release, so that no reference held by the test remains when the
        // live objects are counted.
        environment.reset();
        EXPECT_EQ(live_(), 0);
    }
}

}  // namespace
}  // namespace velquinor::standin
