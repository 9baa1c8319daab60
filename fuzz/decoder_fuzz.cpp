// Input: [n][n split bytes][stream]. The split bytes, used in turn, give
// the size of each underlying read (0 = a read with no byte and no
// condition); bit 7 of the first one ends the stream with an error
// instead of end-of-stream. The stream is decoded once whole and once
// split: both must give the same bytes and the same condition, and no
// read may hand out bytes with a condition or more than asked. It is
// decoded a third time with the real frame bounds, for the memory limit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/stream.hpp"
#include "redadid/reader.hpp"

namespace {

using namespace sorvik;

class SplitReader final : public core::Reader {
public:
    SplitReader(std::string_view data, std::vector<std::uint8_t> sizes, bool fail)
        : data(data), sizes(std::move(sizes)), fail(fail) {}

    core::ReadResult Read(std::span<char> buf) override {
        if (++reads > 4 * data.size() + 64) std::abort();  // a decoder spinning on reads
        std::size_t want = buf.size();
        if (!sizes.empty()) {
            const std::size_t s = sizes[next++ % sizes.size()] & 0x7F;
            // No two empty reads in a row, so every split ends.
            const bool empty = s == 0 && !lastEmpty;
            lastEmpty = empty;
            if (empty) return core::ReadResult::Bytes(0);
            want = std::min<std::size_t>(want, std::max<std::size_t>(s, 1));
        }
        const std::size_t n = std::min(want, data.size() - at);
        std::memcpy(buf.data(), data.data() + at, n);
        at += n;
        if (at < data.size()) return core::ReadResult::Bytes(n);
        return fail ? core::ReadResult::Failure(core::Error{"lost"}, n) : core::ReadResult::End(n);
    }

private:
    std::string_view data;
    std::vector<std::uint8_t> sizes;
    bool fail;
    std::size_t at = 0, next = 0, reads = 0;
    bool lastEmpty = false;
};

struct Outcome {
    std::string text;
    core::Condition cond = core::Condition::None;
};

// Small bounds so the fuzzer reaches the oversized paths cheaply.
const redadid::FrameLimits Small{2048, 1 << 20};

Outcome decode(core::Reader& src, std::size_t callerSize, redadid::FrameLimits limits = Small) {
    redadid::GTPReader r(src, limits);
    std::vector<char> buf(callerSize);
    Outcome o;
    for (;;) {
        const core::ReadResult rr = r.Read(buf);
        if (rr.count > buf.size()) std::abort();
        if (rr.count > 0 && rr.HasCondition()) std::abort();
        o.text.append(buf.data(), rr.count);
        if (rr.HasCondition()) {
            o.cond = rr.cond;
            if (r.Read(buf).cond != o.cond) std::abort();  // Ended stays ended
            return o;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t n = std::min<std::size_t>(data[0] % 16, size - 1);
    std::vector<std::uint8_t> sizes(data + 1, data + 1 + n);
    const bool fail = n > 0 && (sizes[0] & 0x80);
    const std::string_view stream(reinterpret_cast<const char*>(data + 1 + n), size - 1 - n);

    SplitReader whole(stream, {}, fail);
    const Outcome want = decode(whole, redadid::FillSize);
    SplitReader split(stream, sizes, fail);
    const Outcome got = decode(split, n > 0 ? 1 + sizes.back() % 64 : redadid::FillSize);
    if (got.text != want.text || got.cond != want.cond) std::abort();
    // Each frame contributes at most the output bound; plain bytes are 1:1.
    if (want.text.size() > stream.size() * (1 << 20)) std::abort();
    // The real bounds too: run with -malloc_limit_mb=256 and a -max_len
    // that lets bombs in, no allocation may come near it.
    SplitReader again(stream, {}, fail);
    const Outcome real = decode(again, redadid::FillSize, redadid::FrameLimits{});
    if (real.cond != want.cond) std::abort();
    return 0;
}
