/*
 * Tests HotkeyManager against the host's hotkey fake, pressing keys through `press_key` and
 * reading what reached the controller's channel. The fixture resets the fake before and after each
 * test and opens a channel. `make_manager` creates a hook and feeds it a sink built from the
 * channel's sender. `received` drains the receiver and turns each message's span into a name and a
 * field list, so tests can check the span and the command together. The cases cover per-binding
 * press numbering, independent copies, refusal of a second binding, presses after the receiver is
 * gone, runs with INFO filtered out, and a hook refused for lack of input monitoring.
 */
#include "command/hotkey_manager.h"

#include <gtest/gtest.h>

#include "actor/actor.h"
#include "actor/wm_controller/hotkey_sink.h"
#include "actor/wm_controller/wm_event.h"
#include "host/hotkey_hook.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "testing/common/hang_guard.h"

namespace tavro::sys::event {
namespace {

using namespace std::chrono_literals;
using actor::wm_controller::ExecCmd;
using actor::wm_controller::WmCmd;
using actor::wm_controller::WmCommand;
using actor::wm_controller::WmEvent;
using hotkey::HotKey;

// Parses a combination text such as "Alt + H"; every text the tests pass here parses.
HotKey key(std::string_view text) { return *HotKey::parse(text); }

// An Exec command with an argument list, so the copy test below has a field it can edit.
WmCommand exec_command(std::vector<std::string> argv) {
    return WmCmd{WmCmd::Exec{ExecCmd{ExecCmd::Array{std::move(argv)}}}};
}

// Presses a key and waits until the hook has dealt with it.
bool press(std::string_view text) {
    // `consumed` is true only when the hook swallowed the press, so this returns false when no
    // hook holds a binding for the key.
    auto p = host::hotkey::press_key(text);
    return p->wait_handled(tavro::testing::kWaitGuard) && p->consumed();
}

// One message as the controller got it: the name and fields of the span it travelled with, and the
// event.
struct Press {
    std::string span_name;
    log::Fields fields;
    WmEvent event;
};

class HotkeyManagerTest : public ::testing::Test {
protected:
    // The reset clears bindings and the input-monitoring grant left by earlier tests; the channel
    // ends sit in optionals so that a test can drop the receiver on its own.
    HotkeyManagerTest() {
        host::hotkey::reset();
        auto [tx, rx] = actor::channel<WmEvent>();
        tx_.emplace(std::move(tx));
        rx_.emplace(std::move(rx));
    }
    ~HotkeyManagerTest() override { host::hotkey::reset(); }

    // Each press on this manager's bindings lands on `rx_`, since the sink is built from the
    // fixture's sender.
    HotkeyManager make_manager() {
        auto hook = HotkeyHook::create();
        EXPECT_TRUE(hook.has_value());
        return HotkeyManager(std::move(*hook), actor::wm_controller::hotkey_sink(*tx_));
    }

    // Everything the controller has received so far.
    std::vector<Press> received() {
        std::vector<Press> out;
        // Drains without blocking until the channel is empty; a message with no span gets an empty
        // name and no fields.
        while (auto r = rx_->try_recv()) {
            const auto* span = r->span.data();
            log::Fields fields;
            for (const auto& f : span ? span->fields : log::SpanFields()) {
                fields.push_back(log::Field{std::string(f.name), std::string(f.value)});
            }
            out.push_back(Press{std::string(span ? span->name : ""), std::move(fields),
                                std::move(r->message)});
        }
        return out;
    }

    log::testing::Capture capture_;  // keeps INFO enabled
    // Dropping `rx_` while `tx_` lives is how a test stands for a controller that has gone away.
    std::optional<actor::Sender<WmEvent>> tx_;
    std::optional<actor::Receiver<WmEvent>> rx_;
};

// The `seq` field counts per binding, not overall: Alt+H gives 1, then F13 gives its own 1, then
// Alt+H gives 2. `key_code` holds the key alone, without modifiers.
TEST_F(HotkeyManagerTest, EachPressSendsACopyInsideANumberedSpan) {
    const auto command = exec_command({"open", "-a", "Terminal"});
    auto manager = make_manager();
    ASSERT_TRUE(manager.register_wm(key("Alt + H"), command.clone()).has_value());
    ASSERT_TRUE(
        manager.register_wm(key("Ctrl + Shift + F13"), WmCmd{WmCmd::SaveAndExit{}}).has_value());

    ASSERT_TRUE(press("Alt + H"));
    ASSERT_TRUE(press("Ctrl + Shift + F13"));
    ASSERT_TRUE(press("Alt + H"));

    auto presses = received();
    ASSERT_EQ(presses.size(), 3u);
    const log::Fields expected_fields[] = {
        {{"key_code", "KeyH"}, {"seq", "1"}},
        {{"key_code", "F13"}, {"seq", "1"}},
        {{"key_code", "KeyH"}, {"seq", "2"}},
    };
    for (size_t i = 0; i < presses.size(); ++i) {
        EXPECT_EQ(presses[i].span_name, "hotkey::press");
        EXPECT_EQ(presses[i].fields, expected_fields[i]);
    }
    EXPECT_EQ(presses[0].event, WmEvent{WmEvent::Command{command}});
    EXPECT_EQ(presses[1].event, WmEvent{WmEvent::Command{WmCmd{WmCmd::SaveAndExit{}}}});
    EXPECT_EQ(presses[2].event, WmEvent{WmEvent::Command{command}});

    // Each press carries its own copy: changing one changes neither the other nor the binding.
    auto& first = std::get<WmEvent::Command>(presses[0].event.value).command;
    // Rewrites the first argument of the first received copy; the third press and a later press
    // must still equal the bound command.
    std::get<ExecCmd::Array>(std::get<WmCmd::Exec>(std::get<WmCmd>(first.value).value).cmd.value)
        .items[0] = "changed";
    EXPECT_EQ(presses[2].event, WmEvent{WmEvent::Command{command}});
    ASSERT_TRUE(press("Alt + H"));
    auto later = received();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].event, WmEvent{WmEvent::Command{command}});
}

// Each round builds a new manager and so new handlers, whose counters start again at 1;
// `fields[1]` is `seq` because `key_code` comes first.
TEST_F(HotkeyManagerTest, ANewRegistrationCountsFromOne) {
    for (int round = 0; round < 2; ++round) {
        auto manager = make_manager();
        ASSERT_TRUE(
            manager.register_wm(key("Alt + H"), WmCmd{WmCmd::ToggleSpaceActivated{}}).has_value());
        ASSERT_TRUE(press("Alt + H"));
        ASSERT_TRUE(press("Alt + H"));
        auto presses = received();
        ASSERT_EQ(presses.size(), 2u);
        EXPECT_EQ(presses[0].fields[1], (log::Field{"seq", "1"}));
        EXPECT_EQ(presses[1].fields[1], (log::Field{"seq", "2"}));
    }
    // No manager, no hook: the press reaches the applications and nothing is sent.
    EXPECT_FALSE(press("Alt + H"));
    EXPECT_TRUE(received().empty());
}

// "Option + KeyH" names the same combination as "Alt + H", so it is refused; the error carries the
// refused hotkey, and the first command stays bound.
TEST_F(HotkeyManagerTest, ASecondBindingForOneCombinationIsReported) {
    auto manager = make_manager();
    ASSERT_TRUE(
        manager.register_wm(key("Alt + H"), WmCmd{WmCmd::ToggleGlobalEnabled{}}).has_value());
    auto duplicate = manager.register_wm(key("Option + KeyH"), WmCmd{WmCmd::SaveAndExit{}});
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error(), DuplicateHotkey{key("Alt + H")});
    EXPECT_EQ(fmt::format("{}", duplicate.error()),
              "DuplicateHotkey { hotkey: HotKey(Alt + KeyH) }");

    ASSERT_TRUE(press("Alt + H"));
    auto presses = received();
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].event, WmEvent{WmEvent::Command{WmCmd{WmCmd::ToggleGlobalEnabled{}}}});
}

// With the receiver gone, the hook still consumes each press and the message has nowhere to go.
TEST_F(HotkeyManagerTest, PressAfterTheControllerIsGoneIsDropped) {
    auto manager = make_manager();
    ASSERT_TRUE(manager.register_wm(key("Alt + H"), WmCmd{WmCmd::SaveAndExit{}}).has_value());
    rx_.reset();
    EXPECT_TRUE(press("Alt + H"));
    EXPECT_TRUE(press("Alt + H"));
}

// A plain test, with no fixture and so no log capture: INFO is off, and the command arrives with
// an empty span.
TEST(HotkeyManagerQuiet, WithInfoFilteredOutTheMessageTravelsWithoutASpan) {
    ASSERT_FALSE(log::enabled(log::Level::Info));
    auto [tx, rx] = actor::channel<WmEvent>();
    auto hook = HotkeyHook::create();
    ASSERT_TRUE(hook.has_value());
    HotkeyManager manager(std::move(*hook), actor::wm_controller::hotkey_sink(tx));
    ASSERT_TRUE(manager.register_wm(key("Alt + H"), WmCmd{WmCmd::SaveAndExit{}}).has_value());
    ASSERT_TRUE(press("Alt + H"));
    auto r = rx.try_recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->span.is_none());
    EXPECT_EQ(r->message, WmEvent{WmEvent::Command{WmCmd{WmCmd::SaveAndExit{}}}});
}

// With input monitoring denied, hook creation fails; the fixture's destructor resets the grant for
// later tests.
TEST_F(HotkeyManagerTest, HookNeedsInputMonitoring) {
    host::hotkey::set_input_monitoring_granted(false);
    auto hook = HotkeyHook::create();
    ASSERT_FALSE(hook.has_value());
    EXPECT_EQ(fmt::format("{}", hook.error()), "InputMonitoringDenied");
}

}  // namespace
}  // namespace tavro::sys::event
