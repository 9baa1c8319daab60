#pragma once

// Reads one JSON document (RFC 8259) into a record by its field table:
// - exactly one value, with only blanks, tabs, CR and LF around it (no
//   byte-order mark, nothing after it, no raw NUL anywhere); an object or
//   null at the top;
// - a key matches its field exactly, else under simple case folding;
//   unknown keys are skipped with whatever value they hold;
// - a key given twice is read twice, the later reading over the earlier
//   (a nested record is filled again, list elements are read over the
//   elements already there);
// - null leaves a field as it was; a null document leaves the record;
// - a value of the wrong kind fails the whole reading; an integer field
//   takes only a JSON integer (no fraction, no exponent) within int64;
// - texts come out decoded into UTF-8; a field read with
//   TextRule::NoControl fails on a control character.
// On failure the record is left as it was.

#include <string_view>

#include "core/error.hpp"
#include "jsonread/fields.hpp"

namespace sorvik::jsonread {

// Reads into `record` in place; on failure it may be half filled.
core::Status ReadInto(std::string_view document, void* record, const Table& table);

template <class R>
core::Status Read(std::string_view document, R& record, const Fields<R>& fields) {
    R scratch = record;
    if (core::Status err = ReadInto(document, &scratch, *fields.table())) return err;
    record = std::move(scratch);
    return std::nullopt;
}

}  // namespace sorvik::jsonread
