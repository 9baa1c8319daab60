#pragma once

#include <string>
#include <utility>
#include <vector>

#include "client/documents.hpp"
#include "client/run_katago_command.hpp"
#include "core/error.hpp"
#include "core/stream.hpp"
#include "model/model.hpp"
#include "platform/platform.hpp"

namespace sorvik::client {

// The user's connection options, filled once by the front end.
struct Options {
    std::string World;     // URL of the world document
    std::string Platform;  // name of the world entry to use
    std::string Username;  // names the per-user SSH document
    std::string Password;  // replaces whatever that document holds
};

// The client facade. It resolves the SSH coordinates on its first
// operation and keeps them; a failed resolution stores nothing, and the
// next operation tries again. Belongs to the thread that made it.
class Client {
public:
    explicit Client(Options options) : options(std::move(options)) {}

    // Runs an engine session on the user's machine: the local configuration
    // file first when one is named (also when the name is empty), then the
    // engine with its input, output and error output joined to the given
    // streams. Blocks until the engine has ended.
    core::Status RunKatago(const RunKatagoOptions& options, const std::vector<std::string>& subCommands,
                           core::Reader& inputReader, core::Writer& outputWriter, core::Writer& stderrWriter);

    // Runs "query-server" once, its output into `outputWriter`.
    core::Status QueryServer(core::Writer& outputWriter);

    // Fetches the world document, then the per-user SSH document, and
    // stores the coordinates. Does nothing once that has succeeded.
    core::Status initClient();

    // A copy of the first world entry whose name equals options.Platform
    // byte for byte.
    std::pair<platform::Platform, core::Status> getPlatformFromWorld();

    // The per-user SSH document of `chosen`, its password replaced by
    // options.Password.
    std::pair<model::SSHOptions, core::Status> getSSHOptions(const platform::Platform& chosen);

private:
    friend struct ClientTestAccess;

    bool init = false;
    Options options;
    model::SSHOptions sshOptions;  // meaningful only while init is true
};

Client NewClient(Options options);

}  // namespace sorvik::client
