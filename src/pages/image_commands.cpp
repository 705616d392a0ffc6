// The image facility's page commands: images made from RGBA bytes, from PNG or
// ICO bytes, or from such a file, kept as resources of the calling window.
//
// Bytes travel as JSON arrays of numbers 0–255 (what Array.from gives for a
// Uint8Array), both ways.

#include <cerrno>
#include <cstring>

#include "pages/command_args.hpp"
#include "pages/core_commands.hpp"
#include "pages/resources.hpp"
#include "platform/app.hpp"
#include "platform/image_format.hpp"
#include "platform/system.hpp"

namespace velquinor::platform {

namespace {

using namespace resource_limits;

// The `name` argument as bytes: an array of at most `max` numbers 0–255.
Result<std::vector<std::uint8_t>> byte_array(const nlohmann::json& args, std::string_view name,
                                             std::size_t max) {
    // Nothing is reserved until the count has passed `max`, so an oversized array costs no second
    // buffer.
    const auto* v = args::find(args, name);
    if (!v || !v->is_array()) return args::invalid(name, "an array of numbers 0 to 255");
    if (v->size() > max)
        return fail("invalid argument `" + std::string(name) + "`: more than " + std::to_string(max) +
                    " bytes");
    std::vector<std::uint8_t> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        // The parser stores whole numbers from 0 up as unsigned, so -1 and 1.0 fail the first test
        // and 256 fails the second; 255 is the last value taken.
        if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
            return args::invalid(name, "an array of numbers 0 to 255");
        out.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return out;
}

// A side of an image: a whole number from 1 to kMaxImageSide.
Result<std::uint32_t> side(const nlohmann::json& args, std::string_view name) {
    const auto* v = args::find(args, name);
    // A float such as 640.0 is refused by its type. An unsigned number too big for a signed 64-bit
    // one turns negative in the conversion, the largest becoming -1, and so falls below 1.
    if (!v || !v->is_number_integer() || v->get<std::int64_t>() < 1 || v->get<std::int64_t>() > kMaxImageSide)
        return args::invalid(name, "a whole number from 1 to " + std::to_string(kMaxImageSide));
    return static_cast<std::uint32_t>(v->get<std::int64_t>());
}

Result<void> check_pixels(std::uint32_t width, std::uint32_t height) {
    // Widened before the multiplication: in 32 bits 65536 by 65536 would wrap to 0 and pass the
    // limit.
    if (std::size_t{width} * height > kMaxImagePixels)
        return fail("image too large: " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels (at most " + std::to_string(kMaxImagePixels) + " in all)");
    return {};
}

// Keeps `image` for the caller, within the window's allowance of image bytes.
CommandOutcome keep(ResourceTable& resources, const CommandCall& call, Image image) {
    // The allowance counts decoded pixels already held plus the new ones, and reaching it exactly
    // is still accepted. The size is read here, before the image is moved into its resource.
    const std::size_t held = resources.image_bytes(call.window_label);
    if (held + image.rgba.size() > kMaxImageBytesPerWindow)
        return fail("too many image bytes: a window may hold " + std::to_string(kMaxImageBytesPerWindow) +
                    " bytes of images");
    auto id = resources.add(call, std::make_shared<ImageResource>(std::move(image)));
    if (!id) return Unexpected(id.error());
    return nlohmann::json(*id);
}

CommandOutcome decode(AppHandle& app, ResourceTable& resources, const CommandCall& call,
                      std::span<const std::uint8_t> encoded) {
    // The format is settled from the bytes themselves before the application's decoder sees them.
    // The decoder is handed the side and pixel limits, and keep then charges the window for the
    // decoded size, not the encoded one.
    if (!encoded_image_format(encoded)) return fail("not a PNG or ICO image");
    auto image = app.decode_image(encoded, kMaxImageSide, kMaxImagePixels);
    if (!image) return Unexpected(image.error());
    return keep(resources, call, std::move(*image));
}

// The shared pointer keeps the image alive while a command reads it, whatever happens to its table
// entry.
Result<std::shared_ptr<ImageResource>> image_arg(ResourceTable& resources, const CommandCall& call) {
    auto rid = args::id(call.args, "rid");
    if (!rid) return Unexpected(rid.error());
    return resources.get_as<ImageResource>(call, *rid, "image");
}

}  // namespace

// An empty optional means the command is not one of this facility's, which the caller can tell
// apart from a command that ran and failed.
std::optional<CommandOutcome> image_command(AppHandle& app, ResourceTable& resources,
                                            const CommandCall& call) {
    // Comes before the dispatch, so that id lookups and the count of held bytes work on the table
    // as this call leaves it.
    resources.forget_other_documents(call);
    const std::string_view c = call.command;
    if (c == "new") {
        auto width = side(call.args, "width");
        if (!width) return Unexpected(width.error());
        auto height = side(call.args, "height");
        if (!height) return Unexpected(height.error());
        if (auto fits = check_pixels(*width, *height); !fits) return Unexpected(fits.error());
        // Four bytes a pixel, so 2x3 pixels take 24.
        const std::size_t length = std::size_t{*width} * *height * 4;
        // Measured before a byte is read, so that a long array is refused at once.
        const auto* given = args::find(call.args, "rgba");
        if (given && given->is_array() && given->size() != length)
            return fail("invalid argument `rgba`: " + std::to_string(given->size()) + " bytes for " +
                        std::to_string(*width) + "x" + std::to_string(*height) + " pixels, which take " +
                        std::to_string(length));
        // An array of another length was refused above, so success here means exactly `length`
        // bytes. A missing or non-array `rgba` passes that test and gets its error from
        // byte_array.
        auto rgba = byte_array(call.args, "rgba", length);
        if (!rgba) return Unexpected(rgba.error());
        return keep(resources, call, Image{*width, *height, std::move(*rgba)});
    }
    if (c == "from_bytes") {
        auto bytes = byte_array(call.args, "bytes", kMaxEncodedImageBytes);
        if (!bytes) return Unexpected(bytes.error());
        return decode(app, resources, call, *bytes);
    }
    if (c == "from_path") {
        auto path = args::text(call.args, "path");
        if (!path) return Unexpected(path.error());
        // C file calls end a name at the first NUL, so a path holding one could name a different
        // file from the one given.
        if (path->empty() || path->find('\0') != std::string::npos)
            return args::invalid("path", "a file's path");
        auto bytes = read_regular_file(*path, kMaxEncodedImageBytes);
        if (!bytes) return Unexpected(bytes.error());
        return decode(app, resources, call, *bytes);
    }
    if (c == "rgba") {
        auto image = image_arg(resources, call);
        if (!image) return Unexpected(image.error());
        // A reference into the resource, valid because `image` holds it until the answer is built.
        const auto& rgba = (*image)->image.rgba;
        // As JSON numbers the answer takes several times the image's size.
        if (rgba.size() > kMaxRgbaAnswerBytes)
            return fail("image too large to hand back: " + std::to_string(rgba.size()) + " bytes (at most " +
                        std::to_string(kMaxRgbaAnswerBytes) + ")");
        return nlohmann::json(rgba);
    }
    if (c == "size") {
        auto image = image_arg(resources, call);
        if (!image) return Unexpected(image.error());
        return nlohmann::json{{"width", (*image)->image.width}, {"height", (*image)->image.height}};
    }
    return std::nullopt;
}

}  // namespace velquinor::platform
