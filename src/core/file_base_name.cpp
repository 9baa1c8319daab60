#include "core/file_base_name.hpp"

namespace sorvik::core {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the volume name at the start of `path`: "C:" or a share
// prefix "\\server\share" (either separator), 0 when there is none.
std::size_t volumeNameLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        char c = path[0];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 2;
    }
    // \\server\share: two separators, a server name, a separator, a share.
    if (path.size() >= 5 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        std::size_t n = 3;
        while (n < path.size() && !isSeparator(path[n])) ++n;
        if (n + 1 < path.size() && !isSeparator(path[n + 1])) {
            ++n;
            while (n < path.size() && !isSeparator(path[n])) ++n;
            return n;
        }
    }
    return 0;
}

}  // namespace

std::string FileBaseName(std::string_view path) {
    path.remove_prefix(volumeNameLength(path));
    while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
    std::size_t i = path.size();
    while (i > 0 && !isSeparator(path[i - 1])) --i;
    path.remove_prefix(i);
    if (path.empty()) return "\\";
    return std::string(path);
}

}  // namespace sorvik::core
