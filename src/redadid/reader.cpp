#include "redadid/reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace sorvik::redadid {

namespace {

constexpr std::size_t MarkerSize = 1;
constexpr std::size_t LengthSize = 4;

// Storage above this is given back once drained, so one large frame does
// not pin its memory for the rest of the session.
constexpr std::size_t KeepCapacity = std::size_t{1} << 20;

core::ReadResult conditionOf(const core::ReadResult& r) { return {0, r.cond, r.error}; }

void releaseIfLarge(std::string& s) {
    if (s.capacity() > KeepCapacity) std::string().swap(s);
}

// Gives back large storage that holds little.
void releaseIfLarge(std::vector<char>& v) {
    if (v.capacity() <= KeepCapacity || v.size() > KeepCapacity / 2) return;
    std::vector<char> smaller;
    smaller.reserve(std::max(v.size(), std::size_t{FillSize}));
    smaller.assign(v.begin(), v.end());
    v.swap(smaller);
}

}  // namespace

GTPReader::GTPReader(core::Reader& reader) : GTPReader(reader, FrameLimits{}) {}

GTPReader::GTPReader(core::Reader& reader, FrameLimits limits) : reader(reader), limits(std::move(limits)) {}

GTPReader NewGTPReader(core::Reader& reader) { return GTPReader(reader); }

core::ReadResult GTPReader::Read(std::span<char> buf) {
    std::size_t inPlace = 0;
    if (pending() == 0) {
        if (lastError.HasCondition()) return lastError;
        buffer.clear();
        bufferStart = 0;
        releaseIfLarge(buffer);
        const core::ReadResult r =
            buf.size() >= FillSize ? readAndProcess(buf.first(FillSize), &inPlace) : readAndProcess(work);
        if (r.HasCondition()) lastError = conditionOf(r);
    }
    // Output order: the run left in place, then the pending bytes.
    const std::size_t n = std::min(buf.size() - inPlace, pending());
    if (n > 0) std::memcpy(buf.data() + inPlace, buffer.data() + bufferStart, n);
    bufferStart += n;
    return core::ReadResult::Bytes(inPlace + n);
}

core::ReadResult GTPReader::readAndProcess(std::span<char> area, std::size_t* inPlace) {
    const core::ReadResult rr = reader.Read(area.first(std::min(area.size(), FillSize)));
    const std::size_t n = std::min(rr.count, area.size());
    const char* const p = area.data();
    std::size_t i = 0;
    while (i < n) {
        const void* m = std::memchr(p + i, CompressStarterSymbol, n - i);
        const std::size_t at = m ? static_cast<std::size_t>(static_cast<const char*>(m) - p) : n;
        if (at > i) {
            if (i == 0 && inPlace) *inPlace = at;
            else appendPlain({p + i, at - i});
        }
        if (at == n) break;
        // A frame writes into `work` and its own storage, never into
        // `area`, so the run left in place stays intact.
        const core::ReadResult fr = processCompress({p + at, n - at}, rr);
        // A frame that ran past this read and met a condition ends the
        // fill with that condition.
        if (fr.HasCondition()) return conditionOf(fr);
        i = at + fr.count;
    }
    return conditionOf(rr);
}

void GTPReader::reserveFor(std::size_t more) {
    const std::size_t need = buffer.size() + more;
    if (need <= buffer.capacity()) return;
    // Doubling while small, then steps of KeepCapacity: plain bytes after
    // a large output never double it.
    const std::size_t cap = buffer.capacity();
    buffer.reserve(std::max(need, std::min(2 * cap, cap + KeepCapacity)));
}

void GTPReader::appendPlain(std::span<const char> run) {
    reserveFor(run.size());
    buffer.insert(buffer.end(), run.begin(), run.end());
}

core::ReadResult GTPReader::processCompress(std::span<const char> input, const core::ReadResult& after) {
    if (input.empty() || static_cast<unsigned char>(input[0]) != CompressStarterSymbol) {
        return core::ReadResult::Failure(core::Error{"not_compress_buffer"});
    }
    // Completes the frame from the stream; a condition there (or one the
    // input already came with) ends the frame and the fill.
    const bool ended = after.HasCondition();
    core::ReadResult tail;

    // Length: 4 bytes little-endian, perhaps cut across reads. Completing
    // reads ask for exactly the missing bytes, so nothing past the frame
    // is ever consumed.
    std::array<char, LengthSize> len{};
    std::size_t held = std::min(input.size() - MarkerSize, LengthSize);
    std::memcpy(len.data(), input.data() + MarkerSize, held);
    std::size_t taken = MarkerSize + held;
    if (held < LengthSize) {
        if (ended) return {taken, after.cond, after.error};
        tail = readExactly(len, held);
        if (held < LengthSize) return {taken, tail.cond, tail.error};
    }
    std::uint32_t l = 0;
    for (std::size_t k = LengthSize; k-- > 0;) l = (l << 8) | static_cast<unsigned char>(len[k]);
    const std::size_t length = l;

    const std::size_t inInput = std::min(input.size() - taken, length);
    const char* const data = input.data() + taken;
    taken += inInput;
    const std::size_t missing = length - inInput;

    if (missing == 0) {
        if (length <= limits.maxData) toUnzippedBuffer({data, length});
        else tellDropped(length, limits.maxData, false);
        return {taken, tail.cond, tail.error};
    }
    if (ended) return {taken, after.cond, after.error};
    if (tail.HasCondition()) return {taken, tail.cond, tail.error};
    if (length > limits.maxData) {
        tail = skipData(missing);
        // Told once the frame is read through, so that it stands where it was.
        if (!tail.HasCondition()) tellDropped(length, limits.maxData, false);
        return {taken, tail.cond, tail.error};
    }
    try {
        frame.resize(length);
    } catch (const std::bad_alloc&) {
        std::string().swap(frame);
        tail = skipData(missing);
        return {taken, tail.cond, tail.error};
    }
    std::memcpy(frame.data(), data, inInput);
    std::size_t got = inInput;
    tail = readExactly({frame.data(), length}, got);
    // Bytes that arrive with a condition still count: a frame they
    // complete is decoded before the condition is reported.
    if (got == length) toUnzippedBuffer({frame.data(), length});
    releaseIfLarge(frame);
    return {taken, tail.cond, tail.error};
}

core::ReadResult GTPReader::readExactly(std::span<char> dst, std::size_t& held) {
    while (held < dst.size()) {
        const std::size_t want = dst.size() - held;
        const core::ReadResult r = reader.Read(dst.subspan(held, want));
        held += std::min(r.count, want);
        if (r.HasCondition()) return conditionOf(r);
    }
    return {};
}

core::ReadResult GTPReader::skipData(std::size_t missing) {
    // `work` is free here: the fill's read went to the caller's buffer, or
    // is used up since the frame runs past it.
    while (missing > 0) {
        const std::size_t want = std::min(missing, work.size());
        const core::ReadResult r = reader.Read(std::span<char>(work).first(want));
        missing -= std::min(r.count, want);
        if (r.HasCondition()) return conditionOf(r);
    }
    return {};
}

void GTPReader::toUnzippedBuffer(std::span<const char> data) {
    // Failed or oversized frames contribute nothing; Inflate leaves the
    // buffer as it was, its storage grown by at most the bound. Truncated
    // ones keep what inflated.
    const gzip::Outcome o = inflater.Inflate(data, buffer, limits.maxOutput);
    if (o == gzip::Outcome::Failed || o == gzip::Outcome::TooLarge) releaseIfLarge(buffer);
    if (o == gzip::Outcome::TooLarge) tellDropped(data.size(), limits.maxOutput, true);
}

void GTPReader::tellDropped(std::size_t size, std::size_t bound, bool overOutput) const {
    if (limits.dropped) limits.dropped(DroppedFrame{size, bound, overOutput});
}

}  // namespace sorvik::redadid
