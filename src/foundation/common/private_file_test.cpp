/*
 * Tests of open_private_file, each run in a fresh directory from mkdtemp that TearDown removes
 * whole. SetUp puts the stem "tavro.42" and a victim file holding "precious\n" in it. Tests check
 * the path returned, the 0600 mode and the contents written. In the planted-name cases they also
 * check that the victim stays unchanged and a fresh name is used.
 */
#include "common/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/common/child_process.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

using tavro::testing::read_file;

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Closes the descriptor after writing, so the file is complete before a test reads it back.
void write_fd(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// lstat reports the entry itself, not a link's target; st starts zeroed, so a missing path gives 0
// and fails any 0600 check.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tavro-private-file-test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        stem_ = (dir_ / "tavro.42").string();
        victim_ = dir_ / "victim";
        write_file(victim_, "precious\n");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string stem_;
    fs::path victim_;
};

// With umask 022 the usual default would be 0644, so a 0600 result shows the mode comes from
// open_private_file itself.
TEST_F(PrivateFileTest, CreatesTheDocumentedNameUserOnly) {
    ::umask(022);
    auto f = open_private_file(stem_, ".log", ExistingFile::Replace);
    ASSERT_TRUE(f) << f.error().to_string();
    EXPECT_EQ(f->path, stem_ + ".log");
    write_fd(f->fd, "line\n");
    EXPECT_EQ(read_file(f->path), "line\n");
    EXPECT_EQ(mode_of(f->path), 0600u);
}

// Replace unlinks the old file and creates a new one, so nothing of "old run" remains.
TEST_F(PrivateFileTest, ReplaceEmptiesOurOwnOldFile) {
    write_file(stem_ + ".log", "old run\n");
    auto f = open_private_file(stem_, ".log", ExistingFile::Replace);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path, stem_ + ".log");
    write_fd(f->fd, "new run\n");
    EXPECT_EQ(read_file(stem_ + ".log"), "new run\n");
}

// The second call finds our own plain file with one link and appends to it rather than creating a
// new one.
TEST_F(PrivateFileTest, AppendKeepsEarlierReports) {
    for (const char* text : {"first\n", "second\n"}) {
        auto f = open_private_file(stem_, ".panic.log", ExistingFile::Append);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->path, stem_ + ".panic.log");
        write_fd(f->fd, text);
    }
    EXPECT_EQ(read_file(stem_ + ".panic.log"), "first\nsecond\n");
}

TEST_F(PrivateFileTest, PlantedLinksAndFifosLeaveTheirTargetsAloneAndGetAFreshName) {
    struct Case {
        const char* what;
        const char* suffix;
        ExistingFile existing;
        void (*plant)(const fs::path& at, const fs::path& victim);
    };
    // A hard link gives the victim two links, which is_own_plain_file refuses. A FIFO without a
    // reader makes the non-blocking open fail with ENXIO rather than ENOENT. Every case therefore
    // ends in the mkostemps name stem + ".XXXXXX" + suffix.
    const Case cases[] = {
        {"symlink, replace", ".log", ExistingFile::Replace,
         [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }},
        {"symlink, append", ".panic.log", ExistingFile::Append,
         [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }},
        {"dangling symlink", ".log", ExistingFile::Replace,
         [](const fs::path& at, const fs::path& v) {
             fs::create_symlink(v.string() + ".new", at);
         }},
        {"hard link, replace", ".log", ExistingFile::Replace,
         [](const fs::path& at, const fs::path& v) { fs::create_hard_link(v, at); }},
        {"hard link, append", ".panic.log", ExistingFile::Append,
         [](const fs::path& at, const fs::path& v) { fs::create_hard_link(v, at); }},
        {"fifo", ".panic.log", ExistingFile::Append,
         [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0600); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path at = stem_ + c.suffix;
        c.plant(at, victim_);
        auto f = open_private_file(stem_, c.suffix, c.existing);
        ASSERT_TRUE(f) << f.error().to_string();
        EXPECT_NE(f->path, at.string());
        EXPECT_TRUE(f->path.starts_with(stem_ + ".")) << f->path;
        EXPECT_TRUE(f->path.ends_with(c.suffix)) << f->path;
        EXPECT_EQ(mode_of(f->path), 0600u);
        write_fd(f->fd, "log line\n");
        EXPECT_EQ(read_file(victim_), "precious\n");
        // The dangling link points at victim + ".new", which must not have been created through
        // it.
        EXPECT_FALSE(fs::exists(victim_.string() + ".new"));
        // Both names are removed so the next case finds the documented name free.
        fs::remove(at);
        fs::remove(f->path);
    }
}

// The first open fails with ENOENT, not EEXIST, so the loop stops. mkostemps then fails the same
// way, giving the "could not create" error.
TEST_F(PrivateFileTest, UnwritableDirectoryIsAnError) {
    auto f =
        open_private_file((dir_ / "missing" / "tavro.1").string(), ".log", ExistingFile::Replace);
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().to_string().starts_with("could not create ")) << f.error().to_string();
}

}  // namespace
}  // namespace tavro
