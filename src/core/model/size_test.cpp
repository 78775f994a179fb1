/*
 * Checks the fixed tables that map container kinds, orientations and directions onto each other,
 * the exact spelling of their names and debug forms, and the compact float display. It also checks
 * the size component's bookkeeping of weights and parent totals on a hand-built three-node tree,
 * including the fatal checks on bad nodes.
 */
#include "model/size.h"

#include <limits>

#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"

namespace tavro::model::size {
namespace {

TEST(Vocabulary, FixedTables) {
    using K = ContainerKind;
    EXPECT_EQ(orientation(K::Tabbed), Orientation::Horizontal);
    EXPECT_EQ(orientation(K::Stacked), Orientation::Vertical);
    EXPECT_EQ(group_kind(Orientation::Horizontal), K::Tabbed);
    EXPECT_EQ(group_kind(Orientation::Vertical), K::Stacked);
    EXPECT_EQ(container_kind(Orientation::Vertical), K::Vertical);
    EXPECT_EQ(toggle_orientation(K::Horizontal), K::Vertical);
    EXPECT_EQ(toggle_orientation(K::Vertical), K::Horizontal);
    EXPECT_EQ(toggle_orientation(K::Tabbed), K::Stacked);
    EXPECT_EQ(toggle_orientation(K::Stacked), K::Tabbed);
    EXPECT_TRUE(is_group(K::Stacked));
    EXPECT_FALSE(is_group(K::Vertical));
    EXPECT_EQ(orientation(Direction::Right), Orientation::Horizontal);
    EXPECT_EQ(orientation(Direction::Up), Orientation::Vertical);
    EXPECT_FALSE(looks_at_next(Direction::Left));
    EXPECT_FALSE(looks_at_next(Direction::Up));
    EXPECT_TRUE(looks_at_next(Direction::Down));
}

// Parsing is case-sensitive and rejects surrounding spaces; name() gives the lowercase word while
// fmt prints the capitalised enumerator.
TEST(Vocabulary, NamesAreExact) {
    EXPECT_EQ(parse_container_kind("stacked"), ContainerKind::Stacked);
    EXPECT_EQ(parse_container_kind("Tabbed"), std::nullopt);
    EXPECT_EQ(parse_direction("stacked"), std::nullopt);
    EXPECT_EQ(parse_direction("down"), Direction::Down);
    EXPECT_EQ(parse_orientation("vertical "), std::nullopt);
    EXPECT_EQ(name(ContainerKind::Tabbed), "tabbed");
    EXPECT_EQ(fmt::format("{}", ContainerKind::Tabbed), "Tabbed");
    EXPECT_EQ(fmt::format("{}", Direction::Up), "Up");
    EXPECT_EQ(fmt::format("{}", Orientation::Vertical), "Vertical");
}

TEST(Vocabulary, DebugForms) {
    GroupBarInfo g{NodeId{4, 1}, ContainerKind::Stacked,   3,   1, true,
                   false,        CGRect{{0, 0}, {6, 100}}, true};
    EXPECT_EQ(fmt::format("{}", g),
              "GroupBarInfo { node_id: NodeId(4v1), container_kind: Stacked, total_count: 3, "
              "selected_index: 1, is_visible: true, is_selected: false, indicator_frame: CGRect { "
              "origin: CGPoint { x: 0.0, y: 0.0 }, size: CGSize { width: 6.0, height: 100.0 } }, "
              "is_on_top: true }");
    // Through dbg the floats keep their ".0" (size: 1.0), unlike f32_display, which would print 1.
    EXPECT_EQ(fmt::format("{}", LayoutInfo{1.0f, 2.5f, ContainerKind::Tabbed,
                                           ContainerKind::Vertical, true}),
              "LayoutInfo { size: 1.0, total: 2.5, kind: Tabbed, last_ungrouped_kind: Vertical, "
              "is_fullscreen: true }");
}

// Large and tiny values stay positional, -0 keeps its sign, and the pair around 2^24 covers where
// consecutive integers stop being exact in a float.
TEST(Vocabulary, F32Display) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {{0.0f, "0"},
                 {1.0f, "1"},
                 {2.0f, "2"},
                 {0.5f, "0.5"},
                 {1.0f / 3, "0.33333334"},
                 {0.1f, "0.1"},
                 {1e20f, "100000000000000000000"},
                 {-0.0f, "-0"},
                 {1.5e-7f, "0.00000015"},
                 {123.25f, "123.25"},
                 {-3.0f, "-3"},
                 {16777215.0f, "16777215"},
                 {16777216.0f, "16777216"},
                 {-2.5e7f, "-25000000"},
                 {std::numeric_limits<float>::quiet_NaN(), "NaN"},
                 {-std::numeric_limits<float>::infinity(), "-inf"}};
    for (const auto& c : cases) EXPECT_EQ(f32_display(c.value), c.text) << c.text;
}

// Nodes with size records, linked by hand: a root with children a and b.
struct SizeFixture {
    NodeMap map;
    Size size;
    NodeId root, a, b;
    SizeFixture() {
        root = map.map.insert(tree::Node{});
        a = map.map.insert(tree::Node{});
        b = map.map.insert(tree::Node{});
        a.link_under_back(root, map);
        b.link_under_back(root, map);
        // The root's total of 2 is the sum of the two children's weights of 1; the children's own
        // totals are 0 since they have no children.
        size.info.insert(root, LayoutInfo{0.0f, 2.0f});
        size.info.insert(a, LayoutInfo{1.0f, 0.0f});
        size.info.insert(b, LayoutInfo{1.0f, 0.0f});
    }
};

TEST(SizeComponent, Proportion) {
    SizeFixture f;
    EXPECT_EQ(f.size.proportion(f.map, f.root), std::nullopt);
    // 1 / 2 = 0.5; after b drops to 0 the total is 1 and a holds the whole share.
    EXPECT_EQ(f.size.proportion(f.map, f.a), 0.5);
    f.size.set_weight(f.map, f.b, 0.0f);
    EXPECT_EQ(f.size.proportion(f.map, f.a), 1.0);
}

TEST(SizeComponent, SetWeightKeepsParentTotal) {
    SizeFixture f;
    f.size.set_weight(f.map, f.a, 0.3f);
    // The total is 2 + (0.3 - 1) in float arithmetic; going back adds (1 - 0.3), which need not
    // restore exactly 2, hence the tolerance.
    EXPECT_FLOAT_EQ(f.size.info[f.root].total, 1.3f);
    f.size.set_weight(f.map, f.a, 1.0f);
    EXPECT_NEAR(f.size.info[f.root].total, 2.0f, 1e-6);
    // A root has no parent, so only its own size changes and its total stays.
    f.size.set_weight(f.map, f.root, 7.0f);
    EXPECT_EQ(f.size.info[f.root].size, 7.0f);
    EXPECT_NEAR(f.size.info[f.root].total, 2.0f, 1e-6);
}

TEST(SizeComponent, AssumeSizeOf) {
    SizeFixture f;
    f.size.set_weight(f.map, f.b, 3.0f);
    // Before: a=1, b=3, total 4; after: a takes 3, b gets 0, and the total is 4 - 1 = 3.
    f.size.assume_size_of(f.map, f.a, f.b);
    EXPECT_EQ(f.size.info[f.a].size, 3.0f);
    EXPECT_EQ(f.size.info[f.b].size, 0.0f);
    EXPECT_EQ(f.size.info[f.root].total, 3.0f);

    // While the trap lives, the fatal checks surface as FatalError, which the lines below expect.
    tavro::testing::FatalTrap trap;
    // The root has no parent, so the shared-parent check fails.
    EXPECT_THROW(f.size.assume_size_of(f.map, f.root, f.a), tavro::testing::FatalError);
    NodeId other_root = f.map.map.insert(tree::Node{});
    f.size.info.insert(other_root, LayoutInfo{});
    // Two roots both have an empty parent, yet the check also requires a parent to exist.
    EXPECT_THROW(f.size.assume_size_of(f.map, f.root, other_root), tavro::testing::FatalError);
    // Index 9 was never issued in this map.
    EXPECT_THROW(f.size.set_weight(f.map, NodeId{9, 1}, 1.0f), tavro::testing::FatalError);
}

}  // namespace
}  // namespace tavro::model::size
