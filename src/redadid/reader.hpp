#pragma once

// The decoder of the remote engine's output: plain bytes pass through,
// compressed frames come out inflated.
//
// Wire format: every byte but 255 stands for itself; 255 begins a frame:
//   255, a 4-byte little-endian length L, then L bytes of gzip members.

#include <cstddef>
#include <span>

#include "core/stream.hpp"

namespace sorvik::redadid {

inline constexpr unsigned char CompressStarterSymbol = 0xFF;

// An input stream over the remote output. Never returns bytes and a
// condition together. Not safe for calls from several tasks at once.
class GTPReader final : public core::Reader {
public:
    explicit GTPReader(core::Reader& reader);
    core::ReadResult Read(std::span<char> buf) override;

    // (private members: the implementation's own)
};

GTPReader NewGTPReader(core::Reader& reader);

}  // namespace sorvik::redadid
