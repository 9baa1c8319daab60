// The remote side of bench/vs_openssh.sh, installed as run-katago for the
// throw-away user of the private sshd. It takes the engine command line a
// client sends and picks its work from the words after "--":
//
//   run-katago [--compress] [...] [-- echo [SIZE]]   GTP echo (default)
//   run-katago [--compress] [...] -- bulk MIB        MIB MiB of engine text, then exit
//
// echo: each input line "N cmd" is answered at once with "=N ok" padded
// with analysis-like text to SIZE bytes (default: no padding), ended by an
// empty line; "quit" answers and exits. Two commands do more (for
// bench/slow_link.sh, where the engine's command line is fixed):
//   "N analyze SIZE PER-SECOND SECONDS"  "=N ok", then analysis lines of
//       SIZE bytes on a fixed schedule, each "info t=NS ..." with the
//       CLOCK_MONOTONIC time it was written, then the empty line;
//   "N bulk MIB"  MIB MiB of engine text, as bulk below, then exit.
// bulk ignores its input.
// With --compress every answer is one frame (its head and its padding as
// two gzip members), and bulk output goes out in frames of 16 KiB of text:
// byte 255, the data length as 4 bytes little-endian, then the gzip
// member(s). Output is written unbuffered.

#include <unistd.h>
#include <zlib.h>

#include <ctime>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "os/console.hpp"
#include "support/deflate.hpp"

namespace {

namespace os = sorvik::os;

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t FrameText = 16 * 1024;   // decoded bytes per bulk frame
constexpr std::size_t WriteChunk = 64 * 1024;  // one write(2) of bulk output
constexpr std::size_t MaxLine = 64 * 1024;     // a longer input line ends the echo

// Standard output, whole (os::WriteAll waits out EINTR and short writes).
bool writeAll(std::string_view data) { return os::WriteAll(1, data.data(), data.size()); }

// One gzip member per answer from one deflate stream, reset between
// answers: a remote engine that compresses as it goes keeps its stream,
// and setting one up anew (about 80 us) would be charged to the client's
// round trip.
class Deflater {
public:
    Deflater() : Deflater(Z_DEFAULT_COMPRESSION, MAX_WBITS, 8) {}
    // A small window and hash table for short texts: resetting the stream
    // clears its hash table, 64 KiB at the default memory level.
    Deflater(int level, int windowBits, int memLevel) {
        ok_ = deflateInit2(&zs_, level, Z_DEFLATED, 16 + windowBits, memLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&zs_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::string Member(std::string_view text) {
        if (!ok_ || deflateReset(&zs_) != Z_OK) return sorvik::testsupport::Compress(text);
        std::string out(deflateBound(&zs_, static_cast<uLong>(text.size())), '\0');
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        zs_.avail_in = static_cast<uInt>(text.size());
        zs_.next_out = reinterpret_cast<Bytef*>(out.data());
        zs_.avail_out = static_cast<uInt>(out.size());
        if (deflate(&zs_, Z_FINISH) != Z_STREAM_END) return sorvik::testsupport::Compress(text);
        out.resize(zs_.total_out);
        return out;
    }

private:
    z_stream zs_{};
    bool ok_ = false;
};

// Byte 255, the data's length as 4 bytes little-endian, the data.
std::string framed(std::string_view gz) {
    const auto n = static_cast<std::uint32_t>(gz.size());
    std::string out;
    out.reserve(5 + gz.size());
    out.push_back(static_cast<char>(0xFF));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.append(gz);
    return out;
}

Deflater& deflater() {
    static Deflater d;
    return d;
}

// For the few bytes of an answer's head.
Deflater& headDeflater() {
    static Deflater d(Z_BEST_SPEED, 9, 1);
    return d;
}

std::string frame(std::string_view text) { return framed(deflater().Member(text)); }

const char* const Columns = "ABCDEFGHJKLMNOPQRST";

// KataGo-style analysis lines, exactly `size` bytes, no byte 255.
std::string engineText(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    auto vertex = [&] { return std::string(1, Columns[rng() % 19]) + std::to_string(rng() % 19 + 1); };
    std::string s;
    s.reserve(size + 512);
    while (s.size() < size) {
        char nums[160];
        std::snprintf(nums, sizeof nums, " visits %u utility %.5f winrate %.5f scoreMean %.4f prior %.5f order %u pv",
                      static_cast<unsigned>(rng() % 2000), (rng() % 20000) / 10000.0 - 1, (rng() % 10000) / 10000.0,
                      (rng() % 4000) / 100.0 - 20, (rng() % 10000) / 10000.0, static_cast<unsigned>(rng() % 10));
        s += "info move " + vertex() + nums;
        for (int i = 4 + static_cast<int>(rng() % 16); i > 0; --i) s += " " + vertex();
        s += "\n";
    }
    s.resize(size);
    return s;
}

int bulk(bool compress, std::size_t mib);

std::uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Lines due at start + k / perSecond, each written whole in one write;
// a line late for its time goes at once (the schedule does not slip).
bool analyze(const std::string& id, std::size_t size, double perSecond, double seconds) {
    if (!writeAll("=" + id + " ok\n")) return false;
    std::string pad = engineText(std::max<std::size_t>(size, 64), 11);
    for (char& c : pad)
        if (c == '\n') c = ' ';
    const auto lines = static_cast<std::uint64_t>(perSecond * seconds);
    const std::uint64_t start = monotonicNs();
    for (std::uint64_t k = 0; k < lines; ++k) {
        const std::uint64_t due = start + static_cast<std::uint64_t>(1e9 * static_cast<double>(k) / perSecond);
        if (const std::uint64_t now = monotonicNs(); now < due) {
            const std::uint64_t left = due - now;
            const timespec wait{static_cast<time_t>(left / 1000000000u), static_cast<long>(left % 1000000000u)};
            nanosleep(&wait, nullptr);
        }
        std::string line = "info t=" + std::to_string(monotonicNs()) + " n=" + std::to_string(k) + " ";
        line += pad.substr(0, size > line.size() + 1 ? size - line.size() - 1 : 0);
        line += "\n";
        if (!writeAll(line)) return false;
    }
    return writeAll("\n");
}

int echo(bool compress, std::size_t size) {
    // The padding is one text line; the answer stays "=N ok ..." then "\n\n".
    std::string pad = engineText(size, 7);
    for (char& c : pad)
        if (c == '\n') c = ' ';
    std::string held;
    std::map<std::string, std::string> tails;  // padding -> its gzip member
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        held.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = held.find('\n')) != std::string::npos) {
            std::string line = held.substr(0, nl);
            held.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::size_t at = 0;
            while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
            const std::string id = line.substr(0, at);
            const std::size_t c = line.find_first_not_of(' ', at);
            const std::string cmd = c == std::string::npos ? "" : line.substr(c);
            unsigned long long mib = 0, lineSize = 0;
            double perSecond = 0, seconds = 0;
            if (std::sscanf(cmd.c_str(), "analyze %llu %lf %lf", &lineSize, &perSecond, &seconds) == 3) {
                if (lineSize > MaxLine || perSecond <= 0 || perSecond > 1000 || seconds < 0 || seconds > 3600)
                    return 2;
                if (!analyze(id, lineSize, perSecond, seconds)) return 1;
                continue;
            }
            if (std::sscanf(cmd.c_str(), "bulk %llu", &mib) == 1) return mib > 16384 ? 2 : bulk(compress, mib);
            std::string head = "=" + id + (cmd == "quit" ? "" : " ok");
            std::string tail = "\n\n";
            if (cmd != "quit" && head.size() + 3 < size) tail = " " + pad.substr(0, size - head.size() - 3) + tail;
            if (compress) {
                // Two members in one frame: the answer's own head, and its
                // padding, compressed once. Compressing the same 1 KiB anew
                // for each answer (tens of microseconds) is the remote
                // engine's work, not the client's, and would be charged to
                // the client's round trip.
                std::string& gzTail = tails[tail];
                if (gzTail.empty()) gzTail = deflater().Member(tail);
                if (!writeAll(framed(headDeflater().Member(head) + gzTail))) return 1;
            } else if (!writeAll(head + tail)) {
                return 1;
            }
            if (cmd == "quit") return 0;
        }
        if (held.size() > MaxLine) return 1;
    }
}

int bulk(bool compress, std::size_t mib) {
    // One MiB of text, written `mib` times: as it is, or in frames.
    const std::string text = engineText(MiB, 1);
    std::string wire;
    if (compress) {
        for (std::size_t at = 0; at < text.size(); at += FrameText)
            wire += frame(std::string_view(text).substr(at, FrameText));
    } else {
        wire = text;
    }
    for (std::size_t i = 0; i < mib; ++i)
        for (std::size_t at = 0; at < wire.size(); at += WriteChunk)
            if (!writeAll(std::string_view(wire).substr(at, WriteChunk))) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool compress = false;
    std::vector<std::string> words;
    bool afterDashes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (afterDashes) {
            words.push_back(a);
        } else if (a == "--") {
            afterDashes = true;
        } else if (a == "--compress") {
            compress = true;
        }
    }
    const std::string mode = words.empty() ? "echo" : words[0];
    const std::size_t arg = words.size() > 1 ? std::strtoull(words[1].c_str(), nullptr, 10) : 0;
    if (mode == "echo") return echo(compress, std::min<std::size_t>(arg, MaxLine));
    if (mode == "bulk") return bulk(compress, arg);
    std::fprintf(stderr, "run-katago: unknown mode %s (echo [SIZE] | bulk MIB)\n", mode.c_str());
    return 2;
}
