#include "log/rotating_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/host/temp_dir.h"
#include "testing/common/hang_guard.h"

namespace tavro::log {
namespace {

namespace fs = std::filesystem;
using host::testing::TempDir;
using host::testing::write_file;
using ::testing::EndsWith;
using ::testing::HasSubstr;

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

void put(RotatingFile& file, std::string_view bytes) { file.write({&bytes, 1}); }

std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(RotatingFileTest, PassingTheSizeKeepsOnePreviousFileAndStartsAnEmptyOne) {
    auto file = open(10);
    put(*file, "12345\n");
    EXPECT_FALSE(fs::exists(previous()));
    put(*file, "6789\n");  // 11 bytes: past the size
    EXPECT_EQ(host::testing::read_file(previous()), "12345\n6789\n");
    EXPECT_EQ(host::testing::read_file(path()), "");
    put(*file, "abcdefghij\n");
    put(*file, "k\n");
    // Only the one before is kept.
    EXPECT_EQ(host::testing::read_file(previous()), "abcdefghij\n");
    EXPECT_EQ(host::testing::read_file(path()), "k\n");
    EXPECT_EQ(file->path(), path());
}

// A batch of pieces goes out whole and in order; the line that passes the size ends the file, in
// the middle of a piece too, and the rest starts the next one.
TEST_F(RotatingFileTest, PiecesAreWrittenInOrderAndRotatedAfterTheLineThatPassesTheSize) {
    auto file = open(10);
    const std::vector<std::string_view> first = {"123", "", "45\n", "6\n"};
    file->write(first);
    EXPECT_EQ(host::testing::read_file(path()), "12345\n6\n");
    const std::vector<std::string_view> second = {"7", "8\n9a", "b\n"};  // passes the size
    file->write(second);
    EXPECT_EQ(host::testing::read_file(previous()), "12345\n6\n78\n");
    EXPECT_EQ(host::testing::read_file(path()), "9ab\n");
}

// A batch much larger than the size, in pieces of many lines, leaves neither file past the size by
// more than a line: every file the batch fills ends with the line that takes it past.
TEST_F(RotatingFileTest, ABatchPastTheSizeIsRotatedWithinItToALine) {
    constexpr std::uint64_t kSize = 20'000;
    constexpr std::size_t kLine = 101;
    for (const std::size_t lines_a_piece : {1, 7, 50, 2'000}) {
        SCOPED_TRACE(lines_a_piece);
        auto file = open(kSize);
        std::string all;
        for (std::size_t i = 0; i < 2'000; ++i) {
            std::string line = fmt::format("line {:04} ", i);
            all += line + std::string(kLine - 1 - line.size(), 'x') + '\n';
        }
        std::vector<std::string_view> pieces;
        for (std::size_t at = 0; at < all.size(); at += lines_a_piece * kLine) {
            pieces.push_back(std::string_view(all).substr(at, lines_a_piece * kLine));
        }
        file->write(pieces);
        const std::string before = host::testing::read_file(previous());
        const std::string now = host::testing::read_file(path());
        EXPECT_GE(before.size(), kSize);
        EXPECT_LT(before.size(), kSize + kLine);
        EXPECT_LT(now.size(), kSize + kLine);
        EXPECT_TRUE(all.ends_with(before + now));
        EXPECT_EQ((all.size() - before.size() - now.size()) % kLine, 0u);
        EXPECT_TRUE(before.ends_with('\n'));
    }
}

// What holds the previous name and is not our own plain file is left as it is, nothing it points
// to is touched, and the file is rotated to a name of our own beside it instead, so that planting
// the name cannot lift the bound; a warning naming both says so once.
TEST_F(RotatingFileTest, APreviousNameThatIsNotOursIsLeftAloneAndTheBoundHolds) {
    const fs::path victim = dir / "victim";
    write_file(victim, "precious\n");
    struct Case {
        const char* name;
        void (*plant)(const fs::path& at, const fs::path& victim);
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }},
        {"a directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"a named pipe",
         [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"another user's file",
         [](const fs::path& at, const fs::path&) {
             write_file(at, "theirs\n");
             ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         }},
    };
    constexpr std::uint64_t kMaxBytes = 1000;
    const std::string line(99, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name) == "another user's file" && ::geteuid() != 0) {
            continue;  // only the superuser can give a file away
        }
        auto file = open(kMaxBytes);
        c.plant(previous(), victim);
        const auto planted = fs::symlink_status(previous());
        for (int i = 0; i < 10; ++i) put(*file, line + "\n");  // to the bound: rotated
        const std::string said = host::testing::read_file(path());
        EXPECT_EQ(occurrences(said, "\n"), 1u) << said;
        EXPECT_THAT(
            said, HasSubstr(" WARN tavro::log: Not rotating the log file to " + previous() + ": "));
        for (int i = 0; i < 40; ++i) put(*file, line + "\n");  // four files' worth more
        put(*file, "last\n");

        EXPECT_EQ(file->path(), path());
        EXPECT_TRUE(host::testing::read_file(path()).ends_with(line + "\nlast\n"));
        // The planted name and the file the link points to are as they were.
        const auto now = fs::symlink_status(previous());
        EXPECT_EQ(now.type(), planted.type());
        if (fs::is_regular_file(now)) {
            EXPECT_EQ(host::testing::read_file(previous()), "theirs\n");
        }
        EXPECT_EQ(host::testing::read_file(victim), "precious\n");
        // Two files of ours, each past its bound by no more than a line and the warning.
        std::vector<fs::path> ours;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path() != previous() && entry.path() != victim) ours.push_back(entry.path());
        }
        ASSERT_EQ(ours.size(), 2u);
        const fs::path own_previous = ours[0] == path() ? ours[1] : ours[0];
        EXPECT_TRUE(own_previous.string().starts_with(path() + ".")) << own_previous;
        EXPECT_TRUE(own_previous.string().ends_with(".1")) << own_previous;
        std::string text;
        for (const auto& f : {own_previous, fs::path(path())}) {
            EXPECT_LT(fs::file_size(f), kMaxBytes + 400) << f;
            text += host::testing::read_file(f);
        }
        EXPECT_THAT(said, EndsWith("; rotating it to " + own_previous.string() + " instead\n"));
        // Said once: the later rotations, to our own name, have nothing to warn of.
        EXPECT_EQ(occurrences(text, "Not rotating"), 0u) << text;
        file.reset();
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path() != victim) fs::remove_all(entry.path());
        }
    }
}

// A rename that fails leaves the older file where it was, and the file writes on.
TEST_F(RotatingFileTest, AFailedRenameKeepsTheOlderFile) {
    auto file = open(4);
    put(*file, "old\n");  // rotated: the older file
    ASSERT_EQ(host::testing::read_file(previous()), "old\n");
    // The file in use loses its name, so it cannot be renamed.
    fs::remove(path());
    put(*file, "lost\n");
    EXPECT_EQ(host::testing::read_file(previous()), "old\n");
    EXPECT_FALSE(fs::exists(path()));
}

// The files rotation lets go of are closed by one low-priority thread, however fast they come:
// on a busy machine a thread each waited for a core, many at once. It is there from the first file
// on, so that a count of the threads after start-up never finds one more later.
TEST_F(RotatingFileTest, OneThreadClosesTheFilesRotationLetsGoOf) {
    const auto reapers = [] {
        std::size_t n = 0;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            n += host::testing::read_file(task.path() / "comm") == "log-file-reaper\n";
        }
        return n;
    };
    auto file = open(4);
    // The thread names itself once it runs.
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (reapers() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(reapers(), 1u);
    std::size_t most = 0;
    for (int i = 0; i < 300; ++i) {
        put(*file, "line\n");  // a rotation each
        most = std::max(most, reapers());
    }
    EXPECT_LE(most, 1u);
}

}  // namespace
}  // namespace tavro::log
