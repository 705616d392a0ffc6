/*
 * Opens URLs with their registered handler, looks up the user's folders and turns PNG or ICO bytes
 * into RGBA pixels. The three functions share no state and can be called in any order. The two
 * that may need COM set it up for the length of the call, so the caller need not have done so.
 * Text comes in and goes out as UTF-8 and is converted at the Windows calls, and a failed call
 * comes back as an error that says what could not be done.
 */
#include "platform/win32/desktop.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <fmt/format.h>
#include <array>
#include <climits>
#include <utility>

#include "platform/image_format.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/text.hpp"

namespace velquinor::platform::win32 {

Result<void> open_with_default_handler(std::string_view url) {
    if (url.empty()) return fail("no URL to open");
    // The URL is passed on as a NUL-terminated string, so anything after an embedded NUL would be
    // cut off silently and a different address opened.
    if (url.find('\0') != std::string_view::npos) return fail("the URL has a NUL character");
    auto wide = to_wide(url);
    if (!wide) return Unexpected(wide.error());
    // The shell's handlers may use COM; on a thread without it, for this call.
    ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No verb: the handler's default action. No wait for the handler, and no
    // dialog of the shell's own when there is none.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = nullptr;
    // Points into wide's buffer, so wide has to live until ShellExecuteExW returns.
    info.lpFile = wide->c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return fail_last_error("cannot open " + std::string(url));
    return {};
}

// The kind is matched exactly, in lower case: "music" finds a folder, while "Music" gives an
// error.
Result<std::string> user_special_dir(std::string_view kind) {
    static constexpr std::array<std::pair<std::string_view, const KNOWNFOLDERID*>, 6> kFolders{{
        {"desktop", &FOLDERID_Desktop},
        {"documents", &FOLDERID_Documents},
        {"downloads", &FOLDERID_Downloads},
        {"pictures", &FOLDERID_Pictures},
        {"music", &FOLDERID_Music},
        {"videos", &FOLDERID_Videos},
    }};
    const KNOWNFOLDERID* id = nullptr;
    for (const auto& [name, folder] : kFolders)
        if (name == kind) id = folder;
    if (!id) return fail("no " + std::string(kind) + " folder is known here");
    PWSTR raw = nullptr;
    // The null token means the current user. The default flags create nothing, so a folder that
    // does not exist comes back as a failure.
    const HRESULT hr = ::SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &raw);
    CoTaskPtr<wchar_t> path(raw);  // freed even when the call failed
    if (FAILED(hr) || !path) return fail_hresult("no " + std::string(kind) + " folder is known here", hr);
    return to_utf8(path.get());
}

// The bytes pass through a chain of codec objects: memory stream, decoder, first frame, then a
// converter that writes into the result. Each step needs the one before it, and the first failure
// ends the call with the step's name and its code.
Result<Image> decode_image(std::span<const std::uint8_t> encoded, std::uint32_t max_side,
                           std::size_t max_pixels) {
    const auto format = encoded_image_format(encoded);
    if (!format) return fail("not a PNG or ICO image");
    // The stream takes a 32-bit length; a larger size would be cut by the cast below, 4 GiB plus
    // 10 bytes becoming 10.
    if (encoded.size() > UINT_MAX)
        return fail(fmt::format("cannot decode the {} image: too many bytes", *format));
    // Declared before the interface pointers so that it is destroyed after them: they must be
    // released while COM is still set up.
    ComScope com;
    if (!com.usable()) return fail_hresult("cannot set up COM for the image codecs", com.result());
    const auto cannot = [&](std::string_view step, HRESULT hr) {
        return fail(fmt::format("cannot decode the {} image: {}: {}", *format, step, hresult_text(hr)));
    };

    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()));
    if (FAILED(hr)) return cannot("no image codecs", hr);
    ComPtr<IWICStream> stream;
    if (FAILED(hr = factory->CreateStream(stream.out()))) return cannot("no stream", hr);
    // The stream reads the caller's bytes in place instead of copying them, so they must stay
    // valid until decoding ends. The const_cast is there because the parameter is not const.
    if (FAILED(hr = stream->InitializeFromMemory(const_cast<BYTE*>(encoded.data()),
                                                 static_cast<DWORD>(encoded.size()))))
        return cannot("no stream", hr);
    // The decoder of the format the first bytes name, not one the system guesses.
    const GUID& container = *format == "png" ? GUID_ContainerFormatPng : GUID_ContainerFormatIco;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(hr = factory->CreateDecoder(container, nullptr, decoder.out())))
        return cannot("no decoder", hr);
    if (FAILED(hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand)))
        return cannot("unreadable", hr);
    ComPtr<IWICBitmapFrameDecode> frame;
    // An ICO file can hold several sizes; the first one in the file is used, whatever its size.
    if (FAILED(hr = decoder->GetFrame(0, frame.out()))) return cannot("no image in it", hr);
    UINT width = 0;
    UINT height = 0;
    if (FAILED(hr = frame->GetSize(&width, &height))) return cannot("no size", hr);
    // The declared size is checked before any pixel is decoded.
    if (width == 0 || height == 0 || width > max_side || height > max_side ||
        std::size_t(width) * std::size_t(height) > max_pixels)
        return fail(fmt::format("image too large: {}x{} pixels (at most {} on a side and {} in all)", width,
                                height, max_side, max_pixels));
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(hr = factory->CreateFormatConverter(converter.out()))) return cannot("no converter", hr);
    // Straight (not premultiplied) BGRA, the format every codec converts to.
    if (FAILED(hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                          nullptr, 0.0, WICBitmapPaletteTypeCustom)))
        return cannot("unusual pixel layout", hr);
    Image image{width, height, {}};
    // Widening before multiplying matters: 40000 x 40000 x 4 is 6.4 billion and would wrap in 32
    // bits.
    image.rgba.resize(std::size_t(width) * height * 4);
    // The null rectangle means the whole image, and rows follow each other without padding: a
    // 16x16 image has a stride of 64 bytes and fills 1024.
    if (FAILED(hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()),
                                          image.rgba.data())))
        return cannot("broken pixels", hr);
    // Swaps blue and red in each pixel, since Image holds RGBA: the bytes 10, 20, 30, 255 become
    // 30, 20, 10, 255.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
    return image;
}

}  // namespace velquinor::platform::win32
