// Owners for the Windows objects the backend makes: each closes, destroys or
// frees its object once, with the function that object needs.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace velquinor::platform::win32 {

// A unique owner of a value of an opaque handle type, released by `Release`.
// `Invalid` is the value that stands for none (null for most, -1 for files).
template <class H, auto Release, H Invalid = H{}>
class Owned {
public:
    Owned() noexcept = default;
    explicit Owned(H handle) noexcept : handle_(handle) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, Invalid)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, Invalid));
        return *this;
    }
    ~Owned() { reset(); }

    H get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != Invalid; }
    H release() noexcept { return std::exchange(handle_, Invalid); }
    void reset(H handle = Invalid) noexcept {
        if (handle_ != Invalid) Release(handle_);
        handle_ = handle;
    }

private:
    H handle_ = Invalid;
};

namespace release {
inline void handle(HANDLE h) noexcept { ::CloseHandle(h); }
inline void window(HWND h) noexcept { ::DestroyWindow(h); }
inline void icon(HICON h) noexcept { ::DestroyIcon(h); }
inline void menu(HMENU h) noexcept { ::DestroyMenu(h); }
inline void gdi(HGDIOBJ h) noexcept { ::DeleteObject(h); }
inline void hkey(HKEY h) noexcept { ::RegCloseKey(h); }
inline void dc(HDC h) noexcept { ::DeleteDC(h); }
}  // namespace release

using UniqueHandle = Owned<HANDLE, &release::handle>;
using UniqueWindow = Owned<HWND, &release::window>;
using UniqueIcon = Owned<HICON, &release::icon>;
using UniqueMenu = Owned<HMENU, &release::menu>;
using UniqueBitmap = Owned<HBITMAP, &release::gdi>;
using UniqueKey = Owned<HKEY, &release::hkey>;

// Memory the shell's COM functions hand out (CoTaskMemAlloc).
struct CoTaskFree {
    void operator()(void* p) const noexcept { ::CoTaskMemFree(p); }
};
template <class T>
using CoTaskPtr = std::unique_ptr<T, CoTaskFree>;

// A COM interface pointer: released once, when its owner goes.
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // For functions that hand out a new reference through T**.
    T** out() noexcept {
        reset();
        return &p_;
    }
    void reset() noexcept {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    // A new owner of `p`, which keeps its own reference.
    static ComPtr share(T* p) noexcept {
        ComPtr owner;
        if (p) p->AddRef();
        owner.p_ = p;
        return owner;
    }
    // The same object's interface `U` (IID `iid`); empty when it has none.
    template <class U>
    ComPtr<U> as(const IID& iid) const noexcept {
        ComPtr<U> other;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(other.out()));
        return other;
    }

private:
    T* p_ = nullptr;
};

// COM set up on the calling thread for the owner's lifetime, when it was not already.
class ComScope {
public:
    ComScope() noexcept : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    // False when the thread runs COM in a way this scope could not join;
    // RPC_E_CHANGED_MODE still leaves COM usable.
    bool usable() const noexcept { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const noexcept { return hr_; }

private:
    HRESULT hr_;
};

}  // namespace velquinor::platform::win32
