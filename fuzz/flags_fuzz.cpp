// Feeds arbitrary command lines to the option parser: the input is split
// into words at NUL bytes. Every input must end in remaining words or an
// error message, never a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flags/help.hpp"
#include "flags/parse.hpp"
#include "support/memory_stream.hpp"

namespace {

struct Values {
    std::optional<std::string> world, name;
    std::string platform, password, command;
    bool quiet = false;
    std::int64_t interval = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sorvik;
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back() += static_cast<char>(data[i]);
        }
    }
    const std::string program = flags::ProgramName(words.front());
    words.erase(words.begin());

    Values v;
    const std::vector<flags::Option> table = {
        {.Short = 'w', .Long = "world", .Description = "World", .Value = &v.world},
        {.Short = 'p', .Long = "platform", .Description = "Platform", .Value = &v.platform, .Required = true},
        {.Long = "password", .Description = "Password", .Value = &v.password, .Required = true, .Secret = true},
        {.Short = 'q', .Long = "quiet", .Description = "Quiet", .Value = &v.quiet},
        {.Long = "interval", .Description = "Interval", .Value = &v.interval, .Default = "30"},
        {.Long = "name", .Description = "Name", .Value = &v.name},
        {.Long = "cmd", .Description = "Command", .Value = &v.command, .Default = "run"},
    };
    testsupport::StringWriter out, err;
    flags::ParseResult r = flags::Parse(table, program, words, out, err);
    // Exactly one of the two streams carries the message of a failed parse.
    if (r.Error && out.Text().empty() == err.Text().empty()) __builtin_trap();
    if (!r.Error && (!out.Text().empty() || !err.Text().empty())) __builtin_trap();
    return 0;
}
