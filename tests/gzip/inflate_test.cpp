/*
 * Feeds gzip data to the free function Inflate and to Inflater, which appends to a caller's
 * buffer, and checks the outcome and the bytes left behind. Test inputs are members from Compress,
 * then joined, cut, or changed by the helpers below. The expectations share one contract: Complete
 * and Truncated keep the bytes inflated so far, while Failed and TooLarge put the output back to
 * what it held before the call.
 */
#include "gzip/inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "support/bomb.hpp"
#include "support/deflate.hpp"

namespace sorvik::gzip {
namespace {

using testsupport::Compress;
using testsupport::StoredLevel;

std::string repeated(std::string_view piece, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += piece;
    return s;
}

// A member with header flags added: `extra` goes right after the 10-byte
// header (a name, a header CRC...).
std::string withFlags(const std::string& member, unsigned char flags, const std::string& extra) {
    // The flags byte is at offset 3 and is replaced, not merged, so the member must come in with a
    // plain 10-byte header. The compressed data and trailer follow `extra` unchanged.
    std::string out = member.substr(0, 10);
    out[3] = static_cast<char>(flags);
    return out + extra + member.substr(10);
}

// The header checksum is the low 16 bits of the CRC-32 over the header, stored low byte first. The
// flags byte is part of what is summed, so it is set before the sum, and withFlags must be given
// the same value or the checksum will not match.
std::string headerCrc(const std::string& member, unsigned char flags) {
    std::string h = member.substr(0, 10);
    h[3] = static_cast<char>(flags);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size()));
    return {static_cast<char>(crc & 0xFF), static_cast<char>((crc >> 8) & 0xFF)};
}

// Works on its own copy, so one member can serve many cases. Flipping the lowest bit changes the
// byte whatever its value; `at` must be below the size.
std::string flipped(std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
}

TEST(InflateTest, Outcomes) {
    const std::string a = "= D4\n\n";
    const std::string b = "info move Q16 visits 120 winrate 0.51 pv Q16 D4\n";
    const std::string big = repeated("info move D4 visits 120 utility 0.1 pv D4 Q16 C3\n", 20000);
    const std::string ma = Compress(a);
    const std::string mb = Compress(b);
    const std::string stored = Compress(b, StoredLevel);  // 10 header + 5 block header + text + 8
    // The name field ends at a zero byte. It is added as a one-character string because appending
    // it inside the literal would lose it when the literal is converted.
    const std::string withName = withFlags(ma, 0x08, "engine.txt" + std::string(1, '\0'));
    const std::string withHcrc = withFlags(ma, 0x02, headerCrc(ma, 0x02));

    struct Case {
        const char* name;
        std::string data;
        Outcome want;
        std::string output;
    };
    // The last 8 bytes of a member are the CRC-32 and then the length, so size - 8 hits the
    // checksum and size - 4 the length. The byte 0x07 sets the final-block bit and the block type
    // 3, which deflate reserves. Fewer than 10 bytes after a whole member count as a cut header
    // and give Truncated; from 10 on they are judged as a header and give Failed, which also drops
    // the output of the good member before them.
    const Case cases[] = {
        {"one member", ma, Outcome::Complete, a},
        {"three members", ma + mb + ma, Outcome::Complete, a + b + a},
        {"empty member between", ma + Compress("") + mb, Outcome::Complete, a + b},
        {"large output", Compress(big), Outcome::Complete, big},
        {"name in header", withName, Outcome::Complete, a},
        {"sound header crc", withHcrc, Outcome::Complete, a},
        {"bad crc in second member", ma + flipped(mb, mb.size() - 8), Outcome::Failed, ""},
        {"bad length in first member", flipped(ma, ma.size() - 4) + mb, Outcome::Failed, ""},
        {"header crc mismatch", flipped(withHcrc, 10), Outcome::Failed, ""},
        {"bad magic", flipped(ma, 1), Outcome::Failed, ""},
        {"method 7", flipped(ma, 2), Outcome::Failed, ""},
        {"reserved block type", ma.substr(0, 10) + "\x07" + ma.substr(11), Outcome::Failed, ""},
        {"not gzip at all", "= not compressed at all\n", Outcome::Failed, ""},
        {"empty", "", Outcome::Truncated, ""},
        {"cut in first header", ma.substr(0, 5), Outcome::Truncated, ""},
        {"cut in a name", withName.substr(0, 15), Outcome::Truncated, ""},
        {"cut in stored data", stored.substr(0, 15 + 7), Outcome::Truncated, b.substr(0, 7)},
        {"cut in second header", ma + mb.substr(0, 4), Outcome::Truncated, a},
        {"cut in second data", ma + stored.substr(0, 20), Outcome::Truncated, a + b.substr(0, 5)},
        {"cut in last trailer", ma + mb.substr(0, mb.size() - 3), Outcome::Truncated, a + b},
        {"1 byte left over", ma + "x", Outcome::Truncated, a},
        {"9 bytes left over", ma + "xxxxxxxxx", Outcome::Truncated, a},
        {"9 header bytes left over", ma + mb.substr(0, 9), Outcome::Truncated, a},
        {"10 bytes left over", ma + "xxxxxxxxxx", Outcome::Failed, ""},
        {"10 zero bytes left over", ma + std::string(10, '\0'), Outcome::Failed, ""},
    };
    // A fresh inflater per case, then one shared by all: state from a
    // failed frame must not leak into the next.
    Inflater shared;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Inflated got = Inflate(c.data);
        EXPECT_EQ(got.outcome, c.want);
        EXPECT_EQ(got.output, c.output);

        std::string out = "kept|";
        // The shared inflater meets the cases in table order, so complete members, failures and
        // cuts follow one another in it. The prefix shows that output is appended and that a
        // failure removes only what this call added.
        EXPECT_EQ(shared.Inflate(c.data, out), c.want);
        EXPECT_EQ(out, "kept|" + c.output);
    }
}

TEST(InflateTest, OutputBound) {
    // One text is 100,000 bytes, so the two members inflate to 200,000.
    const std::string text = repeated("0123456789", 10000);
    const std::string two = Compress(text) + Compress(text);
    struct Case {
        const char* name;
        std::size_t bound;
        Outcome want;
    };
    // The bound covers the sum over all members: 199,999 lets the first one through whole and
    // still ends in TooLarge, with its 100,000 bytes taken back.
    const Case cases[] = {
        {"exactly the bound", 2 * text.size(), Outcome::Complete},
        {"one byte over", 2 * text.size() - 1, Outcome::TooLarge},
        {"over in the first member", 10, Outcome::TooLarge},
        {"zero", 0, Outcome::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "kept";
        Inflater inflater;
        EXPECT_EQ(inflater.Inflate(two, out, c.bound), c.want);
        // The 4 bytes already in `out` do not count against the bound, or the case at exactly
        // 200,000 would fail.
        EXPECT_EQ(out, c.want == Outcome::Complete ? "kept" + text + text : "kept");
    }
}

// The test bomb is sound gzip: it inflates whole, to the zeros it claims,
// and a bound below its size stops it.
TEST(InflateTest, ZeroBombHelper) {
    const std::string bomb = testsupport::ZeroBomb(3);
    EXPECT_LT(bomb.size(), 8192u);
    const Inflated whole = Inflate(bomb);
    EXPECT_EQ(whole.outcome, Outcome::Complete);
    EXPECT_EQ(whole.output, std::string(3u << 20, '\0'));
    // The bound is 3,145,727, one byte less than the 3 MiB of zeros.
    EXPECT_EQ(Inflate(bomb, (3u << 20) - 1).outcome, Outcome::TooLarge);
}

// Inflating into a vector never takes storage past what was there plus
// the bound and the one byte that tells "more".
TEST(InflateTest, VectorStorageStaysWithinTheBound) {
    const std::string bomb = testsupport::ZeroBomb(64);
    struct Case {
        const char* name;
        std::size_t kept;
        std::size_t bound;
        Outcome want;
    };
    // The bomb inflates to 64 MiB. The bounds are on both sides of that, with and without earlier
    // content, since growth by doubling could overshoot in either situation.
    const Case cases[] = {
        {"bomb over the bound", 0, (std::size_t{1} << 20) + 5, Outcome::TooLarge},
        {"bomb over the bound, output already there", 3000, std::size_t{5} << 20, Outcome::TooLarge},
        {"output at the bound", 0, std::size_t{64} << 20, Outcome::Complete},
        {"output just under the bound", 10, (std::size_t{64} << 20) + 100, Outcome::Complete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> out(c.kept, 'k');
        // Spare capacity from the start would count in the check below, so it is given back first.
        out.shrink_to_fit();
        Inflater inflater;
        EXPECT_EQ(inflater.Inflate(bomb, out, c.bound), c.want);
        // For the first case this allows 0 + 1,048,581 + 1 bytes. Capacity is checked after the
        // call, so storage that was taken and kept is seen even when the size went back.
        EXPECT_LE(out.capacity(), c.kept + c.bound + 1);
        EXPECT_EQ(out.size(), c.kept + (c.want == Outcome::Complete ? std::size_t{64} << 20 : 0));
    }
}

}  // namespace
}  // namespace sorvik::gzip
