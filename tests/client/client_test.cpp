/*
 * Tests how the client finds its SSH options in two fetches: the world document gives the
 * platform's bucket, and the bucket holds the user's SSH document. A local HTTPS server plays both
 * parts and counts the requests, while a log capture holds what was written. The table tests set a
 * route, clear the log and make a new client for each case, then compare the error and the log
 * text. Later tests follow the whole path through initClient and check which requests went out,
 * and what the client keeps after a failure.
 */
#include "client/client.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "https_server.hpp"
#include "jsonread/read.hpp"
#include "log/log.hpp"
#include "support/log_capture.hpp"
#include "support/memory_stream.hpp"

namespace sorvik::client {

// Reads the client's state for the tests. It stands outside the unnamed namespace, where it would
// be a different type from the one other files can name in sorvik::client.
struct ClientTestAccess {
    static bool init(const Client& c) { return c.init; }
    static const model::SSHOptions& sshOptions(const Client& c) { return c.sshOptions; }
};

namespace {

using fixtures::HTTPSServer;
using fixtures::Route;

// Given to each client through options(). It must show up in the resolved options in place of the
// document's password, and must not show up in the log.
constexpr const char* CommandLinePassword = "cmdline-s3cret";

// Leaves the status at the route's default, which the tests count on being a success.
Route ok(std::string body) {
    Route r;
    r.Body = std::move(body);
    return r;
}
Route status(int code, std::string body) {
    Route r = ok(std::move(body));
    r.Status = code;
    return r;
}

// Joins the fields so that one comparison covers all four. Options never filled in give "|0||": no
// host, port 0, no user, no password.
std::string show(const model::SSHOptions& o) {
    return o.Host + "|" + std::to_string(o.Port) + "|" + o.User + "|" + o.Password;
}

// The framework builds a new fixture for each test, so the request counts and the log start empty
// there. Cases looped over within one test share both, which is why the loops clear the log and
// the counts add up.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { fixtures::UseTestEnvironment(); }
    void TearDown() override {
        // Runs after each test, whatever it was about, so a new test gets this check for free.
        EXPECT_EQ(logs.Text().find(CommandLinePassword), std::string::npos) << logs.Text();
    }
    std::string endpoint() const { return "localhost:" + std::to_string(server.Port()); }
    // A world entry whose documents this server holds.
    std::string entry(const std::string& name, const std::string& bucket = "bucket") const {
        // The texts go into the JSON unescaped, so a name or bucket given here must hold no quote
        // or backslash.
        return R"({"name":")" + name + R"(","oss":{"bucketEndpoint":")" + endpoint() + R"(","Bucket":")" + bucket +
               R"("}})";
    }
    Options options(const std::string& platform = "colab", const std::string& user = "alice") const {
        return Options{server.URL("/world.json"), platform, user, CommandLinePassword};
    }
    std::string sshURL(const std::string& user = "alice", const std::string& bucket = "bucket") const {
        return "https://" + bucket + "." + endpoint() + "/users/" + user + ".ssh.json";
    }
    // Must match, byte for byte, the curl line that DoHTTPRequest logs for a request with no
    // headers and no body; the empty body still shows as -d ''.
    std::string get(const std::string& url) const { return "curl -X 'GET' -d '' '" + url + "'"; }

    testsupport::LogCapture logs;
    // The bucket is part of the host name, so the certificate has to name bucket.localhost.
    // Declared after `logs`, the server is destroyed first, while the capture still stands.
    HTTPSServer server{fixtures::SharedPKI().IssueLocal({"bucket.localhost", "first.localhost", "second.localhost"})};
};

// Only the world document is read here. Platform names must match exactly and the first match
// wins, while the JSON keys match in other letter cases too.
TEST_F(ClientTest, ChoosesThePlatform) {
    struct Case {
        const char* name;
        std::string world;
        std::string platform;
        std::string wantBucket;  // empty: "platform_not_found"
    };
    // An entry without a name reads as one with an empty name: asked for "", the client passes
    // over "x" and takes the second entry, whose bucket is "second".
    const Case cases[] = {
        {"first of two equal names", R"({"platforms":[)" + entry("colab", "first") + "," + entry("colab", "second") + "]}",
         "colab", "first"},
        {"letter case counts", R"({"platforms":[)" + entry("Colab") + "]}", "colab", ""},
        {"nothing is trimmed", R"({"platforms":[)" + entry("colab") + "]}", "colab ", ""},
        {"empty name matches an entry without one",
         R"({"platforms":[)" + entry("x", "first") + R"(,{"oss":{"Bucket":"second"}}]})", "", "second"},
        {"empty object", "{}", "colab", ""},
        {"empty list", R"({"platforms":[]})", "colab", ""},
        {"null list", R"({"platforms":null})", "colab", ""},
        {"null document", "null", "colab", ""},
        {"keys in other letter cases",
         R"({"PLATFORMS":[{"Name":"colab","OSS":{"BUCKETENDPOINT":"e","bucket":"cased"}}]})", "colab", "cased"},
        {"unknown keys at every level",
         R"({"v":2,"platforms":[{"extra":[1,{}],"name":"colab","oss":{"region":{"a":null},"Bucket":"b"}}]})", "colab",
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Set("/world.json", ok(c.world));
        logs.Clear();
        Client client = NewClient(options(c.platform));
        auto [chosen, err] = client.getPlatformFromWorld();
        if (c.wantBucket.empty()) {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->message, "platform_not_found");
            // The platform is logged as it was asked for, so "colab " keeps its trailing space
            // before the line feed.
            EXPECT_EQ(logs.Messages(), "ERROR platform not found in the world. platform: " + c.platform + "\n");
        } else {
            // The message after << is evaluated only when the assertion fails, that is, when there
            // is an error to dereference.
            ASSERT_FALSE(err) << err->message;
            EXPECT_EQ(chosen.Oss.Bucket, c.wantBucket);
            EXPECT_EQ(logs.Messages(), "");
        }
    }
}

// A failed fetch is logged by the request helper, but a world document that cannot be parsed
// leaves no log line: its error is only returned. This differs from the SSH document, whose text
// is logged.
TEST_F(ClientTest, WorldDocumentFailures) {
    struct Case {
        const char* name;
        Route route;
        std::string wantError;  // empty: the reader's own message
        std::string wantLog;
    };
    const std::string url = server.URL("/world.json");
    const Case cases[] = {
        {"not found", status(404, "<html>gone</html>"), "invalid_status",
         "ERROR error requesting with http: " + get(url) + ", status code: 404, response: <html>gone</html>\n"},
        {"wrong kind", ok(R"({"platforms":{}})"), "", ""},
        {"not JSON", ok("<html>"), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Set("/world.json", c.route);
        logs.Clear();
        Client client = NewClient(options());
        core::Status err = client.initClient();
        ASSERT_TRUE(err);
        // rfind from position 0 can match only at the very start, so this is a prefix test. The
        // rest of the reader's message is left open.
        if (c.wantError.empty())
            EXPECT_EQ(err->message.rfind("json: ", 0), 0u) << err->message;
        else
            EXPECT_EQ(err->message, c.wantError);
        EXPECT_EQ(logs.Messages(), c.wantLog);
        EXPECT_FALSE(ClientTestAccess::init(client));
    }
    // Checked once for all the cases: without a platform there is no bucket to ask, so the user's
    // document was not requested.
    EXPECT_EQ(server.Count("/users/alice.ssh.json"), 0u);
}

// The platform is made by hand and getSSHOptions called directly, so no world document is needed.
// Missing and null fields keep their defaults, and the password comes from the command line even
// when the document is just null.
TEST_F(ClientTest, ReadsTheSSHDocument) {
    struct Case {
        const char* name;
        std::string doc;
        std::string want;  // empty: the reading fails
    };
    const std::string pw = CommandLinePassword;
    const Case cases[] = {
        {"all fields, password replaced", R"({"host":"10.0.0.5","port":2222,"user":"root","password":"doc-pw"})",
         "10.0.0.5|2222|root|" + pw},
        {"keys in other letter cases", R"({"Host":"h","PORT":22,"USER":"u"})", "h|22|u|" + pw},
        {"empty object", "{}", "|0||" + pw},
        {"null document", "null", "|0||" + pw},
        {"nulls", R"({"host":null,"port":null,"password":null})", "|0||" + pw},
        {"duplicates: the later wins", R"({"port":1,"port":2,"host":"a","Host":"b"})", "b|2||" + pw},
        {"unknown keys", R"({"meta":{"x":[1,2,{"y":null}]},"host":"h","port":22})", "h|22||" + pw},
        {"escapes and surrogate pairs", R"({"user":"\u0061l\u00efce\ud83d\ude00","host":"h\/x"})",
         "h/x|0|al\xC3\xAF" "ce\xF0\x9F\x98\x80|" + pw},
        {"port as a text", R"({"host":"h","port":"22"})", ""},
        {"port with a fraction", R"({"host":"h","port":22.0})", ""},
        {"port beyond int64", R"({"port":18446744073709551616})", ""},
        {"password as a number", R"({"host":"h","password":1234})", ""},
        {"host as a list", R"({"host":["h"]})", ""},
        {"byte-order mark", "\xEF\xBB\xBF{}", ""},
        {"text after the value", R"({"host":"h"} {})", ""},
        {"empty body", "", ""},
        {"list at the top", "[]", ""},
    };
    platform::Platform chosen{"colab", {endpoint(), "bucket"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Set("/users/alice.ssh.json", ok(c.doc));
        logs.Clear();
        Client client = NewClient(options());
        auto [got, err] = client.getSSHOptions(chosen);
        if (c.want.empty()) {
            // Each refusal is held to the same two signs: an error that starts with "json: ", and
            // one log line with the whole document.
            ASSERT_TRUE(err);
            EXPECT_EQ(err->message.rfind("json: ", 0), 0u) << err->message;
            EXPECT_EQ(logs.Messages(), "ERROR failed parsing json: " + c.doc + "\n");
        } else {
            ASSERT_FALSE(err) << err->message;
            EXPECT_EQ(show(got), c.want);
            EXPECT_EQ(logs.Messages(), "");
        }
    }
}

// Host, user and the bucket coordinates become C strings and a URL host:
// a control character there fails the reading, and what reaches the log
// shows control bytes escaped.
TEST_F(ClientTest, ControlCharactersInTheDocuments) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        bool world;  // the world document, else the SSH document
        std::string doc;
        std::string wantError;
        std::string wantLog;  // empty: built from the document
    };
    // The error names the key as the document spells it, "Host" or "host", and the first bad
    // character: with ESC and BEL in one host, U+001B is reported. Offsets count from 0, so the
    // NUL after the 22 bytes of {"host":"h","port":22} stands at 22. That text needs the s suffix,
    // as a string made from a plain literal would end at the NUL.
    const Case cases[] = {
        {"NUL in user", false, R"({"host":"10.0.0.5","port":22,"user":"nulusr\u0000root"})",
         R"(json: "user": the control character U+0000 is not allowed)", ""},
        {"ESC and BEL in host", false, R"({"host":"h\u001b]0;owned\u0007","port":22})",
         R"(json: "host": the control character U+001B is not allowed)", ""},
        {"DEL in Host", false, "{\"Host\":\"h\x7f\"}", R"(json: "Host": the control character U+007F is not allowed)",
         "ERROR failed parsing json: {\"Host\":\"h\\x7f\"}\n"},
        {"raw NUL after the document", false, "{\"host\":\"h\",\"port\":22}\0"s,
         "json: a NUL byte is not allowed (at offset 22)", "ERROR failed parsing json: {\"host\":\"h\",\"port\":22}\\x00\n"},
        {"NUL in Bucket", true, R"({"platforms":[{"name":"colab","oss":{"bucketEndpoint":"e","Bucket":"b\u0000x"}}]})",
         R"(json: "platforms[0].oss.Bucket": the control character U+0000 is not allowed)", ""},
        {"line feed in bucketEndpoint", true, R"({"platforms":[{"name":"colab","oss":{"bucketEndpoint":"e\nx"}}]})",
         R"(json: "platforms[0].oss.bucketEndpoint": the control character U+000A is not allowed)", ""},
    };
    platform::Platform chosen{"colab", {endpoint(), "bucket"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.Clear();
        Client client = NewClient(options());
        core::Status err;
        // World documents go through initClient and must leave the log empty; SSH documents are
        // read directly and are logged when refused.
        if (c.world) {
            server.Set("/world.json", ok(c.doc));
            err = client.initClient();
            EXPECT_EQ(logs.Messages(), "");
        } else {
            server.Set("/users/alice.ssh.json", ok(c.doc));
            err = client.getSSHOptions(chosen).second;
            EXPECT_EQ(logs.Messages(), c.wantLog.empty() ? "ERROR failed parsing json: " + c.doc + "\n" : c.wantLog);
        }
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message, c.wantError);
        EXPECT_FALSE(ClientTestAccess::init(client));
    }
    // Four of the six cases fetch the SSH document; the two world cases fail before they get that
    // far.
    EXPECT_EQ(server.Count("/users/alice.ssh.json"), 4u);
}

TEST_F(ClientTest, UnreadableSSHDocumentIsLoggedWithItsPasswordHidden) {
    platform::Platform chosen{"colab", {endpoint(), "bucket"}};
    // The port given as a text makes the document unreadable. The password to hide is the
    // document's own, which the check in TearDown does not look for.
    server.Set("/users/alice.ssh.json", ok(R"({"host":"h","port":"22","password":"doc-secret"})"));
    logs.Clear();
    Client client = NewClient(options());
    auto [got, err] = client.getSSHOptions(chosen);
    ASSERT_TRUE(err);
    EXPECT_EQ(logs.Messages(), "ERROR failed parsing json: {\"host\":\"h\",\"port\":\"22\",\"password\":\"***\"}\n");
}

// The world document resolves, but no route is set for the user's, so the server answers 404.
TEST_F(ClientTest, SSHDocumentCannotBeFetched) {
    server.Set("/world.json", ok(R"({"platforms":[)" + entry("colab") + "]}"));
    Client client = NewClient(options());
    core::Status err = client.initClient();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "invalid_status");
    // Two lines for one failure: the request helper's, with the curl line and the response, then
    // the client's own. Both are compared byte for byte, spelling included.
    EXPECT_EQ(logs.Messages(), "ERROR error requesting with http: " + get(sshURL()) +
                              ", status code: 404, response: no such route\n"
                              "ERROR error requestting url: " +
                              sshURL() + ", err: invalid_status\n");
    EXPECT_FALSE(ClientTestAccess::init(client));
    // The half that succeeded leaves no trace: the options are still the defaults.
    EXPECT_EQ(show(ClientTestAccess::sshOptions(client)), "|0||");
}

// The user name is a path segment of the document URL, put in unescaped:
// a name that would make it another path, a query or a fragment is
// refused before any request, by both operations. Every other name goes
// into the URL as it is.
TEST_F(ClientTest, UserNamesThatWouldReshapeTheURLAreRefused) {
    server.Set("/world.json", ok(R"({"platforms":[)" + entry("colab") + "]}"));
    for (const std::string name : {"../M", "team/alice", "a\\b", "M?x", "M#x", ".", ".."}) {
        SCOPED_TRACE(name);
        logs.Clear();
        Client client = NewClient(options("colab", name));
        testsupport::StringWriter out, errors;
        testsupport::StringReader input("");
        core::Status query = client.QueryServer(out);
        core::Status run = client.RunKatago(RunKatagoOptions{}, {}, input, out, errors);
        for (const core::Status& st : {query, run}) {
            ASSERT_TRUE(st);
            EXPECT_EQ(st->message, "invalid_username");
        }
        const std::string line =
            "ERROR invalid user name: [" + name + "]; a user name may not hold /, \\, ? or #, nor be . or ..\n";
        // The same line twice, once for each operation.
        EXPECT_EQ(logs.Messages(), line + line);
        // The world route is set and would answer, so an empty list shows that the name is checked
        // before the first fetch. No case may send anything, since the list is not reset between
        // names.
        EXPECT_TRUE(server.Requests().empty());
    }
    // A dot is refused only when the whole name is . or .., so "..." and ".alice" pass.
    for (const std::string name : {"...", ".alice", "a.b", "al:ice", "j\xC3\xB6ueur"}) {
        SCOPED_TRACE(name);
        Client client = NewClient(options("colab", name));
        EXPECT_TRUE(client.initClient());  // the user document is not there
        EXPECT_EQ(server.Count("/users/" + name + ".ssh.json"), 1u);
    }
}

// A success is kept for the client's lifetime, a failure is not: the next call starts again from
// the world document.
TEST_F(ClientTest, ResolvesOnceAndRetriesAfterAFailure) {
    server.Set("/world.json", ok(R"({"platforms":[)" + entry("colab") + "]}"));
    Client client = NewClient(options("colab", "alice"));

    // The user's document is not set yet, so the first attempt fetches both and fails on the
    // second.
    ASSERT_TRUE(client.initClient());
    EXPECT_EQ(server.Count("/world.json"), 1u);
    EXPECT_EQ(server.Count("/users/alice.ssh.json"), 1u);

    server.Set("/users/alice.ssh.json", ok(R"({"host":"127.0.0.1","port":2200,"user":"u","password":"p"})"));
    EXPECT_FALSE(client.initClient());
    // Both counts go from 1 to 2: the platform found by the failed attempt is not reused.
    EXPECT_EQ(server.Count("/world.json"), 2u);
    EXPECT_EQ(server.Count("/users/alice.ssh.json"), 2u);
    EXPECT_TRUE(ClientTestAccess::init(client));
    EXPECT_EQ(show(ClientTestAccess::sshOptions(client)), std::string("127.0.0.1|2200|u|") + CommandLinePassword);
    // The last request is the one for the user's document, and its Host must carry the bucket in
    // front of the endpoint, port included.
    auto seen = server.Requests();
    EXPECT_EQ(seen.back().Host, "bucket." + endpoint());

    // A third call succeeds without a request: two attempts with two fetches each leave the total
    // at 4.
    EXPECT_FALSE(client.initClient());
    EXPECT_EQ(server.Requests().size(), 4u);
}

}  // namespace
}  // namespace sorvik::client
