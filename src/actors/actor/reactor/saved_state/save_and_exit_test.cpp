// Save-and-exit ends the process, and the crash test kills processes mid-save: both run in child
// processes. They start threads in those children, which ThreadSanitizer cannot follow, so they
// are not thread tests although the saver thread runs in them.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "testing/layout/test_fixture.h"
#include "actor/reactor/reactor.h"
#include "actor/reactor/saved_state/saved_state.h"
#include "actor/reactor/saved_state/saver.h"
#include "testing/common/child_process.h"
#include "testing/host/temp_dir.h"
#include "log/log.h"

namespace tavro::actor::reactor::saved_state {
namespace {

namespace fs = std::filesystem;
using layout::testing::Desktop;
using layout::testing::kSpace1;
using layout::testing::kSpace2;
using layout::testing::wid;
using space_manager::SpaceState;
using sys::screen::SpaceId;

const sys::session::LoginSessionId kSession{"S-1"};

// In a child: every log line goes to standard error as "LEVEL message", and WARNs are counted.
std::mutex g_mutex;
std::condition_variable g_warned;
int g_warnings = 0;

void log_to_stderr() {
    log::add_writer([](const log::Record& r) {
        auto line = fmt::format("{} {}\n", log::level_name(r.level), r.message);
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        if (r.level != log::Level::Warn) return;
        std::lock_guard lock(g_mutex);
        ++g_warnings;
        g_warned.notify_all();
    });
}

void wait_for_a_warning() {
    std::unique_lock lock(g_mutex);
    g_warned.wait_for(lock, tavro::testing::kWaitGuard, [] { return g_warnings > 0; });
}

Reactor make_reactor() {
    Desktop desktop;
    desktop.expose(kSpace1);
    desktop.add(kSpace1, wid(10, 1));
    return Reactor(desktop.config, std::move(desktop.manager), replay::Record(),
                   actor::channel<group_bars::Event>().first);
}

struct ExitCase {
    const char* name;
    bool saving;
    bool blocked_at_first;    // the first save fails: a file stands where the directory should be
    bool unblock_and_change;  // then the way is cleared and the state changes before the exit
    int status;
    std::string line;  // the line that tells how it ended
};

TEST(SaveAndExit, ExitStatusSaysWhetherTheStateReachedTheDisk) {
    const SpaceState final_spaces{{SpaceId(1)}, {SpaceId(2)}, true};
    const ExitCase cases[] = {
        {"saving off", false, false, false, 0,
         "INFO Exiting without saving because saving is disabled"},
        {"saved", true, false, false, 0, "DEBUG Saved state to "},
        {"the last write failed and nothing changed since", true, true, false, 3,
         "ERROR Could not save state: "},
        {"a failed write, then a successful one", true, true, true, 0,
         "INFO SaveAndExit command received"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The state's folder sits under the child's id, where the test finds it.
        auto state_folder = [](pid_t pid) {
            return fs::path(fmt::format("/tmp/tavro.{}.tavro", pid));
        };
        auto child = tavro::testing::run_child(c.name, [&] {
            const fs::path tavro_dir = state_folder(::getpid());
            const fs::path path = tavro_dir / "state.ton";
            fs::remove_all(tavro_dir);
            if (c.blocked_at_first) std::ofstream(tavro_dir) << "in the way";
            log_to_stderr();
            Reactor reactor = make_reactor();
            if (c.saving) reactor.saver = std::move(*Saver::spawn(path, kSession));
            reactor.spaces = final_spaces;
            if (c.blocked_at_first) {
                reactor.save_state_if_changed();
                wait_for_a_warning();
            }
            if (c.unblock_and_change) {
                fs::remove(tavro_dir);
                reactor.spaces->globally_enabled = false;
                reactor.save_state_if_changed();
            }
            reactor.save_and_exit(final_spaces);
        });
        if (child.skipped) continue;
        const fs::path path = state_folder(child.pid) / "state.ton";
        const bool saved_at_all = fs::exists(path);
        auto saved = SavedState::load(path, layout::testing::make_config());
        tavro::testing::remove_child_files(child);
        ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
        EXPECT_EQ(WEXITSTATUS(child.status), c.status) << child.err;
        EXPECT_NE(child.err.find("INFO SaveAndExit command received\n"), std::string::npos)
            << child.err;
        EXPECT_NE(child.err.find(c.line), std::string::npos) << child.err;

        if (c.saving && c.status == 0) {
            ASSERT_TRUE(saved) << saved.error().to_string();
            EXPECT_EQ(saved->spaces, final_spaces);
            EXPECT_EQ(saved->session, kSession);
            EXPECT_EQ(saved->layout.serialize_to_string(),
                      make_reactor().layout.serialize_to_string());
        } else if (!c.blocked_at_first) {
            EXPECT_FALSE(saved_at_all);
        }
    }
}

// The state file is replaced only by renaming a complete temporary file over it, so a process
// killed at any moment of a save leaves the old state or the new one.
TEST(SaverCrash, AKillMidSaveLeavesACompleteState) {
    host::testing::TempDir dir;
    const fs::path path = dir / ".tavro" / "state.ton";
    const fs::path temporary = path.string() + ".tmp";
    Desktop desktop;
    for (uint64_t space = 1; space <= 3; ++space) {
        desktop.expose(SpaceId(space));
        for (uint32_t w = 1; w <= 10; ++w) desktop.add(SpaceId(space), wid(int32_t(space), w));
    }
    const SpaceState a{{SpaceId(1)}, {}, true};
    const SpaceState b{{}, {SpaceId(1)}, false};
    const std::string text_a = *SavedState::serialize(desktop.manager, a, kSession);
    const std::string text_b = *SavedState::serialize(desktop.manager, b, kSession);
    ASSERT_TRUE(write_state_file(path, text_a));

    // The rounds run in a child started afresh, whose only thread forks a saver for each round
    // (a fork of this threaded test process could inherit a lock held for ever).
    auto child = tavro::testing::run_child("rounds", [&] {
        auto fail = [&](const std::string& what) {
            std::fprintf(stderr, "%s\n", what.c_str());
            ::_exit(1);
        };
        const auto threads = std::distance(fs::directory_iterator("/proc/self/task"), {});
        if (threads != 1) fail(fmt::format("{} threads before the first fork", threads));
        std::mt19937 random(22);
        std::uniform_int_distribution<int> delay_us(0, 1000);
        // Rounds until a few kills have landed mid-write: on a slow disk, where each round takes
        // long, a write takes long too and is hit sooner.
        constexpr int kMidWriteKills = 3;
        constexpr int kMostRounds = 200;
        int killed_mid_write = 0;
        int round = 0;
        const pid_t rounds = ::getpid();
        for (; round < kMostRounds && killed_mid_write < kMidWriteKills; ++round) {
            fs::remove(temporary);
            const pid_t pid = ::fork();
            if (pid < 0) fail("fork failed");
            if (pid == 0) {
                // Not left saving for ever when an alarm ends the rounds.
                tavro::testing::die_with_parent(rounds);
                // The reactor's side: the state flips between two texts as fast as it can be saved.
                auto saver = Saver::spawn(path, kSession);
                for (bool flip = false;; flip = !flip) {
                    desktop.manager.generation++;
                    saver->save_if_changed(desktop.manager, flip ? a : b);
                }
            }
            // Once the saving is under way, a random moment of it.
            const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
            while (!fs::exists(temporary) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (!WIFSIGNALED(status)) fail(fmt::format("round {}: the saver ended itself", round));

            if (fs::exists(temporary)) ++killed_mid_write;
            std::string text = host::testing::read_file(path);
            if (text != text_a && text != text_b)
                fail(fmt::format("round {}: a state of {} bytes", round, text.size()));
            auto state = SavedState::parse(text, layout::testing::make_config());
            if (!state) fail(fmt::format("round {}: {}", round, state.error().to_string()));
        }
        fs::remove_all(dir.path());
        std::fprintf(stderr, "%d of %d kills left a temporary file\n", killed_mid_write, round);
        ::_exit(0);
    });
    if (child.skipped) return;
    ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.err;
    // The kills did land while a temporary file was being written.
    int killed_mid_write = 0;
    ASSERT_EQ(std::sscanf(child.err.c_str(), "%d of", &killed_mid_write), 1) << child.err;
    EXPECT_GT(killed_mid_write, 0);
    std::fprintf(stderr, "%s", child.err.c_str());
}

}  // namespace
}  // namespace tavro::actor::reactor::saved_state
