#pragma once

// How the two discovery documents map onto their records.

#include <vector>

#include "jsonread/fields.hpp"
#include "model/model.hpp"
#include "platform/platform.hpp"

namespace sorvik::client {

// The world document: the supported platforms, in document order.
struct World {
    std::vector<platform::Platform> Platforms;
};

const jsonread::Fields<World>& WorldFields();                // "platforms"
const jsonread::Fields<model::SSHOptions>& SSHOptionsFields();  // "host", "port", "user", "password"

}  // namespace sorvik::client
