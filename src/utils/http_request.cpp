#include "utils/http_request.hpp"

#include "http/headers.hpp"
#include "http/request.hpp"
#include "http/url.hpp"
#include "log/log.hpp"

namespace sorvik::utils {
namespace {

// A single-quoted shell word: ' becomes '\'' and nothing else is escaped.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

// The request as a curl command line: method, body, headers by name, URL.
std::string curlRendering(const std::string& method, const std::string& body,
                          const std::map<std::string, std::string>& canonical, const std::string& url) {
    std::string out = "curl -X " + quoted(method) + " -d " + quoted(body);
    for (const auto& [name, value] : canonical) out += " -H " + quoted(name + ": " + value);
    out += " " + quoted(url);
    return out;
}

}  // namespace

std::pair<std::string, core::Status> DoHTTPRequest(const std::string& method, const std::string& url,
                                                   const HTTPHeaders& headers, const std::string& body,
                                                   std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Names that differ only in letter case leave one header.
    std::map<std::string, std::string> canonical;
    for (const auto& [name, value] : headers) canonical[http::CanonicalHeaderName(name)] = value;

    auto [parsed, parseErr] = http::ParseURL(url);
    const std::string rendering = curlRendering(method, body, canonical, parseErr ? url : parsed.Text);

    http::Request req;
    req.Method = method;
    req.URL = url;
    req.Body = body;
    req.CloseConnection = true;
    req.Deadline = deadline;
    for (const auto& [name, value] : canonical) req.Headers.push_back({name, value});

    log::WaitNotice waiting("the document " + url, RequestWaitTiming);
    http::Result res = http::Send(req);
    waiting.Stop();
    switch (res.Outcome) {
        case http::Outcome::NoResponse:
            log::Standard("ERROR error requesting with http: " + rendering + ", error: " + res.Error + "\n");
            return {"", core::Fail("failed_do_request")};
        case http::Outcome::BodyFailed:
            log::Standard("ERROR error requesting with http: " + rendering + ", error: " + res.Error + "\n");
            return {"", core::Fail("failed_read_body")};
        case http::Outcome::Response:
            break;
    }
    if (res.Status >= 200 && res.Status <= 299) return {std::move(res.Body), std::nullopt};
    log::Standard("ERROR error requesting with http: " + rendering + ", status code: " + std::to_string(res.Status) +
                ", response: " + res.Body + "\n");
    return {std::move(res.Body), core::Fail("invalid_status")};
}

}  // namespace sorvik::utils
