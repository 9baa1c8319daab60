/*
 * Compares the string that buildRunKatagoCommand returns with exact literals, so the order,
 * spelling and spacing of the flags are all fixed here. The cases mostly start from defaults(),
 * change a few option fields and expect the other flags to stay as they were. Extra words come
 * last, behind a "--" that is present only when there are words.
 */
#include "client/run_katago_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvik::client {
namespace {

// Supplies the two numbers explicitly, so that a case which leaves them alone has a known ending
// to its command.
RunKatagoOptions defaults() {
    RunKatagoOptions o;
    o.RefreshInterval = 30;
    o.TransmitMoveNum = 20;
    return o;
}

TEST(BuildRunKatagoCommand, WorkedExamples) {
    EXPECT_EQ(buildRunKatagoCommand(defaults(), {}),
              "run-katago --compress --refresh-interval 30 --transmit-move-num 20");

    RunKatagoOptions o;
    o.KataName = "katago";
    o.KataWeight = "b20";
    o.KataConfig = "gtp.cfg";
    o.KataLocalConfig = "C:\\games\\gtp_example.cfg";
    // Takes out the --compress that the first example has; no flag replaces it.
    o.NoCompress = true;
    o.RefreshInterval = 50;
    o.TransmitMoveNum = 10;
    EXPECT_EQ(buildRunKatagoCommand(o, {"analysis", "fast"}),
              "run-katago --name katago --weight b20 --config gtp.cfg --custom-config gtp_example.cfg "
              "--refresh-interval 50 --transmit-move-num 10 -- analysis fast");
}

TEST(BuildRunKatagoCommand, Pieces) {
    struct Case {
        const char* name;
        RunKatagoOptions options;
        std::vector<std::string> words;
        std::string want;
    };
    // Ending shared by the cases that keep compression and the default numbers. The case with
    // negative numbers has to spell out its own.
    const std::string tail = " --compress --refresh-interval 30 --transmit-move-num 20";
    // Applies the change to a fresh copy of the defaults, so no case sees what another one set.
    auto with = [](auto set) {
        RunKatagoOptions o = defaults();
        set(o);
        return o;
    };
    const Case cases[] = {
        {"empty values are left out",
         with([](RunKatagoOptions& o) { o.KataName = o.KataWeight = o.KataConfig = o.KataLocalConfig = ""; }),
         {},
         "run-katago" + tail},
        {"blanks and percent signs verbatim",
         with([](RunKatagoOptions& o) {
             o.KataName = "my kata";
             // Would come out altered if the builder ever used a value as a printf format.
             o.KataWeight = "%s%d%n";
         }),
         {},
         "run-katago --name my kata --weight %s%d%n" + tail},
        {"negative numbers",
         with([](RunKatagoOptions& o) {
             o.RefreshInterval = -5;
             // The lowest value has no positive counterpart in 64 bits, so printing a minus sign
             // and then the negated number would overflow.
             o.TransmitMoveNum = INT64_MIN;
         }),
         {},
         "run-katago --compress --refresh-interval -5 --transmit-move-num -9223372036854775808"},
        {"local config with trailing separator",
         with([](RunKatagoOptions& o) { o.KataLocalConfig = "C:\\games\\kata.cfg\\"; }),
         {},
         "run-katago --custom-config kata.cfg" + tail},
        {"local config with forward slashes",
         with([](RunKatagoOptions& o) { o.KataLocalConfig = "/home/me/cfg/a.cfg"; }),
         {},
         "run-katago --custom-config a.cfg" + tail},
        {"bare local config", with([](RunKatagoOptions& o) { o.KataLocalConfig = "a.cfg"; }), {},
         "run-katago --custom-config a.cfg" + tail},
        {"raw data has no influence", with([](RunKatagoOptions& o) { o.UseRawData = true; }), {}, "run-katago" + tail},
        {"one extra word", defaults(), {"analysis"}, "run-katago" + tail + " -- analysis"},
        {"one empty word", defaults(), {""}, "run-katago" + tail + " -- "},
        {"empty word among others", defaults(), {"a", "", "b"}, "run-katago" + tail + " -- a  b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Words are joined by one blank and nothing is dropped: {"a", "", "b"} gives "a  b" with
        // two blanks, and a single empty word leaves "-- " with its trailing blank.
        EXPECT_EQ(buildRunKatagoCommand(c.options, c.words), c.want);
    }
}

}  // namespace
}  // namespace sorvik::client
