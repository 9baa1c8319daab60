/*
 * Checks FileBaseName against a table of paths read by Windows rules: both slashes separate, a
 * drive or share prefix does not belong to the name, and trailing separators are ignored. When no
 * name is left, as for an empty path, the result is one backslash.
 */
#include "core/file_base_name.hpp"

#include <gtest/gtest.h>

namespace sorvik::core {
namespace {

TEST(FileBaseName, WindowsRules) {
    struct Case {
        const char* name;
        const char* path;
        const char* want;
    };
    // A share prefix needs both server and share. "\\server\share" is therefore all prefix and
    // gives a backslash, while "\\server" is an ordinary path ending in "server".
    const Case cases[] = {
        {"bare name", "gtp_example.cfg", "gtp_example.cfg"},
        {"drive and backslashes", "C:\\games\\gtp_example.cfg", "gtp_example.cfg"},
        {"forward slashes", "dir/sub/analysis.cfg", "analysis.cfg"},
        {"mixed separators", "C:/games\\kata/a.cfg", "a.cfg"},
        {"trailing separators", "dir\\name.cfg\\/", "name.cfg"},
        {"drive relative", "C:a.cfg", "a.cfg"},
        {"drive only", "C:", "\\"},
        {"drive root", "C:\\", "\\"},
        {"root", "/", "\\"},
        {"only separators", "\\\\\\", "\\"},
        {"share prefix", "\\\\server\\share\\x.cfg", "x.cfg"},
        {"share prefix with slashes", "//server/share/x.cfg", "x.cfg"},
        {"share alone", "\\\\server\\share", "\\"},
        {"share root", "\\\\server\\share\\", "\\"},
        {"server without share", "\\\\server", "server"},
        {"empty", "", "\\"},
        {"dot name", ".cfg", ".cfg"},
        {"colon later is not a volume", "dir/a:b.cfg", "a:b.cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileBaseName(c.path), c.want);
    }
}

}  // namespace
}  // namespace sorvik::core
