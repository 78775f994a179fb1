#include "model/scroll_viewport.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

namespace tavro::model::scroll_viewport {
namespace {

using config::CenterMode;
using std::chrono::milliseconds;
using sys::window_server::WindowId;

const Instant kNow = Instant{} + std::chrono::hours(2);
const CGRect kScreen{{0, 0}, {1440, 900}};

ViewportState viewport(double offset = 0.0, double width = 1440) {
    ViewportState v;
    v.viewport_width = width;
    v.offset = ViewportOffset::Static{offset};
    return v;
}

CGRect frame(double x, double w) { return CGRect{{x, 25}, {w, 875}}; }

struct EnsureCase {
    const char* name;
    CenterMode mode;
    double offset;
    double x;
    double width;
    double margin;
    double expected_target;
};

class EnsureColumnVisible : public ::testing::TestWithParam<EnsureCase> {};

TEST_P(EnsureColumnVisible, PicksTheTarget) {
    const auto& c = GetParam();
    auto v = viewport(c.offset);
    v.user_scrolling = true;
    v.ensure_column_visible(3, c.mode, kNow, c.x, c.width, c.margin, kScreen);
    EXPECT_EQ(v.active_column, 3u);
    EXPECT_FALSE(v.user_scrolling);
    EXPECT_EQ(v.offset.target(), c.expected_target);
    // The view starts moving from where it stood.
    EXPECT_EQ(v.offset.current(kNow), c.offset);
}

INSTANTIATE_TEST_SUITE_P(
    ScrollViewport, EnsureColumnVisible,
    ::testing::Values(
        EnsureCase{"NeverRightOfView", CenterMode::Never, 0, 1500, 720, 10, 790},
        EnsureCase{"NeverInView", CenterMode::Never, 0, 200, 720, 10, 0},
        EnsureCase{"NeverLeftOfView", CenterMode::Never, 790, 100, 720, 10, 90},
        EnsureCase{"AlwaysCentres", CenterMode::Always, 0, 1500, 720, 10, 1140},
        EnsureCase{"AlwaysCentresEvenInView", CenterMode::Always, 0, 200, 720, 10, -160},
        EnsureCase{"OnOverflowCentresAWideColumn", CenterMode::OnOverflow, 0, 1500, 2000, 10, 1780},
        EnsureCase{"OnOverflowWithAFittingColumnIsNever", CenterMode::OnOverflow, 0, 1500, 720, 10,
                   790},
        EnsureCase{"MarginCappedAtHalfTheFreeWidth", CenterMode::Never, 0, 1500, 720, 500,
                   1500 + 720 + 360 - 1440},
        EnsureCase{"NegativeMarginCountsAsZero", CenterMode::Never, 0, 1500, 720, -20,
                   1500 + 720 - 1440},
        EnsureCase{"NaNMarginCountsAsZero", CenterMode::Never, 0, 1500, 720,
                   std::numeric_limits<double>::quiet_NaN(), 1500 + 720 - 1440},
        EnsureCase{"ColumnWiderThanViewGetsNoMargin", CenterMode::Never, 0, 1500, 2000, 10,
                   1500 + 2000 - 1440}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrollViewport, SmallMovesAreIgnored) {
    // A column ending 0.4 past the view's right edge: target 0.4 away, nothing moves.
    auto v = viewport(0);
    v.ensure_column_visible(1, CenterMode::Never, kNow, 720.4, 720, 0, kScreen);
    ASSERT_NE(v.offset.as_static(), nullptr);
    EXPECT_EQ(v.offset.as_static()->value, 0.0);
    EXPECT_EQ(v.active_column, 1u);

    v.ensure_column_visible(1, CenterMode::Never, kNow, 720.6, 720, 0, kScreen);
    ASSERT_NE(v.offset.as_animating(), nullptr);
    EXPECT_EQ(v.offset.as_animating()->spring,
              spring::SpringAnimation::critically_damped(0, 720.6 + 720 - 1440, kNow));
}

TEST(ScrollViewport, AnimatingOffsetIsRetargetedFromItsTarget) {
    auto v = viewport(0);
    v.ensure_column_visible(1, CenterMode::Never, kNow, 1500, 720, 10, kScreen);
    const Instant later = kNow + milliseconds(100);
    const double position = v.offset.current(later);
    // Measured against the target (790), a column at 800..1520 is visible: nothing changes.
    v.ensure_column_visible(1, CenterMode::Never, later, 800, 720, 10, kScreen);
    EXPECT_EQ(v.offset.target(), 790.0);
    EXPECT_EQ(v.offset.as_animating()->spring.start, kNow);
    // A column further right retargets the running spring, which continues from where it is.
    v.ensure_column_visible(2, CenterMode::Never, later, 2300, 720, 10, kScreen);
    const auto& s = v.offset.as_animating()->spring;
    EXPECT_EQ(s.to, 2300.0 + 720 + 10 - 1440);
    EXPECT_EQ(s.start, later);
    EXPECT_EQ(s.from, position);
    EXPECT_EQ(v.offset.current(later), position);
}

TEST(ScrollViewport, AppliesTheOffsetAndParksHiddenWindows) {
    auto v = viewport(790);
    const CGRect screen{{0, 25}, {1440, 875}};
    WindowFrames frames{{WindowId{1, 1}, frame(1500, 720)},
                        {WindowId{1, 2}, frame(0, 720)},
                        {WindowId{1, 3}, frame(2300, 720)},
                        {WindowId{1, 4}, frame(70, 720)},     // right edge exactly at the offset
                        {WindowId{1, 5}, frame(2230, 720)}};  // left edge exactly at the view's end
    auto out = v.apply_viewport_to_frames(screen, frames, kNow);
    ASSERT_EQ(out.size(), frames.size());
    EXPECT_EQ(out[0].second, frame(710, 720));
    EXPECT_EQ(out[1].second, frame(-720, 720));
    EXPECT_EQ(out[2].second, frame(1440, 720));
    EXPECT_EQ(out[3].second, frame(-720, 720));
    EXPECT_EQ(out[4].second, frame(1440, 720));
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].first, frames[i].first);
}

TEST(ScrollViewport, IsVisibleIgnoresTouchingEdges) {
    auto v = viewport(790);
    EXPECT_TRUE(v.is_visible(frame(1500, 720), kScreen, kNow));
    EXPECT_FALSE(v.is_visible(frame(70, 720), kScreen, kNow));
    EXPECT_TRUE(v.is_visible(frame(71, 720), kScreen, kNow));
    EXPECT_FALSE(v.is_visible(frame(2230, 720), kScreen, kNow));
    EXPECT_TRUE(v.is_visible(frame(2229, 720), kScreen, kNow));
}

TEST(ScrollViewport, AnimatedOffsetIsEvaluatedAtNow) {
    auto v = viewport(0);
    v.ensure_column_visible(1, CenterMode::Never, kNow, 1500, 720, 10, kScreen);
    const Instant later = kNow + milliseconds(100);
    const double o = v.offset.current(later);
    ASSERT_GT(o, 0.0);
    ASSERT_LT(o, 790.0);
    auto out = v.apply_viewport_to_frames(kScreen, {{WindowId{1, 1}, frame(1500, 720)}}, later);
    EXPECT_EQ(out[0].second.origin.x, 1500 - o);
}

// A second screen to the right of the first: the strip starts at the screen's left edge and the
// shifted windows must stay on that screen, never land on the first one.
TEST(ScrollViewport, ScreenNotAtTheOriginKeepsItsWindows) {
    const CGRect screen{{1440, 0}, {1440, 900}};
    auto v = viewport(0);
    // First column (at the screen's left edge) is already visible.
    v.ensure_column_visible(0, CenterMode::Never, kNow, 1440, 720, 10, screen);
    EXPECT_EQ(v.offset.target(), 0.0);
    EXPECT_TRUE(v.is_visible(frame(1440, 720), screen, kNow));
    EXPECT_FALSE(v.is_visible(frame(1440 + 1440, 720), screen, kNow));

    // Third column (strip position 1440..2160) scrolls the strip by 730.
    v.ensure_column_visible(2, CenterMode::Never, kNow, 1440 + 1440, 720, 10, screen);
    EXPECT_EQ(v.offset.target(), 730.0);
    v.offset = ViewportOffset::Static{730};

    WindowFrames frames{{WindowId{1, 1}, frame(1440, 720)},
                        {WindowId{1, 2}, frame(1440 + 720, 720)},
                        {WindowId{1, 3}, frame(1440 + 1440, 720)},
                        {WindowId{1, 4}, frame(1440 + 2880, 720)}};
    auto out = v.apply_viewport_to_frames(screen, frames, kNow);
    EXPECT_EQ(out[0].second, frame(1440 - 720, 720));  // parked past the screen's left edge
    EXPECT_EQ(out[1].second, frame(1440 + 720 - 730, 720));
    EXPECT_EQ(out[2].second, frame(1440 + 1440 - 730, 720));
    EXPECT_EQ(out[3].second, frame(1440 + 1440, 720));  // parked past the screen's right edge
    for (std::size_t i = 1; i <= 2; ++i) {
        EXPECT_LT(out[i].second.min_x(), screen.max_x());
        EXPECT_GT(out[i].second.max_x(), screen.min_x());
    }
}

// Beside other displays, hidden windows park past the stretch all displays cover, so that they
// lie on none of them, and so does a window shown mostly past an edge with a display beyond it;
// on a screen alone, that window is shown as it is.
TEST(ScrollViewport, ParksHiddenWindowsBeyondEveryDisplay) {
    auto v = viewport(790);
    const CGRect middle{{1440, 25}, {1440, 875}};
    WindowFrames frames{{WindowId{1, 1}, frame(1440 + 1500, 720)},
                        {WindowId{1, 2}, frame(1440, 720)},
                        {WindowId{1, 3}, frame(1440 + 2300, 720)},
                        {WindowId{1, 4}, frame(1440 + 790 + 1140, 720)},  // shown at 2580
                        {WindowId{1, 5}, frame(1440 + 790 + 1040, 720)},  // shown at 2480
                        {WindowId{1, 6}, frame(1440 + 790 - 400, 720)}};  // shown at 1040
    struct Case {
        const char* what;
        CGRect displays;
        double left, right, mostly_past_right, mostly_past_left;
    };
    for (const Case& c : {
             Case{"alone", middle, 1440 - 720, 2880, 2580, 1040},
             Case{"displays on both sides",
                  {{-1920, 0}, {1920 + 2880 + 1280, 1080}},
                  -1920 - 720,
                  2880 + 1280,
                  2880 + 1280,
                  -1920 - 720},
         }) {
        SCOPED_TRACE(c.what);
        auto out = v.apply_viewport_to_frames(middle, frames, kNow, c.displays);
        ASSERT_EQ(out.size(), frames.size());
        EXPECT_EQ(out[0].second, frame(1440 + 710, 720));
        EXPECT_EQ(out[1].second, frame(c.left, 720));
        EXPECT_EQ(out[2].second, frame(c.right, 720));
        EXPECT_EQ(out[3].second, frame(c.mostly_past_right, 720));
        EXPECT_EQ(out[4].second, frame(2480, 720));  // mostly on its screen: shown
        EXPECT_EQ(out[5].second, frame(c.mostly_past_left, 720));
    }
    EXPECT_EQ(v.apply_viewport_to_frames(middle, frames, kNow),
              v.apply_viewport_to_frames(middle, frames, kNow, middle));
}

// Whatever the margin (negative and NaN included), a column that fits is wholly in view at the
// offset's target afterwards, and frames keep their order, y and size.
RC_GTEST_PROP(ScrollViewportProperty, FocusedColumnEndsUpInView, ()) {
    const double screen_x = *rc::gen::element(0.0, 1440.0, -1920.0);
    const CGRect screen{{screen_x, 0}, {1440, 900}};
    auto v = viewport(*rc::gen::inRange(-2000, 6000));
    const auto mode = *rc::gen::element(CenterMode::Never, CenterMode::OnOverflow);
    const double x = screen_x + *rc::gen::inRange(-1000, 8000);
    const double width = *rc::gen::inRange(1, 1440);
    const double margin =
        *rc::gen::element(0.0, 10.0, -25.0, 900.0, std::numeric_limits<double>::quiet_NaN());
    v.ensure_column_visible(0, mode, kNow, x, width, margin, screen);
    const double target = v.offset.target();
    RC_ASSERT(x - screen_x >= target - 0.5);
    RC_ASSERT(x - screen_x + width <= target + 1440 + 0.5);

    const Instant settled = kNow + std::chrono::seconds(5);
    WindowFrames frames{{WindowId{1, 1}, frame(x, width)}, {WindowId{1, 2}, frame(x + width, 50)}};
    auto out = v.apply_viewport_to_frames(screen, frames, settled);
    RC_ASSERT(out.size() == 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        RC_ASSERT(out[i].first == frames[i].first);
        RC_ASSERT(out[i].second.size == frames[i].second.size);
        RC_ASSERT(out[i].second.origin.y == frames[i].second.origin.y);
    }
    RC_ASSERT(out[0].second.min_x() >= screen.min_x() - 1.0);
    RC_ASSERT(out[0].second.max_x() <= screen.max_x() + 1.0);
}

TEST(ScrollViewport, PrintedForm) {
    auto v = viewport(5);
    EXPECT_EQ(fmt::format("{}", v),
              "ViewportState { active_column: 0, viewport_width: 1440.0, scroll_remainder: 0.0, "
              "offset: Static(5.0), user_scrolling: false }");
}

}  // namespace
}  // namespace tavro::model::scroll_viewport
