#include "log/rotating_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/host/temp_dir.h"

namespace tavro::log {
namespace {

namespace fs = std::filesystem;
using host::testing::TempDir;
using host::testing::write_file;

class RotatingFileTest : public ::testing::Test {
protected:
    std::unique_ptr<RotatingFile> open(std::uint64_t max_bytes) {
        auto opened = open_private_file(stem(), ".log", ExistingFile::Replace);
        EXPECT_TRUE(opened.has_value());
        EXPECT_EQ(opened->path, path());
        return std::make_unique<RotatingFile>(std::move(*opened), ".log", max_bytes);
    }
    std::string stem() const { return (dir / "tavro.42").string(); }
    std::string path() const { return stem() + ".log"; }
    std::string previous() const { return path() + ".1"; }

    TempDir dir;
};

TEST_F(RotatingFileTest, PassingTheSizeKeepsOnePreviousFileAndStartsAnEmptyOne) {
    auto file = open(10);
    file->write("12345\n");
    EXPECT_FALSE(fs::exists(previous()));
    file->write("6789\n");  // 11 bytes: past the size
    EXPECT_EQ(host::testing::read_file(previous()), "12345\n6789\n");
    EXPECT_EQ(host::testing::read_file(path()), "");
    file->write("abcdefghij\n");
    file->write("k\n");
    // Only the one before is kept.
    EXPECT_EQ(host::testing::read_file(previous()), "abcdefghij\n");
    EXPECT_EQ(host::testing::read_file(path()), "k\n");
    EXPECT_EQ(file->path(), path());
}

// A batch of pieces goes out whole and in order, and is rotated as one write.
TEST_F(RotatingFileTest, PiecesAreWrittenInOrderAndRotatedTogether) {
    auto file = open(10);
    const std::vector<std::string_view> first = {"123", "", "45\n", "6\n"};
    file->write(first);
    EXPECT_EQ(host::testing::read_file(path()), "12345\n6\n");
    const std::vector<std::string_view> second = {"78\n", "9ab\n"};  // passes the size
    file->write(second);
    EXPECT_EQ(host::testing::read_file(previous()), "12345\n6\n78\n9ab\n");
    EXPECT_EQ(host::testing::read_file(path()), "");
}

// Whatever holds the previous name, the file stays bounded, and nothing it points to is touched.
TEST_F(RotatingFileTest, APlantedPreviousNameNeitherGrowsTheFileNorIsFollowed) {
    const fs::path victim = dir / "victim";
    write_file(victim, "precious\n");
    struct Case {
        const char* name;
        void (*plant)(const fs::path& at, const fs::path& victim);
        std::string current;    // the file's own content after two rotations and one more line
        bool previous_is_ours;  // whether the previous name ends up as our file
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }, "c\n", true},
        {"a directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
         "c\n", false},
        {"a named pipe",
         [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "c\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = open(4);
        c.plant(previous(), victim);
        file->write("aaaa\n");
        file->write("bbbb\n");
        file->write("c\n");
        EXPECT_EQ(host::testing::read_file(path()), c.current);
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(previous())), c.previous_is_ours);
        EXPECT_EQ(host::testing::read_file(victim), "precious\n");
        file.reset();
        fs::remove_all(previous());
        fs::remove(path());
    }
}

}  // namespace
}  // namespace tavro::log
