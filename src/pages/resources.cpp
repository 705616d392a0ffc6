/*
 * Keeps page resources in a map ordered by id, each entry marked with the window and document that
 * added it. Lookups, listing and closing compare the window label first, so another window's id
 * fails with the same text as an unknown one. Whatever is removed is first moved out of its entry
 * and let go only after the map has changed. Pointers handed out are shared, so a resource can
 * outlive its entry while a caller still holds it.
 */
#include "pages/resources.hpp"

#include <vector>

namespace velquinor::platform {

// Looks only at the first letter, in lower case: "image" gives "an image", "menu" gives "a menu".
std::string a_kind(std::string_view kind) {
    const bool vowel =
        !kind.empty() && std::string_view("aeiou").find(kind.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + std::string(kind);
}

Result<ResourceTable::Id> ResourceTable::add(const CommandCall& owner, std::shared_ptr<Resource> resource) {
    // Counted afresh from the whole table, over all documents of the window, so there is no
    // separate counter to keep in step when entries go.
    std::size_t held = 0;
    for (const auto& [id, entry] : entries_)
        if (entry.window_label == owner.window_label) ++held;
    if (held >= resource_limits::kMaxPerWindow)
        return fail("too many resources: a window may hold " +
                    std::to_string(resource_limits::kMaxPerWindow));
    // Ids are never reused while the process runs; past 2^32 - 1 there are no more.
    if (next_id_ == 0) return fail("no more resource ids");
    // After 2^32 - 1 the unsigned increment wraps to 0, the value the check above takes as the
    // end.
    const Id id = next_id_++;
    entries_.emplace(
        id, Entry{std::string(owner.window_label), std::string(owner.document), std::move(resource)});
    return id;
}

Result<std::shared_ptr<Resource>> ResourceTable::get(const CommandCall& caller, Id id,
                                                     std::string_view kind) const {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.window_label != caller.window_label)
        return fail("resource " + std::to_string(id) + " not found");
    // An empty kind accepts any resource.
    if (!kind.empty() && it->second.resource->kind() != kind)
        return fail("resource " + std::to_string(id) + " is " + a_kind(it->second.resource->kind()) +
                    ", not " + a_kind(kind));
    return it->second.resource;
}

std::vector<std::pair<ResourceTable::Id, std::shared_ptr<Resource>>> ResourceTable::list(
    const CommandCall& caller, std::string_view kind) const {
    std::vector<std::pair<Id, std::shared_ptr<Resource>>> found;
    for (const auto& [id, entry] : entries_)
        if (entry.window_label == caller.window_label && entry.resource->kind() == kind)
            found.emplace_back(id, entry.resource);
    return found;
}

Result<void> ResourceTable::close(const CommandCall& caller, Id id) {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.window_label != caller.window_label)
        return fail("resource " + std::to_string(id) + " not found");
    // Destroyed after the entry is gone, so that a destructor may use the table.
    auto released = std::move(it->second.resource);
    entries_.erase(it);
    return {};
}

void ResourceTable::forget_other_documents(const CommandCall& caller) {
    // Declared outside the lambda so that the destructors run after erase_if is done; run inside
    // it, one that used the table would meet the map in the middle of a change.
    std::vector<std::shared_ptr<Resource>> released;
    std::erase_if(entries_, [&](auto& item) {
        auto& entry = item.second;
        if (entry.window_label != caller.window_label || entry.document == caller.document) return false;
        released.push_back(std::move(entry.resource));
        return true;
    });
}

void ResourceTable::forget_window(std::string_view window_label) {
    std::vector<std::shared_ptr<Resource>> released;
    std::erase_if(entries_, [&](auto& item) {
        if (item.second.window_label != window_label) return false;
        released.push_back(std::move(item.second.resource));
        return true;
    });
}

// Counts by entry, so an image added under two ids counts twice.
std::size_t ResourceTable::image_bytes(std::string_view window_label) const {
    std::size_t bytes = 0;
    for (const auto& [id, entry] : entries_)
        if (entry.window_label == window_label)
            if (const auto* image = dynamic_cast<const ImageResource*>(entry.resource.get()))
                bytes += image->image.rgba.size();
    return bytes;
}

}  // namespace velquinor::platform
