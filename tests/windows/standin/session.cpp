/*
 * Keeps one run of a scenario going on the dispatcher's timers and writes what happens to the
 * record. The first completed navigation starts it, and from then on run_next takes one step at a
 * time and schedules itself again, so the host's message loop turns between steps. A wait for a
 * navigation ends in finish_wait, reached from either its timer or host_navigated, whichever comes
 * first. When the environment variables name other files, current() retires the old session, and
 * its pending timers then do nothing.
 */
#include "session.hpp"

#include <algorithm>
#include <mutex>

#include "engine.hpp"
#include "text.hpp"

namespace velquinor::standin {

namespace {

// The first call gives the length with the terminator, the second the length without it: for
// "abc", 4 and then 3. A value that grew between the calls does not fit and gives an empty string,
// as an unset variable does.
std::wstring variable(const wchar_t* name) {
    const DWORD length = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (length == 0) return {};
    std::wstring value(length, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(name, value.data(), length);
    value.resize(written < length ? written : 0);
    return value;
}

Result<std::string> read_file(const std::wstring& path) {
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail("cannot open " + utf8(path) + " (error " + std::to_string(::GetLastError()) + ")");
    // Wrapped only after the check, since INVALID_HANDLE_VALUE is not null and would be passed to
    // CloseHandle.
    const std::unique_ptr<void, decltype(&::CloseHandle)> file(handle, &::CloseHandle);
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

}  // namespace

std::shared_ptr<Session> Session::current(Dispatcher& dispatcher) {
    static std::mutex mutex;
    // Kept to the process's end, like the dispatchers its timers run on.
    static auto* session = new std::shared_ptr<Session>();
    // Held over both the comparison and the replacement, so two threads cannot each make a session
    // for the same files.
    std::lock_guard lock(mutex);
    auto record_path = variable(L"STANDIN_RECORD");
    auto scenario_path = variable(L"STANDIN_SCENARIO");
    auto& s = *session;
    if (s && s->record_path_ == record_path && s->scenario_path_ == scenario_path &&
        &s->dispatcher_ == &dispatcher)
        return s;
    // Timers of the old session hold it alive through their shared pointers. This flag makes them
    // return without running further steps.
    if (s) s->retired_ = true;
    s = std::make_shared<Session>(dispatcher, std::move(record_path), std::move(scenario_path));
    s->load_scenario();
    return s;
}

// The record is opened from the member, because the parameter has been moved from by then. This
// needs record_path_ to be declared before record_.
Session::Session(Dispatcher& dispatcher, std::wstring record_path, std::wstring scenario_path)
    : dispatcher_(dispatcher),
      record_path_(std::move(record_path)),
      scenario_path_(std::move(scenario_path)),
      record_(record_path_) {}

void Session::write(std::string_view what, const Json& fields) { record_.write(what, fields); }

HRESULT Session::unimplemented(std::string_view interface_name, std::string_view method) {
    write("unimplemented", {{"interface", interface_name}, {"method", method}});
    return E_NOTIMPL;
}

void Session::load_scenario() {
    // Without a scenario there are no steps, but a run still starts and records scenario_done with
    // 0 steps.
    if (scenario_path_.empty()) return;
    auto text = read_file(scenario_path_);
    if (!text) {
        write("scenario_error", {{"error", text.error().text}});
        return;
    }
    auto scenario = parse_scenario(*text);
    for (const auto& error : scenario.errors) write("scenario_error", {{"error", error}});
    steps_ = std::move(scenario.steps);
}

// Holds no reference, so a view must detach before it is destroyed.
void Session::attach(WebView* view) { views_.push_back(view); }
void Session::detach(WebView* view) { std::erase(views_, view); }

WebView* Session::target() const {
    const auto found = std::ranges::find_if(views_, [](const WebView* v) { return v->running(); });
    return found == views_.end() ? nullptr : *found;
}

void Session::navigation_completed() {
    // Navigations made by the scenario itself complete too, and must not start it again.
    if (started_ || retired_) return;
    started_ = true;
    dispatcher_.after(kScenarioStartMs, [self = shared_from_this()] {
        if (self->retired_) return;
        WebView* view = self->target();
        self->write("handlers", {{"events", view ? view->handler_counts() : Json::object()},
                                 {"steps", self->steps_.size()}});
        self->run_next();
    });
}

void Session::run_next() {
    if (retired_) return;
    if (next_ >= steps_.size()) {
        write("scenario_done", {{"steps", steps_.size()}});
        return;
    }
    const Step& step = steps_[next_++];
    // The index was already advanced, so the record counts steps from 1.
    write("step", {{"index", next_}, {"step", step.line}});
    const auto next = [self = shared_from_this()] { self->run_next(); };
    switch (step.kind) {
        case Step::Kind::kWait:
            dispatcher_.after(step.ms, next);
            return;
        case Step::Kind::kWaitForNavigate:
            // A navigation the host asked for since the last step began counts:
            // the host may have reacted inside that step's handlers.
            wait_timer_ =
                dispatcher_.after(step.ms, [self = shared_from_this()] { self->finish_wait(true); });
            // The timer has to be set before this, because finish_wait does nothing while
            // wait_timer_ is 0. With a mark of 1 and a count of 2, the wait ends at once.
            if (host_navigations_ > mark_) finish_wait(false);
            return;
        default:
            // Taken before the step runs, so a navigation the host makes inside the step's
            // handlers counts for a following wait.
            mark_ = host_navigations_;
            execute(step);
            dispatcher_.after(kStepGapMs, next);
            return;
    }
}

void Session::finish_wait(bool timed_out) {
    // The timer and a navigation can both arrive here. The first clears wait_timer_, and the
    // second stops at this test.
    if (!wait_timer_ || retired_) return;
    dispatcher_.cancel(wait_timer_);
    wait_timer_ = 0;
    Json fields{{"timeout", timed_out}};
    if (!timed_out) {
        fields["url"] = last_url_;
        fields["via"] = last_via_;
    }
    write("wait_for_navigate", fields);
    // Uses up the navigations seen so far: two waits in a row need two navigations.
    mark_ = host_navigations_;
    dispatcher_.after(kStepGapMs, [self = shared_from_this()] { self->run_next(); });
}

void Session::host_navigated(const std::string& url, std::string_view via) {
    ++host_navigations_;
    last_url_ = url;
    last_via_ = std::string(via);
    // Comes after the url and the source of the call are stored, since finish_wait writes both.
    if (wait_timer_) finish_wait(false);
}

void Session::execute(const Step& step) {
    WebView* found = target();
    if (!found) {
        // Only this step is dropped. run_next still schedules the one after it.
        write("step_skipped", {{"reason", "no open web view with a running browser"}});
        return;
    }
    // The host may release the view from inside its handlers.
    ComPtr<WebView> view(found);
    using K = Step::Kind;
    switch (step.kind) {
        case K::kNavigate:
            view->page_navigation(step);
            break;
        case K::kFrameNavigate:
            view->frame_navigation(step);
            break;
        case K::kResource:
            view->resource(step);
            break;
        case K::kWebMessage:
            view->web_message(step);
            break;
        case K::kNewWindow:
            view->new_window(step);
            break;
        case K::kDownload:
            view->download(step);
            break;
        case K::kPermission:
            view->permission(step);
            break;
        case K::kScriptDialog:
            view->script_dialog(step);
            break;
        case K::kProcessFailed:
            if (step.process == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                // Every view of that browser hears of it.
                std::vector<ComPtr<WebView>> views;
                // Collected before any handler is called, because a handler may close views and so
                // change views_ during the loop. The references keep each view alive until its
                // turn.
                for (WebView* v : views_)
                    if (v->running() && v->browser() == view->browser()) views.emplace_back(v);
                for (auto& v : views) v->process_failed(step.process);
            } else {
                view->process_failed(step.process);
            }
            break;
        case K::kWait:
        case K::kWaitForNavigate:
            break;
    }
}

}  // namespace velquinor::standin
