/*
 * Turns URL text into the rewritten URL, scheme and host that Send works with: blanks are escaped,
 * libcurl's URL parser reads the result, and the parts are copied back out of its handle.
 */
#include "http/url.hpp"

#include "http/curl_handles.hpp"

namespace sorvik::http {
namespace {

// A part libcurl cannot give comes back as an empty string, not as an error.
std::string part(CURLU* u, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(u, which, &raw, 0) != CURLUE_OK) return {};
    CurlText owned(raw);
    return owned ? std::string(owned.get()) : std::string();
}

}  // namespace

std::pair<ParsedURL, core::Status> ParseURL(std::string_view text) {
    if (!GlobalInit()) return {{}, core::Fail("libcurl could not be initialised")};
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            escaped += "%20";
        else
            escaped += c;
    }
    URL u(curl_url());
    if (!u) return {{}, core::Fail("out of memory")};
    // Unknown schemes parse, so the caller can say which scheme it refuses.
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, escaped.c_str(), CURLU_NON_SUPPORT_SCHEME);
    // With no default scheme set, libcurl reports "example.com/a" as a bad scheme; the missing
    // "://" tells that case apart, and the message matches Send's for an unsupported scheme.
    if (rc == CURLUE_BAD_SCHEME && text.find("://") == std::string_view::npos)
        return {{}, core::Fail("unsupported protocol scheme \"\"")};
    if (rc != CURLUE_OK) {
        return {{}, core::Fail(std::string("parse \"") + std::string(text) + "\": " + curl_url_strerror(rc))};
    }
    ParsedURL p;
    p.Text = part(u.get(), CURLUPART_URL);
    p.Scheme = part(u.get(), CURLUPART_SCHEME);
    p.Host = part(u.get(), CURLUPART_HOST);
    return {std::move(p), std::nullopt};
}

}  // namespace sorvik::http
