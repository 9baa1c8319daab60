#include "main/dispatch.hpp"

namespace sorvik::main {
namespace {

// The client operations are not wired in yet.
core::Status runKatago(const client::RunKatagoOptions&, const std::vector<std::string>&) {
    return core::Fail("not_built_yet");
}
core::Status queryServer() { return core::Fail("not_built_yet"); }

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
    return r;
}

core::Status Dispatch(const Opts& opts, const std::vector<std::string>& subCommands) {
    if (opts.Command == "run-katago") {
        if (core::Status s = runKatago(RunKatagoOptionsFrom(opts), subCommands)) {
            return core::Fail("Failed to run katago." + s->message);
        }
        return std::nullopt;
    }
    if (opts.Command == "query-server") {
        if (core::Status s = queryServer()) return core::Fail("Failed to query server." + s->message);
        return std::nullopt;
    }
    return core::Fail("Unknown command: [" + opts.Command + "]");
}

}  // namespace sorvik::main
