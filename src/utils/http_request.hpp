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
// curl command line. Every request asks for its connection to be closed.
// A request still waiting after `first` says so with the standard logger,
// "waiting for the document URL (N s so far)", again every `every`. Tests
// shorten it; nothing else changes it.
inline log::WaitTiming RequestWaitTiming{};

// With `deadline`, the request fails as "failed_do_request" (or
// "failed_read_body") once it has passed.
std::pair<std::string, core::Status> DoHTTPRequest(
    const std::string& method, const std::string& url, const HTTPHeaders& headers = {}, const std::string& body = {},
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace sorvik::utils
