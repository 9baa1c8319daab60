// Input: [b][document]. Bit 0 of b picks the record (the world document
// or the per-user SSH document, with their real field tables). The
// reading rules must hold whatever the bytes:
// - a failure carries a "json: " text and leaves the record as it was;
// - a document with a raw NUL, or one nlohmann's own strict check refuses
//   (nothing but white space after the value), never reads;
// - what reads is an object or null at the top, and the texts that become
//   a host, a user or a URL host hold no control character.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "client/documents.hpp"
#include "jsonread/read.hpp"

namespace {

using namespace sorvik;

void check(bool ok) {
    if (!ok) std::abort();
}

template <class R>
void readOnce(std::string_view doc, const jsonread::Fields<R>& fields, R sentinel, bool (*clean)(const R&),
              bool (*same)(const R&, const R&)) {
    R record = sentinel;
    const core::Status err = jsonread::Read(doc, record, fields);
    if (err) {
        check(err->message.rfind("json: ", 0) == 0);
        check(same(record, sentinel));
        return;
    }
    check(doc.find('\0') == std::string_view::npos);
    check(nlohmann::json::accept(doc));
    const std::size_t first = doc.find_first_not_of(" \t\r\n");
    check(first != std::string_view::npos && (doc[first] == '{' || doc[first] == 'n'));
    check(clean(record));
}

bool noControl(const std::string& s) { return !jsonread::FirstControl(s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        model::SSHOptions sentinel{"sentinel-host", 7, "sentinel-user", "sentinel-password"};
        readOnce<model::SSHOptions>(
            doc, client::SSHOptionsFields(), sentinel,
            [](const model::SSHOptions& o) { return noControl(o.Host) && noControl(o.User); },
            [](const model::SSHOptions& a, const model::SSHOptions& b) {
                return a.Host == b.Host && a.Port == b.Port && a.User == b.User && a.Password == b.Password;
            });
    } else {
        client::World sentinel;
        sentinel.Platforms.push_back({"sentinel", {"endpoint", "bucket"}});
        readOnce<client::World>(
            doc, client::WorldFields(), sentinel,
            [](const client::World& w) {
                for (const auto& p : w.Platforms)
                    if (!noControl(p.Oss.Bucket) || !noControl(p.Oss.BucketEndpoint)) return false;
                return true;
            },
            [](const client::World& a, const client::World& b) {
                if (a.Platforms.size() != b.Platforms.size()) return false;
                for (std::size_t i = 0; i < a.Platforms.size(); ++i) {
                    const auto &x = a.Platforms[i], &y = b.Platforms[i];
                    if (x.Name != y.Name || x.Oss.Bucket != y.Oss.Bucket || x.Oss.BucketEndpoint != y.Oss.BucketEndpoint)
                        return false;
                }
                return true;
            });
    }
    return 0;
}
