#pragma once

// Inflating gzip data (RFC 1952) held in memory: every member one after
// the other into one output, each member's CRC-32 and length trailer
// checked.

#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sorvik::gzip {

enum class Outcome {
    Complete,   // the data end exactly after a member's trailer
    Truncated,  // the data end inside a header, deflate data or a trailer
    Failed,     // bad header, corrupt deflate data, CRC or length mismatch
    TooLarge,   // the output would pass the bound (or memory ran out)
};

inline constexpr std::size_t Unbounded = std::numeric_limits<std::size_t>::max();

// One zlib inflate state, reused from one call to the next.
class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(Inflater&&) noexcept;
    Inflater& operator=(Inflater&&) noexcept;

    // Appends to `out` what `data` inflates to, at most `maxOutput` bytes.
    // Complete and Truncated keep what was inflated (for Truncated, up to
    // where the data end); Failed and TooLarge leave `out` as it was.
    // Empty data are Truncated: they end inside the first header.
    Outcome Inflate(std::span<const char> data, std::string& out, std::size_t maxOutput = Unbounded);
    // The same into a vector whose storage never grows past
    // out.size() + maxOutput + 1 bytes (the byte past the bound tells
    // "exactly maxOutput" from "more"): it grows by doubling up to that
    // ceiling, and no further.
    Outcome Inflate(std::span<const char> data, std::vector<char>& out, std::size_t maxOutput = Unbounded);

private:
    struct State;
    bool begin();  // a fresh or reset inflate state; false when zlib refuses
    std::unique_ptr<State> state;
};

struct Inflated {
    std::string output;
    Outcome outcome;
};

// One-off form of Inflater::Inflate.
Inflated Inflate(std::span<const char> data, std::size_t maxOutput = Unbounded);

}  // namespace sorvik::gzip
