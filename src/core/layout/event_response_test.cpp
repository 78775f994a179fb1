#include "layout/event_response.h"

#include <gtest/gtest.h>

#include "layout/layout_event.h"

namespace tavro::actor::layout {
namespace {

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
    EXPECT_EQ(a.raise_windows, (std::vector<WindowId>{wid(5, 5), wid(3, 3), wid(2, 2)}));
    EXPECT_EQ(a.restore_frames, b.restore_frames);

    EventResponse none;
    EventResponse only;
    only.focus_window = wid(2, 2);
    none.coalesce(only);
    EXPECT_EQ(none.focus_window, wid(2, 2));
    EXPECT_TRUE(none.raise_windows.empty());
}

TEST(LayoutEvent, DebugFormNamesVariantAndFields) {
    LayoutWindowInfo info;
    info.title = std::string("Private");
    const LayoutEvent changed =
        LayoutEvent::WindowSpaceChanged{wid(1, 2), sys::screen::SpaceId{3}, std::nullopt, info};
    const std::string text = fmt::format("{}", changed);
    EXPECT_EQ(text.rfind("WindowSpaceChanged { wid: WindowId { pid: 1, idx: 2 }, added: "
                         "Some(SpaceId(3)), removed: None, info: LayoutWindowInfo {",
                         0),
              0u);
    EXPECT_EQ(text.find("Private"), std::string::npos);
    EXPECT_EQ(fmt::format("{}", LayoutEvent{LayoutEvent::AppsRunningUpdated{{3, 1}}}),
              "AppsRunningUpdated({1, 3})");
    EXPECT_EQ(fmt::format("{}", LayoutEvent{LayoutEvent::SpaceExposed{sys::screen::SpaceId{4},
                                                                      CGSize{1440, 900}}}),
              "SpaceExposed(SpaceId(4), CGSize { width: 1440.0, height: 900.0 })");
}

}  // namespace
}  // namespace tavro::actor::layout
