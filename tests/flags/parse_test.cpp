/*
 * Gives lists of words to Parse, using one option table for all tests, and compares the stored
 * values, leftover words, positions of secrets and printed text. parse() does the common work: it
 * makes fresh Values, builds a table pointing into them and captures both output streams.
 * Successful cases need the three required options, which withRequired adds. Failing cases are
 * compared by their exact message, which goes to the error stream, while help goes to the normal
 * one.
 */
#include "flags/parse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/memory_stream.hpp"

namespace sorvik::flags {
namespace {

// A table with every kind: short and long names, long only, a secret, a
// switch, numbers with defaults, optional texts and a text with a default.
struct Values {
    // Optional, so that an option that was not given can be told from one given with an empty
    // value.
    std::optional<std::string> world;
    std::string platform, username, password;
    bool quiet = false;
    bool verbose = false;
    // Starts at a value other than its default of 30, so a default that was not applied would be
    // noticed. The same holds for moves and its 20.
    std::int64_t interval = 0;
    std::int64_t moves = 0;
    std::optional<std::string> name;
    std::string command;
};

// The options hold pointers into v, so v must stay where it is for as long as the table is in use.
std::vector<Option> tableFor(Values& v) {
    return {
        {.Short = 'w', .Long = "world", .Description = "The world url.", .Value = &v.world},
        {.Short = 'p', .Long = "platform", .Description = "The platform", .Value = &v.platform, .Required = true},
        {.Short = 'u', .Long = "username", .Description = "The user", .Value = &v.username, .Required = true},
        {.Long = "password", .Description = "The password", .Value = &v.password, .Required = true, .Secret = true},
        {.Short = 'q', .Long = "quiet", .Description = "Say less", .Value = &v.quiet},
        {.Short = 'v', .Description = "Say more", .Value = &v.verbose},
        {.Long = "interval", .Description = "Interval", .Value = &v.interval, .Default = "30"},
        {.Long = "moves", .Description = "Moves", .Value = &v.moves, .Default = "20"},
        {.Long = "name", .Description = "A name", .Value = &v.name},
        {.Long = "cmd", .Description = "The command", .Value = &v.command, .Default = "run"},
    };
}

const std::vector<std::string> Required = {"-p", "P", "-u", "U", "--password", "S"};

// The required options go at the end and therefore override a -p in words. They would also be lost
// behind a "--", so such cases list theirs by hand.
std::vector<std::string> withRequired(std::vector<std::string> words) {
    words.insert(words.end(), Required.begin(), Required.end());
    return words;
}

struct Outcome {
    ParseResult result;
    Values values;
    std::string out, err;
};

// The table points into o.values, which is why the values are read from the same Outcome that is
// returned.
Outcome parse(const std::vector<std::string>& words) {
    Outcome o;
    testsupport::StringWriter out, err;
    o.result = Parse(tableFor(o.values), "prog", words, out, err);
    o.out = out.Text();
    o.err = err.Text();
    return o;
}

// The marker makes an unexpected success readable in a failed comparison.
std::string errorOf(const std::vector<std::string>& words) {
    Outcome o = parse(words);
    return o.result.Error ? o.result.Error->message : "<no error>";
}

TEST(Parse, ValuesInEveryStyle) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string platform;
    };
    // Dash options attach a value with '=' and slash options with ':'. Only the first such
    // separator splits, so "/platform:a=b:c" gives "a=b:c" and "--platform=a=b" gives "a=b".
    const Case cases[] = {
        {"slash short, separate", {"/p", "colab"}, "colab"},
        {"dash short, attached", {"-pcolab"}, "colab"},
        {"dash short, equals", {"-p=colab"}, "colab"},
        {"dash short, separate", {"-p", "colab"}, "colab"},
        {"slash long, colon", {"/platform:colab"}, "colab"},
        {"dash long, equals", {"--platform=colab"}, "colab"},
        {"dash long, separate", {"--platform", "colab"}, "colab"},
        {"slash long, separate", {"/platform", "colab"}, "colab"},
        {"first separator splits", {"--platform=a=b"}, "a=b"},
        {"slash value keeps equals", {"/platform:a=b:c"}, "a=b:c"},
        {"last one wins", {"-p", "a", "-p", "b"}, "b"},
        {"attached empty", {"--platform="}, ""},
        {"separate empty word", {"-p", ""}, ""},
        {"value may be a lone dash", {"-p", "-"}, "-"},
        {"value may start with three dashes", {"-p", "---x"}, "---x"},
        {"attached value may look like an option", {"--platform=-x"}, "-x"},
        {"quoted literal", {"-p", "\"co\\tlab\\\"\""}, "co\tlab\""},
        {"quoted attached", {"--platform=\"a b\""}, "a b"},
        {"quoted unicode and bytes", {"-p", "\"\\u00e9\\x41\\101\""}, "\xc3\xa9" "AA"},
        {"quote inside is plain", {"-p", "a\"b"}, "a\"b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = c.words;
        // Added by hand because withRequired would also append "-p P" and overwrite the value
        // under test.
        words.insert(words.end(), {"-u", "U", "--password", "S"});
        Outcome o = parse(words);
        ASSERT_FALSE(o.result.Error) << o.result.Error->message;
        EXPECT_EQ(o.values.platform, c.platform);
        EXPECT_EQ(o.err, "");
    }
}

TEST(Parse, Numbers) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::int64_t want;
    };
    // "-5" looks like an option, but is taken as a separate value when the option is a number.
    // Leading zeros do not mean octal. The two extreme values are the last ones that fit.
    const Case cases[] = {
        {"default", {}, 30},
        {"separate", {"--interval", "50"}, 50},
        {"negative separate", {"--interval", "-5"}, -5},
        {"negative attached", {"--interval=-5"}, -5},
        {"plus sign", {"--interval", "+7"}, 7},
        {"leading zeros", {"--interval", "007"}, 7},
        {"highest", {"--interval", "9223372036854775807"}, INT64_MAX},
        {"lowest", {"--interval", "-9223372036854775808"}, INT64_MIN},
        {"quoted", {"--interval", "\"12\""}, 12},
        {"slash attached", {"/interval:40"}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = parse(withRequired(c.words));
        ASSERT_FALSE(o.result.Error) << o.result.Error->message;
        EXPECT_EQ(o.values.interval, c.want);
        // Setting one number must not disturb the default of the other.
        EXPECT_EQ(o.values.moves, 20);
    }
}

TEST(Parse, Messages) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string want;
    };
    // Start shared by the messages about bad numbers. Options are named in slash form even when
    // they were typed with dashes.
    const std::string bad = "invalid argument for flag `/interval' (expected int): parsing ";
    // A separator of the other style is not recognised and stays in the name, as in
    // "platform:colab". In "-qx" the switch q takes no value, so x is read as the next letter. An
    // unknown letter is reported as a whole character, not as its first byte. A number that is
    // both malformed and too long counts as malformed.
    const Case cases[] = {
        {"unknown long", {"--nope"}, "unknown flag `nope'"},
        {"unknown long keeps case", {"--Platform", "colab"}, "unknown flag `Platform'"},
        {"other style's separator is in the name", {"--platform:colab"}, "unknown flag `platform:colab'"},
        {"slash letter with colon is a long name", {"/p:colab"}, "unknown flag `p'"},
        {"slash long with equals", {"/platform=colab"}, "unknown flag `platform=colab'"},
        {"unknown letter", {"-x"}, "unknown flag `x'"},
        {"unknown letter after a switch", {"-qx"}, "unknown flag `x'"},
        {"unknown multibyte letter", {"-\xc3\xa9t"}, "unknown flag `\xc3\xa9'"},
        {"digit is a letter", {"-5"}, "unknown flag `5'"},
        {"empty long name", {"--=x"}, "unknown flag `'"},
        {"no next word", {"-u", "U", "--password", "S", "-p"}, "expected argument for flag `/p, /platform'"},
        {"no next word, long only", {"--name"}, "expected argument for flag `/name'"},
        {"next is an option", {"--name", "-x"}, "expected argument for flag `/name', but got option `-x'"},
        {"next is a slash option", {"-p", "/x"}, "expected argument for flag `/p, /platform', but got option `/x'"},
        {"next is a long option", {"--interval", "--moves"},
         "expected argument for flag `/interval', but got option `--moves'"},
        {"negative only for numbers", {"--name", "-5"}, "expected argument for flag `/name', but got option `-5'"},
        {"next is double dash", {"--name", "--"}, "expected argument for flag `/name', but got double dash `--'"},
        {"switch with value", {"--quiet=true"}, "bool flag `/q, /quiet' cannot have an argument"},
        {"switch with slash value", {"/quiet:1"}, "bool flag `/q, /quiet' cannot have an argument"},
        {"switch letter with value", {"-q=1"}, "bool flag `/q, /quiet' cannot have an argument"},
        {"short-only switch with value", {"-v=1"}, "bool flag `/v' cannot have an argument"},
        {"hex", {"--interval", "0x10"}, bad + "\"0x10\": invalid syntax"},
        {"exponent", {"--interval", "1e3"}, bad + "\"1e3\": invalid syntax"},
        {"empty number", {"--interval="}, bad + "\"\": invalid syntax"},
        {"sign alone", {"--interval=-"}, bad + "\"-\": invalid syntax"},
        {"blank inside", {"--interval", " 5"}, bad + "\" 5\": invalid syntax"},
        {"too high", {"--interval", "9223372036854775808"}, bad + "\"9223372036854775808\": value out of range"},
        {"too low", {"--interval", "-9223372036854775809"}, bad + "\"-9223372036854775809\": value out of range"},
        {"syntax before range", {"--interval", "99999999999999999999x"},
         bad + "\"99999999999999999999x\": invalid syntax"},
        {"bad literal for a text", {"--name", "\"abc"},
         "invalid argument for flag `/name' (expected string): parsing \"\\\"abc\": invalid syntax"},
        {"bad literal for a number", {"--interval", "\"1"}, bad + "\"\\\"1\": invalid syntax"},
        {"first error wins", {"--nope", "--name"}, "unknown flag `nope'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Most of these word lists lack the required options, yet no message says so: the first
        // bad word ends parsing before that check.
        Outcome o = parse(c.words);
        ASSERT_TRUE(o.result.Error);
        EXPECT_EQ(o.result.Error->message, c.want);
        EXPECT_FALSE(o.result.HelpRequested);
        EXPECT_EQ(o.err, c.want + "\n");
        EXPECT_EQ(o.out, "");
        // A failed parse returns no leftover words.
        EXPECT_TRUE(o.result.Remaining.empty());
    }
}

TEST(Parse, QuotedLiterals) {
    struct Case {
        const char* literal;
        std::optional<std::string> want;  // nothing: invalid syntax
    };
    const Case cases[] = {
        {"\"\"", ""},
        {"\"\\a\\b\\f\\n\\r\\t\\v\\\\\"", "\a\b\f\n\r\t\v\\"},
        {"\"\\U0001F600\"", "\xf0\x9f\x98\x80"},
        {"\"\\377\"", "\xff"},
        {"\"", std::nullopt},
        {"\"abc", std::nullopt},
        {"\"a\"b\"", std::nullopt},
        {"\"abc\\\"", std::nullopt},
        {"\"\\q\"", std::nullopt},
        {"\"\\x4\"", std::nullopt},
        {"\"\\400\"", std::nullopt},
        {"\"\\ud800\"", std::nullopt},
        {"\"\\U00110000\"", std::nullopt},
        {"\"a\nb\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        Outcome o = parse(withRequired({"--name", c.literal}));
        if (c.want) {
            ASSERT_FALSE(o.result.Error) << o.result.Error->message;
            // Also requires that name was set at all, so the literal "" must arrive as an empty
            // text and not as nothing.
            EXPECT_EQ(o.values.name, c.want);
        } else {
            ASSERT_TRUE(o.result.Error);
            // Only the ending is compared, because the message repeats the literal in escaped
            // form.
            EXPECT_TRUE(o.result.Error->message.ends_with(": invalid syntax")) << o.result.Error->message;
        }
    }
}

TEST(Parse, RequiredMessages) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string want;
    };
    // Sorting by bytes puts "/p, /platform" before "/password", because a comma (2C) is lower than
    // an "a" (61). The table itself lists username before password.
    const Case cases[] = {
        {"all three, sorted by bytes", {},
         "the required flags `/p, /platform', `/password' and `/u, /username' were not specified"},
        {"two", {"--password", "S"}, "the required flags `/p, /platform' and `/u, /username' were not specified"},
        {"one", {"-p", "P", "-u", "U"}, "the required flag `/password' was not specified"},
        {"other options do not count", {"-q", "--name", "x", "-p", "P", "-u", "U"},
         "the required flag `/password' was not specified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.words), c.want);
    }
    // An empty value counts as given.
    EXPECT_EQ(errorOf({"-p", "", "-u=", "--password="}), "<no error>");
}

TEST(Parse, Help) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
    };
    // None of these lists has the required options, so help must win over that check. In "-hp" the
    // p would need a value, but h is acted on first; in "-qh" the switch is passed before h is
    // reached.
    const Case cases[] = {
        {"dash h", {"-h"}},
        {"dash long", {"--help"}},
        {"slash h", {"/h"}},
        {"slash long", {"/help"}},
        {"dash question", {"-?"}},
        {"slash question", {"/?"}},
        {"group starting with h", {"-hp"}},
        {"group starting with question", {"-?x"}},
        {"help letter after a switch", {"-qh"}},
        {"later words unread", {"--help", "--nope", "-p"}},
        {"after remaining words", {"analyze", "-h"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = parse(c.words);
        // Help is reported through Error as well, with HelpRequested telling it from a real
        // failure.
        ASSERT_TRUE(o.result.Error);
        EXPECT_TRUE(o.result.HelpRequested);
        EXPECT_TRUE(o.result.Error->message.starts_with("Usage:\n  prog [OPTIONS]\n")) << o.result.Error->message;
        EXPECT_EQ(o.out, o.result.Error->message + "\n");
        EXPECT_EQ(o.err, "");
    }
    // Options before the help request were applied; no default was.
    Outcome o = parse({"-p", "colab", "-h", "--name", "x"});
    EXPECT_EQ(o.values.platform, "colab");
    // This option stands behind -h and was never read.
    EXPECT_FALSE(o.values.name);
    // A value letter takes the rest of the group, h included.
    EXPECT_EQ(parse(withRequired({"-wh"})).values.world, "h");
}

TEST(Parse, RemainingWordsAndDoubleDash) {
    // A lone "-", a lone "/", an empty word and words starting with three dashes count as plain
    // words, and options after them are still read. The first "--" is dropped and ends option
    // parsing, so "-h" and the second "--" come through as words.
    Outcome o = parse({"analyze", "-p", "P", "-", "/", "---x", "-u", "U", "", "--password", "S", "--", "--x", "-h",
                       "--", "y"});
    ASSERT_FALSE(o.result.Error) << o.result.Error->message;
    EXPECT_EQ(o.result.Remaining, (std::vector<std::string>{"analyze", "-", "/", "---x", "", "--x", "-h", "--", "y"}));
    EXPECT_EQ(parse(withRequired({})).result.Remaining, std::vector<std::string>{});
}

TEST(Parse, SwitchesOptionalTextsAndDefaults) {
    // With nothing but the required options, switches stay off, optional texts stay unset and the
    // text with a default receives it.
    Outcome plain = parse(withRequired({}));
    ASSERT_FALSE(plain.result.Error);
    EXPECT_FALSE(plain.values.quiet);
    EXPECT_FALSE(plain.values.world);
    EXPECT_FALSE(plain.values.name);
    EXPECT_EQ(plain.values.command, "run");

    // An empty value counts as given, so "--cmd=" must keep the default "run" from being used.
    Outcome given = parse(withRequired({"-qv", "-w", "", "--name=", "--cmd="}));
    ASSERT_FALSE(given.result.Error) << given.result.Error->message;
    EXPECT_TRUE(given.values.quiet);
    EXPECT_TRUE(given.values.verbose);
    EXPECT_EQ(given.values.world, "");
    EXPECT_EQ(given.values.name, "");
    EXPECT_EQ(given.values.command, "");

    // Letters read left to right until one takes the rest as its value.
    Outcome group = parse(withRequired({"-qwhere"}));
    ASSERT_FALSE(group.result.Error);
    EXPECT_TRUE(group.values.quiet);
    EXPECT_EQ(group.values.world, "here");
}

TEST(Parse, SecretValueIsNeverEchoed) {
    struct Case {
        std::vector<std::string> words;
        std::string want;
    };
    // Error messages normally quote the offending word, which here would print the password. Both
    // ways of quoting it, as an option-like word and as a broken literal, must show *** in its
    // place.
    const Case cases[] = {
        {{"--password", "-hunter2"}, "expected argument for flag `/password', but got option `***'"},
        {{"--password", "/hunter2"}, "expected argument for flag `/password', but got option `***'"},
        {{"--password", "\"hunter2"},
         "invalid argument for flag `/password' (expected string): parsing \"***\": invalid syntax"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        Outcome o = parse(c.words);
        EXPECT_EQ(errorOf(c.words), c.want);
        // The printed text is searched as well as the returned message.
        EXPECT_EQ(o.err.find("hunter2"), std::string::npos);
    }
    // An attached value is the way to give a password that starts with '-'.
    EXPECT_EQ(parse({"-p", "P", "-u", "U", "--password=-hunter2"}).values.password, "-hunter2");
}

TEST(Parse, SecretValuesReportWhereTheyStood) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<SecretSpan> want;
    };
    // The first number of a pair is the index of the word and the second is where the value starts
    // in it. A separate value starts at 0; attached ones start at 11 for "--password=" (2 + 8 + 1)
    // and at 10 for "/password:". For a quoted literal the position is that of the opening quote.
    const Case cases[] = {
        {"dash, separate", {"-p", "P", "-u", "U", "--password", "S"}, {{5, 0}}},
        {"dash, attached", {"-p", "P", "--password=S", "-u", "U"}, {{2, 11}}},
        {"slash, separate", {"/password", "S", "-p", "P", "-u", "U"}, {{1, 0}}},
        {"slash, attached", {"-p", "P", "-u", "U", "/password:S"}, {{4, 10}}},
        {"quoted literal", {"-p", "P", "-u", "U", "--password", "\"S\""}, {{5, 0}}},
        {"given twice, both kept", {"--password=A", "-p", "P", "-u", "U", "--password", "B"}, {{0, 11}, {6, 0}}},
        {"empty attached", {"-p", "P", "-u", "U", "--password="}, {{4, 11}}},
        {"after the options end", {"-p", "P", "-u", "U", "--password", "S", "--", "--password", "T"}, {{5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = parse(c.words);
        ASSERT_FALSE(o.result.Error) << o.result.Error->message;
        EXPECT_EQ(o.result.Secrets, c.want);
    }
}

TEST(Parse, ThousandsOfWords) {
    std::vector<std::string> words;
    std::vector<std::string> want;
    for (int i = 0; i < 20000; ++i) {
        std::string w = "w" + std::to_string(i);
        words.push_back(w);
        want.push_back(w);
        // Puts twenty options between the plain words, at i = 0, 1000 and so on up to 19000. They
        // are not added to want, so they must vanish without changing the order of the rest.
        if (i % 1000 == 0) words.insert(words.end(), {"-p", std::to_string(i)});
    }
    // A single word of 1 MiB, to show that long words pass through whole.
    words.push_back(std::string(1 << 20, 'x'));
    want.push_back(words.back());
    Outcome o = parse(withRequired(words));
    ASSERT_FALSE(o.result.Error);
    EXPECT_EQ(o.result.Remaining, want);
    // withRequired appended "-p P" last, so it replaces the 19000 from the loop.
    EXPECT_EQ(o.values.platform, "P");
}

}  // namespace
}  // namespace sorvik::flags
