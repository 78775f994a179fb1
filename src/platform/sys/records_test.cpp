/*
 * Checks the sys value records: how WindowId orders and assigns indices, ScreenId as an ordered
 * and a hashed key, and the y flip of CoordinateConverter. It also checks the fmt forms of the
 * records, including the title redaction of WindowInfo.
 */
#include <set>
#include <unordered_set>

#include <gtest/gtest.h>

#include "common/fatal.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "sys/app.h"
#include "sys/event.h"
#include "sys/screen.h"
#include "sys/session.h"
#include "sys/window_server.h"

namespace tavro::sys {
namespace {

using screen::CoordinateConverter;
using screen::SpaceId;
using window_server::WindowId;
using window_server::WindowServerId;

TEST(WindowId, OrdersByPidThenUnsignedIdx) {
    // pid compares first, so -1 leads. idx compares as unsigned, so 0x8000'0001 sorts after 417.
    std::set<WindowId> ids{{6, 1}, {5, 0x8000'0001u}, {5, 417}, {5, 2}, {-1, 9}};
    std::vector<WindowId> expected{{-1, 9}, {5, 2}, {5, 417}, {5, 0x8000'0001u}, {6, 1}};
    EXPECT_EQ(std::vector<WindowId>(ids.begin(), ids.end()), expected);
}

TEST(WindowId, IndexRule) {
    window_server::WindowIdxCounter counter;
    using window_server::assign_window_id;
    // With no window server id, the counter hands out indices from 0x8000'0001 upward. An id of 0
    // counts as none and takes the next one, 0x8000'0002, while 417 is kept as it is.
    EXPECT_EQ(assign_window_id(5, std::nullopt, counter), (WindowId{5, 0x8000'0001u}));
    EXPECT_EQ(assign_window_id(5, WindowServerId(0), counter), (WindowId{5, 0x8000'0002u}));
    EXPECT_EQ(assign_window_id(5, WindowServerId(417), counter), (WindowId{5, 417}));
    EXPECT_TRUE(assign_window_id(5, std::nullopt, counter).is_synthetic());
}

TEST(WindowId, WindowNumberWithTopBitFromOutsideIsTreatedAsUnknown) {
    log::testing::Capture capture;
    window_server::WindowIdxCounter counter;
    // A server number with the top bit set falls in the synthetic range, so it counts as unknown.
    // A fresh counter gives 0x8000'0001, and one warning is logged.
    auto id = window_server::assign_window_id(5, WindowServerId(0x8000'0005u), counter);
    EXPECT_EQ(id, (WindowId{5, 0x8000'0001u}));
    EXPECT_EQ(capture.messages(log::Level::Warn).size(), 1u);
}

TEST(ScreenId, KeysOrderedAndHashedMaps) {
    std::set<screen::ScreenId> ordered{screen::ScreenId(2), screen::ScreenId(1)};
    EXPECT_EQ(*ordered.begin(), screen::ScreenId(1));
    // Two equal ids hash alike and collapse into one entry.
    std::unordered_set<screen::ScreenId> hashed{screen::ScreenId(2), screen::ScreenId(2)};
    EXPECT_EQ(hashed.size(), 1u);
}

TEST(CoordinateConverter, FlipsAndIsItsOwnInverse) {
    CoordinateConverter c{900.0};
    // y becomes 900 - 100 = 800; x is unchanged.
    EXPECT_EQ(c.convert_point({10, 100}), (CGPoint{10, 800}));
    CGRect rect{{0, 0}, {100, 50}};
    // The flipped origin comes from the rect's far edge: 900 - (0 + 50) = 850. Flipping again
    // gives 900 - (850 + 50) = 0, the original.
    auto flipped = c.convert_rect(rect);
    ASSERT_TRUE(flipped);
    EXPECT_EQ(*flipped, (CGRect{{0, 850}, {100, 50}}));
    EXPECT_EQ(c.convert_rect(*flipped), rect);
}

TEST(CoordinateConverter, DefaultConvertsNothing) {
    // The default height is NaN, so neither conversion yields a value.
    CoordinateConverter c;
    EXPECT_FALSE(c.convert_point({1, 2}));
    EXPECT_FALSE(c.convert_rect({{1, 2}, {3, 4}}));
}

TEST(PrintedForms, Records) {
    EXPECT_EQ(fmt::format("{}", WindowId{412, 7}), "WindowId { pid: 412, idx: 7 }");
    // The pid is written as -2147483647 - 1 to form the smallest int32; both extremes print in
    // full.
    EXPECT_EQ(fmt::format("{}", WindowId{-2147483647 - 1, 4294967295u}),
              "WindowId { pid: -2147483648, idx: 4294967295 }");
    EXPECT_EQ(fmt::format("{}", SpaceId(3)), "SpaceId(3)");
    EXPECT_EQ(fmt::format("{}", WindowServerId(417)), "WindowServerId(417)");
    EXPECT_EQ(fmt::format("{}", CoordinateConverter{}),
              "CoordinateConverter { screen_height: NaN }");
    EXPECT_EQ(fmt::format("{}", CGRect{{0, 25}, {1440, 875}}),
              "CGRect { origin: CGPoint { x: 0.0, y: 25.0 }, size: CGSize { width: 1440.0, "
              "height: 875.0 } }");
    EXPECT_EQ(fmt::format("{}", event::MouseState::Down), "Down");
    // An absent optional prints as None and a present one as Some with a quoted string; the next
    // line shows a quote inside being escaped.
    EXPECT_EQ(fmt::format("{}", app::AppInfo{std::nullopt, "Editor"}),
              "AppInfo { bundle_id: None, localized_name: Some(\"Editor\") }");
    EXPECT_EQ(fmt::format("{}", session::LoginSessionId{"a\"b"}), "LoginSessionId(\"a\\\"b\")");
    window_server::WindowServerInfo info{WindowServerId(1), 2, 0, {{0, 0}, {1, 1}}, {SpaceId(4)}};
    EXPECT_EQ(fmt::format("{}", info),
              "WindowServerInfo { id: WindowServerId(1), pid: 2, layer: 0, frame: CGRect { origin: "
              "CGPoint { x: 0.0, y: 0.0 }, size: CGSize { width: 1.0, height: 1.0 } }, spaces: "
              "[SpaceId(4)] }");
}

TEST(PrintedForms, WindowInfoNeverShowsTheTitle) {
    app::WindowInfo info;
    info.title = "Secret plans";
    info.ax_role = "AXWindow";
    // The title is still stored but prints only as a redaction marker.
    std::string printed = fmt::format("{}", info);
    EXPECT_EQ(printed.find("Secret"), std::string::npos);
    EXPECT_NE(printed.find("title: [REDACTED String]"), std::string::npos);
    EXPECT_EQ(*info.title, "Secret plans");
}

}  // namespace
}  // namespace tavro::sys
