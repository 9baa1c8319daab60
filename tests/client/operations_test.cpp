// The client operations against the stand-in notebook: resolution once per
// client, the upload before the engine, and nothing remote after a failed
// step.
#include "client/client.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fixtures/notebook/notebook.hpp"
#include "log/log.hpp"
#include "os/console.hpp"
#include "support/log_capture.hpp"
#include "support/memory_stream.hpp"

namespace sorvik::client {
namespace {

namespace fs = std::filesystem;

// Each test gets its own notebook, home directory and log capture, so connection and fetch counts
// start from zero and can be compared exactly.
class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        // QueryServer forwards the process's own input, as sorvik does.
        os::SetUpConsole();
        fixtures::UseTestEnvironment();
        // The process id keeps test processes running at the same time apart. The directory is
        // removed before it is made, in case an earlier run with the same id left one behind.
        home = fs::temp_directory_path() / ("sorvik-ops-" + std::to_string(getpid()));
        fs::remove_all(home);
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);  // the known-hosts file of these runs
        notebook = std::make_unique<fixtures::Notebook>(fixtures::NotebookOptions{});
        logs.Clear();
    }
    void TearDown() override {
        // Runs after each test in this fixture, failed steps included: whatever was logged, the
        // password must not be in it.
        EXPECT_EQ(logs.Text().find(notebook->Password()), std::string::npos);
        fs::remove_all(home);
    }

    // An empty platform means the notebook's own. Each call makes a new client, which has resolved
    // nothing yet, so tests about resolution must keep using the same one.
    Client client(std::string platform = "") {
        return NewClient(Options{notebook->WorldURL(), platform.empty() ? notebook->Platform() : platform,
                                 notebook->User(), notebook->Password()});
    }
    // Resolving takes two documents, the world and the user's ssh document, so one full resolution
    // adds 2.
    std::size_t documentFetches() {
        return notebook->Documents().Count("/world.json") +
               notebook->Documents().Count("/users/" + notebook->User() + ".ssh.json");
    }
    // The engine's only input is `quit`, which ends the run. `out` is set on failure too, so
    // callers can check that nothing was written.
    core::Status runEngine(Client& c, RunKatagoOptions o, std::string& out) {
        testsupport::StringReader in("quit\n");
        testsupport::StringWriter output, errors;
        core::Status st = c.RunKatago(o, {}, in, output, errors);
        out = output.Text();
        return st;
    }

    fs::path home;
    std::unique_ptr<fixtures::Notebook> notebook;
    testsupport::LogCapture logs;
};

// A Status is empty on success, hence EXPECT_FALSE for operations that worked. The fetch count
// stays at 2 over three operations, while the machine sees three connections.
TEST_F(Operations, ResolvesOnceThenEveryOperationConnectsOnItsOwn) {
    Client c = client();
    testsupport::StringWriter first, second;
    EXPECT_FALSE(c.QueryServer(first));
    EXPECT_EQ(documentFetches(), 2u);
    std::string engineOut;
    EXPECT_FALSE(runEngine(c, RunKatagoOptions{}, engineOut));
    EXPECT_FALSE(c.QueryServer(second));
    EXPECT_EQ(documentFetches(), 2u);  // no document fetched again
    EXPECT_EQ(first.Text(), "server: ok\ngpu: none\n");
    EXPECT_EQ(second.Text(), first.Text());
    EXPECT_EQ(engineOut, "= \n\n");

    auto seen = notebook->Machine().Connections();
    // Fatal on a mismatch, because the lines below index the list.
    ASSERT_EQ(seen.size(), 3u);  // no upload without a local configuration
    EXPECT_EQ(seen[0].command, "query-server");
    // Options left at their defaults are still spelled out in the remote command.
    EXPECT_EQ(seen[1].command, "run-katago --compress --refresh-interval 0 --transmit-move-num 0");
    EXPECT_EQ(seen[2].command, "query-server");
}

// Each case fails at a different step: resolution, reading the local file, checking its name. None
// may get as far as a connection.
TEST_F(Operations, FailedStepsStopEverythingAfterThem) {
    struct Case {
        const char* name;
        std::string platform;
        std::optional<std::string> localConfig;
        std::string error;
    };
    const fs::path wrongName = home / "gtp.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // runs. It exists and has content, which leaves its extension as the reason for the error.
    std::ofstream(wrongName) << "x";
    // nullopt means no local configuration, while an empty string counts as one given. It is
    // therefore looked up, and fails with `file_not_found`.
    const Case cases[] = {
        {"platform not found", "Colab", std::nullopt, "platform_not_found"},
        {"empty local config is still uploaded", "", std::string(), "file_not_found"},
        {"local config without .cfg", "", wrongName.string(), "invalid_file_extension"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client cl = client(c.platform);
        RunKatagoOptions o;
        o.KataLocalConfig = c.localConfig;
        std::string out;
        core::Status st = runEngine(cl, o, out);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->message, c.error);
        EXPECT_EQ(out, "");
    }
    EXPECT_TRUE(notebook->Machine().Connections().empty());
}

// Only success is remembered. Two calls fetch the world document twice, so a failure isn't held
// against the client.
TEST_F(Operations, FailedResolutionIsTriedAgainByTheNextOperation) {
    Client c = client("nowhere");
    testsupport::StringWriter out;
    EXPECT_EQ(c.QueryServer(out)->message, "platform_not_found");
    EXPECT_EQ(c.QueryServer(out)->message, "platform_not_found");
    EXPECT_EQ(notebook->Documents().Count("/world.json"), 2u);
    EXPECT_TRUE(notebook->Machine().Connections().empty());
}

}  // namespace
}  // namespace sorvik::client
