// The home folder when the environment names none: a GUI may start its
// engine with a cleaned environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "os/system.hpp"

namespace sorvik::os {
namespace {

#ifdef _WIN32
constexpr const char* HomeVariable = "USERPROFILE";
#else
constexpr const char* HomeVariable = "HOME";
#endif

// Sets or removes the variable for the test, and puts it back after.
class HomeVariableSet {
public:
    explicit HomeVariableSet(const char* value) : saved_(GetEnv(HomeVariable)) { set(value); }
    ~HomeVariableSet() { set(saved_ ? saved_->c_str() : nullptr); }
    HomeVariableSet(const HomeVariableSet&) = delete;
    HomeVariableSet& operator=(const HomeVariableSet&) = delete;

private:
    static void set(const char* value) {
#ifdef _WIN32
        // The C runtime's copy is what GetEnv reads; an empty value removes
        // the variable there.
        const std::string entry = std::string(HomeVariable) + "=" + (value ? value : "");
        _putenv(entry.c_str());
#else
        if (value == nullptr) {
            unsetenv(HomeVariable);
        } else {
            setenv(HomeVariable, value, 1);
        }
#endif
    }
    std::optional<std::string> saved_;
};

TEST(HomeDir, FromTheSystemWhenTheEnvironmentNamesNone) {
    std::string fromSystem;
    {
        HomeVariableSet unset(nullptr);
        fromSystem = HomeDir();
    }
    SCOPED_TRACE(fromSystem);
    const std::filesystem::path p = std::filesystem::u8path(fromSystem);
    ASSERT_FALSE(fromSystem.empty());
    EXPECT_TRUE(p.is_absolute());
    EXPECT_TRUE(p.has_relative_path()) << "never the root of a drive";
    EXPECT_TRUE(std::filesystem::is_directory(p));
#ifndef _WIN32
    EXPECT_EQ(fromSystem, getpwuid(getuid())->pw_dir);
#endif
    const char* noFolder[] = {"",
#ifdef _WIN32
                              "C:\\", "\\", "C:", "relative\\folder"
#endif
    };
    for (const char* value : noFolder) {
        SCOPED_TRACE(value);
        HomeVariableSet set(value);
        EXPECT_EQ(HomeDir(), fromSystem);
    }
    const std::u8string temp = std::filesystem::temp_directory_path().u8string();
    const std::string mine(temp.begin(), temp.end());
    HomeVariableSet set(mine.c_str());
    EXPECT_EQ(HomeDir(), mine) << "the variable wins when it names a folder";
}

}  // namespace
}  // namespace sorvik::os
