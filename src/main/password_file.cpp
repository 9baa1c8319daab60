#include "main/password_file.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "text/encoding.hpp"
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

// Some GUIs pass a word on with the quotes the user typed around a path
// (`"C:\Users\me\pw.txt"`): a file name never begins and ends with them
// on Windows, and one holding backslashes is no quoted literal.
core::Status takeQuotesOff(std::string& path) {
    const bool opens = !path.empty() && path.front() == '"';
    const bool closes = !path.empty() && path.back() == '"';
    if (opens && closes && path.size() >= 2) {
        const std::string inside = path.substr(1, path.size() - 2);
        log::Standard("WARNING the path of the password file arrived inside its double quotes (" + path +
                      "), which the GUI passed on as part of it; reading " + inside);
        path = inside;
        return std::nullopt;
    }
    if (opens || closes)
        return refused("its path " + path + " arrived with a double quote at one end only: the GUI cut a path "
                       "that holds a blank, or passed a quote on; give the path without quotes or blanks");
    return std::nullopt;
}

// The password ends in a blank or a tab: kept, since it may be meant, but
// `echo pw > file` in cmd writes one that is not.
void warnOfTrailingBlank(const std::string& password, const std::string& path) {
    if (password.empty() || (password.back() != ' ' && password.back() != '\t')) return;
    log::Standard(std::string("WARNING the password in ") + path + " ends in " +
                  (password.back() == ' ' ? "a blank" : "a tab") +
                  ", which is sent as part of it (cmd's `echo pw > file` writes one before the line end); "
                  "if your password has none, remove it from the file");
}

}  // namespace

std::optional<std::string> DecodePasswordText(std::string& bytes) {
    const text::Detected d = text::DetectEncoding(bytes);
    const std::string name(text::EncodingName(d.encoding));
    if (d.encoding == text::Encoding::Utf8) {
        // The mark goes; what the move up leaves past the new end is
        // cleared.
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(d.markSize), bytes.end(), bytes.begin());
        std::fill(bytes.end() - static_cast<std::ptrdiff_t>(d.markSize), bytes.end(), '\0');
        bytes.resize(bytes.size() - d.markSize);
    } else if (d.markSize == 0) {
        return "is in " + name + " without a byte-order mark (NUL bytes between the letters); save it as UTF-8";
    } else {
        std::string text;
        const bool converted =
            text::Utf16ToUtf8(std::string_view(bytes).substr(d.markSize), d.encoding, text);
        wipe(bytes);
        if (!converted) return "begins with the byte-order mark of " + name + " but is no " + name +
                               " text (a byte left over, or a broken surrogate pair)";
        bytes.swap(text);
    }
    if (bytes.find('\0') != std::string::npos)
        return "holds a NUL byte, which no password holds; save it as UTF-8 text";
    return std::nullopt;
}

void KeepFirstLine(std::string& bytes) {
    std::size_t end = bytes.find_first_of("\r\n");
    if (end == std::string::npos) end = bytes.size();
    // The rest of the file leaves memory cleared.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end(), '\0');
    bytes.resize(end);
}

core::Status TakePasswordFile(Opts& opts, bool passwordGiven) {
    if (!opts.PasswordFile) return std::nullopt;
    std::string path = *opts.PasswordFile;
    if (passwordGiven) {
        log::Standard("DEBUG --password is given, so the password file " + path + " is not read");
        return std::nullopt;
    }
    if (core::Status s = takeQuotesOff(path)) return s;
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
    if (std::optional<std::string> reason = DecodePasswordText(c.bytes)) {
        wipe(c.bytes);
        return refused(path + " " + *reason);
    }
    KeepFirstLine(c.bytes);
    if (c.bytes.empty()) return refused("the first line of " + path + " is empty");
    warnOfTrailingBlank(c.bytes, path);
    wipe(opts.Password);
    opts.Password = std::move(c.bytes);
    return std::nullopt;
}

}  // namespace sorvik::main
