// COM plumbing for the stand-in engine: reference-counted objects that answer
// a fixed list of interfaces, owning interface pointers, event handler lists
// and the strings the interfaces hand out.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "WebView2.h"

namespace velquinor::standin {

// How many of the engine's COM objects are alive, for the leak checks.
long live_objects() noexcept;
void count_object(long delta) noexcept;

// Whether the engine withholds `iid`, as an older runtime lacks it: the
// interfaces named in STANDIN_WITHOUT (comma-separated, e.g.
// "ICoreWebView2_4,ICoreWebView2Settings3"), read once.
bool withheld(REFIID iid) noexcept;

// An owning interface pointer (copying adds a reference).
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference to `p`.
    ComPtr(T* p) noexcept : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Adopts a reference the caller already owns (as `new` gives one).
    static ComPtr adopt(T* p) noexcept {
        ComPtr out;
        out.p_ = p;
        return out;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T** out() noexcept {
        reset();
        return &p_;
    }
    void reset() noexcept {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    // Hands a new reference out through an [out] parameter.
    HRESULT copy_to(T** out) const noexcept {
        if (!out) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }
    template <class U>
    ComPtr<U> query(REFIID iid) const noexcept {
        ComPtr<U> out;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.out()));
        return out;
    }

private:
    T* p_ = nullptr;
};

// Hands out a new reference to `p` (any object implementing I) through an [out] parameter.
template <class I, class T>
HRESULT give_ref(const ComPtr<T>& p, I** out) noexcept {
    if (!out) return E_POINTER;
    *out = p.get();
    if (*out) (*out)->AddRef();
    return S_OK;
}

// `new T(...)`, owned.
template <class T, class... A>
ComPtr<T> make(A&&... args) {
    return ComPtr<T>::adopt(new T(std::forward<A>(args)...));
}

// A COM object implementing the interface chain ending in `Top` (each
// interface derives from the one before), answering IUnknown and exactly the
// interfaces listed.
template <class Top, const IID*... Iids>
class Object : public Top {
public:
    Object() noexcept { count_object(1); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() { count_object(-1); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || (((iid == *Iids) || ...) && !withheld(iid))) {
            *out = static_cast<Top*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> references_{1};
};

// A string an interface handed out (CoTaskMemAlloc'd), freed once.
class CoString {
public:
    CoString() noexcept = default;
    CoString(const CoString&) = delete;
    CoString& operator=(const CoString&) = delete;
    ~CoString() { ::CoTaskMemFree(p_); }

    LPWSTR* out() noexcept {
        ::CoTaskMemFree(std::exchange(p_, nullptr));
        return &p_;
    }
    const wchar_t* get() const noexcept { return p_; }

private:
    LPWSTR p_ = nullptr;
};

// A string handed out through an LPWSTR* parameter: CoTaskMemAlloc'd, freed by the caller.
HRESULT co_string(std::wstring_view text, LPWSTR* out) noexcept;
HRESULT co_string(std::string_view utf8, LPWSTR* out) noexcept;

// Tokens are unique across every list of the process.
std::int64_t next_token() noexcept;

// The handlers of one event, called in the order they were added.
template <class Handler>
class Event {
public:
    explicit Event(const char* name) : name_(name) {}

    const char* name() const noexcept { return name_; }
    std::size_t size() const noexcept { return handlers_.size(); }
    void clear() noexcept { handlers_.clear(); }

    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler) return E_INVALIDARG;
        const std::int64_t value = next_token();
        handlers_.push_back({value, ComPtr<Handler>(handler)});
        if (token) token->value = value;
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }

    // Calls every handler with `args...`; a handler that an earlier one removed
    // is not called. Returns how many were called.
    template <class... A>
    std::size_t raise(A... args) {
        const auto snapshot = handlers_;
        std::size_t called = 0;
        for (const auto& [token, handler] : snapshot) {
            if (!registered(token)) continue;
            handler->Invoke(args...);
            ++called;
        }
        return called;
    }

private:
    bool registered(std::int64_t token) const noexcept {
        for (const auto& entry : handlers_)
            if (entry.first == token) return true;
        return false;
    }

    const char* name_;
    std::vector<std::pair<std::int64_t, ComPtr<Handler>>> handlers_;
};

// The error the engine gives for calls on a closed view or a view whose
// browser process has gone.
inline constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

}  // namespace velquinor::standin
