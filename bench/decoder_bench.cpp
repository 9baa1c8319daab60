// Decoding through GTPReader with a 4096-byte caller buffer, as the engine
// session's output pump reads it, against the limit of each stream:
//   plain:  a bare loop copying the same bytes in 4096-byte reads;
//   frames: zlib inflating the same frames with nothing around it.
// Prints output MB/s of both and their ratio (limit time / decoder time).
// First, peak RSS of a fresh child process decoding hostile streams (gzip
// bombs, the largest frames the bounds let through, a 4 GiB frame length)
// against the goal of 128 MiB.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/stream.hpp"
#include "redadid/reader.hpp"
#include "support/bomb.hpp"
#include "support/deflate.hpp"

namespace {

using namespace sorvik;

constexpr std::size_t PumpBuffer = 4096;

class MemoryReader final : public core::Reader {
public:
    explicit MemoryReader(const std::string& data) : data(data) {}
    core::ReadResult Read(std::span<char> buf) override {
        const std::size_t n = std::min(buf.size(), data.size() - at);
        std::memcpy(buf.data(), data.data() + at, n);
        at += n;
        return at == data.size() ? core::ReadResult::End(n) : core::ReadResult::Bytes(n);
    }

private:
    const std::string& data;
    std::size_t at = 0;
};

const char* const Columns = "ABCDEFGHJKLMNOPQRST";

std::string vertex(std::mt19937& rng) {
    return std::string(1, Columns[rng() % 19]) + std::to_string(rng() % 19 + 1);
}

// One line of engine analysis on a 19x19 board, KataGo style.
std::string analysisLine(std::mt19937& rng, int order) {
    char nums[256];
    std::snprintf(nums, sizeof nums,
                  " visits %u edgeVisits %u utility %.5f winrate %.5f scoreMean %.4f scoreStdev %.4f "
                  "scoreLead %.4f scoreSelfplay %.4f prior %.5f lcb %.5f utilityLcb %.5f order %d pv",
                  static_cast<unsigned>(rng() % 2000), static_cast<unsigned>(rng() % 2000),
                  (rng() % 20000) / 10000.0 - 1, (rng() % 10000) / 10000.0,
                  (rng() % 4000) / 100.0 - 20, (rng() % 2000) / 100.0, (rng() % 4000) / 100.0 - 20,
                  (rng() % 4000) / 100.0 - 20, (rng() % 10000) / 10000.0, (rng() % 10000) / 10000.0,
                  (rng() % 20000) / 10000.0 - 1, order);
    std::string line = "info move ";
    line += vertex(rng);
    line += nums;
    const int pv = 4 + static_cast<int>(rng() % 16);
    for (int i = 0; i < pv; ++i) {
        line += ' ';
        line += vertex(rng);
    }
    line += ' ';
    return line;
}

std::string plainStream(std::size_t size) {
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < size) s += rng() % 4 ? analysisLine(rng, 0) + "\n" : "= \n\n";
    return s;
}

struct FrameStream {
    std::string wire;                 // the engine output as it arrives
    std::vector<std::string> frames;  // each frame's gzip data
    std::size_t outputSize = 0;       // decoded bytes, plain and inflated
    std::size_t frameOutput = 0;      // inflated bytes alone
};

FrameStream frameStream(std::size_t size) {
    std::mt19937 rng(2);
    FrameStream fs;
    while (fs.outputSize < size) {
        if (rng() % 3 == 0) {
            const std::string plain = rng() % 2 ? "= \n\n" : "play B " + vertex(rng) + "\n";
            fs.wire += plain;
            fs.outputSize += plain.size();
            continue;
        }
        const std::size_t want = 1024 + rng() % (15 * 1024 + 1);
        std::string text;
        for (int order = 0; text.size() < want; ++order) text += analysisLine(rng, order);
        text.resize(want);
        text += "\n";
        std::string data = testsupport::Compress(text);
        const auto l = static_cast<std::uint32_t>(data.size());
        fs.wire += static_cast<char>(redadid::CompressStarterSymbol);
        for (int i = 0; i < 4; ++i) fs.wire += static_cast<char>((l >> (8 * i)) & 0xFF);
        fs.wire += data;
        fs.frames.push_back(std::move(data));
        fs.outputSize += text.size();
        fs.frameOutput += text.size();
    }
    return fs;
}

const std::string& plain() {
    static const std::string s = plainStream(32 << 20);
    return s;
}

const FrameStream& frames() {
    static const FrameStream fs = frameStream(32 << 20);
    return fs;
}

std::size_t decodeAll(const std::string& wire) {
    MemoryReader src(wire);
    redadid::GTPReader r = redadid::NewGTPReader(src);
    char buf[PumpBuffer];
    std::size_t total = 0;
    for (;;) {
        const core::ReadResult rr = r.Read(buf);
        benchmark::DoNotOptimize(buf);
        total += rr.count;
        if (rr.HasCondition()) return total;
    }
}

// Reads through the stream interface, as the decoder must.
[[gnu::noinline]] std::size_t copyFrom(core::Reader& src) {
    char buf[PumpBuffer];
    std::size_t total = 0;
    for (;;) {
        const core::ReadResult rr = src.Read(buf);
        benchmark::DoNotOptimize(buf);
        total += rr.count;
        if (rr.HasCondition()) return total;
    }
}

std::size_t copyAll(const std::string& wire) {
    MemoryReader src(wire);
    return copyFrom(src);
}

// One z_stream reused for every frame, inflating into a buffer that
// always has room: zlib's own cost and nothing else.
std::size_t inflateFrames(const FrameStream& fs, z_stream& zs, std::vector<char>& out) {
    std::size_t total = 0;
    for (const std::string& data : fs.frames) {
        inflateReset(&zs);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        inflate(&zs, Z_FINISH);
        benchmark::DoNotOptimize(out.data());
        total += zs.total_out;
    }
    return total;
}

// Pieces served in order: texts, or runs of one filler byte made as they
// are read, so a 4 GiB stream costs no memory.
class PiecesReader final : public core::Reader {
public:
    struct Piece {
        std::string text;
        std::uint64_t fill = 0;  // used when text is empty
    };
    explicit PiecesReader(std::vector<Piece> pieces) : pieces(std::move(pieces)) {}
    core::ReadResult Read(std::span<char> buf) override {
        while (at < pieces.size()) {
            const Piece& p = pieces[at];
            const std::uint64_t size = p.text.empty() ? p.fill : p.text.size();
            if (off == size) {
                ++at;
                off = 0;
                continue;
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - off));
            if (p.text.empty()) std::memset(buf.data(), 0x1F, n);
            else std::memcpy(buf.data(), p.text.data() + off, n);
            off += n;
            return core::ReadResult::Bytes(n);
        }
        return core::ReadResult::End();
    }

private:
    std::vector<Piece> pieces;
    std::size_t at = 0;
    std::uint64_t off = 0;
};

std::string frameHead(std::uint32_t length) {
    std::string h(1, static_cast<char>(redadid::CompressStarterSymbol));
    for (int i = 0; i < 4; ++i) h += static_cast<char>((length >> (8 * i)) & 0xFF);
    return h;
}

struct Hostile {
    const char* name;
    std::vector<PiecesReader::Piece> (*make)();
};

const Hostile hostileStreams[] = {
    {"gzip bomb frame inflating to 1 GiB",
     [] {
         const std::string bomb = testsupport::ZeroBomb(1024);
         return std::vector<PiecesReader::Piece>{{"a" + frameHead(static_cast<std::uint32_t>(bomb.size())) + bomb + "b"}};
     }},
    {"sound frame inflating to the 64 MiB bound",
     [] {
         const std::string bomb = testsupport::ZeroBomb(64);
         return std::vector<PiecesReader::Piece>{{frameHead(static_cast<std::uint32_t>(bomb.size())) + bomb + "b"}};
     }},
    {"32 MiB frame (data bound) whose bomb passes 64 MiB",
     [] {
         const std::string bomb = testsupport::ZeroBomb(1024);
         const std::uint32_t length = 32u << 20;
         return std::vector<PiecesReader::Piece>{{frameHead(length) + bomb}, {"", length - bomb.size()}, {"b"}};
     }},
    {"4 GiB frame length, the data sent",
     [] {
         return std::vector<PiecesReader::Piece>{{frameHead(0xFFFFFFFFu)}, {"", 0xFFFFFFFFull}, {"b"}};
     }},
};

// Peak RSS of a child that decodes one stream through a 4096-byte buffer,
// as the output pump does; the child starts from this small process.
void reportPeakRSS() {
    constexpr double GoalMiB = 128;
    for (const Hostile& h : hostileStreams) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            PiecesReader src(h.make());
            redadid::GTPReader r = redadid::NewGTPReader(src);
            char buf[PumpBuffer];
            std::uint64_t out = 0;
            for (;;) {
                const core::ReadResult rr = r.Read(buf);
                out += rr.count;
                if (rr.HasCondition()) break;
            }
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            const double peak = static_cast<double>(after.ru_maxrss) / 1024;  // KiB on Linux
            std::printf("peak RSS %-52s %7.1f MiB (at start %5.1f MiB), output %llu bytes, goal < %.0f MiB, ratio %.2f\n",
                        h.name, peak, static_cast<double>(before.ru_maxrss) / 1024,
                        static_cast<unsigned long long>(out), GoalMiB, peak / GoalMiB);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("peak RSS %s: the child failed\n", h.name);
    }
}

using Clock = std::chrono::steady_clock;

template <class F>
double timed(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Each iteration runs the limit and the decoder back to back on the same
// stream, so drift on a shared machine hits both alike.
void report(benchmark::State& state, double bytes, double limitSeconds, double decoderSeconds) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["decoder_MB/s"] = bytes * runs / decoderSeconds / 1e6;
    state.counters["limit_MB/s"] = bytes * runs / limitSeconds / 1e6;
    state.counters["ratio"] = limitSeconds / decoderSeconds;
}

void Plain(benchmark::State& state) {
    const std::string& s = plain();
    double limit = 0, decoder = 0;
    for (auto _ : state) {
        limit += timed([&] { benchmark::DoNotOptimize(copyAll(s)); });
        decoder += timed([&] {
            if (decodeAll(s) != s.size()) state.SkipWithError("plain stream changed");
        });
    }
    report(state, static_cast<double>(s.size()), limit, decoder);
}

void Frames(benchmark::State& state) {
    const FrameStream& fs = frames();
    std::vector<char> out(64 * 1024);
    z_stream zs{};
    inflateInit2(&zs, 16 + MAX_WBITS);
    double limit = 0, decoder = 0;
    for (auto _ : state) {
        limit += timed([&] {
            if (inflateFrames(fs, zs, out) != fs.frameOutput) state.SkipWithError("frames changed");
        });
        decoder += timed([&] {
            if (decodeAll(fs.wire) != fs.outputSize) state.SkipWithError("frame stream changed");
        });
    }
    inflateEnd(&zs);
    // The limit inflates the frames alone; the decoder also passes the
    // plain lines between them. Both are timed per stream.
    report(state, static_cast<double>(fs.outputSize), limit, decoder);
    state.counters["frames"] = static_cast<double>(fs.frames.size());
}

BENCHMARK(Plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Frames)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    reportPeakRSS();
    std::printf("goals: ratio >= 0.8 for Plain (limit: copy loop), >= 0.9 for Frames (limit: zlib alone)\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
