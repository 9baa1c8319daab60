#include "utils/http_request.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include "http/headers.hpp"
#include "http/request.hpp"
#include "http/url.hpp"
#include "log/log.hpp"

namespace sorvik::utils {
namespace {

// A single-quoted shell word: ' becomes '\'' and nothing else is escaped.
std::string quoted(const std::string& text) {
    std::string out = "'";
    // it's becomes 'it'\''s': the quoting closes, an escaped quote follows, and the quoting opens
    // again, all within one shell word.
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

// Discovery fetches its two documents one right after the other, often
// from one server: the first request keeps its connection for the second,
// which reuses it when it goes to the same scheme, host and port, and asks
// for it to be closed in any case. A request that comes later than
// `KeptConnectionTime` after a kept one starts afresh: the kept connection is closed
// (it may have died silently meanwhile) and this one keeps its own. So no
// connection outlives the second document, nor a failed first one.
class KeptConnection {
public:
    // The whole exchange for one request; `req.CloseConnection` is set here.
    http::Result Send(http::Request req) {
        // Another thread's request may take as long as its server likes:
        // this one does not wait for it and keeps nothing.
        std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
        if (!lock) {
            req.CloseConnection = true;
            return http::Send(req);
        }
        const bool second = session_ && Clock::now() - keptAt_ < KeptConnectionTime;
        if (!second) session_ = std::make_unique<http::Session>();
        req.CloseConnection = second;
        http::Limits limits;
        limits.KeptIdle = std::chrono::ceil<std::chrono::seconds>(KeptConnectionTime);
        http::Result res = session_->Send(req, limits);
        // A failed document ends discovery: nothing follows it.
        const bool kept = !second && res.Outcome == http::Outcome::Response && res.Status >= 200 && res.Status <= 299;
        if (kept) {
            keptAt_ = Clock::now();
        } else {
            session_.reset();  // its connection closes, its TLS state is freed
        }
        return res;
    }

    void Drop() {
        std::lock_guard<std::mutex> lock(mu_);
        session_.reset();
    }

private:
    using Clock = std::chrono::steady_clock;
    std::mutex mu_;
    std::unique_ptr<http::Session> session_;
    Clock::time_point keptAt_{};
};

// Never destroyed: at exit, libcurl and the TLS library may be torn down
// before a static's destructor would run; the system closes the socket.
KeptConnection& keptConnection() {
    static KeptConnection* kept = new KeptConnection;
    return *kept;
}

}  // namespace

void DropKeptConnection() { keptConnection().Drop(); }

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
    req.Deadline = deadline;
    for (const auto& [name, value] : canonical) req.Headers.push_back({name, value});

    log::WaitNotice waiting("the document " + url, RequestWaitTiming);
    http::Result res = keptConnection().Send(std::move(req));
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
