#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sorvik::core {

// What a caller may do about a failure, beside what its text says.
enum class ErrorKind {
    Other,
    // The connection to the remote command ended without its end being
    // reported (closed, reset, broken, or silent past its keep-alives).
    ConnectionLost,
};

// An error is a value carrying one message text and its kind. Operations
// return the first failure unchanged; nothing is thrown across packages.
struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Other;
};

// Nothing, or the first failure.
using Status = std::optional<Error>;

inline Status Fail(std::string message, ErrorKind kind = ErrorKind::Other) {
    return Error{std::move(message), kind};
}

inline bool Is(const Status& st, ErrorKind kind) { return st && st->kind == kind; }

// Errors that tell the same are equal; callers branch on the kind with Is.
inline bool operator==(const Error& a, const Error& b) { return a.message == b.message; }

}  // namespace sorvik::core
