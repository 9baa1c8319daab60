#include "main/dispatch.hpp"

#include "client/client.hpp"
#include "os/console.hpp"

namespace sorvik::main {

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

core::Status Dispatch(const Opts& opts, const std::vector<std::string>& subCommands) {
    // No network work happens before an operation is called, so an unknown
    // command fails at once.
    client::Client c = client::NewClient(client::Options{opts.World.value_or(""), opts.Platform, opts.Username,
                                                         opts.Password});
    if (opts.Command == "run-katago") {
        if (core::Status s = c.RunKatago(RunKatagoOptionsFrom(opts), subCommands, os::Stdin(), os::Stdout(),
                                         os::Stderr())) {
            return core::Fail("Failed to run katago." + s->message);
        }
        return std::nullopt;
    }
    if (opts.Command == "query-server") {
        if (core::Status s = c.QueryServer(os::Stdout())) return core::Fail("Failed to query server." + s->message);
        return std::nullopt;
    }
    return core::Fail("Unknown command: [" + opts.Command + "]");
}

}  // namespace sorvik::main
