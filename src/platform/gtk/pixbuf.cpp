/*
 * Wraps a copy of an image's RGBA bytes in a GdkPixbuf, so the image may go away afterwards.
 */
#include "platform/gtk/pixbuf.hpp"

namespace velquinor::platform::gtk {

GRef<GdkPixbuf> pixbuf_from_image(const Image& image) {
    // Rows are packed at 4 bytes a pixel: 16x16 needs exactly 1024 bytes, and any other length is
    // refused.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4)
        return {};
    GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    return GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                  static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

}  // namespace velquinor::platform::gtk
