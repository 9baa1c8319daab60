#include "main/dispatch.hpp"

#include "client/client.hpp"
#include "log/log.hpp"
#include "os/console.hpp"

namespace sorvik::main {
namespace {

// The placeholder world lies on a reserved domain: fetching it could only
// end in a host name that does not resolve, which tells a player nothing.
core::Status noWorld() {
    log::Standard("ERROR no world document is built into this sorvik: give -w URL, the world "
                  "document's address that your notebook provider gives you");
    return core::Fail("failed_do_request");
}

}  // namespace

client::RunKatagoOptions RunKatagoOptionsFrom(const Opts& opts) {
    client::RunKatagoOptions r;
    r.NoCompress = opts.NoCompress;
    r.RefreshInterval = opts.RefreshInterval;
    r.TransmitMoveNum = opts.TransmitMoveNum;
    r.KataLocalConfig = opts.KataLocalConfig;
    r.KataName = opts.KataName;
    r.KataWeight = opts.KataWeight;
    r.KataConfig = opts.KataConfig;
    r.UseRawData = false;
    r.ReconnectMinutes = opts.ReconnectMinutes;
    return r;
}

core::Status Dispatch(const Opts& opts, const std::vector<std::string>& subCommands, bool worldMissing) {
    // No network work happens before an operation is called, so an unknown
    // command fails at once.
    client::Client c = client::NewClient(client::Options{opts.World.value_or(""), opts.Platform, opts.Username,
                                                         opts.Password});
    if (opts.Command == "run-katago") {
        if (worldMissing) return core::Fail("Failed to run katago." + noWorld()->message);
        if (core::Status s = c.RunKatago(RunKatagoOptionsFrom(opts), subCommands, os::Stdin(), os::Stdout(),
                                         os::Stderr())) {
            return core::Fail("Failed to run katago." + s->message);
        }
        return std::nullopt;
    }
    if (opts.Command == "query-server") {
        if (worldMissing) return core::Fail("Failed to query server." + noWorld()->message);
        if (core::Status s = c.QueryServer(os::Stdout())) return core::Fail("Failed to query server." + s->message);
        return std::nullopt;
    }
    return core::Fail("Unknown command: [" + opts.Command + "]");
}

}  // namespace sorvik::main
