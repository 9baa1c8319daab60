#pragma once

// The remote operations: each opens its own SSH connection to the user's
// machine, runs one command and closes the session, then the connection.

#include <functional>
#include <string>

#include "core/error.hpp"
#include "core/stream.hpp"
#include "model/model.hpp"
#include "ssh/client.hpp"

namespace sorvik::redadid {

// What the operations use beside their arguments; empty members stand for
// the process's own streams and the user's known-hosts file.
struct RemoteEnv {
    core::Reader* input = nullptr;
    core::Writer* output = nullptr;
    core::Writer* errors = nullptr;
    std::string knownHostsPath;
    // Changes the SSH settings before each connection (shorter timings).
    std::function<void(ssh::Settings&)> tune;
};

// Runs `cmd` with its output copied into `outputWriter`, its error output
// to standard error and standard input forwarded to it.
core::Status RunSSH(model::SSHOptions sshoptions, const std::string& cmd, core::Writer& outputWriter,
                    const RemoteEnv& env = {});

// The engine relay: `inputReader` to the engine, its error output to
// `stderrWriter`, its output through the output pump (decoded unless
// `useRawData`) to `outputWriter`. Returns once the engine has ended and
// all of its output has been written.
core::Status RunKatago(model::SSHOptions sshoptions, const std::string& cmd, core::Reader& inputReader,
                       core::Writer& outputWriter, core::Writer& stderrWriter, bool useRawData,
                       const RemoteEnv& env = {});

// Sends a local ".cfg" file as the input of "scp-config <file base name>".
core::Status RunSCP(model::SSHOptions sshoptions, const std::string& localFile, const RemoteEnv& env = {});

// The output pump's rule, here over a stream of its own on the caller's
// task (the relay runs the same reads as a stage of the session's loop):
// copies the engine's output to `outputWriter` in reads of at most 4096
// bytes until end-of-stream or a read error (logged); write failures are
// ignored so that the engine's output keeps being taken.
void PumpOutput(core::Reader& output, core::Writer& outputWriter, bool useRawData);

}  // namespace sorvik::redadid
