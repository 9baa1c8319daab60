#include "utils/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace sorvik::utils {
namespace {

TEST(File, ExistsAndSize) {
    namespace fs = std::filesystem;
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("sorvik-file-" + std::to_string(rd()));
    fs::create_directories(dir / "folder.cfg");
    std::ofstream(dir / "seven.cfg") << "1234567";
    std::ofstream(dir / "empty.cfg").flush();

    struct Case {
        const char* name;
        bool exists;
        std::int64_t size;
    } const cases[] = {
        {"seven.cfg", true, 7},
        {"empty.cfg", true, 0},
        {"folder.cfg", false, 0},
        {"missing.cfg", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        EXPECT_EQ(FileExists(path), c.exists);
        FileSize got = GetFileSize(path);
        EXPECT_EQ(got.size, c.size);
        if (c.exists) {
            EXPECT_FALSE(got.error);
        } else {
            ASSERT_TRUE(got.error);
            EXPECT_EQ(got.error->message, "file_not_found");
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace sorvik::utils
