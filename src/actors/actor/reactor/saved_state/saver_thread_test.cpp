/*
 * Runs the Saver with its real thread and checks that finish, finish_with_text and the destructor
 * each let queued texts reach the disk. A failed write must not stop a later text from being
 * written. LogWaiter gathers log messages from any thread under a mutex, so a test can block until
 * the saver thread has logged a write or a failure before it changes the disk or reads the file.
 * Each wait is bounded by kDeadline.
 */
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "testing/layout/test_fixture.h"
#include "actor/reactor/saved_state/saved_state.h"
#include "actor/reactor/saved_state/saver.h"
#include "testing/host/temp_dir.h"
#include "log/log.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::reactor::saved_state {
namespace {

namespace fs = std::filesystem;
using layout::testing::Desktop;
using layout::testing::kSpace1;
using layout::testing::wid;
using space_manager::SpaceState;
using sys::screen::SpaceId;

const sys::session::LoginSessionId kThreadSession{"S-1"};
constexpr auto kDeadline = tavro::testing::kWaitGuard;

// Log messages of one level from any thread, with a wait for the n-th one.
class LogWaiter {
public:
    explicit LogWaiter(log::Level level) : level_(level) {
        // The writer runs on whichever thread logs, so messages are appended under the mutex and
        // waiters are woken after it is released.
        id_ = log::add_writer([this](const log::Record& r) {
            if (r.level != level_) return;
            {
                std::lock_guard lock(mutex_);
                messages_.push_back(r.message);
            }
            changed_.notify_all();
        });
    }
    ~LogWaiter() { log::remove_writer(id_); }

    bool wait_for_count(size_t n) {
        std::unique_lock lock(mutex_);
        // Returns false once kDeadline passes, so a saver that never logs fails the assertion
        // instead of hanging the test.
        return changed_.wait_for(lock, kDeadline, [&] { return messages_.size() >= n; });
    }
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    log::Level level_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
    int id_;
};

class SaverThreadTest : public ::testing::Test {
protected:
    SaverThreadTest() {
        desktop.expose(kSpace1);
        desktop.add(kSpace1, wid(10, 1));
    }
    std::string text() const {
        return *SavedState::serialize(desktop.manager, spaces, kThreadSession);
    }

    Desktop desktop;
    SpaceState spaces{{SpaceId(1)}, {}, true};
    host::testing::TempDir dir;
    // The ".tavro" directory does not exist at first; the saver has to create it.
    fs::path path = dir / ".tavro" / "state.ton";
};

TEST_F(SaverThreadTest, TheFinalSaveReachesTheDiskBeforeFinishReturns) {
    auto saver = Saver::spawn(path, kThreadSession);
    ASSERT_TRUE(saver) << saver.error().to_string();
    saver->save_if_changed(desktop.manager, spaces);
    // The second window makes the final text differ from the one already sent, so save_and_finish
    // must queue it and see it written before returning.
    desktop.add(kSpace1, wid(10, 2));
    ASSERT_TRUE(saver->save_and_finish(desktop.manager, spaces));
    EXPECT_EQ(host::testing::read_file(path), text());
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
}

TEST_F(SaverThreadTest, AfterAFailedWriteTheNextTextIsTriedAgain) {
    std::ofstream(dir / ".tavro") << "a file where the directory should be";
    LogWaiter warnings(log::Level::Warn);
    auto saver = Saver::spawn(path, kThreadSession);
    ASSERT_TRUE(saver) << saver.error().to_string();
    saver->save_if_changed(desktop.manager, spaces);
    // The warning shows the failed attempt is over, so removing the blocker cannot race with it.
    ASSERT_TRUE(warnings.wait_for_count(1));
    EXPECT_EQ(warnings.messages().front().rfind("Could not save state: ", 0), 0u);
    EXPECT_FALSE(fs::exists(path));

    fs::remove(dir / ".tavro");
    // Without a changed state the check would find the same text and send nothing to retry.
    spaces.globally_enabled = false;
    saver->save_if_changed(desktop.manager, spaces);
    // finish reports only the latest attempt, so the earlier failure does not make it an error.
    ASSERT_TRUE(saver->finish());  // the latest attempt succeeded
    EXPECT_EQ(host::testing::read_file(path), text());
}

TEST_F(SaverThreadTest, AFinalTextThatCannotBeBuiltStillWaitsForWhatIsQueued) {
    auto saver = Saver::spawn(path, kThreadSession);
    ASSERT_TRUE(saver) << saver.error().to_string();
    saver->save_if_changed(desktop.manager, spaces);
    // The build error is returned, but the text queued just before is still written first.
    auto finished = saver->finish_with_text(unexpected(Error("too deep")));
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().to_string(), "too deep");
    EXPECT_EQ(host::testing::read_file(path), text());  // written before finish returned
}

TEST_F(SaverThreadTest, ADroppedSaverStillWritesWhatIsQueued) {
    LogWaiter debug(log::Level::Debug);
    {
        auto saver = Saver::spawn(path, kThreadSession);
        ASSERT_TRUE(saver) << saver.error().to_string();
        saver->save_if_changed(desktop.manager, spaces);
    }
    // The debug line is logged after the write, so the file can be read once it arrives.
    ASSERT_TRUE(debug.wait_for_count(1));
    EXPECT_EQ(host::testing::read_file(path), text());
}

}  // namespace
}  // namespace tavro::actor::reactor::saved_state
