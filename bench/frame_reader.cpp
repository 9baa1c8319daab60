// The reference reader of bench/slow_link.sh: what sorvik does with the
// remote side's compressed output, done plainly, so that ssh and plink can
// be measured on the same framed stream. Standard input carries plain
// bytes and frames: byte 255, the data's length as 4 bytes little-endian,
// then that many bytes of gzip members. Plain bytes go to standard output
// as they come, each frame inflated as soon as its last byte is in.
//
//   ssh ... 'run-katago --compress' | frame_reader

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "os/console.hpp"

namespace {

namespace os = sorvik::os;

constexpr std::uint32_t MaxFrame = 64u << 20;  // a longer frame ends the reader

// Standard output, whole (os::WriteAll waits out EINTR and short writes).
bool writeAll(std::string_view data) { return os::WriteAll(1, data.data(), data.size()); }

// Every gzip member of one frame, one after the other, into `out`.
bool inflateFrame(std::string_view data, std::string& out) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    char buf[65536];
    int rc = Z_OK;
    while (zs.avail_in > 0) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        if (rc == Z_STREAM_END) {
            if (zs.avail_in > 0 && inflateReset(&zs) != Z_OK) break;
            continue;
        }
        if (rc != Z_OK) break;
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END;
}

}  // namespace

int main() {
    std::string frame;     // the frame being read: header, then data
    bool inFrame = false;
    std::uint32_t want = 0;  // data bytes of the frame, once its header is in
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return inFrame ? 1 : 0;
        std::string_view in(buf, static_cast<std::size_t>(n));
        std::string out;
        while (!in.empty()) {
            if (!inFrame) {
                const std::size_t mark = in.find('\xFF');
                out.append(in.substr(0, mark));
                if (mark == std::string_view::npos) break;
                in.remove_prefix(mark + 1);
                inFrame = true;
                frame.clear();
                want = 0;
            }
            const std::size_t need = frame.size() < 4 ? 4 - frame.size() : 4 + want - frame.size();
            const std::size_t take = std::min(need, in.size());
            frame.append(in.substr(0, take));
            in.remove_prefix(take);
            if (frame.size() == 4 && want == 0) {
                for (int i = 3; i >= 0; --i) want = want << 8 | static_cast<unsigned char>(frame[i]);
                if (want == 0 || want > MaxFrame) return 1;
                continue;
            }
            if (frame.size() < 4 || frame.size() < 4 + want) continue;
            if (!inflateFrame(std::string_view(frame).substr(4), out)) return 1;
            inFrame = false;
        }
        if (!out.empty() && !writeAll(out)) return 1;
    }
}
