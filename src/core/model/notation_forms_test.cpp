/*
 * These tests pin down the saved text of a layout tree and of a space layout mapping. Most cases
 * are derived from kExampleText by replacing one exact substring, so any change to the written
 * form must also update that constant. Exact texts and write–read–write round trips check what is
 * written. Single edits check which variations are accepted and which error is reported first. Two
 * randomized properties cover many generated trees and edited texts. The read helper also calls
 * finish, so trailing input counts as a failure.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "model/invariants.h"
#include "model/layout_mapping.h"
#include "model/layout_tree.h"
#include "notation/notation.h"

namespace tavro::model::layout_tree {
namespace {

using size::ContainerKind;
using sys::window_server::WindowId;

// The writer's status must report success. The text is returned either way.
std::string write(const LayoutTree& t) {
    std::string out;
    notation::Writer w(out);
    EXPECT_TRUE(t.serialize(w));
    return out;
}

// A tree is accepted only when the reader also reaches the end of the text cleanly.
notation::ReadResult<LayoutTree> read(std::string_view text) {
    notation::Reader r(text);
    auto tree = LayoutTree::deserialize(r);
    if (tree) {
        if (auto end = r.finish(); !end) return unexpected(std::move(end).error());
    }
    return tree;
}

// Returns "(read)" when the text reads, so success and each error message can be compared as plain
// strings.
std::string error_of(std::string_view text) {
    auto t = read(text);
    return t ? std::string("(read)") : t.error().message();
}

// Trees in these tests are built with clone_drawing_sink cleared.
LayoutTree quiet_tree() {
    LayoutTree t;
    t.clone_drawing_sink = nullptr;
    return t;
}

// Each table holds only its required vacant slot with version 0, and window_nodes is an empty map.
constexpr std::string_view kEmptyComponents =
    "(selection:(nodes:[(value:None,version:0)]),size:(info:[(value:None,version:0)]),"
    "window:(windows:[(value:None,version:0)],window_nodes:{}))";

std::string empty_tree_text() {
    return "(tree:(map:(map:[(value:None,version:0)]),data:" + std::string(kEmptyComponents) +
           "),layout_roots:[(value:None,version:0)],layout_kinds:[(value:None,version:0)])";
}

// One tree layout: root 1 with windows A (node 2) and B (node 3), B selected.
LayoutTree example_tree() {
    // Both windows are added after the root, and node 3 (window B) is selected.
    LayoutTree t = quiet_tree();
    LayoutId l = t.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
    t.add_window_after(l, t.root(l), WindowId{501, 1201});
    NodeId b = t.add_window_after(l, t.root(l), WindowId{501, 1202});
    t.select(b);
    return t;
}

// Node 1 is the root, with total 2.0 and children 2 and 3, each of size 1.0. Window slots 0 and 1
// are vacant, and slots 2 and 3 hold the windows. Layout 1 is rooted at node 1 and has kind tree.
constexpr std::string_view kExampleText =
    "(tree:(map:(map:[(value:None,version:0),"
    "(value:Some((parent:None,prev_sibling:None,next_sibling:None,first_child:Some((idx:2,version:"
    "1)),last_child:Some((idx:3,version:1)))),version:1),"
    "(value:Some((parent:Some((idx:1,version:1)),prev_sibling:None,next_sibling:Some((idx:3,"
    "version:1)),first_child:None,last_child:None)),version:1),"
    "(value:Some((parent:Some((idx:1,version:1)),prev_sibling:Some((idx:2,version:1)),next_"
    "sibling:None,first_child:None,last_child:None)),version:1)]),"
    "data:(selection:(nodes:[(value:None,version:0),(value:Some((selected_child:(idx:3,version:1)"
    ",stop_here:false)),version:1)]),"
    "size:(info:[(value:None,version:0),(value:Some((size:0.0,total:2.0,kind:horizontal,last_"
    "ungrouped_kind:horizontal,is_fullscreen:false)),version:1),"
    "(value:Some((size:1.0,total:0.0,kind:horizontal,last_ungrouped_kind:horizontal,is_"
    "fullscreen:false)),version:1),(value:Some((size:1.0,total:0.0,kind:horizontal,last_"
    "ungrouped_kind:horizontal,is_fullscreen:false)),version:1)]),"
    "window:(windows:[(value:None,version:0),(value:None,version:0),(value:Some((pid:501,idx:"
    "1201)),version:1),(value:Some((pid:501,idx:1202)),version:1)],window_nodes:{(pid:501,idx:"
    "1201):[(idx:2,version:1)],(pid:501,idx:1202):[(idx:3,version:1)]}))),"
    "layout_roots:[(value:None,version:0),(value:Some((Some((idx:1,version:1)),\"layout_root\")),"
    "version:1)],layout_kinds:[(value:None,version:0),(value:Some(tree),version:1)])";

// Only the first occurrence is replaced. A missing substring fails the test and leaves the text
// unchanged.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The written text must match exactly. Reading it and writing again must give the same text, and
// both trees must draw layout {1,1} alike.
TEST(LayoutTreeForm, ExampleTexts) {
    EXPECT_EQ(write(quiet_tree()), empty_tree_text());
    LayoutTree t = example_tree();
    EXPECT_EQ(write(t), kExampleText);
    auto back = read(kExampleText);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(write(*back), kExampleText);
    EXPECT_EQ(back->draw_tree(LayoutId{1, 1}), t.draw_tree(LayoutId{1, 1}));
}

// The arena slot keeps version 2 after its layout is removed, while the table slot is written with
// version 0. After reading, the freed slot 1 is reused with version 3.
TEST(LayoutTreeForm, RemovedLayoutKeepsItsVersionAndIsReusedAfterReading) {
    LayoutTree t = quiet_tree();
    t.remove_layout(t.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal));
    std::string text = write(t);
    EXPECT_THAT(
        text, ::testing::HasSubstr("layout_roots:[(value:None,version:0),(value:None,version:2)],"
                                   "layout_kinds:[(value:None,version:0),(value:None,version:0)]"));
    auto back = read(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal),
              (LayoutId{1, 3}));
}

// The components alone write the same text as kEmptyComponents.
TEST(LayoutTreeForm, WindowComponentText) {
    LayoutTree t = quiet_tree();
    std::string out;
    notation::Writer w(out);
    (void)t.tree.data.serialize(w);
    EXPECT_EQ(out, kEmptyComponents);
}

// The loop changes node 2's size without updating its parent's total, so the whole tree would fail
// the consistency check. Only the written number is read back.
TEST(LayoutTreeForm, WeightTexts) {
    LayoutTree t = example_tree();
    NodeId a{2, 1};
    struct Case {
        float value;
        std::string_view text;
    } cases[] = {{0.1f, "size:0.1,"},
                 {1e20f, "size:100000000000000000000.0,"},
                 {-0.0f, "size:-0.0,"},
                 {std::numeric_limits<float>::quiet_NaN(), "size:NaN,"}};
    for (const auto& c : cases) {
        t.tree.data.size.info[a].size = c.value;
        std::string text = write(t);
        EXPECT_THAT(text, ::testing::HasSubstr(c.text));
        // The total no longer adds up; read just the size record back.
        notation::Reader r(c.text.substr(5, c.text.size() - 6));
        auto f = r.read_f32();
        ASSERT_TRUE(f);
        // Comparing bits tells -0.0 apart from 0.0. NaN is matched with isnan, because NaN
        // payloads need not survive the round trip.
        EXPECT_EQ(std::bit_cast<uint32_t>(*f) == std::bit_cast<uint32_t>(c.value) ||
                      (std::isnan(*f) && std::isnan(c.value)),
                  true);
    }
}

// Every variant must read and then write back exactly kExampleText. The exception is "no
// layout_kinds", which writes back an empty table with one vacant slot.
TEST(LayoutTreeForm, AcceptedVariations) {
    std::string text(kExampleText);
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"no layout_kinds",
         replaced(text, ",layout_kinds:[(value:None,version:0),(value:Some(tree),version:1)]", "")},
        {"reverse order", "(layout_kinds:[(value:None,version:0),(value:Some(tree),version:1)]," +
                              text.substr(1, text.find(",layout_kinds") - 1) + ")"},
        {"extra field", replaced(text, "(tree:", "(extra:[1,[2],(a:3)],tree:")},
        {"type names",
         replaced(replaced(text, "(tree:(map:(map:", "LayoutTree(tree:Tree(map:NodeMap(map:"),
                  "data:(selection", "data:Components(selection")},
        {"layout for size", replaced(text, "size:(info:", "layout:(info:")},
        {"fullscreen absent",
         replaced(text, ",is_fullscreen:false)),version:1),(value:Some((size:1.0",
                  ")),version:1),(value:Some((size:1.0")},
        {"even key version", replaced(text, "first_child:Some((idx:2,version:1))",
                                      "first_child:Some((idx:2,version:0))")},
        {"legacy node", replaced(text, "1201):[(idx:2,version:1)]",
                                 "1201):[(node:(idx:2,version:1),layout:(idx:1,version:1))]")},
        {"key as a pair", replaced(text, "1201):[(idx:2,version:1)]", "1201):[[2,1]]")},
        {"vacant with any even version",
         replaced(text, "windows:[(value:None,version:0),(value:None,version:0)",
                  "windows:[(value:None,version:0),(version:4)")},
        {"trailing comma in owned root", replaced(text, "\"layout_root\")", "\"layout_root\",)")},
    };
    // ASSERT stops at the first variant that fails to read, and the message names that variant.
    for (const auto& c : cases) {
        auto t = read(c.text);
        ASSERT_TRUE(t) << c.what << ": " << t.error().to_string();
        EXPECT_EQ(write(*t), c.what == std::string("no layout_kinds")
                                 ? replaced(text, ",(value:Some(tree),version:1)]", "]")
                                 : text)
            << c.what;
    }
    // The layout still reports kind Tree, even though the table read without that entry has no key
    // for it.
    auto without_kinds = read(cases[0].text);
    EXPECT_EQ(without_kinds->layout_kind(LayoutId{1, 1}), LayoutKind::Tree);
    EXPECT_FALSE(without_kinds->layout_kinds.contains(LayoutId{1, 1}));
}

// Each case expects the first error the reader meets. Semantic checks made while a list is read
// come before later syntax errors. Field and length errors name the type involved.
TEST(LayoutTreeForm, ReadErrorsInTheirOrder) {
    std::string text(kExampleText);
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {replaced(text, "(tree:(map:(map:[(value:None,version:0),",
                  "(tree:(map:(map:[(value:Some((parent:None)),version:1),"),
         "first slot not empty"},
        {replaced(text, "layout_roots:[(value:None,version:0),", "layout_roots:["),
         "first slot not empty"},
        {replaced(text,
                  "layout_roots:[(value:None,version:0),(value:Some((Some((idx:1,version:1)),"
                  "\"layout_root\")),version:1)]",
                  "layout_roots:[]"),
         "first slot not empty"},
        {replaced(text, "(value:Some(tree),version:1)", "(value:Some(tree),version:2)"),
         "inconsistent occupation in Slot"},
        {replaced(text, "windows:[(value:None,version:0),(value:None,version:0)",
                  "windows:[(value:None,version:0),(value:None,version:3)"),
         "inconsistent occupation in Slot"},
        // The slot check fails before the later syntax error is reached.
        {replaced(replaced(text, "\"layout_root\")),version:1)", "\"layout_root\")),version:2)"),
                  "layout_kinds:[", "layout_kinds:[["),
         "inconsistent occupation in Slot"},
        {replaced(replaced(text, "layout_roots:[(value:None,version:0),", "layout_roots:["),
                  "layout_kinds:[", "layout_kinds:[["),
         "first slot not empty"},
        {replaced(text, ",layout_roots:", ",layout_rootz:"),
         "missing field `layout_roots` in LayoutTree"},
        {replaced(text, "(tree:",
                  "(tree:(map:(map:[(value:None,version:0)]),data:" +
                      std::string(kEmptyComponents) + "),tree:"),
         "duplicate field `tree` in LayoutTree"},
        {replaced(text, "total:2.0,", ""), "missing field `total` in LayoutInfo"},
        {replaced(text, "size:(info:", "layout:(info:[(value:None,version:0)]),size:(info:"),
         "duplicate field `size` in Components"},
        {replaced(text,
                  ",window_nodes:{(pid:501,idx:1201):[(idx:2,version:1)],(pid:501,idx:1202):[(idx:"
                  "3,version:1)]}",
                  ""),
         "missing field `window_nodes` in Window"},
        {replaced(text, "\"layout_root\")", "\"layout_root\",1)"),
         "expected `a tuple of 2 elements`, found 3"},
        {replaced(text, "(Some((idx:1,version:1)),\"layout_root\")", "(Some((idx:1,version:1)))"),
         "expected `a tuple of 2 elements`, found 1"},
        {replaced(text, "Some(tree)", "Some(Tree)"),
         "unknown variant `Tree`, expected `tree` or `scroll`"},
        {replaced(text, "kind:horizontal,last", "kind:Tabbed,last"),
         "unknown variant `Tabbed`, expected `horizontal`, `vertical`, `tabbed`, or `stacked`"},
    };
    // The case text is printed on failure, so a wrong message can be traced to its edit.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// Each case replaces window 1201's node list with one element. The older record form is accepted
// in either order and with extra fields. Partial records, a repeated field, other values and a
// three-element list are refused with the untagged message. A truncated element gives a syntax
// error instead.
TEST(LayoutTreeForm, OlderWindowNodeForms) {
    std::string text(kExampleText);
    const std::string untagged = "data did not match any variant of untagged enum SerializedNode";
    struct Case {
        std::string element;
        std::string error;
    } cases[] = {
        {"(layout:(idx:1,version:1),node:(idx:2,version:1))", "(read)"},
        {"(node:(idx:2,version:1),layout:(idx:1,version:1),extra:[1])", "(read)"},
        {"(node:(idx:2,version:1))", untagged},
        {"(layout:(idx:1,version:1))", untagged},
        {"(layout:(idx:1,version:1),node:(idx:2,version:1),node:(idx:2,version:1))", untagged},
        {"(foo:1)", untagged},
        {"\"node\"", untagged},
        {"7", untagged},
        {"[2,1,0]", untagged},
        {"(idx:2,", "expected a value"},
    };
    for (const auto& c : cases) {
        auto error =
            error_of(replaced(text, "1201):[(idx:2,version:1)]", "1201):[" + c.element + "]"));
        EXPECT_THAT(error, ::testing::StartsWith(c.error)) << c.element;
    }
    // A repeated window keeps its later list.
    auto t = read(
        replaced(text, "window_nodes:{", "window_nodes:{(pid:501,idx:1201):[(idx:3,version:1)],"));
    ASSERT_TRUE(t);
    EXPECT_THAT(t->tree.data.window.nodes_of(WindowId{501, 1201}),
                ::testing::ElementsAre(NodeId{2, 1}));
}

// Every case is valid syntax. Each must fail after reading with the consistency prefix, whether it
// is caught by check_invariants or by the weight checks.
TEST(LayoutTreeForm, InconsistentTreesAreRefusedAfterReading) {
    std::string text(kExampleText);
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"dangling link", replaced(text, "last_child:Some((idx:3,version:1))",
                                   "last_child:Some((idx:9,version:1))")},
        {"cycle", replaced(text, "(value:Some((parent:None,",
                           "(value:Some((parent:Some((idx:2,version:1)),")},
        {"window on an inner node",
         replaced(text,
                  "(value:None,version:0),(value:None,version:0),(value:Some((pid:501,idx:1201))",
                  "(value:None,version:0),(value:Some((pid:501,idx:1201)),version:1),(value:Some(("
                  "pid:501,idx:1201))")},
        {"missing root", replaced(text, "(Some((idx:1,version:1)),\"layout_root\")",
                                  "(Some((idx:5,version:1)),\"layout_root\")")},
        {"total", replaced(text, "total:2.0", "total:5.0")},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(error_of(c.text), ::testing::StartsWith("inconsistent layout tree: "))
            << c.what;
    }
}

// Random trees written, read and written again give the same text, drawings and structure.
TEST(LayoutTreeFormProperty, RoundTrip) {
    // 200 seeds with 30 steps each. Operation 0, or having no layouts, creates a layout. Window
    // ids come from a small range, so collisions and removals of absent windows happen often.
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        LayoutTree t = quiet_tree();
        for (int step = 0; step < 30; ++step) {
            auto layouts = t.layouts();
            uint32_t op = rng() % 6;
            if (layouts.empty() || op == 0) {
                t.create_layout_with_kind(rng() % 2 ? LayoutKind::Scroll : LayoutKind::Tree,
                                          Orientation::Horizontal);
                continue;
            }
            LayoutId l = layouts[rng() % layouts.size()];
            // Picks any node of the layout, the root included, as the place to add, select or
            // change a kind.
            auto nodes = t.root(l).traverse_preorder(t.map()).collect();
            NodeId n = nodes[rng() % nodes.size()];
            WindowId w{static_cast<int32_t>(rng() % 3), static_cast<uint32_t>(rng() % 6 + 1)};
            switch (op) {
            case 1:
                // A window is added only when that layout does not already hold it.
                if (!t.window_node(l, w)) t.add_window_after(l, n, w);
                break;
            case 2: t.remove_window(w); break;
            case 3: t.select(n); break;
            case 4: t.set_container_kind(n, static_cast<ContainerKind>(rng() % 4)); break;
            case 5:
                // A layout is removed one time in four; otherwise it is cloned.
                if (rng() % 4 == 0)
                    t.remove_layout(l);
                else
                    t.clone_layout(l);
                break;
            }
        }
        std::string text = write(t);
        auto back = read(text);
        ASSERT_TRUE(back) << "seed " << seed << ": " << back.error().to_string();
        // Writing the tree that was read back must reproduce the text exactly, and each layout
        // must draw the same.
        ASSERT_EQ(write(*back), text) << "seed " << seed;
        for (LayoutId l : t.layouts()) ASSERT_EQ(back->draw_tree(l), t.draw_tree(l));
    }
}

// Thousands of random edits of valid texts: each reads with an error or yields a sound tree.
TEST(LayoutTreeFormProperty, EditedTextsNeverCrashTheReader) {
    // Each of the 5000 texts gets one to three random edits to kExampleText: deleting up to 8
    // characters, inserting a token or overwriting one character.
    tavro::testing::FatalTrap trap;
    std::string base(kExampleText);
    const std::string pieces[] = {"(",     ")", "[", "]",        ",",    ":",          "None",
                                  "Some(", "1", "3", "version:", "idx:", "4294967295", "\"",
                                  "{",     "}", "-", "0.5",      "//",   "/*"};
    std::mt19937 rng(0xed17);
    int read_ok = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string text = base;
        int edits = 1 + rng() % 3;
        for (int e = 0; e < edits; ++e) {
            // at can equal the text size, so an insertion at the end is possible.
            size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
            case 0: text.erase(at, 1 + rng() % 8); break;
            case 1: text.insert(at, pieces[rng() % std::size(pieces)]); break;
            case 2:
                // An overwrite is skipped when at is past the last character.
                if (at < text.size()) text[at] = "0123456789(),:[]"[rng() % 16];
                break;
            }
        }
        auto t = read(text);
        if (t) {
            ++read_ok;
            // Any text that does read must pass check_invariants and draw a layout without
            // failing.
            ASSERT_TRUE(check_invariants(*t)) << text;
            (void)t->draw_tree(t->layouts().empty() ? LayoutId{} : t->layouts().front());
        }
    }
    // At least one edited text must still read, so the property does not pass only because every
    // text was refused.
    EXPECT_GT(read_ok, 0);
}

}  // namespace
}  // namespace tavro::model::layout_tree

namespace tavro::model::layout_mapping {
namespace {

using layout_tree::replaced;
using size::Orientation;

// Checks the exact initial text, then a round trip after changing the active size and the layout
// counts. It also checks how duplicate layout keys are ordered and five read errors.
TEST(LayoutMappingForm, TextAndReading) {
    LayoutTree t;
    t.clone_drawing_sink = nullptr;
    SpaceLayoutMapping m(t, LayoutKind::Tree, ContainerKind::Horizontal, {1440, 900});
    std::string out;
    notation::Writer w(out);
    ASSERT_TRUE(m.serialize(w));
    EXPECT_EQ(out,
              "(active_size:(width:1440,height:900),active_layout:(idx:1,version:1),active_save_"
              "state:Unretained,memory:{},layouts:{(idx:1,version:1):1})");
    m.prepare_modify(t);
    // activate_size is called after prepare_modify, and the mapping written next must compare
    // equal after reading.
    m.activate_size(t, {2560, 1440});
    LayoutId other = t.create_layout_with_kind(LayoutKind::Tree, Orientation::Vertical);
    m.decrement_ref(other);
    out.clear();
    notation::Writer w2(out);
    ASSERT_TRUE(m.serialize(w2));
    notation::Reader r(out);
    auto back = SpaceLayoutMapping::deserialize(r);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_TRUE(*back == m);

    auto read_text = [](std::string_view text) {
        notation::Reader reader(text);
        return SpaceLayoutMapping::deserialize(reader);
    };
    auto dup = read_text(
        "SpaceLayoutMapping(active_size:Size(width:1,height:2),active_layout:(idx:1,version:1),"
        "active_save_state:Retained,memory:{(width:1,height:2):(idx:1,version:1)},"
        "layouts:{(idx:3,version:1):1,(idx:1,version:1):1,(idx:3,version:1):4})");
    ASSERT_TRUE(dup) << dup.error().to_string();
    // Key 3 keeps its first position but takes the later count 4.
    std::vector<std::pair<LayoutId, int16_t>> order(dup->layouts.begin(), dup->layouts.end());
    EXPECT_THAT(order, ::testing::ElementsAre(std::pair{LayoutId{3, 1}, int16_t{4}},
                                              std::pair{LayoutId{1, 1}, int16_t{1}}));
    auto err = [&](std::string_view text) {
        auto m = read_text(text);
        return m ? std::string("(read)") : m.error().message();
    };
    const std::string good =
        "(active_size:(width:1,height:2),active_layout:(idx:1,version:1),active_save_state:"
        "Retained,memory:{},layouts:{(idx:1,version:1):1})";
    EXPECT_EQ(err(replaced(good, "layouts:{(idx:1,version:1):1}", "layouts:[]")),
              "invalid value found another kind of value, expected a map");
    EXPECT_EQ(err(replaced(good, "Retained", "Kept")),
              "unknown variant `Kept`, expected `Unretained` or `Retained`");
    EXPECT_EQ(err(replaced(good, ",memory:{}", "")),
              "missing field `memory` in SpaceLayoutMapping");
    // 3000000000 does not fit the i32 that width is read as, and 40000 does not fit an i16 count.
    EXPECT_THAT(err(replaced(good, "width:1,", "width:3000000000,")),
                ::testing::HasSubstr("out of bounds"));
    EXPECT_THAT(err(replaced(good, ":1})", ":40000})")), ::testing::HasSubstr("out of bounds"));
}

}  // namespace
}  // namespace tavro::model::layout_mapping
