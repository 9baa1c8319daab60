#include "support/deflate.hpp"

#include <zlib.h>

#include <memory>

namespace sorvik::testsupport {

namespace {

struct DeflateEnd {
    void operator()(z_stream* zs) const {
        deflateEnd(zs);
        delete zs;
    }
};
using DeflateStream = std::unique_ptr<z_stream, DeflateEnd>;

}  // namespace

std::string Compress(std::string_view text, int level) {
    auto* raw = new z_stream{};
    if (deflateInit2(raw, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete raw;
        return {};
    }
    DeflateStream zs(raw);
    std::string out(deflateBound(zs.get(), static_cast<uLong>(text.size())), '\0');
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs->avail_in = static_cast<uInt>(text.size());
    zs->next_out = reinterpret_cast<Bytef*>(out.data());
    zs->avail_out = static_cast<uInt>(out.size());
    if (deflate(zs.get(), Z_FINISH) != Z_STREAM_END) return {};
    out.resize(zs->total_out);
    return out;
}

}  // namespace sorvik::testsupport
