/*
 * Relays a reader to a writer; bytes that arrive together with an end or failure are written
 * before it is returned.
 */
#include "core/stream.hpp"

namespace sorvik::core {

Status Copy(Writer& w, Reader& r, std::span<char> scratch) {
    for (;;) {
        ReadResult rr = r.Read(scratch);
        if (rr.count > 0) {
            if (Status s = w.Write(scratch.first(rr.count))) return s;
        }
        if (rr.AtEnd()) return std::nullopt;
        if (rr.Failed()) return rr.error;
    }
}

}  // namespace sorvik::core
