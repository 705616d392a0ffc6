/*
 * Builds a Windows icon from an RGBA image. The pixels are checked, copied into a colour bitmap in
 * the byte order Windows expects, paired with a blank mask and combined into an icon that the
 * caller owns. The intermediate bitmaps are freed on every path.
 */
#include "platform/win32/icon.hpp"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/win32/text.hpp"

namespace velquinor::platform::win32 {

Result<UniqueIcon> make_icon(const Image& image) {
    if (image.width == 0 || image.height == 0) return fail("the icon image is empty");
    if (image.width > 1024 || image.height > 1024) return fail("the icon image is larger than 1024 pixels");
    const std::size_t pixels = std::size_t(image.width) * image.height;
    // The copy loop below indexes rgba by pixel count alone, so this check is what keeps it inside
    // the vector.
    if (image.rgba.size() != pixels * 4) return fail("the icon image's pixels do not match its size");

    // 32 bits per pixel with alpha, rows top to bottom.
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image.width);
    // A negative height marks the rows as top to bottom, the order Image uses; a positive one
    // would turn the icon upside down.
    header.bV5Height = -static_cast<LONG>(image.height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00ff0000;
    header.bV5GreenMask = 0x0000ff00;
    header.bV5BlueMask = 0x000000ff;
    header.bV5AlphaMask = 0xff000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    UniqueBitmap color(::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                          DIB_RGB_COLORS, &bits, nullptr, 0));
    ::ReleaseDC(nullptr, screen);
    if (!color || !bits) return fail_last_error("cannot create the icon's bitmap");
    auto* out = static_cast<std::uint8_t*>(bits);
    // Rows of 4-byte pixels need no padding, so one index runs through the whole bitmap. The masks
    // above put blue in the lowest byte, so red and blue trade places.
    for (std::size_t i = 0; i < pixels; ++i) {
        out[i * 4 + 0] = image.rgba[i * 4 + 2];
        out[i * 4 + 1] = image.rgba[i * 4 + 1];
        out[i * 4 + 2] = image.rgba[i * 4 + 0];
        out[i * 4 + 3] = image.rgba[i * 4 + 3];
    }
    ::GdiFlush();
    // The mask is unused where the colour bitmap has alpha, but must exist.
    const std::size_t mask_stride = ((image.width + 15) / 16) * 2;
    // CreateBitmap expects one-bit rows padded to 16 bits: a width of 16 takes 2 bytes a row, a
    // width of 17 takes 4.
    std::vector<std::uint8_t> mask_bits(mask_stride * image.height, 0);
    UniqueBitmap mask(::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1,
                                     mask_bits.data()));
    if (!mask) return fail_last_error("cannot create the icon's mask");
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask.get();
    info.hbmColor = color.get();
    // CreateIconIndirect copies both bitmaps, so color and mask can be deleted when this function
    // returns.
    UniqueIcon icon(::CreateIconIndirect(&info));
    if (!icon) return fail_last_error("cannot create the icon");
    return icon;
}

}  // namespace velquinor::platform::win32
