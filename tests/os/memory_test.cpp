#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "os/system.hpp"

namespace {

// RssAnon of this process in KiB, from /proc/self/status; -1 if unknown.
[[maybe_unused]] long anonymousKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
    }
    return -1;
}

// 4 MiB freed in blocks below glibc's mmap threshold, each between two
// blocks still in use, so the heap can neither merge nor shrink them:
// free alone keeps their pages, and only handing them back lowers the
// resident size.
TEST(ReturnFreeMemory, GivesBackThePagesOfFreedBlocks) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "only glibc's own allocator keeps freed pages this way";
#else
    if (anonymousKiB() < 0) GTEST_SKIP() << "no /proc/self/status";
    constexpr std::size_t blockSize = 64 * 1024;
    constexpr std::size_t blocks = 128;
    std::vector<char*> all;
    all.reserve(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        char* p = static_cast<char*>(std::malloc(blockSize));
        ASSERT_NE(p, nullptr);
        std::memset(p, 1, blockSize);
        all.push_back(p);
    }
    for (std::size_t i = 0; i < blocks; i += 2) std::free(all[i]);

    const long before = anonymousKiB();
    sorvik::os::ReturnFreeMemory();
    const long after = anonymousKiB();
    for (std::size_t i = 1; i < blocks; i += 2) std::free(all[i]);
    EXPECT_GE(before - after, 2048) << "RssAnon before " << before << " KiB, after " << after << " KiB";
#endif
}

}  // namespace
