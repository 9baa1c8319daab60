#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/backoff.hpp"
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

// How a run with ReconnectMinutes above 0 finds the machine again.
struct ReconnectSettings {
    Backoff backoff;  // its window: the minutes given
    std::chrono::milliseconds keepAliveInterval{10000};
    int keepAliveCountMax = 3;
    // Ends the process (status 0) when the GUI quits or closes its input
    // while an attempt runs, which may be in a long dial or login.
    std::function<void()> endNow;
    std::string knownHostsPath;  // empty: the user's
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

    // Replaces the settings a reconnecting run takes from its minutes.
    void SetReconnectSettings(ReconnectSettings s) { reconnect = std::move(s); }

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

    // RunKatago's engine run with reconnecting (reconnect.cpp).
    core::Status runReconnecting(const RunKatagoOptions& options, const std::string& cmd, core::Reader& inputReader,
                                 core::Writer& outputWriter, core::Writer& stderrWriter);
    std::optional<ReconnectSettings> reconnect;

    bool init = false;
    // Set by a reconnecting run while it resolves: both fetches end by then.
    std::optional<std::chrono::steady_clock::time_point> fetchDeadline;
    Options options;
    model::SSHOptions sshOptions;  // meaningful only while init is true
};

Client NewClient(Options options);

}  // namespace sorvik::client
