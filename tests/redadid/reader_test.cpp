/*
 * Checks a stream decoder that passes plain bytes through and replaces each frame, made of a 0xFF
 * marker, a four-byte length and gzip data, with its inflated text. The helpers build good and
 * damaged frames, scripted or generated sources feed them in chosen pieces, and most tests drain
 * the decoder until it reports a condition. They compare the text, the final condition and often
 * the calls made on the source. Two rules run through the cases: the way the bytes are split must
 * not change the text, and a dropped frame must not disturb what follows it.
 */
#include "redadid/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/bomb.hpp"
#include "support/deflate.hpp"
#include "support/memory_stream.hpp"

namespace sorvik::redadid {

// Reaches the decoder's frame step directly.
struct GTPReaderProbe {
    // Input has to begin at the marker byte; the last test relies on empty input, or input with
    // the marker further in, being refused.
    static core::ReadResult ProcessCompress(GTPReader& r, std::span<const char> input) {
        return r.processCompress(input);
    }
    // Storage the decoder holds between reads.
    static std::size_t Held(const GTPReader& r) { return r.buffer.capacity() + r.frame.capacity(); }
};

namespace {

using core::Condition;

using testsupport::Chunk;
using testsupport::ScriptedReader;

// The shifts work on the value, not on its storage, so the low byte comes first on any host: 300
// (0x12C) gives 2C 01 00 00.
std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The length counts the data alone, not the five bytes before it: an empty frame is FF 00 00 00
// 00.
std::string frameOf(const std::string& data) {
    return std::string(1, '\xff') + le32(static_cast<std::uint32_t>(data.size())) + data;
}

// A fixed seed gives the same text on each run. The characters run from '!' (33) to 'z' (122), so
// the marker byte cannot occur, and their random order leaves deflate little to shorten.
std::string noisyText(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, ' ');
    for (auto& ch : s) ch = static_cast<char>('!' + rng() % 90);
    return s;
}

// A gzip member ends with its CRC-32 and its length, four bytes each, so the eighth byte from the
// end is the first of the checksum. The deflate data stays intact and the damage shows only once
// the whole member has been read. Needs a member of at least eight bytes.
std::string badCrc(std::string member) {
    member[member.size() - 8] ^= 0x01;
    return member;
}

// Reads `r` until it reports a condition, with caller buffers of `size`
// (or sizes drawn from `rng`).
struct Drained {
    std::string text;
    // The result that ended the drain; left at its default if the guard runs out first.
    core::ReadResult last;
    bool mixed = false;  // bytes and a condition in one result
};

// Neither `size` nor an entry of `sizes` may exceed the 8192 bytes of `buf`, or first(n) is
// undefined. Bytes are appended before the condition is looked at, so those arriving together with
// one are kept and set `mixed`.
Drained drain(GTPReader& r, std::size_t size, std::mt19937* rng = nullptr) {
    static const std::size_t sizes[] = {1, 7, 100, 4096, 8192};
    Drained d;
    std::vector<char> buf(8192);
    // Turns a decoder that never ends into a failure instead of a hang. The limit must stay above
    // the longest drain: 64 MiB in reads of 100 bytes takes about 671,100.
    for (int guard = 0; guard < 1000000; ++guard) {
        const std::size_t n = rng ? sizes[(*rng)() % std::size(sizes)] : size;
        const core::ReadResult rr = r.Read(std::span<char>(buf).first(n));
        d.text.append(buf.data(), rr.count);
        if (rr.HasCondition()) {
            d.mixed = d.mixed || rr.count > 0;
            d.last = rr;
            return d;
        }
    }
    ADD_FAILURE() << "no condition after many reads";
    return d;
}

// `wire` is what the source sends, `out` the text the decoder must make of it; an empty `out`
// means the item adds nothing.
struct Item {
    std::string wire;
    std::string out;
};

std::vector<Item> streamItems() {
    const std::string a = "= \n\n";
    const std::string b = "info move D4 visits 120 utility 0.12 winrate 0.51 pv D4 Q16 C3\n";
    const std::string big = noisyText(6000, 7);  // data longer than one fill
    std::string many;
    for (int i = 0; i < 300; ++i) many += b;  // inflates past every caller buffer
    // Stored data is not compressed, so the result of a cut can be counted: after ten bytes of
    // gzip header and five of block header, the first 20 bytes hold five of text, "info ". A
    // member cut short yields that much, while a bad checksum loses the whole frame, its good
    // first member included.
    const std::string stored = testsupport::Compress(b, testsupport::StoredLevel);
    return {
        {a, a},
        {frameOf(testsupport::Compress(b)), b},
        {frameOf(testsupport::Compress(a) + testsupport::Compress(b)), a + b},
        {frameOf(""), ""},
        {"play B D4\n", "play B D4\n"},
        {frameOf(testsupport::Compress("x\xffy", testsupport::StoredLevel)), "x\xffy"},
        {frameOf(testsupport::Compress(big)), big},
        {frameOf(testsupport::Compress(many)), many},
        {frameOf(testsupport::Compress(a) + badCrc(testsupport::Compress(b))), ""},
        {frameOf(stored.substr(0, 20)), b.substr(0, 5)},
        {frameOf("not gzip at all"), ""},
        {b, b},
    };
}

TEST(GTPReaderTest, SameOutputWhateverTheSplit) {
    std::string stream, want;
    const auto items = streamItems();
    for (const auto& it : items) stream += it.wire, want += it.out;
    // Running the items backwards as well puts each pair of neighbours in the stream in both
    // orders.
    for (auto it = items.rbegin(); it != items.rend(); ++it) stream += it->wire, want += it->out;

    struct Delivery {
        std::string name;
        std::vector<Chunk> chunks;
        Condition end;
        std::mt19937* rng;
    };
    std::vector<Delivery> deliveries;
    deliveries.push_back({"whole", {{stream, Condition::EndOfStream}}, Condition::EndOfStream, nullptr});
    {
        Delivery d{"byte per read", {}, Condition::Failure, nullptr};
        for (char ch : stream) d.chunks.push_back({std::string(1, ch)});
        d.chunks.push_back({"", Condition::Failure});
        deliveries.push_back(d);
    }
    std::vector<std::mt19937> rngs;
    // Deliveries keep pointers into this vector, so it must not reallocate while it grows; the
    // room reserved has to match the number of seeds.
    rngs.reserve(24);
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 rng(seed);
        Delivery d{"seed " + std::to_string(seed), {}, seed % 2 ? Condition::EndOfStream : Condition::Failure, nullptr};
        for (std::size_t at = 0; at < stream.size();) {
            const unsigned pick = rng() % 16;
            // Of 16 picks, one gives an empty read, eleven give 1 to 9 bytes, which cut inside
            // markers and lengths, and four give up to 5000. The last piece may overshoot the
            // stream; substr shortens it.
            const std::size_t n = pick == 0 ? 0 : pick < 12 ? rng() % 9 + 1 : rng() % 5000 + 1;
            d.chunks.push_back({stream.substr(at, n)});
            at += n;
        }
        // The end comes either with the last bytes or in a read of its own, and the decoded text
        // must be the same both ways.
        if (rng() % 2) d.chunks.back() = Chunk(d.chunks.back().bytes, d.end);
        else d.chunks.push_back({"", d.end});
        rngs.push_back(std::move(rng));
        d.rng = &rngs.back();
        deliveries.push_back(d);
    }

    for (const auto& d : deliveries) {
        SCOPED_TRACE(d.name);
        ScriptedReader script(d.chunks);
        GTPReader r = NewGTPReader(script);
        const Drained got = drain(r, 4096, d.rng);
        // Compared as a bool so that a mismatch prints two sizes, not two long texts.
        EXPECT_TRUE(got.text == want) << "decoded " << got.text.size() << " of " << want.size() << " bytes";
        EXPECT_EQ(got.last.cond, d.end);
        if (d.end == Condition::Failure) {
            EXPECT_EQ(got.last.error.message, "boom");
        }
        EXPECT_FALSE(got.mixed);
        EXPECT_EQ(script.pastEnd, 0);
    }
}

// A condition is never handed out with bytes: ten bytes that arrive with the end give a Read of
// ten bytes and no condition, then an empty one with the end. Once a frame has begun, a Read goes
// on filling until the frame is complete or the stream ends; an incomplete frame gives no text,
// but the plain bytes before it are kept.
TEST(GTPReaderTest, Conditions) {
    const std::string p = "ab", q = "cd";
    // Byte 0 is the marker, bytes 1 to 4 the length and the data starts at byte 5, so the first
    // nine bytes hold four of data.
    const std::string f = frameOf(testsupport::Compress("hello"));
    const std::string h = "hello";
    struct Step {
        std::string bytes;
        Condition cond;
    };
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        std::vector<Step> want;  // one per Read; the last condition repeats
    };
    const Condition E = Condition::EndOfStream, F = Condition::Failure, N = Condition::None;
    const Case cases[] = {
        {"ten plain bytes with end", {{"0123456789", E}}, {{"0123456789", N}, {"", E}}},
        {"no byte, then end", {{""}, {"", E}}, {{"", N}, {"", N}, {"", E}}},
        {"end alone after everything", {{p + f + q}, {"", E}}, {{p + h + q, N}, {"", N}, {"", E}}},
        {"end with a whole frame and more", {{p + f + q, E}}, {{p + h + q, N}, {"", E}}},
        {"error with a whole frame and more", {{p + f + q, F}}, {{p + h + q, N}, {"", F}}},
        {"end right after the marker", {{p + "\xff", E}}, {{p, N}, {"", E}}},
        {"end inside the length", {{p + f.substr(0, 3), E}}, {{p, N}, {"", E}}},
        {"error inside the data", {{p + f.substr(0, 9), F}}, {{p, N}, {"", F}}},
        {"end on completing the length", {{p + f.substr(0, 2)}, {f.substr(2, 2), E}}, {{p, N}, {"", E}}},
        {"end on completing the data", {{p + f.substr(0, 9)}, {f.substr(9, 4), E}}, {{p, N}, {"", E}}},
        {"error on completing the data", {{p + f.substr(0, 9)}, {f.substr(9, 4), F}}, {{p, N}, {"", F}}},
        {"end with the frame's last bytes", {{p + f.substr(0, 9)}, {f.substr(9), E}}, {{p + h, N}, {"", E}}},
        {"frame completed, rest left for the next fill",
         {{p + f.substr(0, 9)}, {f.substr(9) + q, E}},
         {{p + h, N}, {q, N}, {"", E}}},
        {"empty reads inside a frame",
         {{p + f.substr(0, 1)}, {""}, {f.substr(1, 3)}, {""}, {""}, {f.substr(4)}, {"", E}},
         {{p + h, N}, {"", N}, {"", E}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReader script(c.chunks);
        GTPReader r = NewGTPReader(script);
        char buf[4096];
        for (const auto& w : c.want) {
            const core::ReadResult rr = r.Read(buf);
            EXPECT_EQ(std::string(buf, rr.count), w.bytes);
            EXPECT_EQ(rr.cond, w.cond);
            if (w.cond == F) {
                EXPECT_EQ(rr.error.message, "boom");
            }
        }
        // Ended: the condition again, the stream untouched.
        const int calls = script.calls;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r.Read(buf).cond, c.want.back().cond);
        EXPECT_EQ(script.calls, calls);
        EXPECT_EQ(script.pastEnd, 0);
    }
}

// The text is 13,200 bytes plus "z", so handing it out takes at least four Reads of 4096, and the
// source may be called only for the first.
TEST(GTPReaderTest, PendingOutputIsHandedOutWithoutFilling) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "info move Q4 visits 31 pv Q4 D16\n";
    ScriptedReader script({{frameOf(testsupport::Compress(text)) + "z"}, {"", Condition::EndOfStream}});
    GTPReader r = NewGTPReader(script);
    const std::string want = text + "z";
    std::string got;
    char buf[4096];
    while (got.size() < want.size()) {
        const core::ReadResult rr = r.Read(buf);
        ASSERT_FALSE(rr.HasCondition());
        ASSERT_GT(rr.count, 0u);
        got.append(buf, rr.count);
        EXPECT_EQ(script.calls, 1);
        // Stops before the empty Read below, which with nothing pending would run a fill and upset
        // the count.
        if (got.size() == want.size()) break;
        const core::ReadResult none = r.Read({});  // empty caller buffer, output pending
        EXPECT_EQ(none.count, 0u);
        EXPECT_FALSE(none.HasCondition());
    }
    EXPECT_EQ(got, want);
    // Nothing pending: even an empty caller buffer runs a fill.
    EXPECT_FALSE(r.Read({}).HasCondition());
    // That fill has already met the end, but it is the next Read that reports it.
    EXPECT_EQ(script.calls, 2);
    EXPECT_EQ(r.Read(buf).cond, Condition::EndOfStream);
}

// The caller's buffer has room for more than one source read, yet they must not be merged: text is
// handed on as it arrives.
TEST(GTPReaderTest, PlainReadsPassThroughOneForOne) {
    const std::string reads[] = {std::string(4096, 'a'), std::string(100, 'b'), std::string(4096, 'c')};
    ScriptedReader script({{reads[0]}, {reads[1]}, {reads[2], Condition::EndOfStream}});
    GTPReader r = NewGTPReader(script);
    std::vector<char> buf(8192);
    for (const auto& want : reads) {
        const core::ReadResult rr = r.Read(buf);
        EXPECT_EQ(std::string(buf.data(), rr.count), want);
    }
    EXPECT_EQ(r.Read(buf).cond, Condition::EndOfStream);
    EXPECT_EQ(script.maxAsk, FillSize);  // whatever the caller's buffer
}

// Each frame dropped for a bound is told, with its size and the bound;
// the reads go on as if it had been empty.
TEST(GTPReaderTest, OversizedFramesAreSkippedInStep) {
    const std::string noisy = testsupport::Compress(noisyText(100, 3));
    const std::string xs = testsupport::Compress(std::string(2000, 'x'));
    // These two checks make sure each frame breaks the bound it is meant for: the first is too
    // long as data, the second is short but inflates to 2000 bytes. The frame of 1000 'y' sits
    // right at the output bound and must come out.
    ASSERT_GT(noisy.size(), 64u);
    ASSERT_LE(xs.size(), 64u);
    std::string stream = "a" + frameOf(noisy) + "b" + frameOf(xs) + "c" + frameOf(testsupport::Compress("ok")) +
                         "d" + frameOf(testsupport::Compress(std::string(1000, 'y'))) + "e";
    const std::string wantDropped = std::to_string(noisy.size()) + " over 64 data; " + std::to_string(xs.size()) +
                                    " over 1000 output; ";
    const std::string want = "abcokd" + std::string(1000, 'y') + "e";
    // With one byte per read a frame is spread over many fills, and must still be reported once
    // and in order.
    std::vector<Chunk> bytewise;
    for (char ch : stream) bytewise.push_back({std::string(1, ch)});
    bytewise.push_back({"", Condition::EndOfStream});
    const std::vector<Chunk> deliveries[] = {{{stream, Condition::EndOfStream}}, bytewise};
    for (const auto& chunks : deliveries) {
        SCOPED_TRACE(chunks.size());
        ScriptedReader script(chunks);
        std::string dropped;
        FrameLimits small{64, 1000, [&](const DroppedFrame& f) {
                              // The size is that of the compressed data even when the output bound
                              // was broken.
                              dropped += std::to_string(f.size) + " over " + std::to_string(f.bound) +
                                         (f.overOutput ? " output; " : " data; ");
                          }};
        GTPReader r(script, small);
        const Drained got = drain(r, 4096);
        EXPECT_EQ(got.text, want);
        EXPECT_EQ(got.last.cond, Condition::EndOfStream);
        EXPECT_EQ(dropped, wantDropped);
    }
}

// Serves `head`, then `filler` bytes of 0x1F, then `tail`, then end.
class LongReader final : public core::Reader {
public:
    LongReader(std::string head, std::uint64_t filler, std::string tail)
        : parts{std::move(head), "", std::move(tail)}, filler(filler) {}

    // Each call serves from one part only, so a read may be shorter than asked at a boundary. The
    // filler is generated, not stored, which keeps a long stream cheap.
    core::ReadResult Read(std::span<char> buf) override {
        std::size_t n = 0;
        if (at < parts[0].size()) {
            n = std::min(buf.size(), parts[0].size() - at);
            std::memcpy(buf.data(), parts[0].data() + at, n);
        } else if (at < parts[0].size() + filler) {
            n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), parts[0].size() + filler - at));
            std::memset(buf.data(), 0x1F, n);
        } else {
            // With a head of 6 bytes and a filler of 33,554,433, the tail starts at position
            // 33,554,439.
            const std::size_t off = static_cast<std::size_t>(at - parts[0].size() - filler);
            n = std::min(buf.size(), parts[2].size() - off);
            std::memcpy(buf.data(), parts[2].data() + off, n);
        }
        at += n;
        // The end is reported along with the last bytes, not in a call of its own.
        if (at == parts[0].size() + filler + parts[2].size()) return core::ReadResult::End(n);
        return core::ReadResult::Bytes(n);
    }

private:
    std::string parts[3];
    std::uint64_t filler;
    std::uint64_t at = 0;
};

// The output bound is 64 MiB a frame: a bomb contributes nothing and
// decoding goes on after it; a frame right at the bound comes out whole;
// afterwards the decoder holds little storage.
TEST(GTPReaderTest, FramesAtAndOverTheOutputBound) {
    // The cases below are written in MiB against these values; a changed bound stops the build
    // here.
    static_assert(MaxFrameOutput == std::size_t{64} << 20 && MaxFrameData == std::size_t{32} << 20);
    struct Case {
        const char* name;
        std::uint32_t mebibytes;
        std::size_t wantZeros;
    };
    const Case cases[] = {
        {"bomb inflating to 1 GiB", 1024, 0},
        {"one MiB over", 65, 0},
        {"exactly the bound", 64, MaxFrameOutput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bomb = testsupport::ZeroBomb(c.mebibytes);
        const std::string stream = "a" + frameOf(bomb) + "b" + frameOf(testsupport::Compress("after"));
        for (std::size_t readSize : {std::size_t{4096}, std::size_t{100}}) {
            ScriptedReader script({{stream, Condition::EndOfStream}});
            GTPReader r(script);
            const Drained got = drain(r, readSize);
            EXPECT_EQ(got.last.cond, Condition::EndOfStream);
            // Seven is "a", "b" and "after". Asserted first because the substr calls below need
            // the text to be that long.
            ASSERT_EQ(got.text.size(), 7 + c.wantZeros);
            EXPECT_EQ(got.text.substr(0, 1), "a");
            EXPECT_EQ(got.text.find_first_not_of('\0', 1), 1 + c.wantZeros);
            EXPECT_EQ(got.text.substr(1 + c.wantZeros), "bafter");
            // Measured after a 64 MiB frame too, so storage grown for one must have been released.
            EXPECT_LE(GTPReaderProbe::Held(r), std::size_t{2} << 20);
        }
    }
}

// `length` is what the frame announces and `present` what the source really holds; in the second
// case the stream ends inside the frame, and just the "x" before it remains.
TEST(GTPReaderTest, FrameOverTheDataBoundIsReadThrough) {
    struct Case {
        const char* name;
        std::uint32_t length;
        std::uint64_t present;  // data bytes the stream holds
        std::string tail;
        std::string want;
    };
    const std::uint64_t over = MaxFrameData + 1;
    const Case cases[] = {
        {"read through, what follows decodes", static_cast<std::uint32_t>(over), over,
         frameOf(testsupport::Compress("after")) + "y", "xaftery"},
        {"4 GiB announced, stream ends early", 0xFFFFFFFFu, 1 << 20, "", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LongReader src("x\xff" + le32(c.length), c.present, c.tail);
        GTPReader r = NewGTPReader(src);
        const Drained got = drain(r, 4096);
        EXPECT_EQ(got.text, c.want);
        EXPECT_EQ(got.last.cond, Condition::EndOfStream);
    }
}

// No call may reach the source: the input is refused before anything is read.
TEST(GTPReaderTest, FrameStepRefusesInputWithoutMarker) {
    ScriptedReader script({});
    GTPReader r = NewGTPReader(script);
    for (const std::string input : {"", "a\xff"}) {
        const core::ReadResult rr = GTPReaderProbe::ProcessCompress(r, input);
        EXPECT_EQ(rr.count, 0u);
        EXPECT_EQ(rr.cond, Condition::Failure);
        EXPECT_EQ(rr.error.message, "not_compress_buffer");
    }
    EXPECT_EQ(script.calls, 0);
}

}  // namespace
}  // namespace sorvik::redadid
