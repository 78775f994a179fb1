/*
 * Tests screen-size rounding and the reference counting of SpaceLayoutMapping. Single cases check
 * creation, a worked sequence of resizes and edits, collection of a replaced layout and the fatal
 * check in set_active_layout. A seeded random run checks, after every step, that each count equals
 * the references held by the active slot and the memory.
 */
#include "model/layout_mapping.h"

#include <limits>
#include <map>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "model/invariants.h"

namespace tavro::model::layout_mapping {
namespace {

using size::Orientation;
using sys::window_server::WindowId;
using ::testing::ElementsAre;

// Keeps insertion order, so ElementsAre also checks the order in which the mapping records
// layouts.
std::vector<std::pair<LayoutId, int16_t>> counts(const SpaceLayoutMapping& m) {
    return {m.layouts.begin(), m.layouts.end()};
}

// With the sink null, clone_layout skips drawing the source layout.
LayoutTree quiet_tree() {
    LayoutTree t;
    t.clone_drawing_sink = nullptr;
    return t;
}

TEST(ScreenSize, RoundsSaturatesAndMapsNaNToZero) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The last row checks values just past the 32-bit bounds: 2147483647.4 rounds to 2147483647,
    // and -2147483648.6 rounds to -2147483649, saturating to INT32_MIN.
    struct Case {
        CGSize in;
        Size out;
    } cases[] = {
        {{1439.5, 899.4}, {1440, 899}},
        {{-0.5, std::nan("")}, {-1, 0}},
        {{1e12, -inf}, {INT32_MAX, INT32_MIN}},
        {{2147483647.4, -2147483648.6}, {INT32_MAX, INT32_MIN}},
    };
    // The failure message prints the expected size through the Size formatter.
    for (const auto& c : cases) EXPECT_EQ(Size::from(c.in), c.out) << fmt::format("{}", c.out);
}

TEST(LayoutMapping, New) {
    LayoutTree t = quiet_tree();
    SpaceLayoutMapping m(t, LayoutKind::Tree, ContainerKind::Vertical, {1440, 900});
    EXPECT_EQ(m.active_size, (Size{1440, 900}));
    EXPECT_EQ(m.active_save_state, SaveState::Unretained);
    EXPECT_TRUE(m.memory.empty());
    EXPECT_THAT(counts(m), ElementsAre(std::pair{m.active_layout, int16_t{1}}));
    EXPECT_EQ(t.container_kind(t.root(m.active_layout)), ContainerKind::Vertical);
    // A scroll layout requested with a vertical root still gets a horizontal one.
    SpaceLayoutMapping scroll(t, LayoutKind::Scroll, ContainerKind::Vertical, {1440, 900});
    EXPECT_EQ(t.container_kind(t.root(scroll.active_layout)), ContainerKind::Horizontal);
    EXPECT_EQ(t.layout_kind(scroll.active_layout), LayoutKind::Scroll);
}

TEST(LayoutMapping, WorkedSequence) {
    LayoutTree t = quiet_tree();
    const CGSize a{1440, 900}, b{2560, 1440};
    SpaceLayoutMapping m(t, LayoutKind::Tree, ContainerKind::Horizontal, a);
    LayoutId l = m.active_layout;
    t.add_window_after(l, t.root(l), WindowId{1, 1});

    log::testing::Capture capture;
    // The mapping is still Unretained, so nothing is remembered and the active layout carries over
    // to B.
    m.activate_size(t, b);
    EXPECT_EQ(m.active_layout, l);
    EXPECT_TRUE(m.memory.empty());
    EXPECT_THAT(capture.messages(log::Level::Debug),
                ElementsAre("create_or_activate_layout", "Reusing active layout",
                            "Using layout LayoutId(1v1)"));
    // The self field is logged before any change, so it still shows the old size 1440x900.
    EXPECT_EQ(capture.events(log::Level::Debug).at(0).fields,
              (log::Fields{{"self",
                            "SpaceLayoutMapping { active_size: Size { width: 1440, height: "
                            "900 }, active_layout: LayoutId(1v1), active_save_state: "
                            "Unretained, memory: {}, layouts: {LayoutId(1v1): 1} }"},
                           {"size", "Size { width: 2560, height: 1440 }"}}));

    // Count 1 means no remembered size shares the layout, so it is changed in place.
    EXPECT_EQ(m.prepare_modify(t), l);  // count 1: modified in place
    EXPECT_EQ(m.active_save_state, SaveState::Retained);

    // prepare_modify marked the mapping Retained, so B is stored with L, and L's count goes to 2:
    // the active slot plus the memory.
    m.activate_size(t, a);  // remembers B -> L
    EXPECT_EQ(m.memory.at(Size::from(b)), l);
    EXPECT_THAT(counts(m), ElementsAre(std::pair{l, int16_t{2}}));
    EXPECT_EQ(m.active_layout, l);

    // L is shared with B, so a copy takes the active slot's reference, and L and the copy both end
    // at count 1.
    LayoutId copy = m.prepare_modify(t);  // shared with B: copied
    EXPECT_NE(copy, l);
    EXPECT_THAT(counts(m), ElementsAre(std::pair{l, int16_t{1}}, std::pair{copy, int16_t{1}}));

    // Stores the copy under A (count 2) and loads L for B: L rises to 2 and the copy drops back to
    // 1.
    m.activate_size(t, b);  // remembers A -> L', loads L
    EXPECT_EQ(m.active_layout, l);
    EXPECT_EQ(m.memory.at(Size::from(a)), copy);
    EXPECT_THAT(counts(m), ElementsAre(std::pair{l, int16_t{2}}, std::pair{copy, int16_t{1}}));
    EXPECT_TRUE(capture.contains(log::Level::Debug, "Loading saved layout"));
    EXPECT_TRUE(check_invariants(t));
}

TEST(LayoutMapping, SameSizeWhileRetainedLoadsItself) {
    LayoutTree t = quiet_tree();
    SpaceLayoutMapping m(t, LayoutKind::Tree, ContainerKind::Horizontal, {100, 100});
    m.prepare_modify(t);
    m.activate_size(t, {100, 100});
    // The layout is stored under 100x100 and then loaded for that same size. The load adds one
    // reference and removes one, leaving 2.
    EXPECT_THAT(counts(m), ElementsAre(std::pair{m.active_layout, int16_t{2}}));
}

TEST(LayoutMapping, ReplacedLayoutIsCollectedAtTheNextActivation) {
    LayoutTree t = quiet_tree();
    SpaceLayoutMapping m(t, LayoutKind::Tree, ContainerKind::Horizontal, {100, 100});
    LayoutId old = m.active_layout;
    LayoutId fresh = t.create_layout_with_kind(LayoutKind::Scroll, Orientation::Horizontal);
    // Old drops to 0 but stays in the tree until an activation.
    m.replace_active_layout(fresh);
    EXPECT_THAT(counts(m), ElementsAre(std::pair{old, int16_t{0}}, std::pair{fresh, int16_t{1}}));
    EXPECT_TRUE(t.contains_layout(old));
    log::testing::Capture capture;
    // Still Retained after the replace, so fresh is stored under 100x100 and loaded again, ending
    // at 2, while old is collected.
    m.activate_size(t, {100, 100});
    EXPECT_TRUE(capture.contains(log::Level::Debug, "Garbage collecting LayoutId(1v1)"));
    EXPECT_FALSE(t.contains_layout(old));
    EXPECT_THAT(counts(m), ElementsAre(std::pair{fresh, int16_t{2}}));
}

TEST(LayoutMapping, RefCountsOfAbsentLayoutsAndSelect) {
    LayoutTree t = quiet_tree();
    SpaceLayoutMapping m(t, LayoutKind::Tree, ContainerKind::Horizontal, {100, 100});
    LayoutId other = t.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
    // Decrementing an absent layout records it with count 0, which lets set_active_layout pass its
    // check.
    m.decrement_ref(other);
    EXPECT_EQ(m.layouts.at(other), 0);
    m.set_active_layout(other);
    EXPECT_EQ(m.active_layout, other);
    EXPECT_EQ(m.layouts.at(other), 1);
    // FatalTrap turns the failed check into a FatalError exception, so the test can read its
    // message.
    tavro::testing::FatalTrap trap;
    try {
        m.set_active_layout(LayoutId{9, 1});
        FAIL();
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_STREQ(e.what(), "assertion failed: self.layouts.contains_key(&layout)");
    }
}

TEST(LayoutMapping, ActiveLayoutIsNeverCollected) {
    LayoutTree t = quiet_tree();
    SpaceLayoutMapping m(t, LayoutKind::Tree, ContainerKind::Horizontal, {100, 100});
    // An active count of 0 meets the collection rule, and only the active-layout exception keeps
    // it.
    m.decrement_ref(m.active_layout);  // as a damaged saved state could leave it
    m.activate_size(t, {200, 100});
    EXPECT_TRUE(t.contains_layout(m.active_layout));
}

// Random sequences over two screen sizes: counts match what references each layout, and no
// layout outlives its last reference past an activation.
TEST(LayoutMappingProperty, CountsMatchReferences) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        LayoutTree t = quiet_tree();
        const CGSize sizes[] = {{1440, 900}, {2560, 1440}, {900, 1440}};
        SpaceLayoutMapping m(t, LayoutKind::Tree, ContainerKind::Horizontal, sizes[0]);
        for (int step = 0; step < 40; ++step) {
            // Each step picks one of four operations: resize to one of three sizes, prepare to
            // modify, replace with a fresh layout, or select a tracked layout.
            switch (rng() % 4) {
            case 0: m.activate_size(t, sizes[rng() % 3]); break;
            case 1: m.prepare_modify(t); break;
            case 2:
                m.replace_active_layout(
                    t.create_layout_with_kind(LayoutKind::Tree, Orientation::Vertical));
                break;
            case 3: {
                auto it = m.layouts.begin();
                std::advance(it, rng() % m.layouts.size());
                // Only a referenced layout or the active one is selected; other zero-count layouts
                // are skipped.
                if (it->second >= 1 || it->first == m.active_layout) m.set_active_layout(it->first);
                break;
            }
            }
            std::map<LayoutId, int> refs;
            // The active slot and each memory entry count as one reference each.
            refs[m.active_layout] += 1;
            for (const auto& [size, layout] : m.memory) refs[layout] += 1;
            for (const auto& [layout, count] : m.layouts) {
                // refs[layout] reads 0 for a layout nothing references, so a tracked zero count
                // must match it.
                ASSERT_EQ(count, refs[layout]) << "seed " << seed << " step " << step;
                ASSERT_TRUE(t.contains_layout(layout));
            }
            // Every referenced layout must be tracked by the mapping.
            for (const auto& [layout, n] : refs) ASSERT_TRUE(m.layouts.contains(layout));
        }
        // A final activation collects every zero-count layout. Afterward all counts are at least
        // 1, and the tree holds exactly the mapping's layouts.
        m.activate_size(t, sizes[0]);
        for (const auto& [layout, count] : m.layouts) ASSERT_GE(count, 1) << "seed " << seed;
        ASSERT_EQ(t.layouts().size(), m.layouts.size()) << "seed " << seed;
    }
}

}  // namespace
}  // namespace tavro::model::layout_mapping
