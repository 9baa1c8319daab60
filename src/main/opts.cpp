#include "main/opts.hpp"

namespace sorvik::main {

std::vector<flags::Option> OptionTable(Opts& o) {
    return {
        {.Short = 'w', .Long = "world", .Description = "The world url.", .Value = &o.World},
        {.Short = 'p', .Long = "platform", .Description = "The platform, like aistudio, colab", .Value = &o.Platform,
         .Required = true},
        {.Short = 'u', .Long = "username", .Description = "Your username to connect", .Value = &o.Username,
         .Required = true},
        {.Long = "password",
         .Description = "Your password to connect",
         .Value = &o.Password,
         .Required = true,
         .WaivedBy = "password-file",
         .Secret = true},
        {.Long = "password-file",
         .Description = "Read your password from the first line of this file, instead of /password",
         .Value = &o.PasswordFile,
         .Verbatim = true},
        {.Long = "no-compress", .Description = "compress the data during transmission", .Value = &o.NoCompress},
        {.Long = "refresh-interval",
         .Description = "sets the refresh interval in cent seconds",
         .Value = &o.RefreshInterval,
         .Default = "30"},
        {.Long = "transmit-move-num",
         .Description = "limits number of moves when transmission during analyze",
         .Value = &o.TransmitMoveNum,
         .Default = "20"},
        {.Long = "kata-local-config",
         .Description = "The katago config file. like, gtp_example.cfg",
         .Value = &o.KataLocalConfig},
        {.Long = "kata-name", .Description = "The katago binary name", .Value = &o.KataName},
        {.Long = "kata-weight", .Description = "The katago weight name", .Value = &o.KataWeight},
        {.Long = "kata-config", .Description = "The katago config name", .Value = &o.KataConfig},
        {.Long = "cmd", .Description = "The command to run the katago", .Value = &o.Command, .Default = "run-katago"},
        {.Long = "reconnect-minutes",
         .Description = "Minutes to find the machine again after a lost connection",
         .Value = &o.ReconnectMinutes,
         .Default = "0"},
    };
}

}  // namespace sorvik::main
