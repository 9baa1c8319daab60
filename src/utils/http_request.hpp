#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "log/wait_notice.hpp"

namespace sorvik::utils {

using HTTPHeaders = std::map<std::string, std::string>;

// One request, the whole response read. Returns the body and nothing on a
// 2xx status; otherwise one of "failed_do_request" (no response),
// "failed_read_body" (the body failed; empty text) or "invalid_status"
// (the whole body kept), after an ERROR line that shows the request as a
// curl command line. Requests pair up as discovery makes them: one that
// finds no connection kept in the last 5 s keeps its own after a response;
// the next one within 5 s reuses it when it goes to the same scheme, host
// and port, and asks for its connection to be closed. So discovery's two
// documents on one server share one TCP and TLS connection, and none stays
// open after them.
// A request still waiting after `first` says so with the standard logger,
// "waiting for the document URL (N s so far)", again every `every`. Tests
// shorten it; nothing else changes it.
inline log::WaitTiming RequestWaitTiming{};

// How long a kept connection waits for the next request (5 s above).
// Tests shorten it; nothing else changes it.
inline std::chrono::milliseconds KeptConnectionTime{5000};

// With `deadline`, the request fails as "failed_do_request" (or
// "failed_read_body") once it has passed.
std::pair<std::string, core::Status> DoHTTPRequest(
    const std::string& method, const std::string& url, const HTTPHeaders& headers = {}, const std::string& body = {},
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Closes the connection a request kept for the next one, if any.
void DropKeptConnection();

}  // namespace sorvik::utils
