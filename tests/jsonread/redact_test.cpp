/*
 * Replaces the string value of a named key in JSON text, working on text that need not parse, so a
 * broken document is covered too.
 */
#include "jsonread/redact.hpp"

#include <gtest/gtest.h>

namespace sorvik::jsonread {
namespace {

TEST(RedactStringMembers, HidesOnlyTheNamedStringValues) {
    struct Case {
        const char* name;
        const char* text;
        const char* want;
    };
    // The mask has a fixed length, so it does not show the secret's. An escaped quote does not end
    // the value, and an unclosed value is dropped to the end of the text and its quote closed.
    const Case cases[] = {
        {"plain", R"({"host": "h", "password": "s3cret"})", R"({"host": "h", "password": "***"})"},
        {"other case and blanks", "{\"PassWord\" :\n \"a\\\"b\"}", "{\"PassWord\" :\n \"***\"}"},
        {"broken document still hidden", R"({"port": "22", "password": "pw", )", R"({"port": "22", "password": "***", )"},
        {"unclosed secret dropped", R"({"password": "pw)", R"({"password": "***")"},
        {"non-string value kept", R"({"password": 5})", R"({"password": 5})"},
        {"same text as a value is no key", R"({"user": "password", "x": "y"})", R"({"user": "password", "x": "y"})"},
        {"no secret", R"({"host": "h"})", R"({"host": "h"})"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RedactStringMembers(c.text, "password"), c.want);
    }
}

}  // namespace
}  // namespace sorvik::jsonread
