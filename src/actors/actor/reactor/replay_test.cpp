/*
 * Tests for Record. A recording opened at a new path, or over an older 0644 file of three lines,
 * holds just the two header lines and then one line per event, and ends up mode 0600. Opening
 * where a symbolic link stands fails and leaves the link's target as it was. Writing to a device
 * that reports a full disk logs one ERROR across three events and leaves the recorder inactive.
 */
#include "actor/reactor/replay.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "layout/layout_manager.h"
#include "actor/reactor/event.h"
#include "config/config.h"
#include "testing/host/temp_dir.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::reactor::replay {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Keeps only the permission and special bits, so the file-type bits do not spoil the
    // comparison with 0600.
    return st.st_mode & 07777;
}

TEST(EventRecording, TwoHeaderLinesThenOneLinePerEventPrivateToTheUser) {
    host::testing::TempDir dir;
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "an older file" : "a new file");
        const fs::path path = dir / (existed ? "old.txt" : "new.txt");
        if (existed) {
            std::ofstream(path) << "an older recording\nof three\nlines\n";
            // Without this, 0600 at the end would only prove the create mode; O_CREAT ignores the
            // mode for an existing file, so it proves the fchmod.
            fs::permissions(path, fs::perms(0644));
        }
        auto record = Record::open(path.string());
        ASSERT_TRUE(record) << record.error().to_string();
        auto config = std::make_shared<const config::Config>();
        record->write_header(*config, layout::LayoutManager(config));
        sys::app::WindowInfo titled;
        titled.title = std::string("first line\nsecond line");
        const Event events[] = {
            Event::StartupComplete{},
            Event::WindowCreated{WindowId{412, 7}, titled, MouseState::Up, std::nullopt},
            Event::SaveAndExit{{}},
        };
        for (const auto& event : events) record->write_event(event);

        auto lines = lines_of(path);
        // Five lines for three events: the title's newline is written escaped, and O_TRUNC dropped
        // the older file's three lines.
        ASSERT_EQ(lines.size(), 2u + std::size(events));
        EXPECT_EQ(lines[2], "StartupComplete");
        EXPECT_NE(lines[3].find(R"("first line\nsecond line")"), std::string::npos) << lines[3];
        EXPECT_EQ(lines[4], "SaveAndExit((enabled:[],disabled:[],globally_enabled:true))");
        EXPECT_EQ(mode_of(path), 0600u);
    }
}

TEST(EventRecording, ALinkAtThePathIsRefused) {
    host::testing::TempDir dir;
    std::ofstream(dir / "target") << "kept";
    fs::create_symlink(dir / "target", dir / "events.txt");
    auto record = Record::open((dir / "events.txt").string());
    ASSERT_FALSE(record);
    // O_NOFOLLOW makes open fail before O_TRUNC could empty the target.
    EXPECT_EQ(host::testing::read_file(dir / "target"), "kept");
}

TEST(EventRecording, AFailedWriteLogsOneErrorAndEndsTheRecording) {
    // Opening /dev/full succeeds and fchmod is skipped because it is no regular file, but every
    // write fails with ENOSPC.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto record = Record::open(std::string("/dev/full"));
    ASSERT_TRUE(record) << record.error().to_string();
    log::testing::Capture capture;
    // Three writes, one ERROR: stop closes the file, so the later writes return at is_active.
    for (int i = 0; i < 3; ++i) record->write_event(Event::MouseUp{});
    EXPECT_FALSE(record->is_active());
    EXPECT_EQ(capture.messages(log::Level::Error),
              std::vector<std::string>{"Stopped recording events to /dev/full: " +
                                       std::string(std::strerror(ENOSPC))});
}

}  // namespace
}  // namespace tavro::actor::reactor::replay
