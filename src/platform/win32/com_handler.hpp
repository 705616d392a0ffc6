// COM objects of the shell's own: ComObject gives one interface its IUnknown,
// and make_handler makes the completion and event handlers the web engine
// calls back through (each an interface with one method, Invoke) from a
// callable with that method's arguments.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/handler_guard.hpp"
#include "platform/win32/handles.hpp"

namespace velquinor::platform::win32 {

// IUnknown for an object of one interface: it answers that interface's IID
// and IUnknown, and deletes itself on its last Release.
template <class Interface>
class ComObject : public Interface {
public:
    explicit ComObject(const IID& iid) : iid_(iid) {}
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }

private:
    const IID& iid_;
    std::atomic<ULONG> count_{1};
};

namespace detail {

template <class Interface, class F, class Invoke>
class Handler;

template <class Interface, class F, class... Args>
class Handler<Interface, F, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public ComObject<Interface> {
public:
    Handler(const IID& iid, F f) : ComObject<Interface>(iid), f_(std::move(f)) {}

    // The engine calls from its message loop: nothing may escape into it.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        return call_handler([&]() -> HRESULT { return f_(args...); });
    }

private:
    F f_;
};

}  // namespace detail

// A new handler object of `Interface` (whose IID is `iid`) that runs `f` on
// each Invoke and answers what `f` returns.
template <class Interface, class F>
ComPtr<Interface> make_handler(const IID& iid, F f) {
    ComPtr<Interface> handler;
    *handler.out() = new detail::Handler<Interface, F, decltype(&Interface::Invoke)>(iid, std::move(f));
    return handler;
}

}  // namespace velquinor::platform::win32
