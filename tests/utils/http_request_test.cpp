#include "utils/http_request.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "connect_proxy.hpp"
#include "https_server.hpp"
#include "log/log.hpp"
#include "support/bomb.hpp"
#include "support/deflate.hpp"
#include "support/log_capture.hpp"
#include "support/memory_stream.hpp"

namespace sorvik::utils {
namespace {

using fixtures::HTTPSServer;

using fixtures::Route;

Route route(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
            bool cutBody = false) {
    Route r;
    r.Status = status;
    r.Body = std::move(body);
    r.Headers = std::move(headers);
    r.CutBody = cutBody;
    return r;
}

class DoHTTPRequestTest : public ::testing::Test {
protected:
    void SetUp() override { fixtures::UseTestEnvironment(); }
    void TearDown() override {
        // The stand-in waits for an open connection to go before it stops.
        DropKeptConnection();
        KeptConnectionTime = std::chrono::milliseconds(5000);
        RequestWaitTiming = {};
        fixtures::UseTestEnvironment();
    }
    // The one logged message, without its date prefix.
    std::string message() const { return testsupport::WithoutDate(logs.Text()); }
    std::string get(const std::string& url) const { return "curl -X 'GET' -d '' '" + url + "'"; }

    testsupport::LogCapture logs;
    HTTPSServer server{fixtures::SharedPKI().IssueLocal()};
};

TEST_F(DoHTTPRequestTest, StatusCodes) {
    struct Case {
        int status;
        std::string body;
        bool ok;
    };
    // Success is judged by status alone: 299 and an empty 200 pass, 300 and 304 don't.
    const Case cases[] = {
        {200, "{\"platforms\":[]}", true},
        {299, "edge of success", true},
        {200, "", true},
        {300, "choices", false},
        {304, "", false},
        {404, "<html>\n<body>not here</body>\n</html>", false},
        {500, "broken\n", false},  // the line feed leaves an empty line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The suffix keeps the empty 200 apart from the 200 with a document: /s200e and /s200.
        std::string path = "/s" + std::to_string(c.status) + (c.body.empty() ? "e" : "");
        server.Set(path, route(c.status, c.body));
        logs.Clear();
        auto [body, err] = DoHTTPRequest("GET", server.URL(path));
        // The body is handed back for a refused status as well, unlike after a failed transfer.
        EXPECT_EQ(body, c.body);
        if (c.ok) {
            EXPECT_FALSE(err);
            EXPECT_EQ(logs.Text(), "");
        } else {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->message, "invalid_status");
            EXPECT_EQ(message(), "ERROR error requesting with http: " + get(server.URL(path)) +
                                     ", status code: " + std::to_string(c.status) + ", response: " + c.body + "\n");
        }
    }
}

// Log lines as they come, for a test that waits on them.
class WatchedLog : public core::Writer {
public:
    core::Status Write(std::span<const char> data) override {
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(data.data(), data.size());
        cv_.notify_all();
        return std::nullopt;
    }
    // Waits until n line feeds have been collected and gives false after 30 seconds. The count is
    // taken again under the lock at each wake-up, so lines written before the call count as well.
    bool WaitForLines(std::size_t n) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(30),
                            [&] { return static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) >= n; });
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mu_);
        return text_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string text_;
};

TEST_F(DoHTTPRequestTest, ASlowDocumentIsAnnouncedWhileItIsAwaited) {
    using namespace std::chrono_literals;
    Route slow = route(200, "{}");
    // The server holds this answer back until Release is called, so the client is still waiting
    // when the notices fall due.
    slow.Hold = true;
    server.Set("/slow.json", slow);
    server.Set("/quick.json", route(200, "{}"));
    const std::string url = server.URL("/slow.json");
    WatchedLog watched;
    log::SetOutput(&watched);
    // A first notice after one second and another one second later give the 1 s and 2 s in the
    // lines below.
    RequestWaitTiming = {1000ms, 1000ms};  // TearDown puts the default back

    // The answer goes out once the second notice has been written.
    std::thread releaser([&] {
        // Whether or not the notices came, the wait ends after at most 30 seconds and the answer
        // goes out, so a missing notice fails the checks below instead of hanging the test.
        watched.WaitForLines(2);
        server.Release();
    });
    auto [body, err] = DoHTTPRequest("GET", url);
    releaser.join();
    EXPECT_FALSE(err);
    EXPECT_EQ(body, "{}");
    std::istringstream in(watched.Text());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(testsupport::WithoutDate(line));
    // More than two are allowed, since a third notice may be written before the released answer
    // arrives.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "waiting for the document " + url + " (1 s so far)");
    EXPECT_EQ(lines[1], "waiting for the document " + url + " (2 s so far)");

    // A quick answer says nothing.
    WatchedLog quiet;
    log::SetOutput(&quiet);
    EXPECT_FALSE(DoHTTPRequest("GET", server.URL("/quick.json")).second);
    EXPECT_EQ(quiet.Text(), "");
}

TEST_F(DoHTTPRequestTest, FollowsEachKindOfRedirect) {
    const int codes[] = {301, 302, 303, 307, 308};
    for (int i = 0; i < 5; ++i) {
        server.Set("/hop" + std::to_string(i),
                   route(codes[i], "moved", {{"Location", "/hop" + std::to_string(i + 1)}}));
    }
    server.Set("/hop5", route(200, "arrived"));
    auto [body, err] = DoHTTPRequest("GET", server.URL("/hop0"));
    EXPECT_FALSE(err);
    EXPECT_EQ(body, "arrived");
    EXPECT_EQ(server.Requests().size(), 6u);
    // The chain came first, so it keeps its connection along the way; the
    // stand-in closes one after five requests.
    EXPECT_EQ(server.Connections(), 2u);
}

TEST_F(DoHTTPRequestTest, TenthRedirectInARowFails) {
    // Each of loop1 to loop10 redirects to the next and loop11 ends the chain, so the starting
    // point sets its length: loop2 gives nine redirects, loop1 gives ten.
    for (int i = 1; i <= 10; ++i)
        server.Set("/loop" + std::to_string(i), route(302, "", {{"Location", "/loop" + std::to_string(i + 1)}}));
    server.Set("/loop11", route(200, "end"));

    // Nine redirects, ten requests: still one chain.
    auto [body, err] = DoHTTPRequest("GET", server.URL("/loop2"));
    EXPECT_FALSE(err);
    EXPECT_EQ(body, "end");

    logs.Clear();
    std::size_t before = server.Requests().size();
    auto [body2, err2] = DoHTTPRequest("GET", server.URL("/loop1"));
    ASSERT_TRUE(err2);
    EXPECT_EQ(err2->message, "failed_do_request");
    EXPECT_EQ(body2, "");
    // The tenth redirect is received but not followed: loop1 to loop10 are requested, and loop11
    // keeps the single request of the first chain.
    EXPECT_EQ(server.Requests().size() - before, 10u);
    EXPECT_EQ(server.Count("/loop11"), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the wording of the error open.
    EXPECT_EQ(message().rfind("ERROR error requesting with http: " + get(server.URL("/loop1")) + ", error: ", 0), 0u)
        << message();
}

// A body that ends before its framing says fails the read, encoded or
// not.
TEST_F(DoHTTPRequestTest, BodyCutShort) {
    const std::string doc = "{\"platforms\": [{\"name\": \"colab\", \"oss\": {\"Bucket\": \"b\"}}]}";
    const std::string gz = testsupport::Compress(doc);
    // Builds an answer whose body stops early: its Content-Length is larger than what is sent or,
    // when chunked, the last chunk is missing.
    auto cut = [](std::string body, bool chunked, std::vector<std::pair<std::string, std::string>> headers = {}) {
        Route r;
        r.Body = std::move(body);
        r.CutBody = true;
        r.Headers = std::move(headers);
        r.ContentType = "application/octet-stream";
        if (chunked) r.Streamed = Route::Stream::Chunked;
        return r;
    };
    struct Case {
        const char* name;
        Route route;
    };
    const Case cases[] = {
        {"Content-Length larger than the body", cut("{\"platf", false)},
        {"chunked, the last chunk missing", cut("{\"platf", true)},
        {"gzip, Content-Length larger", cut(gz.substr(0, gz.size() / 2), false, {{"Content-Encoding", "gzip"}})},
        {"gzip, chunked, the last chunk missing", cut(gz.substr(0, gz.size() / 2), true, {{"Content-Encoding", "gzip"}})},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/cut" + std::to_string(i++);
        server.Set(path, c.route);
        logs.Clear();
        auto [body, err] = DoHTTPRequest("GET", server.URL(path));
        ASSERT_TRUE(err) << body;
        EXPECT_EQ(err->message, "failed_read_body");
        EXPECT_EQ(body, "");
        std::string head = "ERROR error requesting with http: " + get(server.URL(path)) + ", error: ";
        EXPECT_EQ(message().rfind(head, 0), 0u) << message();
        EXPECT_GT(message().size(), head.size() + 1);
    }
}

// A document is a few hundred bytes; a body past 4 MiB, counted as
// handed over after any content encoding is undone, fails the read and
// ends the transfer, so the server stops well before it is done.
TEST_F(DoHTTPRequestTest, BodyBound) {
    using Stream = Route::Stream;
    constexpr std::uint64_t Bound = 4194304;
    // Deflate shrinks zeros about a thousandfold, so each 1 GiB body travels as roughly 1 MiB,
    // under the bound. A limit counted on the bytes received would let it through.
    static const std::string gzipBomb = testsupport::ZeroBomb(1024);
    static const std::string deflateBomb = testsupport::ZeroBomb(1024, testsupport::Wrapper::Zlib);
    auto streamed = [](Stream how, std::uint64_t size) {
        Route r;
        r.ContentType = "application/octet-stream";
        r.Streamed = how;
        r.StreamSize = size;
        return r;
    };
    auto encoded = [](const std::string& body, const char* encoding) {
        Route r;
        r.Body = body;
        r.ContentType = "application/octet-stream";
        r.Headers = {{"Content-Encoding", encoding}};
        return r;
    };
    struct Case {
        const char* name;
        Route route;
        bool ok;
    };
    // The bound is inclusive: 4194304 bytes pass and 4194305 fail. The 404 row expects the read
    // failure too, so the size limit wins over the status.
    const Case cases[] = {
        {"100 MB with Content-Length", streamed(Stream::Sized, 100000000), false},
        {"2 GB chunked", streamed(Stream::Chunked, 2000000000), false},
        {"chunked without end", streamed(Stream::Endless, 0), false},
        {"gzip inflating to 1 GiB", encoded(gzipBomb, "gzip"), false},
        {"deflate inflating to 1 GiB", encoded(deflateBomb, "deflate"), false},
        {"one byte past the bound", streamed(Stream::Sized, Bound + 1), false},
        {"404 with a huge body", [&] {
             Route r = streamed(Stream::Chunked, 100000000);
             r.Status = 404;
             return r;
         }(), false},
        {"exactly the bound", streamed(Stream::Sized, Bound), true},
        {"exactly the bound, chunked", streamed(Stream::Chunked, Bound), true},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/big" + std::to_string(i++);
        server.Set(path, c.route);
        logs.Clear();
        auto [body, err] = DoHTTPRequest("GET", server.URL(path));
        if (c.ok) {
            EXPECT_FALSE(err) << logs.Text();
            EXPECT_EQ(body, std::string(Bound, 'x'));
            continue;
        }
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message, "failed_read_body");
        EXPECT_EQ(body, "");
        EXPECT_EQ(message(), "ERROR error requesting with http: " + get(server.URL(path)) +
                                 ", error: response body larger than 4194304 bytes\n");
        // 64 MiB is well below the 100 MB streams, yet leaves room for data already on its way in
        // socket buffers when the client stops.
        EXPECT_LT(server.StreamedBytes(path), 64u << 20);
    }
}

// Once on TLS, a chain stays on TLS: the document names the machine that
// gets the password. The proxy stand-in answers plain HTTP, so a followed
// redirect would succeed.
TEST_F(DoHTTPRequestTest, RedirectLeavingHTTPSIsRefused) {
    fixtures::ConnectProxy plain;
    const std::string target = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/world.json";
    server.Set("/down", route(302, "", {{"Location", target}}));
    // Two hops, the first staying on HTTPS, show that the check is also made on a later redirect.
    server.Set("/down2", route(301, "", {{"Location", "/down"}}));
    for (const char* path : {"/down", "/down2"}) {
        SCOPED_TRACE(path);
        logs.Clear();
        auto [body, err] = DoHTTPRequest("GET", server.URL(path));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message, "failed_do_request");
        EXPECT_EQ(body, "");
        EXPECT_EQ(message(), "ERROR error requesting with http: " + get(server.URL(path)) +
                                 ", error: refused a redirect from https to http: " + target + "\n");
    }
    EXPECT_EQ(plain.PlainRequests(), 0);
}

TEST_F(DoHTTPRequestTest, CertificateNotTrustedOrForAnotherHost) {
    HTTPSServer untrusted(fixtures::TestPKI::Untrusted());
    HTTPSServer otherName(fixtures::SharedPKI().Issue({"wrong.example"}));
    for (HTTPSServer* s : {&untrusted, &otherName}) {
        s->Set("/world.json", route(200, "{}"));
        logs.Clear();
        auto [body, err] = DoHTTPRequest("GET", s->URL("/world.json"));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message, "failed_do_request");
        EXPECT_EQ(body, "");
        // The certificate is checked in the TLS handshake, before the request is sent, so the
        // server has no request to count.
        EXPECT_EQ(s->Count("/world.json"), 0u);
        EXPECT_EQ(message().rfind("ERROR error requesting with http: " + get(s->URL("/world.json")) + ", error: ", 0),
                  0u)
            << message();
    }
}

TEST_F(DoHTTPRequestTest, URLsThatCannotBeFetched) {
    // The ftp URL carries the port of the running HTTPS server, so a client that ignored the
    // scheme would connect to it.
    const std::string cases[] = {"", "ftp://localhost:" + std::to_string(server.Port()) + "/world.json",
                                 "/world.json", "world.json", "gopher://localhost/x"};
    for (const std::string& url : cases) {
        SCOPED_TRACE(url);
        logs.Clear();
        auto [body, err] = DoHTTPRequest("GET", url);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message, "failed_do_request");
        EXPECT_EQ(body, "");
        // The compared text stops at the opening quote of the URL, so it holds for the empty URL
        // too.
        EXPECT_EQ(message().rfind("ERROR error requesting with http: curl -X 'GET' -d '' '", 0), 0u) << message();
        EXPECT_NE(message().find("', error: "), std::string::npos) << message();
    }
    EXPECT_EQ(server.Requests().size(), 0u);
}

TEST_F(DoHTTPRequestTest, RenderingAndWhatIsSent) {
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        HTTPHeaders headers;
        std::string body;
        std::string wantWords;  // between "curl" and the quoted URL
        std::vector<std::pair<std::string, std::string>> wantSent;
    };
    const Case cases[] = {
        {"quote in the URL", "GET", "/it's", {}, "", "-X 'GET' -d ''", {}},
        {"one header, canonical name", "GET", "/h", {{"accept", "text/plain"}}, "",
         "-X 'GET' -d '' -H 'Accept: text/plain'", {{"Accept", "text/plain"}}},
        {"names sorted, same canonical name kept once", "GET", "/h2",
         {{"x-b", "2"}, {"X-A", "1"}, {"x-a", "3"}, {"content-TYPE", "text/x"}}, "",
         "-X 'GET' -d '' -H 'Content-Type: text/x' -H 'X-A: 3' -H 'X-B: 2'",
         {{"X-A", "3"}, {"X-B", "2"}, {"Content-Type", "text/x"}}},
        {"body with a quote and a line feed", "POST", "/p", {}, "a'b\nc", "-X 'POST' -d 'a'\\''b\nc'", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Set(c.path, route(500, "no"));
        logs.Clear();
        std::size_t before = server.Requests().size();
        auto [body, err] = DoHTTPRequest(c.method, server.URL(c.path), c.headers, c.body);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message, "invalid_status");
        std::string url = server.URL(c.path);
        std::string quotedURL;
        for (char ch : url) quotedURL += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        EXPECT_EQ(message(), "ERROR error requesting with http: curl " + c.wantWords + " '" + quotedURL +
                                 "', status code: 500, response: no\n");
        auto seen = server.Requests();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().Method, c.method);
        for (const auto& [name, value] : c.wantSent) EXPECT_EQ(seen.back().Header(name), value) << name;
    }
}

// Three documents one right after the other, as discovery fetches two: the
// first keeps its connection, the second reuses it when it can and asks
// for it to be closed, so the third starts afresh.
TEST_F(DoHTTPRequestTest, TheNextDocumentReusesAKeptConnection) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::string secondHost;
        int firstStatus;
        std::chrono::milliseconds kept;
        std::size_t wantConnections;
        std::vector<std::string> wantConnection;  // the header, request by request
    };
    const Case cases[] = {
        {"same host and port", "localhost", 200, 5000ms, 2, {"", "close", ""}},
        {"another host", "127.0.0.1", 200, 5000ms, 3, {"", "close", ""}},
        {"the first fails", "localhost", 404, 5000ms, 2, {"", "", "close"}},
        {"the second comes late", "localhost", 200, 0ms, 3, {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPSServer docs(fixtures::SharedPKI().IssueLocal());
        docs.Set("/world.json", route(c.firstStatus, "{}"));
        docs.Set("/users/u.ssh.json", route(200, "{}"));
        KeptConnectionTime = c.kept;
        DoHTTPRequest("GET", docs.URL("/world.json"));
        DoHTTPRequest("GET", docs.URL("/users/u.ssh.json", c.secondHost));
        DoHTTPRequest("GET", docs.URL("/world.json"));
        DropKeptConnection();
        EXPECT_EQ(docs.Connections(), c.wantConnections);
        const auto seen = docs.Requests();
        ASSERT_EQ(seen.size(), 3u);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].Connection, c.wantConnection[i]) << i;
            EXPECT_EQ(seen[i].Header("Accept-Encoding"), "gzip, deflate") << i;
        }
    }
}

TEST_F(DoHTTPRequestTest, HeaderNameThatCannotBeSent) {
    server.Set("/x", route(200, "ok"));
    // A space is not allowed in a header name. The request is refused before it is sent, yet the
    // logged command shows the name as it was given.
    auto [body, err] = DoHTTPRequest("GET", server.URL("/x"), {{"bad name", "v"}});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "failed_do_request");
    EXPECT_EQ(message().rfind("ERROR error requesting with http: curl -X 'GET' -d '' -H 'bad name: v' '" +
                                  server.URL("/x") + "', error: ",
                              0),
              0u)
        << message();
    EXPECT_EQ(server.Count("/x"), 0u);
}

TEST_F(DoHTTPRequestTest, ProxyFromTheEnvironment) {
    server.Set("/world.json", route(200, "{}"));
    struct Case {
        const char* variable;
        std::string url;
        const char* noProxy;
        std::string wantBody;
        int wantTunnels;
        int wantPlain;
    };
    // HTTPS goes through a CONNECT tunnel, so the target's own body comes back; plain HTTP is
    // answered by the proxy itself. Both spellings of each variable count, and NO_PROXY sends the
    // request straight to the server.
    const Case cases[] = {
        {"HTTPS_PROXY", server.URL("/world.json"), nullptr, "{}", 1, 0},
        {"https_proxy", server.URL("/world.json"), nullptr, "{}", 1, 0},
        {"HTTPS_PROXY", server.URL("/world.json"), "localhost", "{}", 0, 0},
        // Nothing listens on port 1: only the proxy can answer.
        {"HTTP_PROXY", "http://127.0.0.1:1/world.json", nullptr, "via proxy", 0, 1},
        {"http_proxy", "http://127.0.0.1:1/world.json", nullptr, "via proxy", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + c.url + (c.noProxy ? " no_proxy" : ""));
        // What setenv changes lasts for the whole process, so without a reset here a variable set
        // by one case, such as NO_PROXY, would still hold in the next.
        fixtures::UseTestEnvironment();
        fixtures::ConnectProxy proxy;
        setenv(c.variable, proxy.URL().c_str(), 1);
        if (c.noProxy) setenv("NO_PROXY", c.noProxy, 1);
        auto [body, err] = DoHTTPRequest("GET", c.url);
        EXPECT_FALSE(err) << logs.Text();
        EXPECT_EQ(body, c.wantBody);
        EXPECT_EQ(proxy.Tunnels(), c.wantTunnels);
        EXPECT_EQ(proxy.PlainRequests(), c.wantPlain);
    }
}

}  // namespace
}  // namespace sorvik::utils
