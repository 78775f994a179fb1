/*
 * Checks the Saver's change test against a detached queue, the saver loop, the permissions and
 * temporary-name handling of each write, and spawn's error when no thread can start. The loop
 * tests never start a thread. run_loop fills a channel, closes its sender and only then calls
 * run_saver on the test thread, so the loop returns as soon as it has taken everything. Logs are
 * captured around that call, so each test sees how many writes were made and which ones failed.
 */
#include "actor/reactor/saved_state/saver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/layout/test_fixture.h"
#include "actor/reactor/saved_state/saved_state.h"
#include "testing/host/temp_dir.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::reactor::saved_state {
namespace {

namespace fs = std::filesystem;
using layout::testing::Desktop;
using layout::testing::kSpace1;
using layout::testing::wid;
using space_manager::SpaceState;
using sys::screen::SpaceId;

const sys::session::LoginSessionId kSaverSession{"S-1"};

TEST(SaverChangeTest, SendsOnlyWhatChanged) {
    Desktop desktop;
    desktop.expose(kSpace1);
    desktop.add(kSpace1, wid(10, 1));
    // The detached saver has no thread, so the test holds the receiver and counts what was sent
    // instead of reading a file.
    auto [saver, texts] = Saver::detached(kSaverSession);
    SpaceState spaces{{SpaceId(1)}, {}, true};
    // drain empties the queue, so each call counts only the texts sent since the previous call.
    auto sent = [&texts = texts] { return texts.drain().size(); };

    saver.save_if_changed(desktop.manager, spaces);
    EXPECT_EQ(sent(), 1u) << "the first check always saves";
    saver.save_if_changed(desktop.manager, spaces);
    EXPECT_EQ(sent(), 0u) << "nothing asked of the layout manager, same spaces";

    // A bumped generation passes the change test, but the built text equals the last one sent, so
    // nothing is queued.
    desktop.manager.generation++;  // asked, but the state is what it was: same text
    saver.save_if_changed(desktop.manager, spaces);
    EXPECT_EQ(sent(), 0u);

    // The generation is unchanged here, so only the comparison with the last spaces can let the
    // check go on.
    spaces.disabled.insert(SpaceId(2));  // only the spaces change
    saver.save_if_changed(desktop.manager, spaces);
    auto queued = texts.drain();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued.front(), *SavedState::serialize(desktop.manager, spaces, kSaverSession));

    desktop.add(kSpace1, wid(10, 2));
    saver.save_if_changed(desktop.manager, spaces);
    EXPECT_EQ(sent(), 1u);

    // The final save skips the change test but sends nothing the thread already has.
    EXPECT_TRUE(saver.save_and_finish(desktop.manager, spaces));
    // The final text equals the one last sent, so nothing more is queued, and with no thread the
    // result is success.
    EXPECT_EQ(sent(), 0u);
}

// A saver thread's loop run on the test thread over a queue filled beforehand.
struct LoopRun {
    Result<void, Error> result;
    std::vector<std::string> debug;
    std::vector<std::string> warn;
};

// The sender is closed before run_saver starts, so take_newest reports the end once the queue is
// empty and the loop returns instead of blocking.
LoopRun run_loop(const fs::path& path, const std::vector<std::string>& queued) {
    auto [sender, receiver] = text_channel();
    for (const auto& text : queued) sender.send(text);
    sender.close();
    log::testing::Capture capture;
    // The capture exists before run_saver runs, so every message the loop logs is recorded.
    LoopRun run{run_saver(path, receiver), {}, {}};
    run.debug = capture.messages(log::Level::Debug);
    run.warn = capture.messages(log::Level::Warn);
    return run;
}

TEST(SaverLoopTest, WritesOnlyTheNewestOfWhatPiledUpAndCreatesTheDirectory) {
    host::testing::TempDir dir;
    const fs::path path = dir / "home" / ".tavro" / "state.ton";
    // All four texts are queued before the loop starts, so take_newest returns "(d)" and clears
    // the others: one write and one debug line.
    auto run = run_loop(path, {"(a)", "(b)", "(c)", "(d)"});
    ASSERT_TRUE(run.result) << run.result.error().to_string();
    EXPECT_EQ(run.debug, std::vector<std::string>{"Saved state to " + path.string()});
    EXPECT_EQ(host::testing::read_file(path), "(d)");
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
    // Both "home" and ".tavro" are missing before the run, so this checks that the created
    // directory carries all owner bits.
    EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::owner_all,
              fs::perms::owner_all);
}

TEST(SaverLoopTest, FailuresAreWarnedAndKeptAsTheResult) {
    host::testing::TempDir dir;
    // A regular file where a directory is needed makes creating the state file's directory fail
    // before anything is written.
    std::ofstream(dir / "blocker") << "a file where the directory should be";
    const fs::path blocked = dir / "blocker" / "state.ton";
    auto run = run_loop(blocked, {"(a)"});
    ASSERT_FALSE(run.result);
    ASSERT_EQ(run.warn.size(), 1u);
    EXPECT_EQ(run.warn.front(), "Could not save state: " + run.result.error().to_string());
    // rfind with position 0 returns 0 only when the message starts with the prefix, so this is a
    // starts-with test naming the path that could not be created.
    EXPECT_EQ(
        run.warn.front().rfind("Could not save state: creating " + (dir / "blocker").string(), 0),
        0u)
        << run.warn.front();
    EXPECT_FALSE(fs::exists(blocked));

    // A loop that was never given a text reports success.
    EXPECT_TRUE(run_loop(dir / "state.ton", {}).result);
}

// The file creation mask of the process, set for one test.
class ScopedUmask {
public:
    // umask returns the mask it replaced, and the destructor puts it back so later tests run with
    // the process's usual mask.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// symlink_status reads the mode of the path itself, not of what a link there points to.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

TEST(SaverLoopTest, TheStateAndItsDirectoryArePrivateToTheUser) {
    // Under 022 a new file would usually be readable by group and others, so the checks below show
    // that the saver narrows modes beyond the mask.
    ScopedUmask usual_mask(022);
    host::testing::TempDir dir;
    const fs::path path = dir / "home" / ".tavro" / "state.ton";
    ASSERT_TRUE(run_loop(path, {"(a)"}).result);
    EXPECT_EQ(mode_of(path.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode_of(path), fs::perms::owner_read | fs::perms::owner_write);

    // A state file an earlier run left readable to all is replaced by a private one.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    // The second save replaces the widened file, and the expected mode is the owner's read and
    // write alone.
    ASSERT_TRUE(run_loop(path, {"(b)"}).result);
    EXPECT_EQ(mode_of(path), fs::perms::owner_read | fs::perms::owner_write);
}

// Whatever stands at the temporary name is removed, never written through, and the save goes on.
TEST(SaverLoopTest, WhatIsLeftAtTheTemporaryNameIsReplacedNotFollowed) {
    struct Case {
        const char* name;
        bool target_exists;  // the link's target, when there is a link
        bool link;
    };
    const Case cases[] = {
        {"a link to another file", true, true},
        {"a link to nothing", false, true},
        {"a file left by an earlier run", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::testing::TempDir dir;
        const fs::path path = dir / "state.ton";
        // The same name write_state_file uses: the state path with ".tmp" appended.
        const fs::path temporary = path.string() + ".tmp";
        const fs::path target = dir / "elsewhere";
        if (c.target_exists) std::ofstream(target) << "untouched";
        if (c.link) {
            fs::create_symlink(target, temporary);
        } else {
            std::ofstream(temporary) << "(stale)";
        }
        // The second run shows that the first one left nothing at the temporary name that blocks a
        // later save.
        for (const char* text : {"(a)", "(b)"}) {
            auto run = run_loop(path, {text});
            ASSERT_TRUE(run.result) << run.result.error().to_string();
            EXPECT_EQ(host::testing::read_file(path), text);
        }
        // symlink_status makes a dangling link at the temporary name still count as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
        // The target keeps its content, and a link to nothing must not create it.
        EXPECT_EQ(fs::exists(target), c.target_exists);
        if (c.target_exists) {
            EXPECT_EQ(host::testing::read_file(target), "untouched");
        }
    }
}

TEST(SaverSpawnTest, AThreadThatCannotStartIsAnError) {
    // The starter throws the same system_error a failed std::thread constructor would, and spawn
    // has to turn it into an error result.
    auto saver =
        Saver::spawn("/nonexistent/state.ton", kSaverSession, [](std::function<void()>) -> std::thread {
            throw std::system_error(EAGAIN, std::generic_category(), "thread creation");
        });
    ASSERT_FALSE(saver);
    EXPECT_EQ(saver.error().to_string().rfind("Could not start the saver thread: ", 0), 0u)
        << saver.error().to_string();
}

}  // namespace
}  // namespace tavro::actor::reactor::saved_state
