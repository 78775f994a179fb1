// The saved form of the layout manager: the exact text, what the reader accepts and refuses, the
// state after reading, and that edited texts never crash the reader or the manager that reads them.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include "actor/layout/layout_manager.h"
#include "actor/layout/test_fixture.h"
#include "common/testing/seeded_property.h"
#include "notation/notation.h"

namespace tavro::actor::layout {
namespace {

using namespace testing;
using notation::ReadErrorKind;

// The written form of a freshly built manager. Each slot array holds a single empty entry at
// version 0, and every map and list is empty.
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

// kA and kB are the two tiled windows of process 501 in kExample, and kC is the floating window of
// process 502.
const WindowId kA{501, 1201};
const WindowId kB{501, 1202};
const WindowId kC{502, 1300};

SharedConfig builtin() {
    return std::make_shared<const config::Config>(config::Config::default_config());
}

// The example's state, reached through the manager's own events.
LayoutManager example_manager() {
    LayoutManager m(builtin());
    m.tree.clone_drawing_sink = nullptr;
    m.set_config(builtin());
    const SpaceId space{3};
    // Exposing space 3 at 1440 by 900 creates the layout_mapping entry (3) with the active_size
    // that kExample records.
    m.handle_event(LayoutEvent::SpaceExposed{space, {1440, 900}});
    m.handle_event(LayoutEvent::WindowAdded{space, kA, tiled_info(rect(0, 25, 800, 600))});
    m.handle_event(LayoutEvent::WindowAdded{space, kB, tiled_info(rect(100, 100, 800, 600))});
    // C is added at 10,10 with size 300 by 200 and then moved. kExample stores 200,150 with size
    // 640 by 480 as its restore frame, so the later frame is the one saved.
    m.handle_event(LayoutEvent::WindowAdded{space, kC, floating_info(rect(10, 10, 300, 200))});
    m.handle_event(LayoutEvent::WindowFrameChanged{kC, rect(200, 150, 640, 480)});
    // Focusing B makes the root's selected_child node idx 3, B's node in kExample.
    m.handle_event(LayoutEvent::WindowFocused{{space}, kB});
    return m;
}

notation::ReadResult<LayoutManager> read(std::string_view text) {
    // The result holds either the manager or a read error that the tests print.
    return LayoutManager::deserialize_text(text);
}

// The text with the first occurrence of `from` replaced; the test fails when there is none.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    size_t at = out.find(from);
    // EXPECT_NE fails without stopping the test, and the text is then returned unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
}

TEST(LayoutStateNotation, NewManagerWritesTheEmptyRecord) {
    LayoutManager m(builtin());
    // This checks the exact text, so any change to the written format must also change
    // kEmptyManager.
    EXPECT_EQ(m.serialize_to_string(), kEmptyManager);
    auto back = read(kEmptyManager);
    // ASSERT_TRUE stops the test before a failed read is dereferenced.
    ASSERT_TRUE(back) << back.error().to_string();
    // Writing what was read must give back the same text, so the reader loses nothing the writer
    // puts out.
    EXPECT_EQ(back->serialize_to_string(), kEmptyManager);
}

TEST(LayoutStateNotation, WorkedExampleByteForByte) {
    LayoutManager m = example_manager();
    // The state reached through events must match the hand-written text byte for byte.
    EXPECT_EQ(m.serialize_to_string(), kExample);
    auto back = read(kExample);
    ASSERT_TRUE(back) << back.error().to_string();
    // Reading the text back and writing it again must also reproduce it exactly.
    EXPECT_EQ(back->serialize_to_string(), kExample);
}

}  // namespace
}  // namespace tavro::actor::layout
