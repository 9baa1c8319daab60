#include "jsonread/read.hpp"

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sorvik::jsonread {
namespace {

using json = nlohmann::json;

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Text:
            return "a text";
        case Kind::Int64:
            return "an integer";
        case Kind::Record:
            return "an object";
        case Kind::List:
            return "a list";
    }
    return "a value";
}

// Fills records as nlohmann's parser reports the document's events. A
// callback that returns false stops the parse; the first failure is kept.
class Filler {
public:
    Filler(void* root, const Table& table) : root_(root), rootTable_(table) {}

    core::Status error;

    bool null() { return scalar(nullptr, "null"); }
    bool boolean(bool) { return scalar(nullptr, "a boolean"); }
    bool number_integer(json::number_integer_t v) { return integer(v, true, std::to_string(v)); }
    bool number_unsigned(json::number_unsigned_t v) {
        bool fits = v <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max());
        return integer(fits ? static_cast<std::int64_t>(v) : 0, fits, std::to_string(v));
    }
    bool number_float(json::number_float_t, const json::string_t& text) {
        return scalar(nullptr, "the number " + text);
    }
    bool string(json::string_t& s) { return scalar(&s, "a text", Kind::Text); }
    bool binary(json::binary_t&) { return fail("binary data is not JSON"); }

    bool start_object(std::size_t) {
        if (skip_ > 0 || skipsValue()) return ++skip_, true;
        if (frames_.empty()) {
            frames_.push_back(object(&rootTable_, root_));
            return true;
        }
        Frame& f = frames_.back();
        if (f.list) {
            frames_.push_back(object(f.list->sub.get(), element(f)));
            return true;
        }
        if (f.pending->Kind != Kind::Record) return mismatch(f.pending->Kind, "an object");
        frames_.push_back(object(f.pending->sub.get(), f.pending->record(f.record)));
        return true;
    }
    bool end_object() {
        if (skip_ > 0) return --skip_, true;
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (skip_ > 0 || skipsValue()) return ++skip_, true;
        if (frames_.empty()) return fail("the document must be an object or null, not a list");
        Frame& f = frames_.back();
        if (f.list) return mismatch(Kind::Record, "a list");
        if (f.pending->Kind != Kind::List) return mismatch(f.pending->Kind, "a list");
        Frame next;
        next.list = f.pending;
        next.record = f.record;
        frames_.push_back(next);
        return true;
    }
    bool end_array() {
        if (skip_ > 0) return --skip_, true;
        Frame& f = frames_.back();
        f.list->resize(f.record, f.index);  // a shorter second reading drops the rest
        frames_.pop_back();
        return true;
    }
    bool key(json::string_t& k) {
        if (skip_ > 0) return true;
        Frame& f = frames_.back();
        f.key = k;
        f.pending = f.table->Match(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
        if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string::npos)
            what = what.substr(close + 2);
        return fail(what);
    }

private:
    struct Frame {
        const Table* table = nullptr;  // an object being filled
        void* record = nullptr;        // the record, or the list's owner
        std::string key;               // the last key read, as written
        const Field* pending = nullptr;
        const Field* list = nullptr;  // set while reading a list's elements
        std::size_t index = 0;
    };

    static Frame object(const Table* table, void* record) {
        Frame f;
        f.table = table;
        f.record = record;
        return f;
    }

    // An unknown key's value is skipped whole.
    bool skipsValue() const { return !frames_.empty() && !frames_.back().list && frames_.back().pending == nullptr; }

    // The list element the next value reads into; new ones start empty.
    void* element(Frame& f) {
        if (f.list->size(f.record) <= f.index) f.list->resize(f.record, f.index + 1);
        return f.list->at(f.record, f.index++);
    }

    bool integer(std::int64_t v, bool fits, const std::string& text) {
        if (skip_ > 0 || skipsValue()) return true;
        if (!frames_.empty() && !frames_.back().list && frames_.back().pending->Kind == Kind::Int64) {
            if (!fits) return fail(where() + ": " + text + " is outside the signed 64-bit range");
            frames_.back().pending->int64(frames_.back().record) = v;
            return true;
        }
        return scalar(nullptr, "a number");
    }

    // A value that is not a container. `fitsKind` is the kind it can fill.
    bool scalar(json::string_t* text, const std::string& what, std::optional<Kind> fitsKind = std::nullopt) {
        if (skip_ > 0 || skipsValue()) return true;
        bool isNull = what == "null";
        if (frames_.empty()) {
            if (isNull) return true;
            return fail("the document must be an object or null, not " + what);
        }
        Frame& f = frames_.back();
        if (f.list) {
            if (!isNull) return mismatch(Kind::Record, what);
            element(f);
            return true;
        }
        if (isNull) return true;
        if (!fitsKind || *fitsKind != f.pending->Kind) return mismatch(f.pending->Kind, what);
        if (text && f.pending->Rule == TextRule::NoControl) {
            if (auto c = FirstControl(*text)) {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*c));
                return fail(where() + ": the control character " + code + " is not allowed");
            }
        }
        if (text) f.pending->text(f.record) = std::move(*text);
        return true;
    }

    bool mismatch(Kind want, const std::string& got) {
        return fail(where() + ": expected " + kindName(want) + ", got " + got);
    }

    // The path to the value being read, e.g. platforms[1].oss.Bucket.
    std::string where() const {
        std::string path;
        for (const Frame& f : frames_) {
            if (f.list) {
                // Inside an element the index has already moved past it.
                std::size_t i = &f == &frames_.back() ? f.index : f.index - 1;
                path += "[" + std::to_string(i) + "]";
            } else {
                if (!path.empty()) path += ".";
                path += f.key;
            }
        }
        return "\"" + path + "\"";
    }

    bool fail(const std::string& message) {
        if (!error) error = core::Error{"json: " + message};
        return false;
    }

    void* root_;
    const Table& rootTable_;
    std::vector<Frame> frames_;
    int skip_ = 0;  // depth inside a skipped value
};

}  // namespace

core::Status ReadInto(std::string_view document, void* record, const Table& table) {
    // nlohmann's reader skips a UTF-8 byte-order mark; a document here may
    // not begin with one.
    if (document.starts_with("\xEF\xBB\xBF")) return core::Fail("json: a byte-order mark is not allowed");
    if (document.find_first_not_of(" \t\r\n") == std::string_view::npos) return core::Fail("json: empty document");
    // nlohmann's lexer takes a NUL byte for the end of the input, so
    // "{}\0junk" would read. A raw NUL is never valid JSON.
    if (auto at = document.find('\0'); at != std::string_view::npos)
        return core::Fail("json: a NUL byte is not allowed (at offset " + std::to_string(at) + ")");
    Filler filler(record, table);
    try {
        bool ok = json::sax_parse(document.begin(), document.end(), &filler, json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
        if (!ok && !filler.error) return core::Fail("json: the document could not be read");
    } catch (const std::exception& ex) {
        return core::Fail(std::string("json: ") + ex.what());
    }
    return filler.error;
}

}  // namespace sorvik::jsonread
