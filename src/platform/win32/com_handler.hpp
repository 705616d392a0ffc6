// COM objects made from a function: the completion and event handlers the
// web engine calls back through. Each is an interface with one method,
// Invoke; make_handler wraps a callable with that method's arguments in an
// object of the interface, reference-counted as COM wants.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/handler_guard.hpp"
#include "platform/win32/handles.hpp"

namespace velquinor::platform::win32 {

namespace detail {

template <class Interface, class F, class Invoke>
class Handler;

template <class Interface, class F, class... Args>
class Handler<Interface, F, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
public:
    Handler(const IID& iid, F f) : iid_(iid), f_(std::move(f)) {}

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
    // The engine calls from its message loop: nothing may escape into it.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        return call_handler([&]() -> HRESULT { return f_(args...); });
    }

private:
    const IID& iid_;
    F f_;
    std::atomic<ULONG> count_{1};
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
