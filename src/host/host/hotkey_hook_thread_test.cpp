/*
 * Tests the hotkey hook against the simulated keyboard: each test creates hooks, registers
 * callbacks, posts presses with press_key and waits on the returned KeyPress until every hook live
 * at the press has seen it, then checks whether it was consumed and what reached the applications.
 * The fixture resets before and after each test so that the permission is granted and the
 * delivered list starts empty; reset leaves live hooks alone, so each test's hooks stop when its
 * results go out of scope.
 */
#include "host/hotkey_hook.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/thread_name.h"
#include "testing/common/hang_guard.h"

namespace tavro::host::hotkey {
namespace {

using namespace std::chrono_literals;

// Long enough for a sanitized build on a busy machine; a wait ends as soon as its condition holds.
constexpr auto kDeadline = tavro::testing::kWaitGuard;

HotKey key(std::string_view text) { return *HotKey::parse(text); }

class HotkeyHook : public ::testing::Test {
protected:
    HotkeyHook() { reset(); }
    ~HotkeyHook() override { reset(); }
};

TEST_F(HotkeyHook, CreationNeedsInputMonitoring) {
    set_input_monitoring_granted(false);
    auto denied = Hook::create();
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(fmt::format("{}", denied.error()), "InputMonitoringDenied");

    set_input_monitoring_granted(true);
    EXPECT_TRUE(Hook::create().has_value());
}

TEST_F(HotkeyHook, MatchedPressRunsItsCallbackOnTheHookThreadAndIsConsumed) {
    auto hook = Hook::create();
    ASSERT_TRUE(hook.has_value());
    // Atomic because the callbacks run on the hook's thread while the test thread reads them.
    std::atomic<int> alt_h = 0;
    std::atomic<int> ctrl_1 = 0;
    // A plain string is enough: it is read only after wait_handled, whose mutex orders hook_done,
    // and so the callback's write, before the read.
    std::string thread;
    ASSERT_TRUE((*hook)
                    ->register_hotkey(key("Alt + H"),
                                      [&] {
                                          thread = current_thread_name();
                                          ++alt_h;
                                      })
                    .has_value());
    ASSERT_TRUE((*hook)->register_hotkey(key("Ctrl + 1"), [&] { ++ctrl_1; }).has_value());

    // Another way of writing the same combination matches too.
    for (auto text : {"Alt + H", "Option + KeyH", "Ctrl + Digit1"}) {
        auto press = press_key(text);
        ASSERT_TRUE(press->wait_handled(kDeadline));
        EXPECT_TRUE(press->consumed()) << text;
    }
    // "Alt + H" and "Option + KeyH" both run the Alt + H callback, so it counts 2.
    EXPECT_EQ(alt_h, 2);
    EXPECT_EQ(ctrl_1, 1);
    EXPECT_EQ(thread, "hotkey hook");

    // Other modifiers, another key: not ours, so they reach the applications.
    for (auto text : {"Alt + Shift + H", "H", "Ctrl + 2"}) {
        auto press = press_key(text);
        ASSERT_TRUE(press->wait_handled(kDeadline));
        EXPECT_FALSE(press->consumed()) << text;
    }
    // One hook handles its queue in order, so unconsumed presses are delivered in the order they
    // were pressed.
    EXPECT_EQ(delivered_to_applications(),
              (std::vector<HotKey>{key("Alt + Shift + H"), key("H"), key("Ctrl + 2")}));
    EXPECT_EQ(alt_h, 2);
}

TEST_F(HotkeyHook, OneCallbackPerCombination) {
    auto hook = Hook::create();
    ASSERT_TRUE(hook.has_value());
    std::atomic<int> first = 0;
    std::atomic<int> second = 0;
    ASSERT_TRUE((*hook)->register_hotkey(key("Alt + H"), [&] { ++first; }).has_value());
    auto refused = (*hook)->register_hotkey(key("Option + KeyH"), [&] { ++second; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().hotkey, key("Alt + H"));

    ASSERT_TRUE(press_key("Alt + H")->wait_handled(kDeadline));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(HotkeyHook, RegistersWhileRunning) {
    auto hook = Hook::create();
    ASSERT_TRUE(hook.has_value());
    std::atomic<int> count = 0;
    // These 200 presses race the registration: each is either consumed (counted) or delivered,
    // never both, since each has one pending hook.
    std::thread presser([] {
        for (int i = 0; i < 200; ++i) press_key("F1");
    });
    ASSERT_TRUE((*hook)->register_hotkey(key("F1"), [&] { ++count; }).has_value());
    presser.join();
    auto last = press_key("F1");
    ASSERT_TRUE(last->wait_handled(kDeadline));
    EXPECT_TRUE(last->consumed());
    EXPECT_GE(count, 1);
    // The 200 raced presses plus the last one, which is consumed once registration has finished.
    EXPECT_EQ(count + delivered_to_applications().size(), 201u);
}

TEST_F(HotkeyHook, DroppingTheHookUnregistersEverything) {
    auto hook = Hook::create();
    ASSERT_TRUE(hook.has_value());
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    // Only the callback's copy keeps the token alive after the local reset.
    ASSERT_TRUE((*hook)->register_hotkey(key("Alt + H"), [token] { ++*token; }).has_value());
    token.reset();
    ASSERT_TRUE(press_key("Alt + H")->wait_handled(kDeadline));
    EXPECT_EQ(*watch.lock(), 1);

    // Resets the unique_ptr, running ~Hook, which clears the callbacks and so releases the token.
    hook->reset();
    EXPECT_TRUE(watch.expired());
    // With no hook live the press starts with nothing pending, is delivered at once and needs no
    // wait.
    auto press = press_key("Alt + H");
    ASSERT_TRUE(press->wait_handled(kDeadline));
    EXPECT_FALSE(press->consumed());
    EXPECT_EQ(delivered_to_applications(), std::vector<HotKey>{key("Alt + H")});

    // A new hook starts empty.
    auto again = Hook::create();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE((*again)->register_hotkey(key("Alt + H"), [] {}).has_value());
}

TEST_F(HotkeyHook, DroppingWithPressesQueuedLeavesNoneUnhandled) {
    auto hook = Hook::create();
    ASSERT_TRUE(hook.has_value());
    std::atomic<bool> started = false;
    std::atomic<bool> release = false;
    // The callback spins until released, holding F2 on the hook's thread while F3 waits in the
    // queue.
    ASSERT_TRUE((*hook)
                    ->register_hotkey(key("F2"),
                                      [&] {
                                          started = true;
                                          while (!release) std::this_thread::yield();
                                      })
                    .has_value());
    auto busy = press_key("F2");
    auto queued = press_key("F3");
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(started);
    // Dropped on another thread because ~Hook joins the hook thread, which stays in the callback
    // until release is set.
    std::thread dropper([&] { hook->reset(); });
    release = true;
    dropper.join();
    EXPECT_TRUE(busy->wait_handled(kDeadline));
    EXPECT_TRUE(queued->wait_handled(kDeadline));
    EXPECT_TRUE(busy->consumed());
    // Whether ~Hook takes F3 from the queue or the hook thread reaches it after F2 first, F3 finds
    // no callback and is reported unconsumed.
    EXPECT_FALSE(queued->consumed());
}

TEST_F(HotkeyHook, EveryHookSeesEveryPress) {
    // The probe has no callbacks; the press waits for both hooks, and consumed ORs their answers,
    // so it is not delivered whichever finishes last.
    auto probe = Hook::create();
    auto hook = Hook::create();
    ASSERT_TRUE(probe.has_value() && hook.has_value());
    std::atomic<int> count = 0;
    ASSERT_TRUE((*hook)->register_hotkey(key("Meta + Space"), [&] { ++count; }).has_value());
    auto press = press_key("Meta + Space");
    ASSERT_TRUE(press->wait_handled(kDeadline));
    EXPECT_TRUE(press->consumed());
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(delivered_to_applications().empty());
}

}  // namespace
}  // namespace tavro::host::hotkey
