/*
 * Holds the process-wide counters for live objects and event tokens, copies text into COM task
 * memory, and decides which interfaces the engine refuses. Object's constructor and destructor
 * drive the first counter and Event::add draws from the second. Object::QueryInterface asks
 * withheld() once an interface has matched its own list.
 */
#include "com.hpp"

#include <cstring>

#include "text.hpp"

namespace velquinor::standin {

namespace {
std::atomic<long> g_live{0};
std::atomic<std::int64_t> g_token{0};
}  // namespace

long live_objects() noexcept { return g_live.load(); }
void count_object(long delta) noexcept { g_live += delta; }
// The first token is 1, so a zero-initialised EventRegistrationToken matches no handler.
std::int64_t next_token() noexcept { return ++g_token; }

HRESULT co_string(std::wstring_view text, LPWSTR* out) noexcept {
    if (!out) return E_POINTER;
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text.data(), text.size() * sizeof(wchar_t));
    (*out)[text.size()] = L'\0';
    return S_OK;
}

HRESULT co_string(std::string_view utf8_text, LPWSTR* out) noexcept {
    return co_string(wide(utf8_text), out);
}

bool withheld(REFIID iid) noexcept {
    static const std::vector<IID> without = [] {
        std::vector<IID> found;
        wchar_t value[1024] = {};
        const DWORD length = ::GetEnvironmentVariableW(L"STANDIN_WITHOUT", value, 1024);
        // 0 means unset or empty; 1024 or more means the value did not fit. Nothing is withheld
        // then.
        if (length == 0 || length >= 1024) return found;
        const std::wstring_view names(value, length);
        const std::pair<std::wstring_view, const IID*> known[] = {
            {L"ICoreWebView2_4", &IID_ICoreWebView2_4},
            {L"ICoreWebView2Settings3", &IID_ICoreWebView2Settings3},
            {L"ICoreWebView2Controller2", &IID_ICoreWebView2Controller2},
        };
        for (const auto& [name, id] : known)
            for (std::size_t at = 0; (at = names.find(name, at)) != std::wstring_view::npos;
                 at += name.size()) {
                const std::size_t end = at + name.size();
                // Counts whole entries alone: ICoreWebView2_4 does not match inside
                // ICoreWebView2_41, nor after a space.
                if ((at == 0 || names[at - 1] == L',') && (end == names.size() || names[end] == L',')) {
                    found.push_back(*id);
                    break;
                }
            }
        return found;
    }();
    for (const IID& id : without)
        if (id == iid) return true;
    return false;
}

}  // namespace velquinor::standin
