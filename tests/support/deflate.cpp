/*
 * Makes gzip data in memory with zlib in a single pass, giving an empty string when setup or
 * compression fails.
 */
#include "support/deflate.hpp"

#include <zlib.h>

#include "core/handle.hpp"

namespace sorvik::testsupport {

std::string Compress(std::string_view text, int level) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer.
    if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // Ends zlib's state; the stream itself lives here.
    const core::CHandle<z_stream, &deflateEnd> end(&zs);
    // The worst-case size lets one deflate call finish.
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return {};
    out.resize(zs.total_out);
    return out;
}

}  // namespace sorvik::testsupport
