/*
 * Tests for the reactor's Event type. They pin how many alternatives the variant has and at which
 * index several of them sit, and they compare each alternative's fmt output with exact expected
 * text. Some expected strings are built from the nested values' own formatters and some are
 * written out in full. Further tests check that the wrapper types give the same text from a
 * fixed-buffer print as from fmt, that a launched application's thread handle prints only by name,
 * and that the reactor channel delivers in order and drops sends once the receiver is gone.
 */
#include "actor/reactor/event.h"

#include <gtest/gtest.h>

namespace tavro::actor::reactor {
namespace {

// A fixed id shared by the cases below; written out, it prints as "WindowId { pid: 412, idx: 7 }".
constexpr WindowId kEventWid{412, 7};

// Builds a standard window info with fixed frame and role, so the only thing that varies is the
// title; the title then lets the test check that it never reaches the printed form.
sys::app::WindowInfo titled(std::string title) {
    sys::app::WindowInfo info;
    info.is_standard = true;
    info.title = std::move(title);
    info.frame = {{0, 0}, {100, 50}};
    info.ax_role = "AXWindow";
    return info;
}

// Any added, removed or reordered alternative moves these indices and fails here, so code that
// depends on an alternative's index has to be updated along with the variant.
TEST(ReactorEvent, VariantsInDeclaredOrder) {
    // Thirty alternatives in all; only the indices of six of them are spot-checked below.
    EXPECT_EQ(std::variant_size_v<Event::Variant>, 30u);
    EXPECT_EQ(Event(Event::ScreenParametersChanged{}).value.index(), 0u);
    EXPECT_EQ(Event(Event::WindowsDiscovered{}).value.index(), 11u);
    EXPECT_EQ(Event(Event::MouseUp{}).value.index(), 17u);
    EXPECT_EQ(Event(Event::Command{ReactorCommand::Debug}).value.index(), 25u);
    EXPECT_EQ(Event(Event::SpaceStateChanged{}).value.index(), 28u);
    EXPECT_EQ(Event(Event::Inspect{}).value.index(), 29u);
}

TEST(ReactorEvent, PrintedForms) {
    // The window id text comes from its own formatter, so this test checks how events compose
    // their parts rather than how WindowId itself prints.
    const std::string wid = fmt::format("{}", kEventWid);
    const auto info = titled("Secret plans");
    const std::string info_text = fmt::format("{}", info);
    const sys::window_server::WindowsOnScreen none_on_screen;
    // An empty WindowsOnScreen prints both of its lists as empty brackets.
    const std::string on_screen = "WindowsOnScreen { visible: [], info: [] }";
    // Boundary values are chosen on purpose: pid -1 and nullopt print as "None", the largest
    // 64-bit sequence id prints in full, and ConfigChanged prints "(..)" with no contents even
    // when its pointer is null.
    const std::pair<Event, std::string> cases[] = {
        {Event::StartupComplete{}, "StartupComplete"},
        {Event::MouseUp{}, "MouseUp"},
        {Event::ApplicationTerminated{412}, "ApplicationTerminated(412)"},
        {Event::ApplicationActivated{412, app::Quiet::Yes}, "ApplicationActivated(412, Yes)"},
        {Event::ApplicationMainWindowChanged{-1, std::nullopt, app::Quiet::No},
         "ApplicationMainWindowChanged(-1, None, No)"},
        {Event::SpaceChanged{{SpaceId(5), std::nullopt}, none_on_screen, ExposeActive(true)},
         "SpaceChanged([Some(SpaceId(5)), None], " + on_screen + ", ExposeActive(true))"},
        {Event::WindowsOnScreenUpdated{412, none_on_screen},
         "WindowsOnScreenUpdated { pid: Some(412), on_screen: " + on_screen + " }"},
        {Event::WindowsDiscovered{412, {{kEventWid, info}}, {kEventWid}},
         "WindowsDiscovered { pid: 412, new: [(" + wid + ", " + info_text + ")], known_visible: [" +
             wid + "] }"},
        {Event::WindowCreated{kEventWid, info, MouseState::Down, std::nullopt},
         "WindowCreated(" + wid + ", " + info_text + ", Down, None)"},
        {Event::WindowFrameChanged{
             kEventWid, {{1, 2}, {3, 4}}, TransactionId(7), Requested(true), std::nullopt},
         "WindowFrameChanged(" + wid + ", " + fmt::format("{}", CGRect{{1, 2}, {3, 4}}) +
             ", TransactionId(7), Requested(true), None)"},
        {Event::MouseMovedOverWindow{WindowServerId(88), std::nullopt},
         "MouseMovedOverWindow(WindowServerId(88), None)"},
        {Event::RaiseCompleted{kEventWid, 3},
         "RaiseCompleted { window_id: " + wid + ", sequence_id: 3 }"},
        {Event::RaiseRequestFailed{{kEventWid}, 4, app::Quiet::Yes},
         "RaiseRequestFailed { windows: [" + wid + "], sequence_id: 4, quiet: Yes }"},
        {Event::RaiseTimeout{18446744073709551615u},
         "RaiseTimeout { sequence_id: 18446744073709551615 }"},
        {Event::LeftMouseDown{{10, 20.5}}, "LeftMouseDown(CGPoint { x: 10.0, y: 20.5 })"},
        {Event::ScrollWheel{-1, 0.25, true},
         "ScrollWheel { delta_x: -1.0, delta_y: 0.25, alt_held: true }"},
        {Event::Command{ReactorCommand::Serialize},
         fmt::format("Command({})", reactor::Command(ReactorCommand::Serialize))},
        {Event::ConfigChanged{nullptr}, "ConfigChanged(..)"},
        {Event::Inspect{}, "Inspect"},
        {Event::SaveAndExit{{{SpaceId(3)}, {}, true}},
         "SaveAndExit(SpaceState { enabled: [SpaceId(3)], disabled: [], globally_enabled: true })"},
    };
    // Each event is formatted on its own and compared byte for byte, so a mismatch names the exact
    // case that failed.
    for (const auto& [event, text] : cases) EXPECT_EQ(fmt::format("{}", event), text);
    // Window titles stay out of log lines.
    EXPECT_EQ(info_text.find("Secret"), std::string::npos);
}

// Every alternative, byte for byte, with the values inside written out (not through their own
// formatters): the printers compose them from pieces.
TEST(ReactorEvent, PrintedFormsWrittenOut) {
    // Expected text for kEventWid, written out here instead of taken from the formatter.
    const std::string wid = "WindowId { pid: 412, idx: 7 }";
    // A pid of -1 together with an idx one past the signed 32-bit maximum shows that the pid
    // prints as signed and the idx as unsigned.
    const std::string other = "WindowId { pid: -1, idx: 2147483648 }";
    const WindowId other_wid{-1, 2147483648u};
    // Floats always print with a fractional part: 1 prints as "1.0" and -2 as "-2.0", while 4.5
    // stays "4.5".
    const std::string rect =
        "CGRect { origin: CGPoint { x: 1.0, y: -2.0 }, size: CGSize { width: 3.0, height: 4.5 } }";
    // The same rectangle as the text above, so every case that prints frame must match rect
    // exactly.
    const CGRect frame{{1, -2}, {3, 4.5}};
    const auto info = titled("Secret plans");
    const std::string info_text = fmt::format("{}", info);
    const sys::window_server::WindowsOnScreen none_on_screen;
    const std::string on_screen = "WindowsOnScreen { visible: [], info: [] }";
    // The cases cover the alternatives the previous test left out, plus extra shapes: empty and
    // two-element lists, Some versus None optionals, and the extreme transaction ids 0 and
    // 4294967295.
    const std::pair<Event, std::string> cases[] = {
        {Event::ScreenParametersChanged{{frame},
                                        {SpaceId(5), std::nullopt},
                                        {2.0, 1.5},
                                        CoordinateConverter{900},
                                        none_on_screen},
         "ScreenParametersChanged { frames: [" + rect +
             "], spaces: [Some(SpaceId(5)), None], scale_factors: [2.0, 1.5], converter: "
             "CoordinateConverter { screen_height: 900.0 }, on_screen: " +
             on_screen + " }"},
        {Event::SpaceChanged{{}, none_on_screen, ExposeActive(false)},
         "SpaceChanged([], " + on_screen + ", ExposeActive(false))"},
        {Event::ApplicationThreadTerminated{-3}, "ApplicationThreadTerminated(-3)"},
        {Event::ApplicationDeactivated{412}, "ApplicationDeactivated(412)"},
        {Event::ApplicationGloballyActivated{412}, "ApplicationGloballyActivated(412)"},
        {Event::ApplicationGloballyDeactivated{2147483647},
         "ApplicationGloballyDeactivated(2147483647)"},
        {Event::ApplicationMainWindowChanged{412, kEventWid, app::Quiet::Yes},
         "ApplicationMainWindowChanged(412, Some(" + wid + "), Yes)"},
        {Event::WindowsDiscovered{412, {}, {}},
         "WindowsDiscovered { pid: 412, new: [], known_visible: [] }"},
        {Event::WindowsDiscovered{
             412, {{kEventWid, info}, {other_wid, info}}, {kEventWid, other_wid}},
         "WindowsDiscovered { pid: 412, new: [(" + wid + ", " + info_text + "), (" + other + ", " +
             info_text + ")], known_visible: [" + wid + ", " + other + "] }"},
        {Event::WindowCreated{
             kEventWid, info, MouseState::Up,
             sys::window_server::WindowServerInfo{WindowServerId(88), 412, 0, frame, {SpaceId(5)}}},
         "WindowCreated(" + wid + ", " + info_text +
             ", Up, Some(WindowServerInfo { id: WindowServerId(88), pid: 412, layer: 0, frame: " +
             rect + ", spaces: [SpaceId(5)] }))"},
        {Event::WindowsOnScreenUpdated{std::nullopt, none_on_screen},
         "WindowsOnScreenUpdated { pid: None, on_screen: " + on_screen + " }"},
        {Event::WindowBecameVisible{kEventWid}, "WindowBecameVisible(" + wid + ")"},
        {Event::WindowDestroyed{other_wid}, "WindowDestroyed(" + other + ")"},
        {Event::WindowFrameChanged{kEventWid, frame, TransactionId(4294967295u), Requested(false),
                                   MouseState::Up},
         "WindowFrameChanged(" + wid + ", " + rect +
             ", TransactionId(4294967295), Requested(false), Some(Up))"},
        {Event::WindowFrameChanged{other_wid, frame, TransactionId(0), Requested(true),
                                   std::nullopt},
         "WindowFrameChanged(" + other + ", " + rect +
             ", TransactionId(0), Requested(true), None)"},
        {Event::MouseMovedOverWindow{WindowServerId(88), 412},
         "MouseMovedOverWindow(WindowServerId(88), Some(412))"},
        {Event::RaiseCompleted{other_wid, 0},
         "RaiseCompleted { window_id: " + other + ", sequence_id: 0 }"},
        {Event::RaiseRequestFailed{{}, 0, app::Quiet::No},
         "RaiseRequestFailed { windows: [], sequence_id: 0, quiet: No }"},
        {Event::RaiseRequestFailed{{kEventWid, other_wid}, 12345, app::Quiet::No},
         "RaiseRequestFailed { windows: [" + wid + ", " + other +
             "], sequence_id: 12345, quiet: No }"},
        {Event::LeftMouseDragged{{-1.5, 0}}, "LeftMouseDragged(CGPoint { x: -1.5, y: 0.0 })"},
        {Event::Command{layout::LayoutCommand(layout::LayoutCommand::ToggleOrientation{})},
         "Command(Layout(ToggleOrientation))"},
        {Event::SpaceStateChanged{{{}, {SpaceId(2)}, false}},
         "SpaceStateChanged(SpaceState { enabled: [], disabled: [SpaceId(2)], globally_enabled: "
         "false })"},
    };
    // Same check as in PrintedForms, but here every nested value is matched against hand-written
    // text.
    for (const auto& [event, text] : cases) EXPECT_EQ(fmt::format("{}", event), text);
}

// The wrappers in frame reports print the same into a log line's memory as through fmt.
TEST(ReactorEvent, WrappersPrintTheSameEitherWay) {
    // Prints a value through its formatter's static print into a stack buffer, where the returned
    // end gives the length, then requires that this text equal fmt::format's.
    const auto both = [](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        // The buffer has exactly kPrintedSize chars, so the longest form,
        // "TransactionId(4294967295)" at 25 chars, must fit in it.
        char text[fmt::formatter<T>::kPrintedSize];
        const std::string printed(text, fmt::formatter<T>::print(text, value));
        EXPECT_EQ(printed, fmt::format("{}", value));
        return printed;
    };
    // 0, 9999, 10000 and the 32-bit maximum sit where the number of digits changes, or at the
    // upper end of the range.
    EXPECT_EQ(both(TransactionId(0)), "TransactionId(0)");
    EXPECT_EQ(both(TransactionId(9999)), "TransactionId(9999)");
    EXPECT_EQ(both(TransactionId(10000)), "TransactionId(10000)");
    EXPECT_EQ(both(TransactionId(4294967295u)), "TransactionId(4294967295)");
    // Both boolean wrappers are checked with both values, since each prints its bool as the word
    // true or false.
    EXPECT_EQ(both(Requested(true)), "Requested(true)");
    EXPECT_EQ(both(Requested(false)), "Requested(false)");
    EXPECT_EQ(both(ExposeActive(true)), "ExposeActive(true)");
    EXPECT_EQ(both(ExposeActive(false)), "ExposeActive(false)");
}

// The thread handle has no printable contents: it prints as the bare word ThreadHandle.
TEST(ReactorEvent, ApplicationLaunchedPrintsTheHandleByName) {
    // The channel exists only to build an AppThreadHandle; rx stays alive until the end of the
    // test, but nothing is ever received on it.
    auto [tx, rx] = actor::channel<app::Request>();
    Event event = Event::ApplicationLaunched{
        412, AppInfo{"com.example.ed", std::nullopt}, app::AppThreadHandle(tx), false, kEventWid,
        {}};
    // The doubled braces escape fmt's own braces, and the single {} is filled with kEventWid's
    // printed form.
    EXPECT_EQ(
        fmt::format("{}", event),
        fmt::format("ApplicationLaunched {{ pid: 412, info: AppInfo {{ bundle_id: "
                    "Some(\"com.example.ed\"), localized_name: None }}, handle: ThreadHandle, "
                    "is_frontmost: false, main_window: Some({}), visible_windows: [] }}",
                    kEventWid));
    const auto info = titled("x");
    // The opposite case: a negative pid, no bundle id, no main window, and two visible windows
    // whose pairs print in order.
    event = Event::ApplicationLaunched{
        -1,           AppInfo{std::nullopt, std::nullopt},         app::AppThreadHandle(tx), true,
        std::nullopt, {{kEventWid, info}, {WindowId{-1, 0}, info}}};
    EXPECT_EQ(fmt::format("{}", event),
              "ApplicationLaunched { pid: -1, info: AppInfo { bundle_id: None, localized_name: "
              "None }, handle: ThreadHandle, is_frontmost: true, main_window: None, "
              "visible_windows: [(WindowId { pid: 412, idx: 7 }, " +
                  fmt::format("{}", info) + "), (WindowId { pid: -1, idx: 0 }, " +
                  fmt::format("{}", info) + ")] }");
}

// Covers the reactor channel alone: FIFO order while the receiver lives, and a quiet drop after it
// is gone.
TEST(ReactorQueue, DeliversInOrderAndDropsSilentlyOnceTheLoopHasEnded) {
    auto [tx, rx] = channel();
    // Two different alternatives are sent, so the order of receipt can be told from the types
    // alone.
    tx.send(Event::RaiseTimeout{1});
    tx.send(Event::MouseUp{});
    // try_recv does not block, and both messages are already queued, so each call yields one of
    // them.
    auto first = rx.try_recv();
    auto second = rx.try_recv();
    ASSERT_TRUE(first && second);
    // get<T> yields something testable as false when the message holds a different alternative, so
    // this also checks that the first message is the RaiseTimeout.
    ASSERT_TRUE(first->message.get<Event::RaiseTimeout>());
    EXPECT_EQ(first->message.get<Event::RaiseTimeout>()->sequence_id, 1u);
    EXPECT_TRUE(second->message.get<Event::MouseUp>());
    { auto ended = std::move(rx); }
    // By now the receiver was moved into the inner block and destroyed at its end; this send must
    // neither throw nor block, and the sender then reports the channel as closed.
    tx.send(Event::StartupComplete{});
    EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace tavro::actor::reactor
