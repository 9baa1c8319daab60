#include "log/log.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "core/memory_stream.hpp"

namespace sorvik::log {
namespace {

TEST(StandardLogger, DatePrefixAndOneNewline) {
    const std::regex prefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    struct Case {
        const char* message;
        const char* rest;
    } const cases[] = {
        {"ERROR no newline", "ERROR no newline\n"},
        {"DEBUG has one\n", "DEBUG has one\n"},
        {"", "\n"},
        {"two\n\n", "two\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string line = StandardLine(c.message, static_cast<long long>(std::time(nullptr)));
        ASSERT_TRUE(std::regex_search(line, prefix)) << line;
        EXPECT_EQ(line.substr(20), c.rest);
    }
}

TEST(Loggers, PlainWritesTheMessageAloneAndFatalIsStatusOne) {
    core::StringWriter w;
    SetOutput(&w);
    Plain("DEBUG the world is: \n");
    SetOutput(nullptr);
    EXPECT_EQ(w.Text(), "DEBUG the world is: \n");
    EXPECT_EXIT(Fatal("Unknown command: []"), ::testing::ExitedWithCode(1), "Unknown command: \\[\\]");
}

}  // namespace
}  // namespace sorvik::log
