// Owning pointers for GLib objects: GRef refs on copy and unrefs on destruction;
// adopt() takes over a reference the caller already owns. The reference
// counting of each type comes from GRefTraits (GObject by default; GVariant and
// GDBusNodeInfo have their own), as WebKit's GRefPtr does it.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace velquinor::platform::gtk {

template <class T>
struct GRefTraits {
    static void ref(T* p) noexcept { g_object_ref(p); }
    static void unref(T* p) noexcept { g_object_unref(p); }
    static void sink(T* p) noexcept {
        if (g_object_is_floating(p)) g_object_ref_sink(p);
    }
};

template <>
struct GRefTraits<GVariant> {
    static void ref(GVariant* p) noexcept { g_variant_ref(p); }
    static void unref(GVariant* p) noexcept { g_variant_unref(p); }
    static void sink(GVariant* p) noexcept {
        if (g_variant_is_floating(p)) g_variant_ref_sink(p);
    }
};

template <>
struct GRefTraits<GDBusNodeInfo> {
    static void ref(GDBusNodeInfo* p) noexcept { g_dbus_node_info_ref(p); }
    static void unref(GDBusNodeInfo* p) noexcept { g_dbus_node_info_unref(p); }
    static void sink(GDBusNodeInfo*) noexcept {}
};

template <class T>
class GRef {
public:
    GRef() = default;
    // Takes a new reference to `p`.
    explicit GRef(T* p) : p_(p) {
        if (p_) GRefTraits<T>::ref(p_);
    }
    // Takes over the reference the caller owns (a floating reference is sunk).
    static GRef adopt(T* p) {
        GRef r;
        r.p_ = p;
        if (p) GRefTraits<T>::sink(p);
        return r;
    }
    GRef(const GRef& o) : GRef(o.p_) {}
    GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GRef& operator=(GRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GRef() {
        if (p_) GRefTraits<T>::unref(p_);
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Hands the reference to a callee that takes ownership.
    T* release() noexcept { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

// Plain GLib allocations and boxed values with their own free functions.
struct GFreeDeleter {
    void operator()(void* p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
    void operator()(GBytes* b) const noexcept { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

// Out-parameter helper: `GErrorOut err; f(..., err.out()); if (err) ...`.
class GErrorOut {
public:
    GError** out() noexcept { return &e_; }
    explicit operator bool() const noexcept { return e_ != nullptr; }
    const char* message() const noexcept { return e_ ? e_->message : ""; }
    ~GErrorOut() {
        if (e_) g_error_free(e_);
    }

private:
    GError* e_ = nullptr;
};

}  // namespace velquinor::platform::gtk
