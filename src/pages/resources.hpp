// Things a page makes and refers to by number: images, menus and their items,
// tray icons. Each belongs to the window and the document that made it; a
// page sees only its own window's resources, and when a new document of the
// window calls, the resources of the earlier documents are released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pages/bridge.hpp"
#include "platform/tray.hpp"
#include "platform/types.hpp"
#include "result/result.hpp"

namespace velquinor::platform {

// A page resource. Releasing it (close, or its document going) destroys it;
// a resource that shows something (a tray icon) takes it away in its destructor.
class Resource {
public:
    virtual ~Resource() = default;
    // "image", "menu", "menu item", "tray": names the kind in failure texts.
    virtual std::string_view kind() const noexcept = 0;
};

class ImageResource final : public Resource {
public:
    explicit ImageResource(Image image) : image(std::move(image)) {}
    std::string_view kind() const noexcept override { return "image"; }
    Image image;
};

// A page's menu as the places that show it see it: a tray icon or a window's
// menu bar takes a snapshot to show, and a new one whenever it changes.
class MenuSource : public Resource {
public:
    std::string_view kind() const noexcept override { return "menu"; }
    // The menu with its entries as they are now.
    virtual Menu snapshot() const = 0;
    // `changed` runs on the loop's thread after every change of the menu or
    // of anything in it, for as long as the returned token is kept.
    virtual std::shared_ptr<void> watch(std::function<void()> changed) = 0;
};

// "an image", "a menu": a kind with its article, for failure texts.
std::string a_kind(std::string_view kind);

// Limits on what pages may hold, so that no page can take unbounded memory.
namespace resource_limits {
inline constexpr std::size_t kMaxPerWindow = 4096;                  // resources of every kind
inline constexpr std::uint32_t kMaxImageSide = 8192;                // pixels
inline constexpr std::size_t kMaxImagePixels = 4096 * 4096;         // 64 MiB of RGBA
inline constexpr std::size_t kMaxImageBytesPerWindow = 256u << 20;  // all images of a window
inline constexpr std::size_t kMaxEncodedImageBytes = 16u << 20;     // PNG/ICO input
}  // namespace resource_limits

class ResourceTable {
public:
    using Id = std::uint32_t;

    // Keeps `resource` for the calling window and document; fails past the per-window limit.
    Result<Id> add(const CommandCall& owner, std::shared_ptr<Resource> resource);

    // The caller's window's resource `id`, or a failure naming the id
    // ("resource 7 not found") or the kind it has ("resource 7 is a menu, not an image").
    Result<std::shared_ptr<Resource>> get(const CommandCall& caller, Id id, std::string_view kind = {}) const;
    template <class T>
    Result<std::shared_ptr<T>> get_as(const CommandCall& caller, Id id, std::string_view kind) const {
        auto found = get(caller, id, kind);
        if (!found) return Unexpected(found.error());
        auto typed = std::dynamic_pointer_cast<T>(*found);
        if (!typed) return fail("resource " + std::to_string(id) + " is not " + a_kind(kind));
        return typed;
    }

    // The caller's window's resources of this kind, in id order.
    std::vector<std::pair<Id, std::shared_ptr<Resource>>> list(const CommandCall& caller,
                                                               std::string_view kind) const;

    // Releases the caller's window's resource `id`.
    Result<void> close(const CommandCall& caller, Id id);

    // Releases the resources of the caller's window that earlier documents made.
    void forget_other_documents(const CommandCall& caller);
    // Releases every resource of the window labelled `window_label`.
    void forget_window(std::string_view window_label);

    // Bytes of RGBA the caller's window holds in images.
    std::size_t image_bytes(std::string_view window_label) const;

    std::size_t size() const noexcept { return entries_.size(); }

private:
    struct Entry {
        std::string window_label;
        std::string document;
        std::shared_ptr<Resource> resource;
    };
    std::map<Id, Entry> entries_;
    Id next_id_ = 1;
};

}  // namespace velquinor::platform
