/*
 * Decodes PNG or ICO bytes held in memory into a plain RGBA image, or returns an error text. The
 * format found in the bytes picks the GdkPixbuf loader, whose size signal reports the declared
 * dimensions to a record on the decoder's stack. The limits are tested there and again on the
 * finished pixbuf, and its pixels are then copied out, so the result doesn't depend on the loader.
 */
#include "platform/gtk/image_decode.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fmt/format.h>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/image_format.hpp"

namespace velquinor::platform::gtk {

namespace {

// Shared by the decoder and its signal handler: the limits go in, the last size seen and the
// verdict come out.
struct SizeCheck {
    std::uint32_t max_side;
    std::size_t max_pixels;
    int width = 0;
    int height = 0;
    bool too_large = false;
};

bool fits(const SizeCheck& check, int width, int height) {
    // The sign test comes first, so the casts to unsigned can't turn a negative size into a huge
    // one. With limits of 4096 a side and 1,000,000 pixels, 2000x400 passes, while 1200x1000 fails
    // on the product alone.
    return width > 0 && height > 0 && static_cast<std::uint32_t>(width) <= check.max_side &&
           static_cast<std::uint32_t>(height) <= check.max_side &&
           std::size_t(width) * std::size_t(height) <= check.max_pixels;
}

// Runs once the loader knows the image's declared size, before it allocates
// the pixels: an image too large is given a size of zero, which makes the
// loader stop with an error instead.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) noexcept {
    auto* check = static_cast<SizeCheck*>(data);
    check->width = width;
    check->height = height;
    if (fits(*check, width, height)) return;
    check->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The pixbuf's pixels as straight 8-bit RGBA, rows top to bottom.
Image to_image(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    image.rgba.resize(std::size_t(width) * height * 4);
    std::uint8_t* out = image.rgba.data();
    for (int y = 0; y < height; ++y) {
        // Rows may end in padding, so each starts at a multiple of the stride: three RGB pixels
        // fill 9 bytes, but the next row may start at 12.
        const guint8* row = pixels + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x, out += 4) {
            const guint8* p = row + std::size_t(x) * channels;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            // Without alpha a pixel has no fourth byte; p[3] would belong to the next pixel or lie
            // past the end.
            out[3] = alpha ? p[3] : 0xff;
        }
    }
    return image;
}

}  // namespace

Result<Image> decode_image(std::span<const std::uint8_t> encoded, std::uint32_t max_side,
                           std::size_t max_pixels) {
    const auto format = encoded_image_format(encoded);
    if (!format) return fail("not a PNG or ICO image");
    GErrorOut err;
    auto loader = GRef<GdkPixbufLoader>::adopt(
        gdk_pixbuf_loader_new_with_type(std::string(*format).c_str(), err.out()));
    if (!loader) return fail(fmt::format("no {} loader: {}", *format, err.message()));
    SizeCheck check{max_side, max_pixels};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(&on_size_prepared), &check);
    const bool written = gdk_pixbuf_loader_write(loader.get(), encoded.data(), encoded.size(), err.out());
    // Closed in every case: an unclosed loader complains when it goes.
    GErrorOut close_err;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? close_err.out() : nullptr);
    // The handler holds a pointer to the local record, which is destroyed before the loader.
    g_signal_handlers_disconnect_by_data(loader.get(), &check);
    const auto too_large = [&] {
        return fail(fmt::format("image too large: {}x{} pixels (at most {} on a side and {} in all)",
                                check.width, check.height, max_side, max_pixels));
    };
    // Tested before the loader's own errors, since the zero size makes the loader fail too and its
    // message would hide the real reason.
    if (check.too_large) return too_large();
    if (!written) return fail(fmt::format("cannot decode the {} image: {}", *format, err.message()));
    if (!closed) return fail(fmt::format("cannot decode the {} image: {}", *format, close_err.message()));
    // Borrowed from the loader, so it is not unreferenced here.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return fail(fmt::format("cannot decode the {} image: no pixels", *format));
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
        return fail(fmt::format("cannot decode the {} image: unusual pixel layout", *format));
    // A loader that never told its size is held to the same limits afterwards.
    check.width = gdk_pixbuf_get_width(pixbuf);
    check.height = gdk_pixbuf_get_height(pixbuf);
    if (!fits(check, check.width, check.height)) return too_large();
    return to_image(pixbuf);
}

}  // namespace velquinor::platform::gtk
