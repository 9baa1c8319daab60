/*
 * Rewrites libssh's channel failure text by cutting out the number in parentheses and the message
 * after it, then naming the number. Text of another shape is passed on whole behind "ssh: ".
 */
#include "ssh/rejection.hpp"

#include <cstdlib>

namespace sorvik::ssh {

// libssh words a refused channel as "Channel opening failure: channel N
// error (CODE) MESSAGE".
std::string ChannelOpenError(const std::string& text) {
    std::size_t at = text.find("error (");
    if (text.rfind("Channel opening failure", 0) != 0 || at == std::string::npos) return "ssh: " + text;
    // Skips the seven characters of "error (". For "error (2) refused", the code is 2 and the
    // message "refused".
    at += 7;
    std::size_t close = text.find(')', at);
    if (close == std::string::npos) return "ssh: " + text;
    long code = std::strtol(text.substr(at, close - at).c_str(), nullptr, 10);
    // Steps over ")" and the space; the length test keeps substr from throwing when nothing
    // follows.
    std::string message = close + 2 <= text.size() ? text.substr(close + 2) : "";
    std::string reason;
    switch (code) {
    case 1: reason = "administratively prohibited"; break;
    case 2: reason = "connect failed"; break;
    case 3: reason = "unknown channel type"; break;
    case 4: reason = "resource shortage"; break;
    default: reason = "unknown reason " + std::to_string(code);
    }
    return "ssh: rejected: " + reason + " (" + message + ")";
}

}  // namespace sorvik::ssh
