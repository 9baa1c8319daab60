/*
 * Reads JSON text into plain structs through a Fields table that ties keys to members, and
 * compares either the filled record or the error. Read returns a status that is empty on success
 * and holds a message on failure. Successful records are flattened to one string by show, so a
 * single comparison covers every member. Failing documents are checked for their message and for a
 * record that kept its earlier value.
 */
#include "jsonread/read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sorvik::jsonread {
namespace {

// The initial 0 is what a missing or null weight leaves behind. Label is bound to the key "kind",
// so the key comes from the table and not from the member's name.
struct Item {
    std::string Label;
    std::int64_t Weight = 0;
};
struct Doc {
    std::string Name;
    std::int64_t Count = 0;
    Item Inner;
    std::vector<Item> Items;
};

// Built once on first use and then shared read-only by the tests. `item` describes both the single
// record and the list elements; it is gone when the lambda returns, before any reading uses the
// table.
const Fields<Doc>& docFields() {
    static const Fields<Doc> fields = [] {
        Fields<Item> item;
        item.Text("kind", &Item::Label).Int64("weight", &Item::Weight);
        Fields<Doc> doc;
        doc.Text("name", &Doc::Name).Int64("count", &Doc::Count).Record("inner", &Doc::Inner, item).List(
            "items", &Doc::Items, item);
        return doc;
    }();
    return fields;
}

// The order is name, count, inner record, then one bracket per element, so an untouched Doc gives
// "|0|,0|" and an element with only a weight of 3 gives "[,3]".
std::string show(const Doc& d) {
    std::string s = d.Name + "|" + std::to_string(d.Count) + "|" + d.Inner.Label + "," +
                    std::to_string(d.Inner.Weight) + "|";
    for (const Item& i : d.Items) s += "[" + i.Label + "," + std::to_string(i.Weight) + "]";
    return s;
}

TEST(ReadTest, DocumentsThatRead) {
    struct Case {
        const char* name;
        std::string doc;
        std::string want;
    };
    // Members are applied in document order, exact and folded keys alike, so "name" followed by
    // "NAME" ends with the second value. Repeats are laid over what is there: the second "inner"
    // adds weight 5 beside the label l, and a second list of one element cuts two down to one but
    // keeps its label, giving [a,9]. Folding goes beyond ASCII: U+212A matches k and U+017F
    // matches s.
    const Case cases[] = {
        {"all kinds", R"({"name":"n","count":-7,"inner":{"kind":"l","weight":2},"items":[{"kind":"a"},{"weight":3}]})",
         "n|-7|l,2|[a,0][,3]"},
        {"blanks around", " \t\r\n{}\n ", "|0|,0|"},
        {"null document", "null", "|0|,0|"},
        {"nulls leave fields", R"({"name":null,"count":null,"inner":null,"items":null})", "|0|,0|"},
        {"null element is an empty element", R"({"items":[null,{"kind":"b"}]})", "|0|,0|[,0][b,0]"},
        {"folded keys", R"({"NAME":"n","Count":1,"INNER":{"KiNd":"x"},"iTeMs":[]})", "n|1|x,0|"},
        {"kelvin sign and long s fold", "{\"inner\":{\"kind\":\"x\",\"weight\":1},\"item\xC5\xBF\":[{\"\xE2\x84\xAA"
                                        "ind\":\"k\"}]}",
         "|0|x,1|[k,0]"},
        {"exact key wins over a folded one", R"({"name":"exact","NAME":"folded"})", "folded|0|,0|"},
        {"unknown keys at every level",
         R"({"x":{"a":[1,{"b":null}],"c":"d"},"inner":{"y":[[]],"kind":"l"},"items":[{"z":true,"kind":"i"}]})",
         "|0|l,0|[i,0]"},
        {"a key twice: the later reading wins", R"({"name":"a","name":"b","count":1,"count":2})", "b|2|,0|"},
        {"a nested record twice is filled twice", R"({"inner":{"kind":"l"},"inner":{"weight":5}})", "|0|l,5|"},
        {"a list twice is read over its elements",
         R"({"items":[{"kind":"a","weight":1},{"kind":"b"}],"items":[{"weight":9}]})", "|0|,0|[a,9]"},
        {"escapes and surrogate pairs", R"({"name":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
         "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80|0|,0|"},
        {"int64 bounds", R"({"count":9223372036854775807,"inner":{"weight":-9223372036854775808}})",
         "|9223372036854775807|,-9223372036854775808|"},
        {"minus zero", R"({"count":-0})", "|0|,0|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        core::Status err = Read(c.doc, d, docFields());
        // The message is only evaluated when the check fails, which is when the status holds one;
        // on success there is nothing to dereference.
        EXPECT_FALSE(err) << err->message;
        EXPECT_EQ(show(d), c.want);
    }
}

TEST(ReadTest, DocumentsThatFail) {
    struct Case {
        const char* name;
        std::string doc;
        std::string wantInMessage;
    };
    // Paths in messages count elements from 0, as in "items[1].weight". An integer must be written
    // as one: 22.0 and 1e2 are refused despite their whole values. 9223372036854775808 still fits
    // an unsigned 64-bit number and gets the range message, while one below the signed minimum
    // fits no integer type, is parsed as floating point, and gets the kind message. Form feed is
    // not JSON white space.
    const Case cases[] = {
        {"empty", "", "empty document"},
        {"blanks only", " \n\t", "empty document"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
        {"text after the value", "{} x", "parse error"},
        {"second value", "{}{}", "parse error"},
        {"form feed around", "\f{}", "parse error"},
        {"syntax", R"({"name":})", "parse error"},
        {"comment", "{} // no", "parse error"},
        {"list at the top", "[]", "must be an object or null"},
        {"text at the top", "\"x\"", "must be an object or null"},
        {"number at the top", "1", "must be an object or null"},
        {"number for a text", R"({"name":1})", "\"name\": expected a text, got a number"},
        {"boolean for a text", R"({"name":true})", "\"name\": expected a text"},
        {"object for a text", R"({"name":{}})", "\"name\": expected a text, got an object"},
        {"text for an integer", R"({"count":"22"})", "\"count\": expected an integer, got a text"},
        {"fraction", R"({"count":22.0})", "\"count\": expected an integer, got the number 22.0"},
        {"exponent", R"({"count":1e2})", "expected an integer"},
        {"above int64", R"({"count":9223372036854775808})", "outside the signed 64-bit range"},
        {"below int64", R"({"count":-9223372036854775809})", "expected an integer"},
        {"list for a record", R"({"inner":[]})", "\"inner\": expected an object, got a list"},
        {"object for a list", R"({"items":{}})", "\"items\": expected a list, got an object"},
        {"text in a list of records", R"({"items":[{},"x"]})", "\"items[1]\": expected an object, got a text"},
        {"deep wrong kind", R"({"items":[{"kind":"a"},{"weight":"w"}]})", "\"items[1].weight\": expected an integer"},
        {"lone surrogate", R"({"name":"\ud800"})", "parse error"},
        {"bad UTF-8", "{\"name\":\"\xFF\"}", "parse error"},
        {"wrong kind under an unknown key is skipped, later failure still counts",
         R"({"x":{"name":1},"name":2})", "\"name\": expected a text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        d.Name = "kept";
        core::Status err = Read(c.doc, d, docFields());
        // The lines below dereference the status, so the test must stop here if it is empty.
        ASSERT_TRUE(err);
        // Searching backwards from position 0 can only match at the start, so this checks the
        // prefix.
        EXPECT_EQ(err->message.rfind("json: ", 0), 0u) << err->message;
        EXPECT_NE(err->message.find(c.wantInMessage), std::string::npos) << err->message;
        EXPECT_EQ(d.Name, "kept");  // the record is left as it was
    }
}

// A raw NUL ends nlohmann's input early; anywhere in a document it fails
// the reading, after the value too.
TEST(ReadTest, RawNULFailsWherever) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the zero; a plain literal would be cut there. Offsets
    // count bytes from 0: in the last case the 10 bytes up to and including the a come first. The
    // second case would also fail on the number for "name", but the NUL is what gets reported.
    const std::pair<std::string, std::string> cases[] = {
        {"{}\0"s, "json: a NUL byte is not allowed (at offset 2)"},
        {"{}\0{\"name\":1}"s, "json: a NUL byte is not allowed (at offset 2)"},
        {"{} \n\0"s, "json: a NUL byte is not allowed (at offset 4)"},
        {"\0{}"s, "json: a NUL byte is not allowed (at offset 0)"},
        {"{\"name\":\"a\0b\"}"s, "json: a NUL byte is not allowed (at offset 10)"},
    };
    for (const auto& [doc, want] : cases) {
        SCOPED_TRACE(doc.size());
        Doc d;
        d.Name = "kept";
        core::Status err = Read(doc, d, docFields());
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message, want);
        EXPECT_EQ(d.Name, "kept");
    }
}

struct Login {
    std::string Host;
    std::string Note;
};

// A text read with NoControl refuses C0, DEL and C1 control characters,
// escaped or raw; other texts keep them.
TEST(ReadTest, TextsWithoutControlCharacters) {
    // Only host carries the rule, so note shows that it applies per field and not to the whole
    // document.
    Fields<Login> fields;
    fields.Text("host", &Login::Host, TextRule::NoControl).Text("note", &Login::Note);
    struct Case {
        const char* name;
        std::string doc;
        std::string want;  // the error, or "=" and the host read
    };
    // The refused ranges end at U+001F, and run from U+007F to U+009F, so U+00A0 just passes. The
    // first offender in text order is named, U+0085 before U+0001, and the key is quoted as the
    // document spells it. The split before "b" is needed because b is a hex digit and would
    // otherwise join the \xA0 escape.
    const Case cases[] = {
        {"escaped NUL", R"({"host":"nulusr\u0000root"})", R"(json: "host": the control character U+0000 is not allowed)"},
        {"ESC", R"({"host":"a\u001b[2Jb"})", R"(json: "host": the control character U+001B is not allowed)"},
        {"BEL", R"({"host":"\u0007"})", R"(json: "host": the control character U+0007 is not allowed)"},
        {"line feed", R"({"host":"a\nb"})", R"(json: "host": the control character U+000A is not allowed)"},
        {"tab", R"({"host":"a\tb"})", R"(json: "host": the control character U+0009 is not allowed)"},
        {"DEL, raw", "{\"host\":\"a\x7f\"}", R"(json: "host": the control character U+007F is not allowed)"},
        {"C1 CSI", R"({"host":"a\u009bb"})", R"(json: "host": the control character U+009B is not allowed)"},
        {"first one named", R"({"host":"a\u0085\u0001"})", R"(json: "host": the control character U+0085 is not allowed)"},
        {"folded key too", R"({"HOST":"\u0000"})", R"(json: "HOST": the control character U+0000 is not allowed)"},
        {"no-break space is no control", R"({"host":"a\u00a0b"})", "=a\xC2\xA0" "b"},
        {"letters beyond ASCII", R"({"host":"h\u00e9\u0100"})", "=h\xC3\xA9\xC4\x80"},
        {"other texts keep them", R"({"host":"h","note":"\u0000\u001b"})", "=h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Login l;
        core::Status err = Read(c.doc, l, fields);
        // Expected errors begin with "json: ", so a leading "=" cannot be mistaken for one.
        if (c.want.starts_with("=")) {
            ASSERT_FALSE(err) << err->message;
            EXPECT_EQ(l.Host, c.want.substr(1));
        } else {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->message, c.want);
            // A refused text leaves nothing in the field, not even the characters before the
            // control character.
            EXPECT_EQ(l.Host, "");
        }
    }
}

}  // namespace
}  // namespace sorvik::jsonread
