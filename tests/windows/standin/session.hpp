// A session: the record and the scenario named by STANDIN_RECORD and
// STANDIN_SCENARIO when an environment was created, and the scenario's run.
// Environments created later with the same two values share it (a host that
// recreates its environment after a browser failure stays in one run).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher.hpp"
#include "record.hpp"
#include "scenario.hpp"

namespace velquinor::standin {

class WebView;

// The first navigation completes, then the scenario waits this long before
// its first step, and this long between steps.
inline constexpr unsigned kScenarioStartMs = 300;
inline constexpr unsigned kStepGapMs = 150;

class Session : public std::enable_shared_from_this<Session> {
public:
    // The session the variables name now, made on the calling thread's dispatcher.
    static std::shared_ptr<Session> current(Dispatcher& dispatcher);

    Session(Dispatcher& dispatcher, std::wstring record_path, std::wstring scenario_path);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Dispatcher& dispatcher() const noexcept { return dispatcher_; }
    void write(std::string_view what, const Json& fields = Json::object());
    // Records a call the engine does not implement and gives E_NOTIMPL.
    HRESULT unimplemented(std::string_view interface_name, std::string_view method);

    // Views in the order they were made; the scenario acts on the first one
    // that is still open and whose browser is running.
    void attach(WebView* view);
    void detach(WebView* view);
    std::vector<WebView*> views() const { return views_; }

    // A main-frame navigation completed: the first one starts the scenario.
    void navigation_completed();
    // The host asked for a navigation (Navigate, NavigateToString, Reload).
    void host_navigated(const std::string& url, std::string_view via);

private:
    void load_scenario();
    void run_next();
    void execute(const Step& step);
    void finish_wait(bool timed_out);
    WebView* target() const;

    Dispatcher& dispatcher_;
    std::wstring record_path_;
    std::wstring scenario_path_;
    Record record_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    bool started_ = false;
    bool retired_ = false;
    std::vector<WebView*> views_;
    // Host navigations so far, and their count when the last step began.
    std::uint64_t host_navigations_ = 0;
    std::uint64_t mark_ = 0;
    std::string last_url_;
    std::string last_via_;
    UINT_PTR wait_timer_ = 0;  // while a wait_for_navigate waits
};

}  // namespace velquinor::standin
