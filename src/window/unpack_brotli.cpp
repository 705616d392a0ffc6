/*
 * Decompresses a packaged file in one call into a buffer of its recorded size, and fails unless
 * exactly that many bytes come out.
 */
#include <brotli/decode.h>

#include "window/unpack.hpp"

namespace velquinor::window {

Result<std::string> unpack(const PackagedFile& file) {
    std::string out(file.size, '\0');
    // Passed in as the buffer's capacity, handed back as the bytes written.
    std::size_t size = out.size();
    auto status = BrotliDecoderDecompress(file.data.size(), file.data.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
        return fail("the packaged file " + std::string(file.key) + " does not decompress");
    return out;
}

}  // namespace velquinor::window
