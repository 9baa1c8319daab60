#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sorvik::core {

// An error is a value carrying one message text. Operations return the
// first failure unchanged; nothing is thrown across packages.
struct Error {
    std::string message;
};

// Nothing, or the first failure.
using Status = std::optional<Error>;

inline Status Fail(std::string message) { return Error{std::move(message)}; }

inline bool operator==(const Error& a, const Error& b) { return a.message == b.message; }

}  // namespace sorvik::core
