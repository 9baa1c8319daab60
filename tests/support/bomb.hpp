#pragma once

// Small compressed data that inflate to a great many zero bytes, made in
// milliseconds: one MiB of zeros is deflated once and ended with a full
// flush (byte-aligned, no reference to what came before), so the same
// piece may be repeated; the wrapper's check value is combined, not
// computed over the output.

#include <zlib.h>

#include <cstdint>
#include <string>

namespace sorvik::testsupport {

enum class Wrapper { Gzip, Zlib };

// Data that inflate to `mebibytes` MiB of zeros, in the gzip format
// (RFC 1952) or the zlib format (RFC 1950, HTTP's "deflate").
inline std::string ZeroBomb(std::uint32_t mebibytes, Wrapper wrapper = Wrapper::Gzip) {
    const std::string zeros(std::size_t{1} << 20, '\0');
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);  // raw deflate
    std::string piece(64 * 1024, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(zeros.size());
    zs.next_out = reinterpret_cast<Bytef*>(piece.data());
    zs.avail_out = static_cast<uInt>(piece.size());
    deflate(&zs, Z_FULL_FLUSH);
    piece.resize(piece.size() - zs.avail_out);
    deflateEnd(&zs);

    const uLong pieceCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    const uLong pieceAdler =
        adler32(1, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    uLong crc = 0, adler = 1;
    std::string out = wrapper == Wrapper::Gzip ? std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10)
                                               : std::string("\x78\xda", 2);
    out.reserve(out.size() + piece.size() * mebibytes + 16);
    for (std::uint32_t i = 0; i < mebibytes; ++i) {
        out += piece;
        crc = crc32_combine(crc, pieceCrc, static_cast<z_off_t>(zeros.size()));
        adler = adler32_combine(adler, pieceAdler, static_cast<z_off_t>(zeros.size()));
    }
    out += std::string("\x03\x00", 2);  // an empty final block
    auto le32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    if (wrapper == Wrapper::Gzip) {
        le32(static_cast<std::uint32_t>(crc));
        le32(static_cast<std::uint32_t>((std::uint64_t{mebibytes} << 20) & 0xFFFFFFFFu));
    } else {
        for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>((adler >> (8 * k)) & 0xFF));
    }
    return out;
}

}  // namespace sorvik::testsupport
