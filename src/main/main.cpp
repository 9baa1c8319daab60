#include <string>
#include <vector>

#include "flags/help.hpp"
#include "flags/parse.hpp"
#include "log/log.hpp"
#include "main/build_config.hpp"
#include "main/dispatch.hpp"
#include "main/opts.hpp"
#include "main/password_file.hpp"
#include "os/console.hpp"
#include "os/hide_argument.hpp"
#include "os/system.hpp"

namespace {

// Filled once by the parser, read only afterwards.
sorvik::main::Opts opts;

}  // namespace

// Runs on the main thread alone; the client operations start their own
// tasks.
int main(int argc, char** argv) {
    using namespace sorvik;
    os::SetUpConsole();
    (void)os::Stderr().Write(std::string("sorvik version: ") + " " + main::Version + "\n");

    const os::CommandLine line = os::CommandLineWords(argc, argv);
    const std::vector<std::string>& words = line.words;
    const std::string program = flags::ProgramName(line.program);

    flags::ParseResult parsed = flags::Parse(main::OptionTable(opts), program, words, os::Stdout(), os::Stderr());
    if (parsed.Error) log::Fatal("Cannot parse args: " + parsed.Error->message);
    // The password stays in plain sight of every local user for the whole
    // game unless it is wiped from the visible command line. Last first:
    // on Windows a wiped word may vanish and move the later ones down.
    for (auto s = parsed.Secrets.rbegin(); s != parsed.Secrets.rend(); ++s) {
        os::HideArgument(argc, argv, s->Word + 1, s->Offset);
    }

    const bool worldMissing = !opts.World && !main::BuildHasWorld;
    if (!opts.World) opts.World = main::BuildDefaultWorld;
    log::Plain("DEBUG the world is: " + *opts.World + "\n");
    log::Plain("DEBUG Platform: [" + opts.Platform + "] User: [" + opts.Username + "]\n");

    // Before any request: a password file that cannot be used ends here.
    if (core::Status s = main::TakePasswordFile(opts, !parsed.Secrets.empty())) log::Fatal(s->message);
    if (core::Status s = main::Dispatch(opts, parsed.Remaining, worldMissing)) log::Fatal(s->message);
    // Ends at once, like a fatal line: a task an operation started (the
    // reader blocked on standard input, the upload's stdin closer) must
    // neither keep the process alive nor meet destroyed objects.
    os::ExitNow(0);
}
