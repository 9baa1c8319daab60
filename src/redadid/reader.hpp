#pragma once

// The decoder of the remote engine's output: plain bytes pass through,
// compressed frames come out inflated.
//
// Wire format: every byte but 255 stands for itself; 255 begins a frame:
//   255, a 4-byte little-endian length L, then L bytes of gzip members.

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/stream.hpp"
#include "gzip/inflate.hpp"

namespace sorvik::redadid {

inline constexpr unsigned char CompressStarterSymbol = 0xFF;

// One fill reads at most this much from the underlying stream.
inline constexpr std::size_t FillSize = 4096;

// A frame may announce up to 4 GiB; real ones hold kilobytes to a few
// MiB. Frames with more data than MaxFrameData are read through and
// dropped without being held; a frame that would inflate to more than
// MaxFrameOutput contributes nothing, and inflating stops there, the
// output's storage grown by no more than the bound. Only the last frame
// of a fill can be large (the others lie within its 4096 bytes, which
// inflate to about 4 MiB at most), so a hostile stream holds at most
// about 100 MiB: 32 MiB of data, 64 MiB of output and the small rest.
inline constexpr std::size_t MaxFrameData = std::size_t{32} << 20;
inline constexpr std::size_t MaxFrameOutput = std::size_t{64} << 20;

// A frame dropped for a bound: its data bytes, the bound it went over,
// and which one (the output's: it would inflate to more).
struct DroppedFrame {
    std::size_t size = 0;
    std::size_t bound = 0;
    bool overOutput = false;
};

struct FrameLimits {
    std::size_t maxData = MaxFrameData;
    std::size_t maxOutput = MaxFrameOutput;
    // Told of each frame dropped for a bound, on the reading task; the
    // reads go on as if the frame had been empty. The decoder itself
    // writes no line.
    std::function<void(const DroppedFrame&)> dropped;
};

// An input stream over the remote output. Never returns bytes and a
// condition together. Not safe for calls from several tasks at once.
class GTPReader final : public core::Reader {
public:
    explicit GTPReader(core::Reader& reader);
    GTPReader(core::Reader& reader, FrameLimits limits);
    core::ReadResult Read(std::span<char> buf) override;
    // Decoded bytes not handed out yet: the next Read returns some of
    // them without reading the stream.
    std::size_t Held() const { return pending(); }

private:
    friend struct GTPReaderProbe;  // tests

    // One fill: one read of at most FillSize bytes into `area`, decoded
    // into `buffer`. With `inPlace`, a plain run at the start of `area` is
    // left there (its length stored) instead of appended: Read fills a
    // large enough caller buffer directly, saving a copy of plain text.
    core::ReadResult readAndProcess(std::span<char> area, std::size_t* inPlace = nullptr);
    // `after` is the condition the fill's read reported with `input`: a
    // stream that has ended cannot complete a frame, so it is not read
    // again.
    core::ReadResult processCompress(std::span<const char> input, const core::ReadResult& after = {});
    void toUnzippedBuffer(std::span<const char> data);
    void tellDropped(std::size_t size, std::size_t bound, bool overOutput) const;
    core::ReadResult readExactly(std::span<char> dst, std::size_t& held);
    core::ReadResult skipData(std::size_t missing);
    void appendPlain(std::span<const char> run);
    // Room for `more` bytes of pending output, growing by doubling but
    // never past the bound above.
    void reserveFor(std::size_t more);
    std::size_t pending() const { return buffer.size() - bufferStart; }

    core::Reader& reader;  // the remote output; read, never closed
    std::vector<char> buffer;  // pending output from bufferStart on
    std::size_t bufferStart = 0;
    core::ReadResult lastError;  // deferred condition; None until a fill ends with one

    FrameLimits limits;
    std::array<char, FillSize> work{};
    std::string frame;  // data of a frame that runs past its fill's read
    gzip::Inflater inflater;
};

GTPReader NewGTPReader(core::Reader& reader);

}  // namespace sorvik::redadid
