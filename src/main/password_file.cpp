/*
 * Takes the password from a file when one is named and none was given directly. The file is read
 * whole within a size limit, cut to its first line in place and moved into the options. Each
 * refusal returns before opts.Password is touched, while a file open to other users only causes a
 * warning.
 */
#include "main/password_file.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "utils/file.hpp"

namespace sorvik::main {
namespace {

core::Status refused(const std::string& reason) { return core::Fail("Cannot read the password file: " + reason); }

// Overwrites what a string held before it is freed or cut.
void wipe(std::string& s) {
    // clear alone sets the length to zero and would leave the characters in the buffer.
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

}  // namespace

void KeepFirstLine(std::string& bytes) {
    std::size_t end = bytes.find('\n');
    if (end == std::string::npos) {
        end = bytes.size();
    } else if (end > 0 && bytes[end - 1] == '\r') {
        // In "abc\r\nxyz" the LF is at 4 and the CR at 3, so end becomes 3 and "abc" stays. A CR
        // with no LF after it is kept.
        --end;
    }
    // The rest of the file leaves memory cleared.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end(), '\0');
    bytes.resize(end);
}

core::Status TakePasswordFile(Opts& opts, bool passwordGiven) {
    if (!opts.PasswordFile) return std::nullopt;
    const std::string& path = *opts.PasswordFile;
    if (passwordGiven) {
        log::Standard("DEBUG --password is given, so the password file " + path + " is not read");
        return std::nullopt;
    }
    utils::FileContent c = utils::ReadRegularFile(path, PasswordFileMaxSize);
    switch (c.failure) {
        case utils::FileContent::Failure::None: break;
        case utils::FileContent::Failure::NotRegular: return refused(path + " is not a regular file");
        case utils::FileContent::Failure::TooLarge:
            return refused(path + " is larger than " + std::to_string(PasswordFileMaxSize) + " bytes");
        default: return refused(c.error->message);
    }
    if (c.othersMayAccess) {
        log::Standard("WARNING the password file " + path +
                      " can be read or written by other users; make it yours alone (chmod 600)");
    }
    KeepFirstLine(c.bytes);
    // An empty file ends here too, as does one that starts with a line break.
    if (c.bytes.empty()) return refused("the first line of " + path + " is empty");
    wipe(opts.Password);
    opts.Password = std::move(c.bytes);
    return std::nullopt;
}

}  // namespace sorvik::main
