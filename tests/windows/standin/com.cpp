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

}  // namespace velquinor::standin
