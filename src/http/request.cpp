#include "http/request.hpp"

#include <chrono>
#include <optional>

#include "core/ascii.hpp"
#include "http/curl_handles.hpp"
#include "http/headers.hpp"
#include "http/url.hpp"
#include "os/system.hpp"

namespace sorvik::http {
namespace {

using Clock = std::chrono::steady_clock;

// What one request of a chain saw. libcurl's callbacks write it; they run
// on the caller's thread inside curl_easy_perform.
struct Exchange {
    CURL* easy = nullptr;
    std::chrono::milliseconds tlsLimit{0};
    std::optional<Clock::time_point> tlsStart;
    bool tlsTimedOut = false;

    long status = 0;
    bool headersDone = false;  // the header block of a final (non-1xx) response ended
    bool hasLocation = false;
    std::size_t maxBody = 0;
    bool bodyTooLarge = false;
    std::string body;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line: interim responses (1xx) are followed by another.
        x->headersDone = false;
        x->hasLocation = false;
        x->status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                x->status = x->status * 10 + (line[i] - '0');
        }
    } else if (line == "\r\n" || line == "\n") {
        if (x->status >= 200) x->headersDone = true;
    } else if (line.size() > 9) {
        if (core::AsciiEqualFold(line.substr(0, 9), "location:")) {
            std::string_view v = line.substr(9);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
            x->hasLocation = !v.empty();
        }
    }
    return size * count;
}

// libcurl hands over decoded bytes (gzip or deflate undone), so the bound
// holds for what inflates. Returning less than given aborts the
// transfer at once.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (n > x->maxBody - x->body.size()) {
        x->bodyTooLarge = true;
        return 0;
    }
    x->body.append(data, n);
    return n;
}

// Called when libcurl sets up TLS, just before the handshake's first byte.
CURLcode onTLSContext(CURL*, void*, void* user) {
    static_cast<Exchange*>(user)->tlsStart = Clock::now();
    return CURLE_OK;
}

// libcurl has no limit of its own for the TLS handshake alone; its progress
// callback keeps running while the handshake waits, so it is bounded here.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    if (!x->tlsStart) return 0;
    curl_off_t tlsDone = 0;
    if (curl_easy_getinfo(x->easy, CURLINFO_APPCONNECT_TIME_T, &tlsDone) == CURLE_OK && tlsDone > 0) return 0;
    if (Clock::now() - *x->tlsStart < x->tlsLimit) return 0;
    x->tlsTimedOut = true;
    return 1;
}

bool followed(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Credentials are not handed to another host on a redirect.
bool sensitive(std::string_view name) {
    return core::AsciiEqualFold(name, "Authorization") || core::AsciiEqualFold(name, "Cookie") || core::AsciiEqualFold(name, "Cookie2") ||
           core::AsciiEqualFold(name, "Proxy-Authorization") || core::AsciiEqualFold(name, "Www-Authenticate");
}

Result noResponse(std::string text) { return {Outcome::NoResponse, 0, {}, std::move(text)}; }

std::string failureText(CURLcode rc, const char* detail, const Exchange& x) {
    if (x.tlsTimedOut) return "TLS handshake timeout";
    if (x.bodyTooLarge) return "response body larger than " + std::to_string(x.maxBody) + " bytes";
    if (detail[0] != '\0') return detail;
    return curl_easy_strerror(rc);
}

// Settings that stay the same for every request of a chain.
void setCommon(CURL* e, const Limits& limits, bool close, Exchange& x, char* errorBuffer) {
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.Connect.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(limits.KeepAlive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(limits.KeepAlive.count()));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // A kept connection is the session's only one, and only while fresh.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, close ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(limits.KeptIdle.count()));
    // "Connection: close" only means something over HTTP/1.1.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The documents are small JSON: nothing beyond zlib's two is offered.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#else
    if (auto file = os::GetEnv("SSL_CERT_FILE"); file && !file->empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, file->c_str());
    if (auto dir = os::GetEnv("SSL_CERT_DIR"); dir && !dir->empty())
        curl_easy_setopt(e, CURLOPT_CAPATH, dir->c_str());
#endif
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onTLSContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &x);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x);
}

// libcurl reads https_proxy, HTTPS_PROXY, http_proxy and no_proxy itself
// but not HTTP_PROXY, which a CGI program could get from a request's
// "Proxy:" header. This program is no CGI program, so HTTP_PROXY is
// honoured here unless the environment looks like CGI.
void setProxy(CURL* e, const ParsedURL& url) {
    std::optional<std::string> proxy;
    if (url.Scheme == "http" && !os::GetEnv("http_proxy") && !os::GetEnv("REQUEST_METHOD")) {
        proxy = os::GetEnv("HTTP_PROXY");
    }
    curl_easy_setopt(e, CURLOPT_PROXY, proxy && !proxy->empty() ? proxy->c_str() : nullptr);
}

// The caller's method, headers and body, checked before anything is sent.
std::optional<std::string> refused(const std::string& method, const Request& request) {
    if (!IsHeaderName(method)) return "invalid method \"" + method + "\"";
    for (const Header& h : request.Headers) {
        if (!IsHeaderName(h.Name)) return "invalid header field name \"" + h.Name + "\"";
        if (!IsHeaderValue(h.Value)) return "invalid header field value for \"" + h.Name + "\"";
    }
    return std::nullopt;
}

// What one request of a chain sends; a redirect changes it for the next.
struct Hop {
    std::string url;
    std::string method;
    std::string body;
    std::vector<Header> headers;
};

void setMethod(CURL* e, const Hop& hop) {
    if (hop.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
        return;
    }
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (!hop.body.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, hop.body.data());
    }
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
}

// The caller's header lines, the close request, and blanks for what
// libcurl would add on its own for a body, which no caller asked for.
// Empty when out of memory.
SList headerList(const Hop& hop, bool close) {
    SList list;
    auto add = [&](const std::string& line) {
        // On failure the list is left as it was, and freed with `list`.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) return false;
        (void)list.release();
        list.reset(next);
        return true;
    };
    bool contentType = false;
    for (const Header& h : hop.headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        if (!add(h.Value.empty() ? h.Name + ";" : h.Name + ": " + h.Value)) return {};
        contentType = contentType || core::AsciiEqualFold(h.Name, "Content-Type");
    }
    if (close && !add("Connection: close")) return {};
    if (!hop.body.empty() && !contentType && !add("Content-Type:")) return {};
    if (!add("Expect:")) return {};
    return list;
}

// Turns `hop` into the request a redirect asks for. A failure's text, or
// nothing.
std::optional<std::string> redirect(CURL* e, long status, Hop& hop, const std::string& firstHost) {
    char* next = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr)
        return "failed to parse Location header";
    hop.url = next;
    if (status == 301 || status == 302 || status == 303) {
        if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
        hop.body.clear();
    }
    auto [target, err] = ParseURL(hop.url);
    if (!err && target.Host != firstHost) std::erase_if(hop.headers, [](const Header& h) { return sensitive(h.Name); });
    return std::nullopt;
}

// The time left before the request's deadline bounds the next hop; false
// when none is left.
bool setTimeLeft(CURL* e, const Request& request) {
    if (!request.Deadline) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*request.Deadline - Clock::now());
    if (left.count() <= 0) return false;
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    return true;
}

// What the last hop saw is forgotten before the next one.
void resetHop(Exchange& x, char* errorBuffer) {
    x.status = 0;
    x.headersDone = false;
    x.hasLocation = false;
    x.tlsStart.reset();
    x.tlsTimedOut = false;
    x.bodyTooLarge = false;
    x.body.clear();
    errorBuffer[0] = '\0';
}

}  // namespace

Result Send(const Request& request, const Limits& limits) { return Session().Send(request, limits); }

Result Session::Send(const Request& request, const Limits& limits) {
    if (!GlobalInit()) return noResponse("libcurl could not be initialised");
    Hop hop{request.URL, request.Method.empty() ? "GET" : request.Method, request.Body, request.Headers};
    if (auto why = refused(hop.method, request)) return noResponse(*why);
    if (!easy_) easy_.reset(curl_easy_init());
    if (!easy_) return noResponse("libcurl could not make a handle");
    CURL* e = easy_.get();
    Exchange x;
    x.easy = e;
    x.tlsLimit = limits.TLSHandshake;
    x.maxBody = limits.MaxBody;
    char errorBuffer[CURL_ERROR_SIZE];
    // Every option is set anew for each call and cleared after it, so the
    // handle never points at a call that is over; its connection and its
    // DNS and TLS session caches stay.
    curl_easy_reset(e);
    struct Detach {
        CURL* e;
        ~Detach() { curl_easy_reset(e); }
    } detach{e};
    setCommon(e, limits, request.CloseConnection, x, errorBuffer);

    std::string firstHost;
    std::string scheme;
    for (int n = 1;; ++n) {
        auto [parsed, err] = ParseURL(hop.url);
        if (err) return noResponse(err->message);
        if (parsed.Scheme != "http" && parsed.Scheme != "https")
            return noResponse("unsupported protocol scheme \"" + parsed.Scheme + "\"");
        if (n == 1) firstHost = parsed.Host;
        // The answer may say where a password goes: once on TLS, it stays.
        if (scheme == "https" && parsed.Scheme != "https")
            return noResponse("refused a redirect from https to " + parsed.Scheme + ": " + parsed.Text);
        scheme = parsed.Scheme;
        curl_easy_setopt(e, CURLOPT_URL, parsed.Text.c_str());
        setProxy(e, parsed);
        setMethod(e, hop);
        SList list = headerList(hop, request.CloseConnection);
        if (!list) return noResponse("out of memory");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

        resetHop(x, errorBuffer);
        if (!setTimeLeft(e, request)) return noResponse("no time left for the request");
        CURLcode rc = curl_easy_perform(e);
        if (rc != CURLE_OK && !x.headersDone) return noResponse(failureText(rc, errorBuffer, x));
        if (!followed(x.status) || !x.hasLocation) {
            if (rc != CURLE_OK) return {Outcome::BodyFailed, x.status, {}, failureText(rc, errorBuffer, x)};
            return {Outcome::Response, x.status, std::move(x.body), {}};
        }
        // A redirect's own body is of no use; a failure reading it is not
        // the final response's.
        if (n >= limits.MaxRequests)
            return noResponse("stopped after " + std::to_string(limits.MaxRequests) + " redirects");
        if (auto failed = redirect(e, x.status, hop, firstHost)) return noResponse(*failed);
    }
}

}  // namespace sorvik::http
