#pragma once

// A record described for the reader: a table of fields, each a JSON key,
// a kind and where the value goes in the record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::jsonread {

enum class Kind { Text, Int64, Record, List };

// What a text field accepts beyond valid UTF-8. NoControl refuses the
// control characters U+0000 to U+001F, U+007F and U+0080 to U+009F, for
// texts that become a host name, a user name or a piece of a URL, where
// a NUL would cut a C string short and the others have no business.
enum class TextRule { Any, NoControl };

struct Table;

// Accessors take the record as void* so the reader needs no templates.
struct Field {
    std::string Key;
    jsonread::Kind Kind = jsonread::Kind::Text;
    TextRule Rule = TextRule::Any;
    std::function<std::string&(void*)> text;
    std::function<std::int64_t&(void*)> int64;
    std::function<void*(void*)> record;  // the nested record
    // A list of records: its length, a new length (new elements empty), an element.
    std::function<std::size_t(void*)> size;
    std::function<void(void*, std::size_t)> resize;
    std::function<void*(void*, std::size_t)> at;
    std::shared_ptr<const Table> sub;  // the nested record's or the elements' table
};

struct Table {
    std::vector<Field> fields;

    // The field whose key equals `key`; failing that, the first whose key
    // equals it under simple case folding; nullptr when none does.
    const Field* Match(std::string_view key) const;
};

// The first control character TextRule::NoControl refuses in `text`
// (valid UTF-8), as a code point; nothing when there is none.
std::optional<char32_t> FirstControl(std::string_view text);

// Simple case folding, as far as it can make a key equal to an ASCII one:
// ASCII letters, U+212A KELVIN SIGN (to k) and U+017F LONG S (to s).
std::string FoldKey(std::string_view key);

template <class R>
class Fields {
public:
    Fields() : table_(std::make_shared<Table>()) {}

    Fields& Text(std::string key, std::string R::*member, TextRule rule = TextRule::Any) {
        Field f = field(std::move(key), Kind::Text);
        f.Rule = rule;
        f.text = [member](void* r) -> std::string& { return static_cast<R*>(r)->*member; };
        table_->fields.push_back(std::move(f));
        return *this;
    }
    Fields& Int64(std::string key, std::int64_t R::*member) {
        Field f = field(std::move(key), Kind::Int64);
        f.int64 = [member](void* r) -> std::int64_t& { return static_cast<R*>(r)->*member; };
        table_->fields.push_back(std::move(f));
        return *this;
    }
    template <class S>
    Fields& Record(std::string key, S R::*member, const Fields<S>& sub) {
        Field f = field(std::move(key), Kind::Record);
        f.record = [member](void* r) -> void* { return &(static_cast<R*>(r)->*member); };
        f.sub = sub.table();
        table_->fields.push_back(std::move(f));
        return *this;
    }
    template <class S>
    Fields& List(std::string key, std::vector<S> R::*member, const Fields<S>& elements) {
        Field f = field(std::move(key), Kind::List);
        f.size = [member](void* r) { return (static_cast<R*>(r)->*member).size(); };
        f.resize = [member](void* r, std::size_t n) { (static_cast<R*>(r)->*member).resize(n); };
        f.at = [member](void* r, std::size_t i) -> void* { return &(static_cast<R*>(r)->*member)[i]; };
        f.sub = elements.table();
        table_->fields.push_back(std::move(f));
        return *this;
    }

    std::shared_ptr<const Table> table() const { return table_; }

private:
    static Field field(std::string key, Kind kind) {
        Field f;
        f.Key = std::move(key);
        f.Kind = kind;
        return f;
    }

    std::shared_ptr<Table> table_;
};

}  // namespace sorvik::jsonread
