#include "client/client.hpp"

#include "jsonread/read.hpp"
#include "jsonread/redact.hpp"
#include "log/log.hpp"
#include "os/system.hpp"
#include "redadid/ssh.hpp"
#include "utils/http_request.hpp"

namespace sorvik::client {

Client NewClient(Options options) { return Client(std::move(options)); }

core::Status Client::RunKatago(const RunKatagoOptions& runOptions, const std::vector<std::string>& subCommands,
                               core::Reader& inputReader, core::Writer& outputWriter, core::Writer& stderrWriter) {
    if (!init) {
        if (core::Status err = initClient()) return err;
    }
    if (runOptions.KataLocalConfig) {
        if (core::Status err = redadid::RunSCP(sshOptions, *runOptions.KataLocalConfig)) return err;
    }
    const std::string cmd = buildRunKatagoCommand(runOptions, subCommands);
    if (runOptions.ReconnectMinutes > 0)
        return runReconnecting(runOptions, cmd, inputReader, outputWriter, stderrWriter);
    return redadid::RunKatago(sshOptions, cmd, inputReader, outputWriter, stderrWriter, runOptions.UseRawData);
}

core::Status Client::QueryServer(core::Writer& outputWriter) {
    if (!init) {
        if (core::Status err = initClient()) return err;
    }
    return redadid::RunSSH(sshOptions, "query-server", outputWriter);
}

namespace {

// The user name becomes a path segment of the document URL, unescaped: a
// separator, a query or fragment mark, or a dot segment would make it
// name another document (or another part of the bucket) than the user's.
bool usableUserName(const std::string& name) {
    return name != "." && name != ".." && name.find_first_of("/\\?#") == std::string::npos;
}

}  // namespace

core::Status Client::initClient() {
    if (init) return std::nullopt;
    if (!usableUserName(options.Username)) {
        log::Standard("ERROR invalid user name: [" + options.Username +
                      "]; a user name may not hold /, \\, ? or #, nor be . or ..");
        return core::Fail("invalid_username");
    }
    auto [chosen, err] = getPlatformFromWorld();
    if (err) return err;
    auto [coordinates, sshErr] = getSSHOptions(chosen);
    if (sshErr) return sshErr;
    sshOptions = std::move(coordinates);
    init = true;
    // The documents' TLS set-up (the trusted roots above all) is freed by
    // now; its pages are not needed for the rest of the game.
    os::ReturnFreeMemory();
    return std::nullopt;
}

std::pair<platform::Platform, core::Status> Client::getPlatformFromWorld() {
    auto [body, err] = utils::DoHTTPRequest("GET", options.World, {}, {}, fetchDeadline);
    if (err) return {{}, err};
    World world;
    if (core::Status readErr = jsonread::Read(body, world, WorldFields())) return {{}, readErr};
    for (const platform::Platform& p : world.Platforms) {
        if (p.Name == options.Platform) return {p, std::nullopt};
    }
    log::Standard("ERROR platform not found in the world. platform: " + options.Platform);
    return {{}, core::Fail("platform_not_found")};
}

std::pair<model::SSHOptions, core::Status> Client::getSSHOptions(const platform::Platform& chosen) {
    // Plain concatenation: nothing is escaped, trimmed or checked.
    const std::string url = "https://" + chosen.Oss.Bucket + "." + chosen.Oss.BucketEndpoint + "/users/" +
                            options.Username + ".ssh.json";
    auto [body, err] = utils::DoHTTPRequest("GET", url, {}, {}, fetchDeadline);
    if (err) {
        log::Standard("ERROR error requestting url: " + url + ", err: " + err->message + "\n");
        return {{}, err};
    }
    model::SSHOptions coordinates;
    if (core::Status readErr = jsonread::Read(body, coordinates, SSHOptionsFields())) {
        // The document's own password is never used, but it is still a
        // secret: the line shows the document with that value hidden.
        log::Standard("ERROR failed parsing json: " + jsonread::RedactStringMembers(body, "password") + "\n");
        return {{}, readErr};
    }
    coordinates.Password = options.Password;
    return {std::move(coordinates), std::nullopt};
}

}  // namespace sorvik::client
