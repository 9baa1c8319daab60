#pragma once

#include <string>
#include <string_view>

namespace sorvik::core {

// The last component of a path by the Windows rules, on every system:
// '\' and '/' both separate, trailing separators are ignored, a volume
// name ("C:" or "\\server\share") is dropped, and "\" is the name of a
// path with nothing left.
std::string FileBaseName(std::string_view path);

}  // namespace sorvik::core
