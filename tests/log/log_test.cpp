/*
 * Checks the text of log lines at two levels: StandardLine builds a dated line from a message and
 * a time, while Plain writes a message with no date to whatever SetOutput was last given. Both
 * show control characters as \x escapes. Fatal is checked for its exit status and its words.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "support/log_capture.hpp"
#include "support/memory_stream.hpp"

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
        // Control characters are shown, never written; the line rules see
        // the message as given.
        {"ERROR user: \x1b[2Jroot\x07", "ERROR user: \\x1b[2Jroot\\x07\n"},
        {"a\x01\x1f\x7f\x7e", "a\\x01\\x1f\\x7f~\n"},
        {"lone\rCR", "lone\\x0dCR\n"},
        {"ends in CR\r", "ends in CR\\x0d\n"},
        {"HTML\r\n<body>\tx</body>\r\n", "HTML\r\n<body>\tx</body>\r\n"},
        {"no-break space \xC2\xA0 and \\x1b kept", "no-break space \xC2\xA0 and \\x1b kept\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string line = StandardLine(c.message, static_cast<long long>(std::time(nullptr)));
        ASSERT_TRUE(std::regex_search(line, prefix)) << line;
        EXPECT_EQ(testsupport::WithoutDate(line), c.rest);
    }
}

TEST(Loggers, PlainWritesTheMessageAloneAndFatalIsStatusOne) {
    testsupport::StringWriter w;
    SetOutput(&w);
    Plain("DEBUG the world is: \n");
    SetOutput(nullptr);
    EXPECT_EQ(w.Text(), "DEBUG the world is: \n");
    testsupport::StringWriter w2;
    SetOutput(&w2);
    // The length is passed because the message holds a NUL, where a plain C string would end. The
    // bytes come to 37 with the newline.
    Plain(std::string("DEBUG Platform: [\x1b]0;x\x07] User: [a\0b]\n", 37));
    SetOutput(nullptr);
    EXPECT_EQ(w2.Text(), "DEBUG Platform: [\\x1b]0;x\\x07] User: [a\\x00b]\n");
    // EXPECT_EXIT runs Fatal in a child process and matches the pattern against its standard
    // error.
    EXPECT_EXIT(Fatal("Unknown command: []"), ::testing::ExitedWithCode(1), "Unknown command: \\[\\]");
}

}  // namespace
}  // namespace sorvik::log
