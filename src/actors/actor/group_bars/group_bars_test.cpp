/*
 * Tests the group-bars actor by calling handle_event directly and reading back the windows, layers
 * and masks that a host test driver records. The fixture adds one 1440 by 900 display and builds
 * the actor from the default config and a fresh channel. The helpers build events, look up a
 * group's bar window and turn layer lists into frames or ids. Most tests show kShown on the only
 * screen first, so bars get real frames and come to the front.
 */
#include "actor/group_bars/group_bars.h"

#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/scene.h"
#include "testing/host/driver.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "testing/model/geometry_test_support.h"

namespace tavro::actor::group_bars {
namespace {

using model::layout_tree::testing::LayoutFixture;
using model::layout_tree::testing::rect;
using model::size::ContainerKind;
using model::size::GroupBarInfo;
using model::tree::NodeId;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ui::group_bar::to_rgba;
namespace scene = host::scene;

// show_screens puts kShown on a screen; kHidden is never listed, so its bars stay out of front
// order.
const SpaceId kShown{1};
const SpaceId kHidden{2};

// Starts from the default config and applies an optional edit before sharing it as const.
std::shared_ptr<const config::Config> make_config(
    const std::function<void(config::Config&)>& change = [](config::Config&) {}) {
    auto config = config::Config::default_config();
    change(config);
    return std::make_shared<const config::Config>(std::move(config));
}

// Frames in layer order, bottom layer first.
std::vector<CGRect> frames(const std::vector<scene::LayerSnapshot>& layers) {
    std::vector<CGRect> out;
    for (const auto& l : layers) out.push_back(l.frame);
    return out;
}

std::vector<scene::LayerId> ids(const std::vector<scene::LayerSnapshot>& layers) {
    std::vector<scene::LayerId> out;
    for (const auto& l : layers) out.push_back(l.id);
    return out;
}

class GroupBarsTest : public ::testing::Test {
protected:
    // The display height matches the 900 that show_screens passes by default.
    GroupBarsTest() {
        d.add_display({{0, 0}, {1440, 900}});
        auto [tx, rx] = channel<Event>();
        events_tx = std::move(tx);
        // Kept in an optional because the last test moves the actor out and resets it.
        bars.emplace(config, std::move(rx));
    }

    // With the default height, a bar at y 100 with thickness 6 lands at y 794.
    void show_screens(std::vector<std::optional<SpaceId>> spaces, double height = 900) {
        bars->handle_event(Event::ScreenParametersChanged{
            std::move(spaces), sys::screen::CoordinateConverter{height}});
    }
    void update(SpaceId space, std::vector<GroupBarInfo> groups) {
        bars->handle_event(Event::GroupsUpdated{space, std::move(groups)});
    }

    // The bar window of a group; a failure when there is none.
    scene::WindowSnapshot window(SpaceId space, NodeId node) const {
        const auto& all = bars->indicators();
        auto s = all.find(space);
        if (s == all.end() || !s->second.contains(node)) {
            ADD_FAILURE() << "no bar for " << fmt::format("{}", node);
            return {};
        }
        auto id = s->second.at(node)->window();
        for (auto& w : scene::windows()) {
            if (w.id == id) return w;
        }
        ADD_FAILURE() << "bar window " << id << " is not open";
        return {};
    }

    // A group that is visible, selected and on top, which is the case that gets a floating bar
    // brought to the front.
    static GroupBarInfo group(NodeId node, ContainerKind kind, std::uint64_t count,
                              std::uint64_t selected, CGRect frame) {
        return GroupBarInfo{.node_id = node,
                            .container_kind = kind,
                            .total_count = count,
                            .selected_index = selected,
                            .is_visible = true,
                            .is_selected = true,
                            .indicator_frame = frame,
                            .is_on_top = true};
    }

    host::testing::Driver d;
    std::shared_ptr<const config::Config> config = make_config();
    // Optional so that a test can drop the sender and close the queue.
    std::optional<Sender<Event>> events_tx;
    std::optional<GroupBars> bars;
    // Refers into the shared config, so it stays valid as long as the fixture holds config.
    const config::GroupBars& colors = config->settings.group_bars;
};

// The layout computes the bar rectangles for each placement; the bars flip them to the window
// server's bottom-left origin and split them into segments: a 100-point bar with 4 segments has
// separators at 24.5, 49.5 and 74.5, and segment 0 of a vertical bar is at the top.
TEST_F(GroupBarsTest, GeometryForTabbedAndStackedGroupsInEveryPlacement) {
    using config::HorizontalPlacement;
    using config::VerticalPlacement;
    struct Case {
        const char* name;
        ContainerKind kind;
        HorizontalPlacement horizontal;
        VerticalPlacement vertical;
        std::uint64_t selected;
        CGRect window;  // bottom-left global coordinates
        std::vector<CGRect> separators;
        CGRect selection;
    };
    const std::vector<CGRect> across = {rect(24.5, 0, 1, 6), rect(49.5, 0, 1, 6),
                                        rect(74.5, 0, 1, 6)};
    const std::vector<CGRect> down = {rect(0, 24.5, 6, 1), rect(0, 49.5, 6, 1),
                                      rect(0, 74.5, 6, 1)};
    const std::vector<Case> cases = {
        {"tabbed, top", ContainerKind::Tabbed, HorizontalPlacement::Top, VerticalPlacement::Right,
         2, rect(200, 794, 100, 6), across, rect(50, 0, 25, 6)},
        {"tabbed, bottom", ContainerKind::Tabbed, HorizontalPlacement::Bottom,
         VerticalPlacement::Right, 0, rect(200, 700, 100, 6), across, rect(0, 0, 25, 6)},
        {"stacked, left", ContainerKind::Stacked, HorizontalPlacement::Top, VerticalPlacement::Left,
         0, rect(200, 700, 6, 100), down, rect(0, 75, 6, 25)},
        {"stacked, right", ContainerKind::Stacked, HorizontalPlacement::Top,
         VerticalPlacement::Right, 3, rect(294, 700, 6, 100), down, rect(0, 0, 6, 25)},
    };
    show_screens({kShown});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh layout per case, with one container of four leaves under the root.
        LayoutFixture f;
        auto l = f.layout();
        auto g = f.container(f.root(l), c.kind);
        std::vector<NodeId> members;
        for (std::uint32_t i = 1; i <= 4; ++i) members.push_back(f.leaf(g, i));
        f.t.select(members[c.selected]);
        auto layout_config = *config;
        layout_config.settings.group_bars.horizontal_placement = c.horizontal;
        layout_config.settings.group_bars.vertical_placement = c.vertical;
        // Only the group list from the pair is used.
        auto groups =
            f.t.calculate_layout_and_groups(l, rect(200, 100, 100, 100), layout_config).second;
        ASSERT_EQ(groups.size(), 1u);

        update(kShown, groups);
        auto w = window(kShown, g);
        EXPECT_EQ(w.frame, c.window);
        EXPECT_EQ(w.view_bounds, rect(0, 0, c.window.size.width, c.window.size.height));
        // Background, the separators, then the selection on top.
        ASSERT_EQ(w.layers.size(), 5u);
        const auto& background = w.layers.front();
        EXPECT_EQ(background.frame, w.view_bounds);
        EXPECT_EQ(background.background, to_rgba(colors.background_color));
        EXPECT_EQ(background.border_color, to_rgba(colors.border_color));
        EXPECT_EQ(background.border_width, 0.5);
        // The layers between the first and the last are the separators.
        EXPECT_EQ(frames({w.layers.begin() + 1, w.layers.end() - 1}), c.separators);
        for (auto it = w.layers.begin() + 1; it != w.layers.end() - 1; ++it) {
            EXPECT_EQ(it->background, to_rgba(colors.border_color));
        }
        EXPECT_EQ(w.layers.back().frame, c.selection);
        EXPECT_EQ(w.layers.back().background, to_rgba(colors.selected_color));
        ASSERT_TRUE(w.mask.has_value());
        EXPECT_EQ(w.mask->frame, w.view_bounds);
        EXPECT_EQ(w.mask->corner_radius, 4.0);  // two thirds of the thickness
        EXPECT_EQ(w.mask->background, (scene::Rgba{1, 1, 1, 1}));
        // An empty list closes this case's bar before the next case runs.
        update(kShown, {});
    }
}

// The mask rounds a bar by two thirds of its shorter side; a side that is not a number (a
// thickness of NaN in the configuration) is passed over, not taken for the shorter one.
TEST_F(GroupBarsTest, ABarWithASideThatIsNotANumberIsRoundedByTheOther) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        ContainerKind kind;
        CGRect frame;
        double radius;
    };
    // 90 × 2/3 = 60 with the height passed over, and 9 × 2/3 = 6 with the width passed over.
    const Case cases[] = {
        {"height not a number", ContainerKind::Tabbed, rect(200, 100, 90, nan), 60.0},
        {"width not a number", ContainerKind::Stacked, rect(200, 100, nan, 9), 6.0},
    };
    show_screens({kShown});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same node is used in both cases, and the empty update at the end of each case closes
        // its bar.
        const NodeId g{1, 1};
        update(kShown, {group(g, c.kind, 2, 0, c.frame)});
        auto w = window(kShown, g);
        ASSERT_TRUE(w.mask.has_value());
        EXPECT_DOUBLE_EQ(w.mask->corner_radius, c.radius);
        update(kShown, {});
    }
}

TEST_F(GroupBarsTest, ABarWindowIsBorderlessClearAboveOthersAndLetsClicksThrough) {
    show_screens({kShown});
    // Every window property below is the one the Indicator constructor sets.
    update(kShown, {group(NodeId{1, 1}, ContainerKind::Tabbed, 2, 0, rect(0, 25, 700, 6))});
    auto w = window(kShown, NodeId{1, 1});
    EXPECT_EQ(w.style_mask, 0u);
    EXPECT_EQ(w.backing, 2u);
    EXPECT_TRUE(w.defer);
    EXPECT_FALSE(w.released_when_closed);
    EXPECT_EQ(w.level, 3);
    EXPECT_EQ(w.background, (scene::Rgba{0, 0, 0, 0}));
    EXPECT_FALSE(w.opaque);
    EXPECT_TRUE(w.ignores_mouse_events);
    EXPECT_TRUE(w.visible);
    // The space is shown and the group visible, so the bar was ordered front.
    EXPECT_NE(w.front_order, 0u);
    EXPECT_EQ(scene::group_bars().size(), 1u);
    EXPECT_EQ(scene::group_bars()[0].frame, rect(0, 25, 700, 6));  // back in top-left coordinates
}

TEST_F(GroupBarsTest, WindowsAndLayersLiveAsLongAsTheirGroupAndFollowItsMembers) {
    const NodeId g{1, 1};
    const CGRect bar = rect(0, 100, 100, 6);
    // Before the screens are known the bar keeps a zero frame; hidden spaces are not ordered front.
    update(kShown, {group(g, ContainerKind::Tabbed, 2, 0, bar)});
    auto first = window(kShown, g);
    EXPECT_EQ(first.frame, CGRect{});
    EXPECT_TRUE(first.visible);
    EXPECT_EQ(first.front_order, 0u);

    // New screens move nothing by themselves.
    show_screens({kShown});
    EXPECT_EQ(window(kShown, g).frame, CGRect{});

    // This update brings the frame, 900 − 106 = 794, and with two members the selection of member
    // 1 covers x 50 to 100.
    update(kShown, {group(g, ContainerKind::Tabbed, 2, 1, bar)});
    auto moved = window(kShown, g);
    EXPECT_EQ(moved.id, first.id);
    EXPECT_EQ(moved.frame, rect(0, 794, 100, 6));
    EXPECT_NE(moved.front_order, 0u);
    EXPECT_THAT(frames(moved.layers),
                ElementsAre(rect(0, 0, 100, 6), rect(49.5, 0, 1, 6), rect(50, 0, 50, 6)));

    // Grown: the kept layers stay, the new separators go above the selection.
    update(kShown, {group(g, ContainerKind::Tabbed, 4, 1, bar)});
    auto grown = window(kShown, g);
    EXPECT_EQ(grown.id, first.id);
    ASSERT_EQ(grown.layers.size(), 5u);
    // The background and the old separator and selection keep their ids, so layers are reused
    // rather than rebuilt.
    EXPECT_EQ(ids(grown.layers).front(), moved.layers[0].id);
    EXPECT_EQ(grown.layers[1].id, moved.layers[1].id);
    EXPECT_EQ(grown.layers[2].id, moved.layers[2].id);
    EXPECT_THAT(frames(grown.layers),
                ElementsAre(rect(0, 0, 100, 6), rect(24.5, 0, 1, 6), rect(25, 0, 25, 6),
                            rect(49.5, 0, 1, 6), rect(74.5, 0, 1, 6)));

    // One member: the background and a selection over the whole bar.
    update(kShown, {group(g, ContainerKind::Tabbed, 1, 0, bar)});
    auto single = window(kShown, g);
    // With one member the separator goes, leaving the original background and selection layers.
    EXPECT_THAT(ids(single.layers), ElementsAre(moved.layers[0].id, moved.layers[2].id));
    EXPECT_THAT(frames(single.layers), ElementsAre(rect(0, 0, 100, 6), rect(0, 0, 100, 6)));

    // Not the focused group, below other windows, then hidden.
    auto other = group(g, ContainerKind::Tabbed, 1, 0, bar);
    other.is_selected = false;
    other.is_on_top = false;
    update(kShown, {other});
    auto inactive = window(kShown, g);
    // is_on_top false drops the bar to the normal level.
    EXPECT_EQ(inactive.level, 0);
    // An unselected group uses the inactive colours for both its background and its selection.
    EXPECT_EQ(inactive.layers[0].background, to_rgba(colors.inactive_background_color));
    EXPECT_EQ(inactive.layers[1].background, to_rgba(colors.inactive_selected_color));
    other.is_visible = false;
    update(kShown, {other});
    EXPECT_FALSE(window(kShown, g).visible);
    // Once hidden, the bar no longer appears among the scene's group bars.
    EXPECT_THAT(scene::group_bars(), IsEmpty());
}

TEST_F(GroupBarsTest, GroupsLeaveWithTheirSpaceOrTheGlobalSwitch) {
    // The second screen shows no space, so kHidden is not among the shown spaces.
    show_screens({kShown, std::nullopt});
    const NodeId a{1, 1}, b{2, 1}, c{3, 1};
    update(kShown, {group(a, ContainerKind::Tabbed, 2, 0, rect(0, 0, 100, 6)),
                    group(b, ContainerKind::Stacked, 2, 0, rect(0, 0, 6, 100))});
    update(kHidden, {group(c, ContainerKind::Tabbed, 3, 0, rect(0, 0, 100, 6))});
    // Set visible, but only the shown space's bars are brought to the front.
    EXPECT_TRUE(window(kHidden, c).visible);
    EXPECT_EQ(window(kHidden, c).front_order, 0u);
    EXPECT_EQ(scene::windows().size(), 3u);

    // A group gone from its space's list closes its bar only.
    update(kShown, {group(b, ContainerKind::Stacked, 2, 0, rect(0, 0, 6, 100))});
    EXPECT_EQ(bars->indicators().at(kShown).size(), 1u);
    EXPECT_EQ(scene::windows().size(), 2u);

    // An empty list closes every bar of that space and no other.
    update(kShown, {});
    EXPECT_EQ(scene::windows().size(), 1u);
    // The only window left is the hidden space's bar.
    EXPECT_EQ(window(kHidden, c).id, scene::windows().front().id);

    // kShown gets a bar back, so the next step can show that disabling kHidden leaves it alone.
    update(kShown, {group(a, ContainerKind::Tabbed, 2, 0, rect(0, 0, 100, 6))});
    bars->handle_event(Event::SpaceDisabled{kHidden});
    EXPECT_FALSE(bars->indicators().contains(kHidden));
    EXPECT_EQ(scene::windows().size(), 1u);

    update(kHidden, {group(c, ContainerKind::Tabbed, 3, 0, rect(0, 0, 100, 6))});
    bars->handle_event(Event::GlobalDisabled{});
    // The global switch empties every space's map and closes all remaining windows.
    EXPECT_TRUE(bars->indicators().empty());
    EXPECT_THAT(scene::windows(), IsEmpty());
}

TEST_F(GroupBarsTest, OtherContainerKindsAreSkippedWithAWarning) {
    show_screens({kShown});
    log::testing::Capture capture;
    // The horizontal container is skipped with one warning, and the tabbed one in the same list
    // still gets a bar.
    update(kShown, {group(NodeId{1, 1}, ContainerKind::Horizontal, 2, 0, rect(0, 0, 100, 6)),
                    group(NodeId{2, 1}, ContainerKind::Tabbed, 2, 0, rect(0, 0, 100, 6))});
    auto warnings = capture.events(log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "Unexpected container kind for group");
    ASSERT_EQ(warnings[0].fields.size(), 1u);
    EXPECT_EQ(warnings[0].fields[0].name, "group.container_kind");
    EXPECT_EQ(bars->indicators().at(kShown).size(), 1u);
    EXPECT_EQ(scene::windows().size(), 1u);
}

TEST_F(GroupBarsTest, NewBarSettingsRecolourEveryBarAndMoveNothing) {
    show_screens({kShown});
    const NodeId g{1, 1};
    update(kShown, {group(g, ContainerKind::Tabbed, 2, 0, rect(0, 0, 100, 6))});
    auto before = window(kShown, g);

    // Settings equal in the bars: nothing is touched.
    bars->handle_event(
        Event::ConfigChanged{make_config([](config::Config& c) { c.settings.inner_gap = 40; })});
    EXPECT_EQ(frames(window(kShown, g).layers), frames(before.layers));

    bars->handle_event(Event::ConfigChanged{make_config([](config::Config& c) {
        // A larger thickness does not resize the window; frames come only from layout updates.
        c.settings.group_bars.thickness = 12;
        c.settings.group_bars.selected_color = {255, 0, 0, 255};
        c.settings.group_bars.border_width = 2;
    })});
    auto after = window(kShown, g);
    EXPECT_EQ(after.frame, before.frame);
    EXPECT_EQ(ids(after.layers), ids(before.layers));
    // A channel of 255 becomes 1.0 in Rgba.
    EXPECT_EQ(after.layers.back().background, (scene::Rgba{1, 0, 0, 1}));
    EXPECT_EQ(after.layers.front().border_width, 2);
    // Only the selected colour and border width changed, so the background keeps its colour.
    EXPECT_EQ(after.layers.front().background, before.layers.front().background);
}

TEST_F(GroupBarsTest, AClickPicksTheSegmentUnderThePointerCountingFromTheTop) {
    // Built without the actor so that clicks can be sent to the view directly.
    Indicator indicator(config->settings.group_bars, NodeId{7, 1});
    scene::set_window_frame(indicator.window(), rect(0, 0, 100, 100), false);
    struct Case {
        ui::group_bar::Orientation orientation;
        CGPoint point;
        std::optional<std::uint64_t> segment;
    };
    using ui::group_bar::Orientation;
    // For four segments across 100 points, x 30 falls in segment 1 (25 to 50). Vertically, y 90 is
    // segment 0 and y 10 is segment 3, because counting starts at the top.
    const std::vector<Case> cases = {
        {Orientation::Horizontal, {30, 50}, 1},
        {Orientation::Horizontal, {0, 0}, 0},
        {Orientation::Horizontal, {100, 50}, std::nullopt},  // the far edge is no segment
        {Orientation::Horizontal, {101, 50}, std::nullopt},
        {Orientation::Vertical, {50, 90}, 0},
        {Orientation::Vertical, {50, 10}, 3},
        {Orientation::Vertical, {50, -1}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The view is updated with four segments before every click, switching its orientation per
        // case.
        indicator.view().update(ui::group_bar::Group{4, 0, c.orientation, true});
        log::testing::Capture capture;
        indicator.view().mouse_down(c.point);
        // The click handler's debug log is the only sign of a click, so a point outside every
        // segment logs nothing.
        auto clicks = capture.events(log::Level::Debug);
        if (!c.segment) {
            EXPECT_THAT(clicks, IsEmpty());
            continue;
        }
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].message, "Group indicator clicked");
        EXPECT_EQ(clicks[0].fields, (log::Fields{{"node_id", "NodeId(7v1)"},
                                                 {"segment_index", std::to_string(*c.segment)}}));
    }
}

TEST_F(GroupBarsTest, TheActorEndsWithItsQueueClosingEveryBar) {
    show_screens({kShown});
    events_tx->send(Event::GroupsUpdated{
        kShown, {group(NodeId{1, 1}, ContainerKind::Tabbed, 2, 0, rect(0, 0, 100, 6))}});
    // The task now owns the actor. Resetting the optional and the only sender below closes the
    // queue after the one queued event.
    auto task = std::move(*bars).run();
    bars.reset();
    events_tx.reset();
    log::testing::Capture capture;
    // Runs until run_loop sees the closed queue. By then the queued event has made a bar, and
    // destroying the actor closed it.
    sys::executor::Executor::run(std::move(task));
    EXPECT_THAT(scene::windows(), IsEmpty());
    auto handled = capture.events(log::Level::Debug);
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled[0].message, "Handling event");
    ASSERT_EQ(handled[0].fields.size(), 1u);
    EXPECT_EQ(handled[0].fields[0].name, "event");
    // The event field is the event printed by print_to.
    EXPECT_TRUE(handled[0].fields[0].value.starts_with("GroupsUpdated"));
}

}  // namespace
}  // namespace tavro::actor::group_bars
