/*
 * Drives Send and Session against a local HTTPS server and checks two sides of each exchange: the
 * Result handed back and the requests the server recorded. The network tests call
 * UseTestEnvironment first, then start a peer, give it routes where it needs them, and send. The
 * recorded requests are indexed in order of arrival, so their count is asserted before they are
 * read. The header name test needs no server.
 */
#include "http/request.hpp"

#include <gtest/gtest.h>

#include "connect_proxy.hpp"
#include "http/headers.hpp"
#include "https_server.hpp"

namespace sorvik::http {
namespace {

fixtures::Route route(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    fixtures::Route r;
    r.Status = status;
    r.Body = std::move(body);
    r.Headers = std::move(headers);
    return r;
}

TEST(HeadersTest, CanonicalNames) {
    // The first letter and each letter after a dash go to upper case, the rest to lower: "a1-2b"
    // becomes "A1-2b", as its first part already starts with a capital A and its second with a
    // digit. A name holding a blank or a colon comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"content-type", "Content-Type"}, {"ACCEPT", "Accept"},     {"x-a-b", "X-A-B"},
        {"www-authenticate", "Www-Authenticate"}, {"-x", "-X"},     {"a1-2b", "A1-2b"},
        {"bad name", "bad name"},         {"x:y", "x:y"},           {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderName(in), want) << in;
}

TEST(RequestTest, RefusesWhatCannotBeSentSafely) {
    fixtures::UseTestEnvironment();
    fixtures::HTTPSServer server(fixtures::SharedPKI().IssueLocal());
    server.Set("/x", route(200, "ok"));
    struct Case {
        const char* name;
        Request req;
    };
    // The fields are method, URL, headers, body and the wish to close the connection. Sent as they
    // stand, the CR LF would start a second header line, the colon would move the border between
    // name and value, and the blank would put a second target into the request line.
    const Case cases[] = {
        {"header value with CR LF", {"GET", server.URL("/x"), {{"X-A", "1\r\nX-Injected: 2"}}, "", true}},
        {"header name with a colon", {"GET", server.URL("/x"), {{"X:A", "1"}}, "", true}},
        {"method with a blank", {"GET /y", server.URL("/x"), {}, "", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Send(c.req);
        EXPECT_EQ(r.Outcome, Outcome::NoResponse);
        EXPECT_FALSE(r.Error.empty());
    }
    // NoResponse alone could also follow a request that did go out; the empty record shows that
    // none of the three did.
    EXPECT_EQ(server.Requests().size(), 0u);
}

TEST(RequestTest, SeeOtherTurnsAPostIntoAGet) {
    fixtures::UseTestEnvironment();
    fixtures::HTTPSServer server(fixtures::SharedPKI().IssueLocal());
    server.Set("/form", route(303, "", {{"Location", "/result"}}));
    server.Set("/result", route(200, "done"));
    Result r = Send({"POST", server.URL("/form"), {{"Content-Type", "text/plain"}}, "payload", true});
    EXPECT_EQ(r.Outcome, Outcome::Response);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "done");
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Method, "POST");
    EXPECT_EQ(seen[1].Method, "GET");
}

// A session's connection serves the next request to the same origin unless
// a request asked for it to be closed; a new session starts afresh.
TEST(RequestTest, SessionKeepsItsConnectionUnlessAskedToClose) {
    fixtures::UseTestEnvironment();
    fixtures::HTTPSServer server(fixtures::SharedPKI().IssueLocal());
    server.Set("/a", route(200, "a"));
    const std::string url = server.URL("/a");
    {
        // The first two requests share a connection. The second asks for close, so the third needs
        // a new one, and the free Send after this block opens another: four requests over three
        // connections.
        Session kept;
        EXPECT_EQ(kept.Send({"GET", url, {}, "", false}).Body, "a");
        EXPECT_EQ(kept.Send({"GET", url, {}, "", true}).Body, "a");
        EXPECT_EQ(kept.Send({"GET", url, {}, "", true}).Body, "a");
    }
    EXPECT_EQ(Send({"GET", url, {}, "", true}).Body, "a");
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(server.Connections(), 3u);
    const char* want[] = {"", "close", "close", "close"};
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].Connection, want[i]) << i;
}

// A peer that accepts the connection and never answers the TLS hello.
TEST(RequestTest, TLSHandshakeHasItsOwnLimit) {
    fixtures::UseTestEnvironment();
    fixtures::ConnectProxy silent;
    Limits limits;
    limits.TLSHandshake = std::chrono::milliseconds(300);
    Result r = Send({"GET", "https://127.0.0.1:" + std::to_string(silent.Port()) + "/", {}, "", true}, limits);
    EXPECT_EQ(r.Outcome, Outcome::NoResponse);
    // The exact text tells this limit from a timeout of the connect or of the whole request.
    EXPECT_EQ(r.Error, "TLS handshake timeout");
}

// A document server that accepts and never answers: the request's
// deadline ends the wait, and a deadline already past sends nothing.
TEST(RequestTest, ADeadlineEndsTheWholeExchange) {
    fixtures::UseTestEnvironment();
    fixtures::HTTPSServer server(fixtures::SharedPKI().IssueLocal());
    fixtures::Route held = route(200, "late");
    held.Hold = true;
    server.Set("/held", held);
    // Here the wait comes after a redirect, so the deadline must also hold for the follow-up
    // request.
    server.Set("/hop", route(302, "", {{"Location", "/held"}}));
    for (const char* path : {"/held", "/hop"}) {
        SCOPED_TRACE(path);
        Request req{"GET", server.URL(path), {}, "", true};
        const auto start = std::chrono::steady_clock::now();
        req.Deadline = start + std::chrono::milliseconds(400);
        Result r = Send(req);
        EXPECT_EQ(r.Outcome, Outcome::NoResponse);
        EXPECT_NE(r.Error.find("timed out"), std::string::npos) << r.Error;
        // curl's own timer may fire a millisecond before the deadline.
        EXPECT_GE(std::chrono::steady_clock::now(), *req.Deadline - std::chrono::milliseconds(20));
    }
    // The runs above have left requests in the record, so the late one is checked against this
    // count, not against zero.
    const std::size_t seen = server.Requests().size();
    Request past{"GET", server.URL("/held"), {}, "", true};
    past.Deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    EXPECT_EQ(Send(past).Outcome, Outcome::NoResponse);
    EXPECT_EQ(server.Requests().size(), seen);
    server.Release();
}

}  // namespace
}  // namespace sorvik::http
