#include "gzip/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

namespace sorvik::gzip {

namespace {

// windowBits for inflateInit2: a 32 KiB window, gzip wrapper only (zlib
// then checks magic, method, header CRC and the trailer).
constexpr int GzipWindowBits = 16 + MAX_WBITS;

// Shortest member header: magic (2), method, flags, mtime (4), xfl, os.
constexpr std::size_t MinHeaderSize = 10;

// zlib counts in uInt; feed and drain it in pieces well inside that.
constexpr std::size_t MaxStep = std::size_t{1} << 30;

constexpr std::size_t MinOutputStep = 16 * 1024;

}  // namespace

struct Inflater::State {
    z_stream zs{};
    bool ready = false;

    ~State() {
        if (ready) inflateEnd(&zs);
    }
};

Inflater::Inflater() : state(std::make_unique<State>()) {}
Inflater::~Inflater() = default;
Inflater::Inflater(Inflater&&) noexcept = default;
Inflater& Inflater::operator=(Inflater&&) noexcept = default;

Outcome Inflater::Inflate(std::span<const char> data, std::string& out, std::size_t maxOutput) {
    std::vector<char> inflated;
    const Outcome o = Inflate(data, inflated, maxOutput);
    if (o == Outcome::Complete || o == Outcome::Truncated) {
        try {
            out.append(inflated.data(), inflated.size());
        } catch (const std::bad_alloc&) {
            return Outcome::TooLarge;
        }
    }
    return o;
}

namespace {

// Room for `room` more bytes after `used`. Storage is reserved by hand:
// vector::reserve takes exactly what it is asked for, while a growing
// resize would double past the ceiling. False when memory ran out.
bool makeRoom(std::vector<char>& out, std::size_t used, std::size_t room, std::size_t ceiling) {
    try {
        if (out.capacity() < used + room) {
            // Doubling, but straight to the ceiling once the next doubling
            // would pass it: a step just short of it would be copied once
            // more, and both copies held at that moment.
            std::size_t want = std::max(used + room, 2 * out.capacity());
            if (want >= ceiling / 2) want = ceiling;
            out.reserve(want);
        }
        if (out.size() < used + room) out.resize(used + room);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// What one call of inflate means, `remaining` input bytes left: the
// outcome, or none to go on.
std::optional<Outcome> afterStep(z_stream& zs, int rc, std::size_t remaining) {
    switch (rc) {
        case Z_STREAM_END:
            // zlib stops after one member; what follows is read as the
            // next member. Fewer bytes than a header are a header cut
            // short, whatever they hold.
            if (remaining == 0) return Outcome::Complete;
            if (remaining < MinHeaderSize) return Outcome::Truncated;
            if (inflateReset(&zs) != Z_OK) return Outcome::Failed;
            return std::nullopt;
        case Z_OK:
            return std::nullopt;
        case Z_BUF_ERROR:
            // No progress: either all input is used (cut short) or the
            // output was full, which the next round gives room for.
            if (remaining == 0) return Outcome::Truncated;
            if (zs.avail_out != 0) return Outcome::Failed;
            return std::nullopt;
        default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR, Z_STREAM_ERROR
            return Outcome::Failed;
    }
}

}  // namespace

// The z_stream lives on the heap: zlib keeps a pointer back to it, so it
// must not move.
bool Inflater::begin() {
    if (!state) state = std::make_unique<State>();
    if (state->ready) return inflateReset(&state->zs) == Z_OK;
    state->zs = z_stream{};
    if (inflateInit2(&state->zs, GzipWindowBits) != Z_OK) return false;
    state->ready = true;
    return true;
}

Outcome Inflater::Inflate(std::span<const char> data, std::vector<char>& out, std::size_t maxOutput) {
    if (data.empty()) return Outcome::Truncated;
    if (!begin()) return Outcome::Failed;
    z_stream& zs = state->zs;
    const std::size_t base = out.size();
    std::size_t used = base;
    // One byte past the bound tells "exactly maxOutput" from "more".
    const std::size_t limit = maxOutput == Unbounded ? Unbounded : maxOutput + 1;
    const std::size_t ceiling = limit == Unbounded || limit > out.max_size() - base ? out.max_size() : base + limit;
    auto* next = reinterpret_cast<const Bytef*>(data.data());
    std::size_t left = data.size();  // not yet handed to zlib
    zs.avail_in = 0;
    auto finish = [&](Outcome o) {
        out.resize(o == Outcome::Complete || o == Outcome::Truncated ? used : base);
        return o;
    };

    for (;;) {
        if (zs.avail_in == 0 && left > 0) {
            const std::size_t step = std::min(left, MaxStep);
            zs.next_in = const_cast<Bytef*>(next);
            zs.avail_in = static_cast<uInt>(step);
            next += step;
            left -= step;
        }
        const std::size_t produced = used - base;
        const std::size_t room = std::min({std::max(MinOutputStep, produced), MaxStep, limit - produced});
        if (!makeRoom(out, used, room, ceiling)) return finish(Outcome::TooLarge);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        used += room - zs.avail_out;
        if (used - base >= limit) return finish(Outcome::TooLarge);
        if (std::optional<Outcome> o = afterStep(zs, rc, left + zs.avail_in)) return finish(*o);
    }
}

Inflated Inflate(std::span<const char> data, std::size_t maxOutput) {
    Inflated r{{}, Outcome::Failed};
    Inflater inflater;
    r.outcome = inflater.Inflate(data, r.output, maxOutput);
    return r;
}

}  // namespace sorvik::gzip
