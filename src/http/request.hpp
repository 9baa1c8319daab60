#pragma once

// HTTP requests over libcurl: the response read whole, redirects followed
// here (not by libcurl) so that only 301, 302, 303, 307 and 308 with a
// Location are followed, and never from https to http. A `Session` keeps
// its connection from one request to the next on the same scheme, host and
// port; `Send` alone uses a session of its own for one request.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "http/curl_handles.hpp"

namespace sorvik::http {

struct Header {
    std::string Name;
    std::string Value;
};

struct Request {
    std::string Method = "GET";  // sent unchanged; empty means GET
    std::string URL;             // absolute, http or https
    std::vector<Header> Headers;  // sent as given; names must be tokens
    std::string Body;             // empty: the request has no body
    // "Connection: close", and the connection is not used again. False:
    // the session keeps it for a later request to the same origin.
    bool CloseConnection = true;
    // When set, the whole exchange (redirects included) ends by then, as
    // NoResponse or BodyFailed; unset, nothing bounds it beyond Limits.
    std::optional<std::chrono::steady_clock::time_point> Deadline = std::nullopt;
};

struct Limits {
    std::chrono::milliseconds Connect{30000};       // TCP connection attempt
    std::chrono::milliseconds TLSHandshake{10000};  // from the first TLS byte to the end of the handshake
    std::chrono::seconds KeepAlive{30};             // TCP keep-alive probe interval
    int MaxRequests = 10;                           // one redirect chain; the 10th redirect in a row fails
    // Bytes of one body as handed over, after any content encoding is
    // undone: a longer body fails as BodyFailed before more is held.
    std::size_t MaxBody = std::size_t{4} << 20;
    // A connection a session kept and left idle longer is not used again.
    std::chrono::seconds KeptIdle{5};
};
// No overall time limit unless the request sets a Deadline: once
// connected, the wait for the response is unbounded.

enum class Outcome {
    Response,    // a final response, read whole
    NoResponse,  // nothing usable came back (lookup, connect, proxy, TLS, redirects, protocol)
    BodyFailed,  // the response began but its body failed before its end
};

struct Result {
    http::Outcome Outcome = http::Outcome::NoResponse;
    long Status = 0;
    std::string Body;   // the whole body after Response; empty otherwise
    std::string Error;  // the failure's text when not Response
};

// Server certificates are checked against the system's roots (on Unix,
// SSL_CERT_FILE and SSL_CERT_DIR when set) and the host name, on a kept
// connection as on a new one. Proxies come from https_proxy, http_proxy,
// no_proxy and their upper-case forms. The only content encodings offered
// are gzip and deflate.
//
// One curl handle and the one connection it may keep; belongs to one
// thread at a time. Destroying it closes that connection.
class Session {
public:
    Session() = default;
    Result Send(const Request& request, const Limits& limits = {});

private:
    Easy easy_;
};

// One request on a session of its own.
Result Send(const Request& request, const Limits& limits = {});

}  // namespace sorvik::http
