// Decoding through GTPReader with a 4096-byte caller buffer, as the engine
// session's output pump reads it, against the limit of each stream:
//   plain:  a bare loop copying the same bytes in 4096-byte reads;
//   frames: zlib inflating the same frames with nothing around it.
// Prints output MB/s of both and their ratio (limit time / decoder time).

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

#include "core/stream.hpp"
#include "gzip/deflate.hpp"
#include "redadid/reader.hpp"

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
        std::string data = gzip::Compress(text);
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
    std::printf("goals: ratio >= 0.8 for Plain (limit: copy loop), >= 0.9 for Frames (limit: zlib alone)\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
