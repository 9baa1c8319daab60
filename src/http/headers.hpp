#pragma once

#include <string>
#include <string_view>

namespace sorvik::http {

// A header name is an HTTP token: letters, digits and !#$%&'*+-.^_`|~.
bool IsHeaderName(std::string_view name);

// A header value holds no control character but the tab, so it cannot
// end its line early or start another header.
bool IsHeaderValue(std::string_view value);

// The first letter and every letter after a hyphen in upper case, the
// other letters in lower case (content-type -> Content-Type). A name that
// is not a token is returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace sorvik::http
