// What korvalin finds where it expects a lock file or an attribute, on the real file system:
// only a regular file is read, and no more of it than asked.
#include "platform/posix/data_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "temporary_directory.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;

TEST(DataFiles, OnlyARegularFileIsReadAndNoMoreOfItThanTheLimit) {
    const support::TemporaryDirectory directory;
    const fs::path& folder = directory.path();
    const auto file = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
        return (folder / name).string();
    };
    const std::string longer(1000, '7');
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0644), 0);
    fs::create_symlink(file("target", "4242\n"), folder / "link");
    fs::create_symlink("/dev/zero", folder / "zero");
    fs::create_directory(folder / "folder");
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"a lock", file("lock", "      4242\n"), "      4242\n"},
        {"longer than the limit", file("long", longer), longer.substr(0, 128)},
        {"empty", file("empty", ""), ""},
        // No one may open it: the same as not there.
        {"missing", (folder / "missing").string(), std::nullopt},
        // Opened without a writer, it would wait for one.
        {"a FIFO", (folder / "fifo").string(), std::nullopt},
        {"a link to a regular file", (folder / "link").string(), std::nullopt},
        // Read, it would never end.
        {"a link to /dev/zero", (folder / "zero").string(), std::nullopt},
        {"a folder", (folder / "folder").string(), std::nullopt},
        {"a device", "/dev/null", std::nullopt},
        // A regular file whose read fails: nothing at address 0.
        {"unreadable", "/proc/self/mem", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readDataFile(c.path, 128), c.text) << c.what;
    }
    // /proc reports a size of 0 for what it holds.
    const std::optional<std::string> stat = readDataFile("/proc/self/stat", 4096);
    ASSERT_TRUE(stat.has_value());
    EXPECT_TRUE(stat->starts_with(std::to_string(getpid()) + " (")) << *stat;
}

TEST(DataFiles, ANumberThatDoesNotFitIsNone) {
    struct Case {
        std::string text;
        int base;
        std::optional<unsigned long long> number;
    };
    const Case cases[] = {
        {"      4242\n", 10, 4242},
        {"ff:1", 16, 255},
        {"99999999999999999999", 10, std::nullopt},
        {"-5", 10, std::nullopt},
        {"", 10, std::nullopt},
        {"pid 7", 10, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(numberIn(c.text, c.base), c.number) << c.text;
    }
}

}  // namespace
}  // namespace korvalin
