/*
 * Exercises the zip unpacker and both link checks on a real temporary directory. The Unpack
 * fixture writes a zip from a list of entries with the test helper and unpacks it into
 * staging/staged. Each test then checks the returned result, the modes and links on disk, and,
 * through outside(), whether anything landed elsewhere in the temporary directory. The two link
 * checks are also tested directly: one on names alone, the other against links made on disk.
 */
#include "actor/updater/unpack.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/updater/fixture.h"
#include "testing/host/temp_dir.h"

namespace tavro::actor::updater {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;
using Kind = ZipEntry::Kind;

class Unpack : public ::testing::Test {
protected:
    // Writes the zip and unpacks it in one call. unpack_zip creates out() with mkdir, so a test
    // that unpacks more than once removes out() between calls.
    Result<void, Error> unpack(const std::vector<ZipEntry>& entries, UnpackLimits limits = {}) {
        testing::write_zip(zip(), entries);
        return unpack_zip(zip(), out(), limits);
    }
    fs::path zip() const { return dir_ / "a.zip"; }
    // Two levels below the temporary root, so an entry escaping by one ".." lands in staging and
    // one escaping by two lands in the root itself; outside() reports both.
    fs::path out() const { return dir_ / "staging" / "staged"; }
    // Everything in the temporary directory outside the unpack directory.
    std::vector<std::string> outside() const {
        std::vector<std::string> names;
        for (auto& e : fs::recursive_directory_iterator(dir_.path())) {
            auto rel = e.path().lexically_relative(dir_.path()).generic_string();
            if (rel != "a.zip" && rel != "staging" && !rel.starts_with("staging/staged"))
                names.push_back(rel);
        }
        return names;
    }
    // Only the parent is made, because out() must not exist yet.
    void SetUp() override { fs::create_directory(dir_ / "staging"); }

    host::testing::TempDir dir_;
};

// Besides plain files, this covers links whose targets pass through other links but stay inside,
// as F does through Versions/Current to A. The final walk over all links must accept these.
TEST_F(Unpack, WritesFilesDirectoriesAndInnerLinksPrivately) {
    auto r =
        unpack({{"Tavro.app/", Kind::Directory, "", 0755},
                {"Tavro.app/Contents/MacOS/tavro", Kind::File, "#!/bin/sh\n", 06755},
                {"Tavro.app/Contents/Resources/bin", Kind::Link, "../MacOS"},
                {"Tavro.app/Contents/Info.plist", Kind::File, "plist", 0666},
                // Links through links that stay inside, as frameworks have them.
                {"Tavro.app/Contents/Frameworks/F.framework/Versions/A/F", Kind::File, "f"},
                {"Tavro.app/Contents/Frameworks/F.framework/Versions/Current", Kind::Link, "A"},
                {"Tavro.app/Contents/Frameworks/F.framework/F", Kind::Link, "Versions/Current/F"}});
    ASSERT_TRUE(r) << r.error().to_string();
    struct stat st {};
    ASSERT_EQ(::stat(out().c_str(), &st), 0);
    // The destination keeps the 0700 it was made with. Entry modes are masked with 0755, so 06755
    // becomes 0755.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((out() / "Tavro.app/Contents/MacOS/tavro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-id bits
    ASSERT_EQ(::stat((out() / "Tavro.app/Contents/Info.plist").c_str(), &st), 0);
    // 0666 & 0755 = 0644: the mask also drops group and other write bits, not only set-id bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(fs::read_symlink(out() / "Tavro.app/Contents/Resources/bin"), "../MacOS");
    EXPECT_EQ(testing::read_file(out() / "Tavro.app/Contents/MacOS/tavro"), "#!/bin/sh\n");
}

// Each case pairs entries with the refusal expected. "up" -> ".." fails on its name before up/evil
// is read. Both "out" cases pass the name check, since d/up/.. normalizes to d, and are caught
// only by the walk after unpacking, whichever order the entries come in. "loop" follows itself
// until the link count runs out.
TEST_F(Unpack, RefusesEntriesThatLeaveTheDirectoryAndWritesNothingOutside) {
    const std::pair<std::vector<ZipEntry>, std::string_view> cases[] = {
        {{{"../evil", Kind::File, "x"}}, "unsafe entry name \"../evil\""},
        {{{"Tavro.app/../../evil", Kind::File, "x"}}, "unsafe entry name \"Tavro.app/../../evil\""},
        {{{"/tmp/evil", Kind::File, "x"}}, "unsafe entry name \"/tmp/evil\""},
        {{{"up", Kind::Link, ".."}, {"up/evil", Kind::File, "x"}},
         "link \"up\" leaves the archive"},
        {{{"abs", Kind::Link, "/tmp"}}, "link \"abs\" leaves the archive"},
        // Inside by their names, outside once the links they pass through are followed.
        {{{"d/", Kind::Directory, "", 0755},
          {"d/up", Kind::Link, ".."},
          {"out", Kind::Link, "d/up/.."}},
         "link \"out\" leaves the archive"},
        {{{"out", Kind::Link, "d/up/.."},
          {"d/", Kind::Directory, "", 0755},
          {"d/up", Kind::Link, ".."}},
         "link \"out\" leaves the archive"},
        {{{"loop", Kind::Link, "loop"}}, "link \"loop\" leaves the archive"},
    };
    for (const auto& [entries, why] : cases) {
        // unpack_zip already removes its destination on refusal; this stops one case that
        // unexpectedly succeeds from failing the next case's mkdir.
        fs::remove_all(out());
        auto r = unpack(entries);
        ASSERT_FALSE(r) << why;
        EXPECT_EQ(r.error().to_string(),
                  fmt::format("Could not unpack {}: {}", zip().string(), why));
        EXPECT_EQ(outside(), std::vector<std::string>()) << why;
        // symlink_status, so a link left at out() counts as existing instead of being followed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(out()))) << why;
    }
}

// "l" -> "d" passes both link checks. Writing l/f through that link is refused by the writer's
// link option, so d/f must not appear.
TEST_F(Unpack, RefusesWritingThroughALinkInsideTheArchive) {
    auto r = unpack(
        {{"d/", Kind::Directory, "", 0755}, {"l", Kind::Link, "d"}, {"l/f", Kind::File, "x"}});
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(out() / "d" / "f"));
}

// Limits are {max_entries, max_bytes}. Three entries against a limit of 2 fail on the third. A
// 600-byte file against 500 fails on its claimed size before any data is written. Exactly 500
// passes, because the test is claimed > max_bytes - bytes, and 500 > 500 - 0 is false.
TEST_F(Unpack, CapsEntriesAndBytes) {
    EXPECT_EQ(
        unpack({{"a", Kind::File, "1"}, {"b", Kind::File, "2"}, {"c", Kind::File, "3"}}, {2, 100})
            .error()
            .to_string(),
        fmt::format("Could not unpack {}: more than 2 entries", zip().string()));
    fs::remove_all(out());
    EXPECT_EQ(unpack({{"a", Kind::File, std::string(600, 'a')}}, {10, 500}).error().to_string(),
              fmt::format("Could not unpack {}: more than 500 bytes", zip().string()));
    fs::remove_all(out());
    EXPECT_TRUE(unpack({{"a", Kind::File, std::string(500, 'a')}}, {1, 500}));
}

// In each case an entry's header claims a size other than its data. A 5-byte entry claiming 1 <<
// 30 is refused before writing. A 600-byte file followed by a claim of 600 fails, because 600 >
// 1000 - 600. A claim of 900 fits the cap, and then the reader refuses data that does not match
// it.
TEST_F(Unpack, CountsClaimedSizesAndLeavesNothingOfARefusedArchive) {
    // The writer would make each file as long as its header claims, sparse, whatever the data.
    const std::pair<std::vector<ZipEntry>, std::string_view> cases[] = {
        {{{"big", Kind::File, "hello", 0644, 1u << 30}}, "more than 1000 bytes"},
        {{{"a", Kind::File, std::string(600, 'a')}, {"b", Kind::File, "hello", 0644, 600}},
         "more than 1000 bytes"},
        {{{"d/", Kind::Directory, "", 0755}, {"d/a", Kind::File, "hello", 0644, 900}},
         "ZIP uncompressed data is wrong size"},
    };
    for (const auto& [entries, why] : cases) {
        auto r = unpack(entries, {10, 1000});
        ASSERT_FALSE(r) << why;
        // starts_with, so the message may carry more text after the expected part.
        EXPECT_TRUE(r.error().to_string().starts_with(
            fmt::format("Could not unpack {}: {}", zip().string(), why)))
            << r.error().to_string();
        EXPECT_FALSE(fs::exists(fs::symlink_status(out()))) << why;
        EXPECT_EQ(outside(), std::vector<std::string>()) << why;
    }
}

// "a/b/c" with "../d" normalizes to a/d, which is inside. "a/b" with "../../d" gives ../d, which
// starts with "..", and "a" with ".." fails the same way. Absolute and empty targets are refused
// outright.
TEST(UnpackLinks, JudgedOnNamesAlone) {
    EXPECT_TRUE(link_stays_inside("a/b/c", "../d"));
    EXPECT_TRUE(link_stays_inside("a/b", "c/../d"));
    EXPECT_FALSE(link_stays_inside("a/b", "../../d"));
    EXPECT_FALSE(link_stays_inside("a", ".."));
    EXPECT_FALSE(link_stays_inside("a", "/etc"));
    EXPECT_FALSE(link_stays_inside("a", ""));
}

// Traced walks: out goes into d, then up -> ".." returns to the root at depth 0, and the next ".."
// fails there. d/out starts at depth 1, up -> ".." drops it to 0, and its next ".." fails. Each
// "." costs one of the 4096 walked parts, so dots1 needs 1 + 3 × 1501 = 4504 parts and fails,
// while dots2 needs 1 + 2 × 1501 = 3003 and passes.
TEST(UnpackLinks, FollowedAsTheFileSystemWould) {
    host::testing::TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root / "d");
    // Prefixes n "./" parts, which lengthen the walk without changing where the link leads.
    auto dots = [](int n, std::string_view rest) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "./";
        return text + std::string(rest);
    };
    const std::tuple<std::string, std::string, bool> links[] = {
        {"d/up", "..", true},
        {"up_and_down", "d/up/d", true},
        {"out", "d/up/..", false},
        {"d/out", "up/../d/../..", false},
        {"loop", "loop", false},
        {"long", dots(1000, "d"), true},
        // Each under the file system's limit; three of them are too many parts to walk.
        {"dots1", dots(1500, "dots2"), false},
        {"dots2", dots(1500, "dots3"), true},
        {"dots3", dots(1500, "d"), true},
    };
    // Every link exists before any is checked, because several targets are followed through other
    // links.
    for (const auto& [name, target, inside] : links) fs::create_symlink(target, root / name);
    for (const auto& [name, target, inside] : links) {
        EXPECT_EQ(link_resolves_inside(root, name), inside) << name;
    }
}

}  // namespace
}  // namespace tavro::actor::updater
