/*
 * Checks EventResponse::coalesce and the printed forms of LayoutEvent. The coalesce test covers
 * both focus cases: with a focus on each side, the first's focus stays and the second's is raised
 * after the appended raises; with no focus on the first side, the second's focus is taken over
 * without any raise. The formatting tests compare fmt output with exact strings, and also check
 * that a window title never appears in it.
 */
#include "layout/event_response.h"

#include <gtest/gtest.h>

#include "layout/layout_event.h"

namespace tavro::actor::layout {
namespace {

// Builds a WindowId from pid and index, printed as "WindowId { pid: 1, idx: 2 }" for wid(1, 2).
WindowId wid(int32_t pid, uint32_t idx) { return WindowId{pid, idx}; }

TEST(EventResponse, CoalesceKeepsTheFirstFocus) {
    EventResponse a;
    a.focus_window = wid(1, 1);
    a.raise_windows = {wid(5, 5)};
    EventResponse b;
    b.focus_window = wid(2, 2);
    b.raise_windows = {wid(3, 3)};
    b.restore_frames = {{wid(4, 4), CGRect{{1, 2}, {3, 4}}}};
    a.coalesce(b);
    EXPECT_EQ(a.focus_window, wid(1, 1));
    // Trace: a's own raise 5,5 stays first, b's raise 3,3 is appended, and b's focus 2,2 is raised
    // last because a already focuses 1,1.
    EXPECT_EQ(a.raise_windows, (std::vector<WindowId>{wid(5, 5), wid(3, 3), wid(2, 2)}));
    // a started with no frames, so after appending they equal b's exactly.
    EXPECT_EQ(a.restore_frames, b.restore_frames);

    EventResponse none;
    EventResponse only;
    only.focus_window = wid(2, 2);
    none.coalesce(only);
    EXPECT_EQ(none.focus_window, wid(2, 2));
    // An empty first response takes the second's focus and raises nothing.
    EXPECT_TRUE(none.raise_windows.empty());
}

TEST(LayoutEvent, DebugFormNamesVariantAndFields) {
    LayoutWindowInfo info;
    info.title = std::string("Private");
    const LayoutEvent changed =
        LayoutEvent::WindowSpaceChanged{wid(1, 2), sys::screen::SpaceId{3}, std::nullopt, info};
    const std::string text = fmt::format("{}", changed);
    // rfind at position 0 returns 0 only when the text starts with this prefix, so the info's own
    // fields are left unchecked here.
    EXPECT_EQ(text.rfind("WindowSpaceChanged { wid: WindowId { pid: 1, idx: 2 }, added: "
                         "Some(SpaceId(3)), removed: None, info: LayoutWindowInfo {",
                         0),
              0u);
    // The title set on the info must not show up anywhere in the printed event.
    EXPECT_EQ(text.find("Private"), std::string::npos);
    // The pids given as {3, 1} print in ascending order, as {1, 3}.
    EXPECT_EQ(fmt::format("{}", LayoutEvent{LayoutEvent::AppsRunningUpdated{{3, 1}}}),
              "AppsRunningUpdated({1, 3})");
    EXPECT_EQ(fmt::format("{}", LayoutEvent{LayoutEvent::SpaceExposed{sys::screen::SpaceId{4},
                                                                      CGSize{1440, 900}}}),
              "SpaceExposed(SpaceId(4), CGSize { width: 1440.0, height: 900.0 })");
}

// Every alternative, byte for byte.
TEST(LayoutEvent, PrintedFormsOfEveryAlternative) {
    using sys::screen::SpaceId;
    using E = LayoutEvent;
    LayoutWindowInfo info;
    info.ax_role = "AXWindow";
    // The info's printed form comes from its own formatter, so these cases check only how each
    // event embeds it.
    const std::string info_text = fmt::format("{}", info);
    const std::string w12 = "WindowId { pid: 1, idx: 2 }";
    const std::string rect =
        "CGRect { origin: CGPoint { x: 1.0, y: 2.0 }, size: CGSize { width: 3.0, height: 4.5 } }";
    // The height 4.5 shows that a fractional value prints as given, while whole values print with
    // a trailing ".0".
    const CGRect frame{{1, 2}, {3, 4.5}};
    const std::pair<LayoutEvent, std::string> cases[] = {
        {E::AppsRunningUpdated{{}}, "AppsRunningUpdated({})"},
        {E::AppsRunningUpdated{{-4}}, "AppsRunningUpdated({-4})"},
        {E::AppClosed{-1}, "AppClosed(-1)"},
        {E::WindowsOnScreenUpdated{SpaceId{2}, 7, {}}, "WindowsOnScreenUpdated(SpaceId(2), 7, [])"},
        {E::WindowsOnScreenUpdated{SpaceId{2}, 7, {{wid(1, 2), info}, {wid(3, 4), info}}},
         "WindowsOnScreenUpdated(SpaceId(2), 7, [(" + w12 + ", " + info_text +
             "), (WindowId { pid: 3, idx: 4 }, " + info_text + ")])"},
        {E::WindowAdded{SpaceId{2}, wid(1, 2), info},
         "WindowAdded(SpaceId(2), " + w12 + ", " + info_text + ")"},
        {E::WindowRemoved{wid(1, 2)}, "WindowRemoved(" + w12 + ")"},
        {E::WindowSpaceChanged{wid(1, 2), std::nullopt, SpaceId{5}, info},
         "WindowSpaceChanged { wid: " + w12 +
             ", added: None, removed: Some(SpaceId(5)), info: " + info_text + " }"},
        {E::WindowFocused{{}, wid(1, 2)}, "WindowFocused([], " + w12 + ")"},
        {E::WindowFocused{{SpaceId{1}, SpaceId{9}}, wid(1, 2)},
         "WindowFocused([SpaceId(1), SpaceId(9)], " + w12 + ")"},
        {E::WindowResized{wid(1, 2), frame, frame, {}},
         "WindowResized { wid: " + w12 + ", old_frame: " + rect + ", new_frame: " + rect +
             ", screens: [] }"},
        {E::WindowResized{wid(1, 2), frame, frame, {{SpaceId{1}, frame}, {SpaceId{2}, frame}}},
         "WindowResized { wid: " + w12 + ", old_frame: " + rect + ", new_frame: " + rect +
             ", screens: [(SpaceId(1), " + rect + "), (SpaceId(2), " + rect + ")] }"},
        {E::WindowFrameChanged{wid(1, 2), frame},
         "WindowFrameChanged { wid: " + w12 + ", frame: " + rect + " }"},
        {E::MouseMovedOverWindow{{SpaceId{1}, wid(1, 2)}, std::nullopt},
         "MouseMovedOverWindow { over: (SpaceId(1), " + w12 + "), current_main: None }"},
        {E::MouseMovedOverWindow{{SpaceId{1}, wid(1, 2)}, std::pair{SpaceId{3}, wid(3, 4)}},
         "MouseMovedOverWindow { over: (SpaceId(1), " + w12 +
             "), current_main: Some((SpaceId(3), WindowId { pid: 3, idx: 4 })) }"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(fmt::format("{}", event), text);
}

}  // namespace
}  // namespace tavro::actor::layout
