#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace sorvik::http {

// An absolute URL as libcurl's URL parser reads it.
struct ParsedURL {
    std::string Text;    // written back by the parser; what is sent
    std::string Scheme;  // lower case
    std::string Host;
};

// Parses `text` as an absolute URL (a scheme is required; none is
// guessed). Blanks, which the parser would refuse, are sent as %20, so a
// blank in a path reaches the server as the same name.
std::pair<ParsedURL, core::Status> ParseURL(std::string_view text);

}  // namespace sorvik::http
