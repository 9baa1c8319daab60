#include "fixtures/ssh/ssh_server.hpp"

#include "test_client.hpp"

#include <gtest/gtest.h>

namespace sorvik::fixtures {
namespace {

using testing::TestClient;
using namespace std::chrono_literals;

TEST(SshServerTest, RunsAHandlerAndReportsItsEnd) {
    SshServerOptions o;
    o.handler = [](Exec& e) {
        e.WriteStdout("out\n");
        e.WriteStderr("err\n");
        e.ExitStatus(3);
    };
    SshServer server(o);
    TestClient c(server.Port());
    ASSERT_TRUE(c.Connect()) << c.Error();
    ASSERT_TRUE(c.Login("correct horse"));
    ASSERT_TRUE(c.OpenSession());
    c.Collect();
    ASSERT_TRUE(c.Exec("do it"));
    ASSERT_TRUE(c.WaitClosed());
    EXPECT_EQ(c.out, "out\n");
    EXPECT_EQ(c.err, "err\n");
    EXPECT_EQ(c.status, 3);
    EXPECT_TRUE(c.eof);
    ASSERT_TRUE(server.WaitForEnded(1, 10s));
    const auto r = server.Connections().at(0);
    EXPECT_EQ(r.command, "do it");
    EXPECT_EQ(r.authMethods, (std::vector<std::string>{"none", "password"}));
}

}  // namespace
}  // namespace sorvik::fixtures
