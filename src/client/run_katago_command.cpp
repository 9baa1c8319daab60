/*
 * Builds the remote command line by appending pieces in a fixed order: the optional values first,
 * then the settings with a value of their own, then the extra words.
 */
#include "client/run_katago_command.hpp"

#include "core/file_base_name.hpp"

namespace sorvik::client {
namespace {

void appendIfSet(std::string& line, const char* piece, const std::optional<std::string>& value) {
    if (value && !value->empty()) {
        line += piece;
        line += *value;
    }
}

}  // namespace

std::string buildRunKatagoCommand(const RunKatagoOptions& options, const std::vector<std::string>& subCommands) {
    std::string line = "run-katago";
    appendIfSet(line, " --name ", options.KataName);
    appendIfSet(line, " --weight ", options.KataWeight);
    appendIfSet(line, " --config ", options.KataConfig);
    // Only the base name is sent, since the local directory means nothing on the remote side.
    if (options.KataLocalConfig && !options.KataLocalConfig->empty()) {
        // The upload stores the file under this same base name.
        line += " --custom-config " + core::FileBaseName(*options.KataLocalConfig);
    }
    if (!options.NoCompress) line += " --compress";
    line += " --refresh-interval " + std::to_string(options.RefreshInterval);
    line += " --transmit-move-num " + std::to_string(options.TransmitMoveNum);
    // Without extra words the separator is left out too; with {"gtp", "-q"} the line ends in " --
    // gtp -q".
    if (!subCommands.empty()) {
        line += " --";
        for (const std::string& word : subCommands) line += " " + word;
    }
    return line;
}

}  // namespace sorvik::client
