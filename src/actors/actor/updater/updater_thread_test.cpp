#include "actor/updater/updater.h"

#include <gtest/gtest.h>

#include "testing/updater/fixture.h"
#include "testing/host/temp_dir.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits (with a deadline) until the condition holds.
template <class F>
bool eventually(F&& condition) {
    auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class UpdaterThread : public ::testing::Test {
protected:
    void SetUp() override {
        testing::make_bundle(dir_ / "Tavro.app", key_, "#!/bin/sh\n");
        server_.route("/m/0.2.18.json", {200, R"({"enabled":true,"version":"latest"})"});
        server_.route("/r/latest", {200, R"({"tag_name":"v0.2.18","assets":[]})"});
    }
    UpdaterSettings settings() {
        UpdaterSettings s;
        s.manifest_url = server_.url("/m");
        s.releases_url = server_.url("/r");
        s.signing = key_.requirement;
        s.find_bundle = [bundle = dir_ / "Tavro.app"] {
            return std::optional<sys::bundle::Bundle>(
                sys::bundle::Bundle{bundle, std::string(kBundleIdentifier)});
        };
        s.is_writable = [](const fs::path&) { return true; };
        s.temp_dir = dir_.path();
        s.clock = clock_;
        return s;
    }
    // The thread is idle in its wait once the clock has a waiter and the check count is settled.
    void idle() {
        ASSERT_TRUE(eventually([&] { return clock_->waiters() == 1; }));
    }

    host::testing::TempDir dir_;
    testing::TestKey key_;
    testing::LocalServer server_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::pair<actor::Sender<status::Event>, actor::Receiver<status::Event>> status_ =
        actor::channel<status::Event>();
    std::pair<actor::Sender<wm_controller::WmEvent>, actor::Receiver<wm_controller::WmEvent>> wm_ =
        actor::channel<wm_controller::WmEvent>();
};

TEST_F(UpdaterThread, ChecksTenSecondsAfterStartThenDailyAndOnRequest) {
    auto [handle, thread] = Updater::start(settings(), std::nullopt, status_.first, wm_.first);
    auto checks = [&, &handle = handle] { return handle.state().checks; };
    idle();
    clock_->advance(9s);
    idle();
    EXPECT_EQ(checks(), 0u);
    clock_->advance(1s);
    ASSERT_TRUE(eventually([&] { return checks() == 1; }));
    idle();

    // An explicit check does not move the daily one.
    clock_->advance(12h);
    idle();
    ASSERT_TRUE(handle.sender().send(Request::Check{}));
    ASSERT_TRUE(eventually([&] { return checks() == 2; }));
    idle();
    clock_->advance(12h - 1s);
    idle();
    EXPECT_EQ(checks(), 2u);
    clock_->advance(1s);
    ASSERT_TRUE(eventually([&] { return checks() == 3; }));
    idle();

    // A machine that slept past the check time: the wall clock jumps, the next look (at most an
    // hour later on the monotonic clock) runs the check.
    clock_->advance_wall(48h);
    idle();
    EXPECT_EQ(checks(), 3u);
    clock_->advance(1h);
    ASSERT_TRUE(eventually([&] { return checks() == 4; }));
    idle();

    // Install with nothing available goes through the same loop.
    ASSERT_TRUE(handle.install());
    ASSERT_TRUE(eventually([&, &handle = handle] { return !handle.state().installing; }));
    EXPECT_EQ(handle.state().error, "No update available");

    { auto gone = std::move(handle); }
    thread.join();  // every sender gone: the thread ends
}

TEST_F(UpdaterThread, ADisabledInstallationEndsTheThreadAtOnce) {
    auto s = settings();
    s.find_bundle = [] { return std::optional<sys::bundle::Bundle>(); };
    auto [handle, thread] = Updater::start(std::move(s), std::nullopt, status_.first, wm_.first);
    thread.join();
    UpdaterState expected;
    expected.disabled = "not running from an app bundle";
    EXPECT_EQ(handle.state(), expected);
    EXPECT_FALSE(handle.sender().send(Request::Check{}));
    EXPECT_FALSE(handle.install());
    EXPECT_FALSE(handle.state().installing);
}

}  // namespace
}  // namespace tavro::actor::updater
