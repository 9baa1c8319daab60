#pragma once

#include <cstdint>
#include <string>

namespace sorvik::model {

// Where the user's machine is: at once the content of the per-user SSH
// document (keys "host", "port", "user", "password") and what every remote
// operation receives by value.
struct SSHOptions {
    std::string Host;
    std::int64_t Port = 0;
    std::string User;
    std::string Password;
};

}  // namespace sorvik::model
