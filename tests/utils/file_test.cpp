/*
 * Checks how files are found, measured and read within a bound, for regular files as well as for
 * folders, links, FIFOs and devices. Each test fills a folder of its own and runs a table of
 * cases, in which the expected error and size stand beside the path. On systems other than Windows
 * the tables grow by links, FIFOs and device files. The bounded reads run on a second thread, so
 * that an open that blocks is reported as a failure.
 */
#include "utils/file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvik::utils {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder with a random name, so tests running side by side don't share
// files, and removes it with its contents afterwards.
class FileTest : public ::testing::Test {
protected:
    FileTest() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("sorvik-file-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
    }
    ~FileTest() override {
        std::error_code ec;
        // With an error code, remove_all reports a file system failure instead of throwing, which
        // in a destructor would end the program.
        fs::remove_all(dir, ec);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
    std::string make(const char* name, std::size_t size) const {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before its path is handed out.
        std::ofstream(dir / name, std::ios::binary) << std::string(size, 'k');
        return path(name);
    }

    fs::path dir;
};

TEST_F(FileTest, ExistsAndSize) {
    fs::create_directories(dir / "folder.cfg");
    std::ofstream(dir / "seven.cfg") << "1234567";
    std::ofstream(dir / "empty.cfg").flush();

    struct Case {
        const char* name;
        bool exists;
        bool sized;
        std::int64_t size;
    };
    std::vector<Case> cases = {
        {"seven.cfg", true, true, 7},
        {"empty.cfg", true, true, 0},
        {"folder.cfg", false, false, 0},
        {"missing.cfg", false, false, 0},
    };
#ifndef _WIN32
    // A relative link target is looked up from the link's own folder, so this reaches the
    // seven.cfg beside it.
    fs::create_symlink("seven.cfg", dir / "link.cfg");
    ASSERT_EQ(mkfifo(path("fifo.cfg").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.cfg");
    for (Case c : std::initializer_list<Case>{
             {"link.cfg", true, true, 7},
             // No regular file: no size to check, so no upload either.
             {"fifo.cfg", true, false, 0},
             {"zero.cfg", true, false, 0},
         })
        cases.push_back(c);
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExists(path(c.name)), c.exists);
        FileSize got = GetFileSize(path(c.name));
        // The size is compared on failure too, where it must be 0.
        EXPECT_EQ(got.size, c.size);
        if (c.sized) {
            EXPECT_FALSE(got.error);
        } else {
            ASSERT_TRUE(got.error);
            EXPECT_EQ(got.error->message, "file_not_found");
        }
    }
}

TEST_F(FileTest, ReadRegularFile) {
    using Failure = FileContent::Failure;
    constexpr std::size_t Max = 100;
    fs::create_directories(dir / "folder.cfg");
#ifndef _WIN32
    ASSERT_EQ(mkfifo(path("fifo.cfg").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.cfg");
    fs::create_symlink(make("target.cfg", 5), dir / "link.cfg");
#endif
    struct Case {
        const char* name;
        std::string path;
        Failure want;
        std::string error;
        std::int64_t size;
    };
    // Max is inclusive: 100 bytes are read, 101 are refused. A refused file still reports its full
    // size, 1048576 for the largest, while its bytes come back empty.
    std::vector<Case> cases = {
        {"small", make("a.cfg", 7), Failure::None, "", 7},
        {"empty", make("e.cfg", 0), Failure::None, "", 0},
        {"at the bound", make("max.cfg", Max), Failure::None, "", Max},
        // A file that grew after its size was checked: one byte past the
        // bound is all that is read.
        {"past the bound", make("big.cfg", Max + 1), Failure::TooLarge, "file_too_large", Max + 1},
        {"far past the bound", make("huge.cfg", 1 << 20), Failure::TooLarge, "file_too_large", 1 << 20},
        {"missing", path("none.cfg"), Failure::Open, "open " + path("none.cfg") + ": No such file or directory", 0},
        {"directory", path("folder.cfg"), Failure::NotRegular, "io_error", 0},
    };
#ifdef _WIN32
    cases.push_back({"the null device", "NUL", Failure::NotRegular, "io_error", 0});
#else
    for (Case c : std::initializer_list<Case>{
             {"link to a file", path("link.cfg"), Failure::None, "", 5},
             {"FIFO without a writer", path("fifo.cfg"), Failure::NotRegular, "io_error", 0},
             {"link to /dev/zero", path("zero.cfg"), Failure::NotRegular, "io_error", 0},
             {"/dev/null", "/dev/null", Failure::NotRegular, "io_error", 0},
         })
        cases.push_back(c);
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The future of an async task waits in its destructor, so a read stuck in open would hang
        // the test even after a failure; hence the time limit and the way out below.
        auto run = std::async(std::launch::async, [&] { return ReadRegularFile(c.path, Max); });
        if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "still opening after 10 s";
#ifndef _WIN32
            // A writer lets an open that waits for one go on.
            int w = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            // Without a waiting reader the non-blocking open of a FIFO fails at once, leaving
            // nothing to close.
            if (w >= 0) ::close(w);
#endif
        }
        FileContent got = run.get();
        EXPECT_EQ(got.failure, c.want);
        EXPECT_EQ(got.size, c.size);
        if (c.want == Failure::None) {
            EXPECT_FALSE(got.error);
            EXPECT_EQ(got.bytes.size(), c.size);
        } else {
            ASSERT_TRUE(got.error);
            EXPECT_EQ(got.error->message, c.error);
            EXPECT_EQ(got.bytes, "");
        }
    }
}

}  // namespace
}  // namespace sorvik::utils
