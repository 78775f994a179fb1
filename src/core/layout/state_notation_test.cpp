// The saved form of the layout manager: the exact text, what the reader accepts and refuses, the
// state after reading, and that edited texts never crash the reader or the manager that reads them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include "layout/layout_manager.h"
#include "testing/layout/test_fixture.h"
#include "testing/layout/random_driver.h"
#include "testing/common/seeded_property.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "notation/notation.h"
#include "testing/common/fatal_trap.h"

namespace tavro::actor::layout {
namespace {

using namespace testing;
using notation::ReadErrorKind;

// The exact text a new manager writes. Each arena list holds one slot whose value is None at
// version 0, and the mapping, floating list and restore-frame map are empty. In this text and the
// example, the first slot of every arena is empty and the ids in use start at 1.
constexpr std::string_view kEmptyManager =
    "(tree:(tree:(map:(map:[(value:None,version:0)]),data:(selection:(nodes:[(value:None,version:"
    "0)]),size:(info:[(value:None,version:0)]),window:(windows:[(value:None,version:0)],window_"
    "nodes:{}))),layout_roots:[(value:None,version:0)],layout_kinds:[(value:None,version:0)]),"
    "layout_mapping:{},floating_windows:[],floating_restore_frames:{})";

// The worked example: space 3 with one tree layout holding A and B (B selected), C floating.
constexpr std::string_view kExample =
    "(tree:(tree:(map:(map:[(value:None,version:0),"
    "(value:Some((parent:None,prev_sibling:None,next_sibling:None,first_child:Some((idx:2,version:"
    "1)),last_child:Some((idx:3,version:1)))),version:1),"
    "(value:Some((parent:Some((idx:1,version:1)),prev_sibling:None,next_sibling:Some((idx:3,"
    "version:1)),first_child:None,last_child:None)),version:1),"
    "(value:Some((parent:Some((idx:1,version:1)),prev_sibling:Some((idx:2,version:1)),next_"
    "sibling:None,first_child:None,last_child:None)),version:1)]),"
    "data:(selection:(nodes:[(value:None,version:0),(value:Some((selected_child:(idx:3,version:1),"
    "stop_here:false)),version:1)]),"
    "size:(info:[(value:None,version:0),(value:Some((size:0.0,total:2.0,kind:horizontal,last_"
    "ungrouped_kind:horizontal,is_fullscreen:false)),version:1),"
    "(value:Some((size:1.0,total:0.0,kind:horizontal,last_ungrouped_kind:horizontal,is_"
    "fullscreen:false)),version:1),(value:Some((size:1.0,total:0.0,kind:horizontal,last_"
    "ungrouped_kind:horizontal,is_fullscreen:false)),version:1)]),"
    "window:(windows:[(value:None,version:0),(value:None,version:0),(value:Some((pid:501,idx:"
    "1201)),version:1),(value:Some((pid:501,idx:1202)),version:1)],window_nodes:{(pid:501,idx:"
    "1201):[(idx:2,version:1)],(pid:501,idx:1202):[(idx:3,version:1)]}))),"
    "layout_roots:[(value:None,version:0),(value:Some((Some((idx:1,version:1)),\"layout_root\")),"
    "version:1)],layout_kinds:[(value:None,version:0),(value:Some(tree),version:1)]),"
    "layout_mapping:{(3):(active_size:(width:1440,height:900),active_layout:(idx:1,version:1),"
    "active_save_state:Unretained,memory:{},layouts:{(idx:1,version:1):1})},"
    "floating_windows:[(pid:502,idx:1300)],"
    "floating_restore_frames:{(pid:501,idx:1201):(frame:(origin:(x:0.0,y:25.0),size:(width:800.0,"
    "height:600.0))),(pid:501,idx:1202):(frame:(origin:(x:100.0,y:100.0),size:(width:800.0,"
    "height:600.0))),(pid:502,idx:1300):(frame:(origin:(x:200.0,y:150.0),size:(width:640.0,"
    "height:480.0)))})";

// Tiled windows A and B share process 501. Floating window C has process 502. The example text
// shows these as (pid, idx) pairs.
const WindowId kA{501, 1201};
const WindowId kB{501, 1202};
const WindowId kC{502, 1300};

// Each call builds a new shared configuration, so two results are equal in value but are different
// pointers.
SharedConfig builtin() {
    return std::make_shared<const config::Config>(config::Config::default_config());
}

// The example's state, reached through the manager's own events.
LayoutManager example_manager() {
    // The manager starts empty, like the one behind kEmptyManager.
    LayoutManager m(builtin());
    // The tree's clone_drawing_sink is set to null before the manager is given events, as in every
    // other place in this file that drives a manager.
    m.tree.clone_drawing_sink = nullptr;
    m.set_config(builtin());
    const SpaceId space{3};
    // The exposed size becomes the mapping's active_size of 1440 by 900 in the example text.
    m.handle_event(LayoutEvent::SpaceExposed{space, {1440, 900}});
    // The frames given when A and B are added appear in the text as their restore frames: (0, 25,
    // 800, 600) and (100, 100, 800, 600).
    m.handle_event(LayoutEvent::WindowAdded{space, kA, tiled_info(rect(0, 25, 800, 600))});
    m.handle_event(LayoutEvent::WindowAdded{space, kB, tiled_info(rect(100, 100, 800, 600))});
    // C floats, with a first frame of 300 by 200.
    m.handle_event(LayoutEvent::WindowAdded{space, kC, floating_info(rect(10, 10, 300, 200))});
    // The later frame replaces C's restore frame, which the example text shows as (200, 150, 640,
    // 480).
    m.handle_event(LayoutEvent::WindowFrameChanged{kC, rect(200, 150, 640, 480)});
    // Focusing B makes node 3 the root's selected_child in the text.
    m.handle_event(LayoutEvent::WindowFocused{{space}, kB});
    return m;
}

// Reads a whole text: attributes, the manager record, then nothing after it.
notation::ReadResult<LayoutManager> read(std::string_view text) {
    return LayoutManager::deserialize_text(text);
}

// The text with the first occurrence of `from` replaced; the test fails when there is none.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    // When `from` is missing, the EXPECT fails the test but the text comes back unchanged, so
    // later steps still run.
    std::string out(text);
    size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
}

// A new manager writes kEmptyManager. Reading that text and writing again gives the same bytes.
TEST(LayoutStateNotation, NewManagerWritesTheEmptyRecord) {
    LayoutManager m(builtin());
    EXPECT_EQ(m.serialize_to_string(), kEmptyManager);
    auto back = read(kEmptyManager);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->serialize_to_string(), kEmptyManager);
}

// Reaching the example through events and reading the constant must both write exactly kExample.
TEST(LayoutStateNotation, WorkedExampleByteForByte) {
    LayoutManager m = example_manager();
    EXPECT_EQ(m.serialize_to_string(), kExample);
    auto back = read(kExample);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->serialize_to_string(), kExample);
}

// Replaces every occurrence from left to right. The search restarts after each match in the source
// text, so inserted text is never searched again. For example, replacing ")]" with "),]" in
// "a)]b)]" gives "a),]b),]".
std::string replaced_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    for (size_t at; (at = text.find(from, start)) != std::string_view::npos;
         start = at + from.size()) {
        out.append(text.substr(start, at - start));
        out.append(to);
    }
    out.append(text.substr(start));
    return out;
}

// The example's four fields as "name:value" texts, in their written order.
std::vector<std::string> example_fields() {
    // Drops the outer parentheses of the manager record.
    std::string_view body = kExample.substr(1, kExample.size() - 2);
    std::vector<std::string> out;
    // Each separator names the next top-level field. These names occur once each in the example,
    // so each find lands on the field boundary.
    for (std::string_view next :
         {",layout_mapping:", ",floating_windows:", ",floating_restore_frames:"}) {
        size_t at = body.find(next);
        // Everything before the separator is the current field, with no comma.
        out.emplace_back(body.substr(0, at));
        // Skips only the leading comma, so the rest starts with the next field's name.
        body.remove_prefix(at + 1);
    }
    // The remainder is the floating_restore_frames field. The result is f[0] tree, f[1]
    // layout_mapping, f[2] floating_windows and f[3] floating_restore_frames.
    out.emplace_back(body);
    return out;
}

// What a manager read from a text without its optional restore-frame field writes: the same text
// with an empty restore-frame map.
const std::string kNoRestoreFrames =
    replaced(kExample, example_fields()[3], "floating_restore_frames:{}");

// A comma after the last element of every record, list and map of the example (the empty
// memory map excepted).
std::string with_trailing_commas(std::string_view example) {
    // Each step adds a comma before a closing bracket, at each of the forms in which the example
    // closes its records, lists and maps.
    std::string t = replaced(example, "height:900)", "height:900,)");
    t = replaced(t, "layouts:{(idx:1,version:1):1})}", "layouts:{(idx:1,version:1):1,},),}");
    t = replaced_all(t, "height:600.0)))", "height:600.0,),),)");
    t = replaced(t, "height:480.0)))})", "height:480.0,),),),})");
    t = replaced_all(t, ")]", "),]");
    t = replaced_all(t, "]}", "],}");
    t = replaced_all(t, "last_child:None))", "last_child:None,))");
    t = replaced_all(t, "is_fullscreen:false))", "is_fullscreen:false,))");
    // The last comma goes before the closing parenthesis of the manager record itself.
    t.insert(t.size() - 1, ",");
    return t;
}

// A text that must read, and the exact text the resulting manager must then write.
struct Lenient {
    std::string name;
    std::string text;
    std::string written;  // what the manager read from it writes
};

TEST(LayoutStateNotation, LenientFormsReadToTheSameManager) {
    // f holds the example's four fields in written order, so cases can drop, repeat or reorder
    // them.
    const auto f = example_fields();
    const std::string example(kExample);
    // C's restore-frame entry, moved to the front of the map by the reordering case.
    const std::string c_entry =
        "(pid:502,idx:1300):(frame:(origin:(x:200.0,y:150.0),size:(width:640.0,height:480.0)))";
    // The cases that write back canonical text show three rules. Sets and maps are written sorted:
    // floating windows come out sorted and deduplicated, and process -1 comes before 0. Repeated
    // keys keep the last entry. Because of that, a first space-3 mapping naming layout 7, which
    // the tree lacks, is overwritten before check_ids runs, so the text still reads.
    const std::vector<Lenient> cases = {
        {"fields in another order", "(" + f[3] + "," + f[2] + "," + f[1] + "," + f[0] + ")",
         example},
        {"blanks, line breaks and comments",
         " // saved\n" +
             replaced_all(replaced_all(example, ",", " ,\n // c\n\t"), ":", " : /* b */ ") +
             "\n/* end */ ",
         example},
        {"type names",
         "LayoutManager" +
             replaced_all(replaced(replaced(example, "(3):(", "(3):SpaceLayoutMapping("),
                                   "active_size:(", "active_size:Size("),
                          ":(frame:", ":FloatingRestoreFrame(frame:"),
         example},
        {"trailing commas", with_trailing_commas(example), example},
        {"an unknown field is skipped",
         replaced(example, "(tree:", "(viewports:{(idx:1,version:1):0},tree:"), example},
        {"unknown fields inside the mapping and a restore frame",
         replaced(replaced(example, "active_save_state:Unretained,",
                           "active_save_state:Unretained,extra:[1,(a:2)],"),
                  ":(frame:", ":(note:\"x\",frame:"),
         example},
        {"no restore frames", replaced(example, "," + f[3], ""), kNoRestoreFrames},
        {"floating windows in any order, repeats once",
         replaced(example, "floating_windows:[(pid:502,idx:1300)]",
                  "floating_windows:[(pid:9,idx:2),(pid:1,idx:5),(pid:9,idx:2)]"),
         replaced(example, "floating_windows:[(pid:502,idx:1300)]",
                  "floating_windows:[(pid:1,idx:5),(pid:9,idx:2)]")},
        {"process -1 before process 0",
         replaced(example, "floating_windows:[(pid:502,idx:1300)]",
                  "floating_windows:[(pid:0,idx:1),(pid:-1,idx:1)]"),
         replaced(example, "floating_windows:[(pid:502,idx:1300)]",
                  "floating_windows:[(pid:-1,idx:1),(pid:0,idx:1)]")},
        {"a repeated space: the later entry wins",
         replaced(
             example, "layout_mapping:{",
             "layout_mapping:{(3):(active_size:(width:1,height:1),active_layout:(idx:7,version:"
             "1),active_save_state:Retained,memory:{},layouts:{}),"),
         example},
        {"a repeated restore frame: the later one wins",
         replaced(example, "floating_restore_frames:{",
                  "floating_restore_frames:{(pid:502,idx:1300):(frame:(origin:(x:1.0,y:1.0),size:"
                  "(width:1.0,height:1.0))),"),
         example},
        {"restore frames in another order",
         replaced(replaced(example, "," + c_entry, ""), "floating_restore_frames:{",
                  "floating_restore_frames:{" + c_entry + ","),
         example},
        {"unwrapped space ids", "#![enable(unwrap_newtypes)]" + replaced(example, "{(3):", "{3:"),
         example},
        {"implicit Some in the tree",
         "#![enable(implicit_some)]\n" + replaced(example, "first_child:Some((idx:2,version:1))",
                                                  "first_child:(idx:2,version:1)"),
         example},
    };
    // Each case is read, then written again and compared with its expected canonical text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = read(c.text);
        // On failure, prints the reader's error and the whole text that was tried.
        ASSERT_TRUE(m) << m.error().to_string() << "\n" << c.text;
        EXPECT_EQ(m->serialize_to_string(), c.written);
    }
}

// A text the reader must refuse, and how its error must look.
struct Refused {
    std::string name;
    std::string text;
    ReadErrorKind kind;
    std::string error_name;   // the field, the name found or the value, when the kind has one
    std::string type_name;    // the record named, when the kind has one
    std::string detail = {};  // a part of the message, when it matters
};

// Covers form errors, number ranges and ids that disagree with each other. Every error must carry
// a 1-based line and column.
TEST(LayoutStateNotation, RefusedTexts) {
    const auto f = example_fields();
    const std::string example(kExample);
    // The example's whole space-3 entry, which the two-spaces case copies under another key.
    const std::string mapping3 =
        "(3):(active_size:(width:1440,height:900),active_layout:(idx:1,version:1),active_save_"
        "state:Unretained,memory:{},layouts:{(idx:1,version:1):1})";
    // 201 nested lists in all: an opening bracket, 200 more, and 201 closing brackets. The depth
    // is too great for the reader even inside a field that would be skipped.
    std::string nested = "[";
    for (int i = 0; i < 200; ++i) nested += "[";
    nested += std::string(201, ']');
    // Some worked cases follow. The reader has a signed 16-bit count, so 40000 is out of range
    // while -1 reads and is then refused by the reference check. A remembered size naming layout 1
    // makes 1 (active) + 1 (memory) = 2 references against a count of 1. mapping3.substr(3) drops
    // "(3)", so the copy is keyed (4). check_ids walks spaces in ascending order and sees 3 first,
    // which gives the message "spaces (3) and (4)".
    const std::vector<Refused> cases = {
        // Form.
        {"another type name", "Layout" + example, ReadErrorKind::TypeNameMismatch, "Layout",
         "LayoutManager"},
        {"not a record", "[" + example + "]", ReadErrorKind::ExpectedOpeningParen, "",
         "LayoutManager"},
        {"no tree", replaced(example, f[0] + ",", ""), ReadErrorKind::MissingField, "tree",
         "LayoutManager"},
        {"no layout mapping", replaced(example, f[1] + ",", ""), ReadErrorKind::MissingField,
         "layout_mapping", "LayoutManager"},
        {"no floating windows", replaced(example, f[2] + ",", ""), ReadErrorKind::MissingField,
         "floating_windows", "LayoutManager"},
        {"tree twice", replaced(example, "," + f[3], "," + f[0] + "," + f[3]),
         ReadErrorKind::DuplicateField, "tree", "LayoutManager"},
        {"floating windows twice", replaced(example, "," + f[3], "," + f[2] + "," + f[3]),
         ReadErrorKind::DuplicateField, "floating_windows", "LayoutManager"},
        {"a mapping without memory", replaced(example, "memory:{},", ""),
         ReadErrorKind::MissingField, "memory", "SpaceLayoutMapping"},
        {"a restore frame without its frame",
         replaced(example, "(frame:(origin:(x:0.0,y:25.0),size:(width:800.0,height:600.0)))", "()"),
         ReadErrorKind::MissingField, "frame", "FloatingRestoreFrame"},
        {"an unknown save state", replaced(example, ":Unretained", ":Kept"),
         ReadErrorKind::UnknownVariant, "Kept", ""},
        {"an unknown layout kind", replaced(example, "Some(tree)", "Some(grid)"),
         ReadErrorKind::UnknownVariant, "grid", ""},
        {"a 32-bit width out of range", replaced(example, "width:1440", "width:3000000000"),
         ReadErrorKind::OutOfBounds, "3000000000", ""},
        {"a 16-bit count out of range", replaced(example, "version:1):1}", "version:1):40000}"),
         ReadErrorKind::OutOfBounds, "40000", ""},
        {"a 64-bit space id out of range", replaced(example, "{(3):", "{(18446744073709551616):"),
         ReadErrorKind::OutOfBounds, "18446744073709551616", ""},
        {"a negative space id", replaced(example, "{(3):", "{(-3):"), ReadErrorKind::OutOfBounds,
         "-3", ""},
        {"a process id out of range",
         replaced(example, "[(pid:502,idx:1300)]", "[(pid:2147483648,idx:1300)]"),
         ReadErrorKind::OutOfBounds, "2147483648", ""},
        {"a layout index out of range",
         replaced(example, "active_layout:(idx:1,", "active_layout:(idx:4294967296,"),
         ReadErrorKind::OutOfBounds, "4294967296", ""},
        {"a window index of 0", replaced(example, "[(pid:502,idx:1300)]", "[(pid:502,idx:0)]"),
         ReadErrorKind::InvalidValue, "0", ""},
        {"a space id of 0", replaced(example, "{(3):", "{(0):"), ReadErrorKind::InvalidValue, "0",
         ""},
        {"a width that is not a number", replaced(example, "width:1440", "width:\"wide\""),
         ReadErrorKind::ExpectedInteger, "", ""},
        {"a frame that is not a number", replaced(example, "x:0.0", "x:zero"),
         ReadErrorKind::ExpectedFloat, "", ""},
        {"a skipped field nesting 200 lists",
         replaced(example, "(tree:", "(extra:" + nested + ",tree:"),
         ReadErrorKind::ExceededRecursionLimit, "", ""},
        {"the text ends early", example.substr(0, example.find("floating_windows:") + 17),
         ReadErrorKind::UnexpectedEnd, "", ""},
        {"an empty text", "", ReadErrorKind::UnexpectedEnd, "", ""},
        {"a missing comma",
         replaced(example, "],floating_restore_frames", "] floating_restore_frames"),
         ReadErrorKind::ExpectedComma, "", ""},
        {"a missing colon", replaced(example, "floating_windows:[", "floating_windows["),
         ReadErrorKind::ExpectedColon, "", ""},
        {"an unclosed list", example.substr(0, example.find("(pid:502,idx:1300)]") + 18),
         ReadErrorKind::ExpectedClosingBracket, "", ""},
        {"something after the record", example + "()", ReadErrorKind::TrailingCharacters, "", ""},
        {"an unknown extension", "#![enable(everything)]" + example,
         ReadErrorKind::UnknownExtension, "everything", ""},
        {"record names required but absent", "#![enable(explicit_struct_names)]" + example,
         ReadErrorKind::MissingTypeName, "", "LayoutManager"},
        // Ids that disagree.
        {"an active layout the tree lacks",
         replaced(replaced(example, "active_layout:(idx:1,version:1)",
                           "active_layout:(idx:5,version:1)"),
                  "layouts:{(idx:1,version:1):1}",
                  "layouts:{(idx:1,version:1):0,(idx:5,version:1):1}"),
         ReadErrorKind::Message, "", "LayoutManager", "LayoutId(5v1), which is not in the tree"},
        {"a stale version of the active layout",
         replaced_all(example, "active_layout:(idx:1,version:1)",
                      "active_layout:(idx:1,version:3)"),
         ReadErrorKind::Message, "", "LayoutManager", "LayoutId(1v3), which is not in the tree"},
        {"a remembered layout the tree lacks",
         replaced(
             replaced(example, "memory:{}", "memory:{(width:800,height:600):(idx:2,version:1)}"),
             "layouts:{(idx:1,version:1):1}", "layouts:{(idx:1,version:1):1,(idx:2,version:1):1}"),
         ReadErrorKind::Message, "", "LayoutManager", "LayoutId(2v1), which is not in the tree"},
        {"a counted layout the tree lacks",
         replaced(example, "layouts:{(idx:1,version:1):1}",
                  "layouts:{(idx:1,version:1):1,(idx:9,version:1):0}"),
         ReadErrorKind::Message, "", "LayoutManager", "LayoutId(9v1), which is not in the tree"},
        {"an active layout missing from the space's layouts",
         replaced(example, "layouts:{(idx:1,version:1):1}", "layouts:{}"), ReadErrorKind::Message,
         "", "LayoutManager", "which is not among its layouts"},
        {"a remembered size left out of the count",
         replaced(example, "memory:{}", "memory:{(width:800,height:600):(idx:1,version:1)}"),
         ReadErrorKind::Message, "", "LayoutManager",
         "counts 1 references to LayoutId(1v1), but it has 2"},
        {"a count too high", replaced(example, "version:1):1}", "version:1):2}"),
         ReadErrorKind::Message, "", "LayoutManager", "counts 2 references"},
        {"an active layout counted 0", replaced(example, "version:1):1}", "version:1):0}"),
         ReadErrorKind::Message, "", "LayoutManager", "counts 0 references"},
        {"a negative count", replaced(example, "version:1):1}", "version:1):-1}"),
         ReadErrorKind::Message, "", "LayoutManager", "counts -1 references"},
        {"one layout in two spaces",
         replaced(example, mapping3, mapping3 + ",(4)" + mapping3.substr(3)),
         ReadErrorKind::Message, "", "LayoutManager", "belongs to spaces (3) and (4)"},
        {"a window bound twice in one layout",
         replaced(replaced(example, "(value:Some((pid:501,idx:1202)),version:1)]",
                           "(value:Some((pid:501,idx:1201)),version:1)]"),
                  "window_nodes:{(pid:501,idx:1201):[(idx:2,version:1)],(pid:501,idx:1202):[(idx:3,"
                  "version:1)]}",
                  "window_nodes:{(pid:501,idx:1201):[(idx:2,version:1),(idx:3,version:1)]}"),
         ReadErrorKind::Message, "", "", "has two nodes in one layout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = read(c.text);
        // The streamed message runs only when the assertion fails, which is exactly when m holds a
        // manager, so the dereference reaches a value.
        ASSERT_FALSE(m) << m->serialize_to_string();
        const auto& e = m.error();
        EXPECT_EQ(e.kind, c.kind) << e.to_string();
        // An empty expectation means that part of the error is not checked.
        if (!c.error_name.empty()) {
            EXPECT_EQ(e.name, c.error_name) << e.to_string();
        }
        if (!c.type_name.empty()) {
            EXPECT_EQ(e.type_name, c.type_name) << e.to_string();
        }
        if (!c.detail.empty()) {
            EXPECT_NE(e.message().find(c.detail), std::string::npos) << e.to_string();
        }
        EXPECT_GE(e.line, 1u);
        EXPECT_GE(e.column, 1u);
    }
}

// Weights no operation makes are refused like broken links; a total below zero by rounding (a
// root whose last window left) is not.
TEST(LayoutStateNotation, RefusesNonFiniteAndNegativeWeights) {
    const std::string example(kExample);
    // The first occurrence of root is node 1, the root container. The first occurrence of leaf is
    // node 2, window A's leaf.
    const std::string root = "(size:0.0,total:2.0,";
    const std::string leaf = "(size:1.0,total:0.0,";
    // In the fifth case, the first replacement turns node 2's leaf into size 3.0. The second
    // replacement of the same prefix then matches node 3 and sets it to -1.0. The message writes
    // -NaN as NaN.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {replaced(example, root, "(size:inf,total:-inf,"),
         "NodeId(1v1) has size inf and total -inf"},
        {replaced(example, root, "(size:0.0,total:NaN,"), "NodeId(1v1) has size 0.0 and total NaN"},
        {replaced(example, leaf, "(size:inf,total:0.0,"), "NodeId(2v1) has size inf and total 0.0"},
        {replaced(example, leaf, "(size:-NaN,total:0.0,"),
         "NodeId(2v1) has size NaN and total 0.0"},
        {replaced(replaced(example, leaf, "(size:3.0,total:0.0,"), leaf, "(size:-1.0,total:0.0,"),
         "NodeId(3v1) has size -1.0 and total 0.0"},
        {replaced(example, leaf, "(size:1.0,total:-1.0,"),
         "NodeId(2v1) has size 1.0 and total -1.0"},
    };
    for (const auto& [text, problem] : refused) {
        auto m = read(text);
        ASSERT_FALSE(m) << problem;
        EXPECT_EQ(m.error().kind, ReadErrorKind::Message);
        // Weight problems carry the tree's prefix "inconsistent layout tree:", unlike the id
        // checks in check_ids, whose prefix is "inconsistent layout state:".
        EXPECT_EQ(m.error().message(), "inconsistent layout tree: " + problem);
    }
    // A total of -0.00000003 on a leaf still reads.
    EXPECT_TRUE(read(replaced(example, leaf, "(size:1.0,total:-0.00000003,")));
}

// Earlier versions could save a window both tiled and floating; such a state still reads.
TEST(LayoutStateNotation, AWindowInBothRolesStillReads) {
    // A, which is tiled in the tree, is also listed as floating, and the text is accepted.
    EXPECT_TRUE(read(replaced(kExample, "floating_windows:[(pid:502,idx:1300)]",
                              "floating_windows:[(pid:501,idx:1201)]")));
}

// A layout that no space owns is never collected; a text holding one disagrees with itself.
TEST(LayoutStateNotation, RefusesALayoutNoSpaceOwns) {
    Desktop d;
    d.expose(kSpace1);
    // The state before the orphan is added reads, so the refusal that follows comes from the
    // orphan alone.
    ASSERT_TRUE(read(d.manager.serialize_to_string()));
    // Created directly on the tree, so no space's mapping counts it, and the last loop of
    // check_ids refuses the text.
    const LayoutId orphan = d.manager.tree.create_layout_with_kind(
        LayoutKind::Tree, model::size::Orientation::Vertical);
    auto m = read(d.manager.serialize_to_string());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, ReadErrorKind::Message);
    EXPECT_EQ(m.error().message(),
              fmt::format("inconsistent layout state: {} belongs to no space", orphan));
}

TEST(LayoutStateNotation, RefusedSaveStateListsTheAllowedNames) {
    auto m = read(replaced(kExample, ":Unretained", ":Kept"));
    ASSERT_FALSE(m);
    // The error lists the allowed names of the save state in this order.
    EXPECT_EQ(m.error().expected, (std::vector<std::string>{"Unretained", "Retained"}));
}

// Everything the text does not carry starts as in a new manager on the built-in configuration,
// and the manager read back computes the same frames once it has the running configuration.
TEST(LayoutStateNotation, StateAfterReading) {
    config::Config base;
    // A window rule makes the running manager's window_rules non-empty, so the check after reading
    // shows that the rules are not carried.
    config::WindowRule rule;
    rule.conditions.app_name = "Calculator";
    rule.float_ = true;
    base.window_rules.push_back(rule);
    Desktop d(/*scroll_gate=*/true, LayoutKind::Scroll, base);
    d.expose(kSpace1);
    d.expose(kSpace2);
    for (uint32_t i = 1; i <= 3; ++i) d.add(kSpace1, wid(10, i), tiled_info());
    for (uint32_t i = 1; i <= 3; ++i) d.add(kSpace2, wid(20, i), tiled_info());
    // Changes the layout kind of space 2, so the saved tree holds layouts of two kinds.
    d.command(LayoutCommand::ChangeLayoutKind{}, kSpace2, {kSpace2});
    // Floating a window and focusing it sets last_floating_focus. The wheel event creates a
    // viewport, and interactive_resize is set by hand.
    d.manager.add_floating_window(wid(30, 1), kSpace1);
    d.focus(wid(30, 1));
    d.manager.handle_scroll_wheel(kSpace1, kScreen1, *d.config, 1.0);
    d.manager.interactive_resize = InteractiveResize{};
    // These assertions confirm that the running manager holds non-default runtime state before it
    // is saved.
    ASSERT_TRUE(d.manager.scroll_gate);
    ASSERT_FALSE(d.manager.viewports.empty());
    ASSERT_TRUE(d.manager.last_floating_focus);
    ASSERT_GT(d.manager.generation, 0u);

    const std::string text = d.manager.serialize_to_string();
    auto back = read(text);
    ASSERT_TRUE(back) << back.error().to_string();
    LayoutManager& m = *back;
    // The read-back manager writes the same text, so everything in the text survives.
    EXPECT_EQ(m.serialize_to_string(), text);
    // Everything outside the text starts fresh: generation 0, no focus, no interactive move or
    // resize, no viewports, no rules, the gate closed and the tree kind as default, although the
    // source opened its gate.
    EXPECT_EQ(m.generation, 0u);
    EXPECT_FALSE(m.focused_window);
    EXPECT_FALSE(m.last_floating_focus);
    EXPECT_FALSE(m.interactive_move);
    EXPECT_FALSE(m.interactive_resize);
    EXPECT_TRUE(m.viewports.empty());
    EXPECT_TRUE(m.active_floating_windows.spaces.empty());
    EXPECT_TRUE(m.window_rules.empty());
    EXPECT_FALSE(m.scroll_gate);
    EXPECT_EQ(m.default_layout_kind, LayoutKind::Tree);
    const config::Config builtin_config = config::Config::default_config();
    EXPECT_EQ(m.scroll_config, clamp_scroll_config(builtin_config.settings.experimental.scroll));
    ASSERT_TRUE(m.config);
    EXPECT_EQ(*m.config, builtin_config);
    // Equal in value to the built-in configuration, but a different object from the desktop's
    // configuration.
    EXPECT_NE(m.config, d.config);
    EXPECT_EQ(m.floating_windows, d.manager.floating_windows);
    EXPECT_EQ(m.floating_restore_frames, d.manager.floating_restore_frames);

    m.tree.clone_drawing_sink = nullptr;
    // Once given the running configuration, the read-back manager computes the same frames for
    // space 2 as the original.
    m.set_config(d.config);
    EXPECT_EQ(m.calculate_layout(kSpace2, kScreen2, *d.config, d.now),
              d.manager.calculate_layout(kSpace2, kScreen2, *d.config, d.now));
    // Spaces keep working: a new screen size, a command and a new window on the read layouts.
    m.handle_event(LayoutEvent::SpaceExposed{kSpace1, {1000, 800}});
    // A switch to a new size, a layout command and, after it, a new window all work on layouts
    // that were read back.
    m.handle_command(kSpace1, std::vector<SpaceId>{kSpace1}, LayoutCommand::NextLayout{});
    m.handle_event(LayoutEvent::WindowAdded{kSpace2, wid(20, 9), tiled_info()});
    // Space 2 had three windows, and the new one makes four frames.
    EXPECT_EQ(m.calculate_layout(kSpace2, kScreen2, *d.config, d.now).size(), 4u);
}

// Hash maps are written in key order, so their table order never shows in the text.
TEST(LayoutStateNotation, HashOrderDoesNotShow) {
    // Fills both hash maps with enough entries that their table order could differ from key order.
    Desktop d;
    std::vector<uint64_t> spaces;
    // Space ids are scattered rather than ascending: s = 1 gives 920 and s = 2 gives 839.
    for (uint64_t s = 1; s <= 40; ++s) spaces.push_back(s * 7919 % 1000 + 1);
    for (uint64_t s : spaces) d.expose(SpaceId{s});
    for (uint32_t i = 1; i <= 60; ++i) {
        // Process ids run from -5 to 5, so the sort order across negative and positive ids is
        // tested too. For example, i = 1 gives process -1 and i = 2 gives process 3.
        d.manager.floating_restore_frames[wid(static_cast<int32_t>(i * 37 % 11) - 5, i)] =
            FloatingRestoreFrame{rect(i, i, 100, 100)};
    }
    const std::string text = d.manager.serialize_to_string();
    // Writing twice from the same tables gives the same text.
    EXPECT_EQ(d.manager.serialize_to_string(), text);

    // The same entries inserted in the opposite order into tables of another size.
    std::vector<std::pair<WindowId, FloatingRestoreFrame>> frames(
        d.manager.floating_restore_frames.begin(), d.manager.floating_restore_frames.end());
    std::reverse(frames.begin(), frames.end());
    d.manager.floating_restore_frames.clear();
    d.manager.floating_restore_frames.rehash(997);
    for (const auto& entry : frames) d.manager.floating_restore_frames.insert(entry);
    // The mappings are moved into another table of a different bucket count, in reverse order of
    // the old table.
    std::unordered_map<SpaceId, SpaceLayoutMapping> mappings;
    mappings.rehash(1543);
    std::vector<SpaceId> keys;
    for (const auto& [space, m] : d.manager.layout_mapping) keys.push_back(space);
    std::reverse(keys.begin(), keys.end());
    for (SpaceId k : keys) mappings.insert_or_assign(k, std::move(d.manager.layout_mapping.at(k)));
    d.manager.layout_mapping = std::move(mappings);
    // The text must not change with table size or insertion order.
    EXPECT_EQ(d.manager.serialize_to_string(), text);

    auto back = read(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->serialize_to_string(), text);
}

// The saved-state writer places the manager as a field of its own record; the reader takes it
// from there, with the text's attributes applying inside it.
TEST(LayoutStateNotation, AsAFieldOfAnotherRecord) {
    // The manager is written as the "layout" field of an enclosing record, through the same
    // writer.
    LayoutManager m = example_manager();
    std::string out;
    notation::Writer w(out);
    w.begin_record();
    w.field("version");
    w.write_u64(2);
    w.field("layout");
    // serialize returns the writer's status, which tests true here.
    ASSERT_TRUE(m.serialize(w));
    w.end_record();
    ASSERT_TRUE(w.status());
    EXPECT_EQ(out, "(version:2,layout:" + std::string(kExample) + ")");

    // The attribute line at the top of the whole text also governs the nested manager, which
    // allows the unwrapped space key.
    const std::string text = "#![enable(unwrap_newtypes)]" + replaced(out, "{(3):", "{3:");
    notation::Reader reader(text);
    ASSERT_TRUE(reader.read_attributes());
    std::optional<LayoutManager> inner;
    // The enclosing record's own fields. "version" is skipped and "layout" is handed to the
    // manager's reader.
    static constexpr notation::FieldSpec kFields[] = {{"version"}, {"layout"}};
    auto r = notation::read_record(
        reader, "SavedState", kFields, [&](size_t field) -> notation::ReadResult<void> {
            if (field == 0) return reader.skip_value();
            // deserialize, not deserialize_text, because the attributes and the end of the text
            // belong to the enclosing reader.
            return notation::read_into(inner, LayoutManager::deserialize(reader));
        });
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(reader.finish());
    EXPECT_EQ(inner->serialize_to_string(), kExample);

    // A writer that cannot hold the record's nesting passes its error on.
    std::string shallow;
    // A depth limit of 4 is too shallow for the manager's nesting, so serialize reports the
    // writer's failure.
    notation::Writer limited(shallow, 4);
    EXPECT_FALSE(m.serialize(limited));
}

// A window can float while a layout it was tiled in still holds it: a "WindowAdded" that
// classifies an already tiled window as floating leaves it so, and the manager's operations
// tolerate it (toggling it back to tiled reuses its node). Such a state is the manager's own, and
// refusing it would throw away the user's whole layout at the next start, so it restores.
TEST(LayoutStateNotation, StaleFloatRestores) {
    Desktop d;
    d.expose(kSpace1);
    d.expose(kSpace2);
    // This window ends up both tiled in space 1's layout and floating from space 2.
    const WindowId w = wid(40, 1);
    d.add(kSpace1, w, tiled_info());
    d.manager.add_floating_window(w, kSpace2);
    // Floating it did not remove its node from the tiled layout.
    ASSERT_TRUE(d.manager.tree.window_node(d.active(kSpace1), w));

    const std::string text = d.manager.serialize_to_string();
    auto back = read(text);
    ASSERT_TRUE(back) << back.error().to_string();
    // The mixed state writes back unchanged.
    EXPECT_EQ(back->serialize_to_string(), text);
    back->tree.clone_drawing_sink = nullptr;
    back->set_config(d.config);
    back->handle_event(LayoutEvent::WindowFocused{{kSpace1}, w});
    // Toggling the focused window back to tiled must reuse its existing node.
    back->handle_command(kSpace1, std::vector<SpaceId>{kSpace1},
                         LayoutCommand::ToggleWindowFloating{});
    // The window is no longer floating, and the layout holds it once, not twice.
    EXPECT_FALSE(back->floating_windows.contains(w));
    EXPECT_EQ(back->tree.windows_in_order(*back->layout(kSpace1)).size(), 1u);
}

// ---- Edited texts ----

// A saved text with more in it than the example: two spaces, a remembered screen size, shared and
// copied layouts, nested, grouped and resized containers, a scroll layout, floating windows.
std::string rich_text() {
    // Exercises more of the notation: memory entries, copies, group and fullscreen flags, a second
    // layout kind and extreme floating frames.
    Desktop d(/*scroll_gate=*/true);
    d.expose(kSpace1);
    d.expose(kSpace2);
    // Odd i gives process 11 and even i gives process 10, so windows of two processes interleave.
    for (uint32_t i = 1; i <= 6; ++i) d.add(kSpace1, wid(10 + static_cast<int32_t>(i % 2), i));
    d.focus(wid(11, 3));
    d.command(LayoutCommand::Split{model::size::Orientation::Vertical});
    d.command(LayoutCommand::MoveNode{model::size::Direction::Left});
    d.command(LayoutCommand::Group{model::size::Orientation::Horizontal});
    d.command(LayoutCommand::Resize{model::size::Direction::Right, 12.5});
    d.command(LayoutCommand::ToggleFullscreen{});
    // Exposing a second size makes a layout for it. The new window and the focus move change that
    // layout only, and the return to 1440 by 900 brings back the remembered one.
    d.expose(kSpace1, {1000, 800});
    d.add(kSpace1, wid(12, 1));
    d.command(LayoutCommand::MoveFocus{model::size::Direction::Right});
    d.expose(kSpace1, {1440, 900});
    d.command(LayoutCommand::ChangeLayoutKind{}, kSpace2, {kSpace2});
    for (uint32_t i = 1; i <= 4; ++i) d.add(kSpace2, wid(20, i));
    d.add(kSpace2, wid(30, 1), floating_info(rect(5, 6, 300, 200)));
    // A negative process id, a negative origin, a fraction, and a frame both huge and tiny.
    d.add(kSpace1, wid(-1, 7), floating_info(rect(-50, 0.5, 1e9, 1e-7)));
    return d.manager.serialize_to_string();
}

// One edit of a text: an operation, two positions and a byte that picks what goes in.
using Edit = std::tuple<uint8_t, uint32_t, uint32_t, uint8_t>;

// Edits t in place. Every index is first reduced modulo a size, so any tuple is valid input.
void apply(std::string& t, const Edit& edit) {
    // Cases 1 and 3 take one character from this table, indexed by byte modulo its length.
    static constexpr std::string_view kBytes = "(){}[],:0123456789-+._eaSNx\" /*\n#!r'\\\xff";
    // Replacement numbers for cases 4 and 5. They include values at integer limits and two
    // non-finite float spellings.
    static constexpr std::string_view kNumbers[] = {
        "0",   "1",   "2",  "3", "5", "-1", "32767", "65535", "4294967295", "18446744073709551615",
        "1.5", "NaN", "inf"};
    const auto [op, a, b, byte] = edit;
    const size_t n = t.size();
    // Modulo n + 1 so the end of the text is a valid insertion point. An empty text always uses
    // position 0.
    const size_t at = n == 0 ? 0 : a % (n + 1);
    // Seven operations: erase, insert a byte, duplicate a span, overwrite a byte, replace a
    // number, replace a mapping number, and move a span.
    switch (op % 7) {
    // Erases up to 23 bytes. The erase stops at the end of the text.
    case 0: t.erase(at, b % 24); break;
    case 1: t.insert(at, 1, kBytes[byte % kBytes.size()]); break;
    // Duplicates up to 63 bytes in place. substr makes a copy before the insertion changes t.
    case 2: t.insert(at, t.substr(at, b % 64)); break;
    case 3:
        // At the end of the text there is no byte to overwrite, so nothing happens.
        if (at < n) t[at] = kBytes[byte % kBytes.size()];
        break;
    case 4: {  // the next number becomes another, so well-formed ids come to disagree
        size_t d = t.find_first_of("0123456789", at);
        if (d == std::string::npos) break;
        size_t end = t.find_first_not_of("0123456789", d);
        // A digit run that reaches the end of the text is replaced up to n.
        t.replace(d, (end == std::string::npos ? n : end) - d,
                  kNumbers[byte % std::size(kNumbers)]);
        break;
    }
    case 5: {  // a number of the space mappings changes: layout ids, counts, sizes
        const size_t from = t.find("layout_mapping:");
        const size_t to = t.find(",floating_windows:");
        // An earlier edit may have removed either name or moved them out of order. The operation
        // is then skipped.
        if (from == std::string::npos || to == std::string::npos || to <= from) break;
        std::vector<std::pair<size_t, size_t>> numbers;
        // Collects the digit runs that start before the floating-window field. Each run ends at or
        // before it, because that field begins with a comma.
        for (size_t d = from; (d = t.find_first_of("0123456789", d)) < to;) {
            size_t end = t.find_first_not_of("0123456789", d);
            numbers.emplace_back(d, end - d);
            d = end;
        }
        if (numbers.empty()) break;
        const auto [d, len] = numbers[a % numbers.size()];
        // Odd byte picks one of the first six replacement numbers. Even byte picks a decimal from
        // 0 to 7.
        t.replace(d, len, byte % 2 ? kNumbers[b % 6] : std::to_string(b % 8));
        break;
    }
    default: {  // a piece moves elsewhere
        // Cuts up to 63 bytes and reinserts them at a position derived from b and byte, modulo the
        // shortened length + 1.
        std::string piece = t.substr(at, b % 64);
        t.erase(at, piece.size());
        t.insert(t.empty() ? 0 : (static_cast<size_t>(b) * 7919 + byte) % (t.size() + 1), piece);
        break;
    }
    }
}

// What the reactor does with a manager it restored: the running configuration, the screens'
// spaces at their sizes and at another size, frame queries, commands and window events.
void exercise(LayoutManager& m) {
    // The running configuration with scrolling on, as given to a restored manager before it is
    // used.
    auto config = make_config(/*scroll=*/true);
    m.tree.clone_drawing_sink = nullptr;
    m.set_config(config);
    std::vector<SpaceId> spaces;
    for (const auto& [space, mapping] : m.layout_mapping) spaces.push_back(space);
    // layout_mapping is a hash map, so the spaces are sorted for a fixed order of events.
    std::sort(spaces.begin(), spaces.end());
    const std::vector<LayoutCommand> commands = {
        LayoutCommand::MoveFocus{model::size::Direction::Left},
        LayoutCommand::MoveNode{model::size::Direction::Right},
        LayoutCommand::NextLayout{},
        LayoutCommand::Ascend{},
        LayoutCommand::ToggleWindowFloating{},
        LayoutCommand::Group{model::size::Orientation::Vertical},
        LayoutCommand::Resize{std::nullopt, 10},
        LayoutCommand::ChangeLayoutKind{},
        LayoutCommand::ToggleFocusFloating{},
        LayoutCommand::FocusNext{},
    };
    for (SpaceId space : spaces) {
        m.handle_event(LayoutEvent::SpaceExposed{space, {1440, 900}});
        (void)m.calculate_layout_and_groups(space, kScreen1, *config, Instant{});
        std::vector<SpaceId> visible{space};
        // Focuses the window at the space's current selection, when the space has a layout and the
        // selection holds a window.
        if (auto l = m.layout(space)) {
            if (auto w = m.tree.window_of(m.tree.selection(*l))) {
                m.handle_event(LayoutEvent::WindowFocused{visible, *w});
            }
        }
        // Every command in the list runs on each space, on top of whatever state the edits
        // produced.
        for (const auto& c : commands) m.handle_command(space, visible, c);
        m.handle_scroll_wheel(space, kScreen1, *config, 1.0);
        m.update_viewport_for_focus(space, kScreen1, *config, Instant{});
        // A second screen size forces a layout switch or copy on the restored state.
        m.handle_event(LayoutEvent::SpaceExposed{space, {800, 1200}});
        (void)m.calculate_layout_and_groups(space, kScreen1, *config, Instant{});
        m.handle_command(space, visible, LayoutCommand::PrevLayout{});
        // The same window id goes to every space in turn.
        m.handle_event(LayoutEvent::WindowAdded{space, wid(77, 1), tiled_info()});
        m.debug_tree_desc(space, "restored", false);
    }
    // The floating set is copied first, so the removal events do not change the set being walked.
    std::vector<WindowId> floating(m.floating_windows.begin(), m.floating_windows.end());
    for (WindowId w : floating) m.handle_event(LayoutEvent::WindowRemoved{w});
    // Processes 10, 11 and 20 are among the rich text's windows, so closing one and updating the
    // running set touches restored windows.
    m.handle_event(LayoutEvent::AppClosed{10});
    m.handle_event(LayoutEvent::AppsRunningUpdated{{11, 20}});
}

// Edited texts never crash or hang the reader; a text it accepts writes back to a text that
// reads to the same state, and survives what the reactor then does with the manager.
TEST(LayoutStateNotation, EditedTextsNeverCrash) {
    // The second base must read unedited, or every run on it would only test refusal.
    const std::vector<std::string> bases = {std::string(kExample), rich_text()};
    ASSERT_TRUE(read(bases[1]));
    size_t accepted = 0;
    size_t refused = 0;
    tavro::testing::check_seeded(
        [&] {
            // inRange excludes its upper bound, so the base is 0 or 1 and the count runs from 1 to
            // 5.
            const auto base = *rc::gen::inRange<size_t>(0, bases.size());
            // Positions anywhere in the text, whatever the run's size.
            const auto count = *rc::gen::inRange<size_t>(1, 6);
            // resize(100) fixes the generation size of each edit, so positions and selectors are
            // not kept small in early runs.
            const auto edits = *rc::gen::container<std::vector<Edit>>(
                count, rc::gen::resize(100, rc::gen::arbitrary<Edit>()));
            std::string text = bases[base];
            for (const auto& edit : edits) apply(text, edit);
            auto m = read(text);
            if (!m) {
                ++refused;
                // A refused text must still explain itself.
                RC_ASSERT(!m.error().message().empty());
                return;
            }
            ++accepted;
            // The accepted text is normalized by writing it. That form must read again and write
            // identically.
            const std::string written = m->serialize_to_string();
            auto again = read(written);
            RC_ASSERT(again.has_value());
            RC_ASSERT(again->serialize_to_string() == written);
            // Turns a fatal invariant failure into a FatalError exception, which the catch below
            // reports with the text that caused it.
            tavro::testing::FatalTrap trap;
            try {
                exercise(*m);
            } catch (const tavro::testing::FatalError& e) {
                RC_FAIL(std::string("a restored state broke an invariant: ") + e.what() + "\n" +
                        text);
            }
        },
        /*seed=*/0x5a7ed57a7e, /*runs=*/2000, /*max_size=*/100);
    // Both outcomes must actually occur, or the edits test nothing.
    EXPECT_GT(accepted, 20u);
    // Both counters are checked after all runs, so that random edits neither almost always break
    // the form nor almost always leave it valid.
    EXPECT_GT(refused, 20u);
}

// ---- Random managers ----

// Random desktops write, read back and write the same text, at the end of a run and at a restart
// in its middle; the manager read back then carries on with the rest of the run without breaking
// an invariant. (The desktop's own checks are the manager property test's business: a restart
// forgets the focus memory, so the two runs may part ways after it.)
TEST(LayoutStateNotation, RandomManagersRoundTrip) {
    tavro::testing::check_seeded(
        [] {
            const auto setup = *testing::gen_random_setup();
            const auto steps = *testing::gen_random_steps();
            // From 0 to steps.size(). The last value never equals a loop index, so it means no
            // restart mid-run, only the final round trip.
            const auto restart = *rc::gen::inRange<size_t>(0, steps.size() + 1);
            tavro::testing::FatalTrap trap;
            // Silences log output for the run.
            log::testing::Capture quiet;
            std::vector<std::string> done;
            // Lists the steps done so far, numbered, for failure messages.
            auto trail = [&] {
                std::string out;
                for (size_t k = 0; k < done.size(); ++k)
                    out += fmt::format("  {}: {}\n", k, done[k]);
                return out;
            };
            // Writes, reads and writes again, and fails the run on a refusal or any change.
            // RC_FAIL throws, so the return runs only after both checks pass.
            auto round_trip = [&](const LayoutManager& m) -> std::optional<LayoutManager> {
                const std::string text = m.serialize_to_string();
                auto back = read(text);
                if (!back) {
                    RC_FAIL(fmt::format("refused: {}\n{}\n{}", back.error().to_string(), text,
                                        trail()));
                }
                const std::string again = back->serialize_to_string();
                if (again != text)
                    RC_FAIL(fmt::format("wrote\n{}\nthen\n{}\n{}", text, again, trail()));
                return std::move(*back);
            };
            try {
                testing::RandomDriver driver(setup);
                for (size_t i = 0; i < steps.size(); ++i) {
                    // The restart replaces the driver's manager with the read-back one, which then
                    // gets the running configuration, since reading starts on the built-in one.
                    if (i == restart) {
                        auto back = round_trip(driver.manager());
                        const SharedConfig running = driver.manager().config;
                        back->tree.clone_drawing_sink = nullptr;
                        driver.manager() = std::move(*back);
                        driver.manager().set_config(running);
                        // Marks the restart in the trail, so a failure shows which steps ran on
                        // the read-back manager.
                        done.push_back("restart");
                    }
                    done.push_back(driver.apply(steps[i]));
                    // The tree's invariants are checked after every step, not only at the end.
                    if (auto r = model::layout_tree::check_invariants(driver.manager().tree); !r) {
                        RC_FAIL(r.error() + "\n" + trail());
                    }
                }
                // A manager that ran every step must also round-trip.
                round_trip(driver.manager());
            } catch (const tavro::testing::FatalError& e) {
                // A fatal error raised inside the driver or the manager ends the run with the step
                // trail.
                RC_FAIL(fmt::format("broken invariant: {}\n{}", e.what(), trail()));
            }
        },
        // A hundred runs of up to 200 steps: their texts hold every field and alternative of the
        // notation (the last to come, a tabbed group, in the 32nd run).
        /*seed=*/0x5a7ed0001, /*runs=*/100, /*max_size=*/200);
}

}  // namespace
}  // namespace tavro::actor::layout
