// Raise orders built from layout responses: the front test, the groups, the warp point and the
// restore frames.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/reactor/harness.h"

namespace tavro::actor::reactor {
namespace {

using testing::Harness;
using testing::rect;
using testing::server_info;
using testing::window_info;

// Windows with window-server ids 7, 9, 3 and 5 of process 10, and 11 without one, all on the
// screen showing space 1; 25 is a window on another layer.
struct Front : Harness {
    // Each idx equals the window-server id that add gives the window at construction.
    static constexpr WindowId kA{10, 7};
    static constexpr WindowId kB{10, 9};
    static constexpr WindowId kC{10, 3};
    static constexpr WindowId kD{10, 5};
    // The synthetic window is added without a window-server id. It can never match the front of
    // the list, and it is dropped from the wanted set.
    static constexpr WindowId kNoId{10, WindowId::kSyntheticBit | 1};

    // The two screens sit side by side: space 1 covers x 0 to 1000 and space 2 covers x 1000 to
    // 2000. Server window 30 lies at x 3000, over neither screen. take_raises at the end leaves
    // the queue of raise orders empty before each test.
    Front() {
        screens({{rect(0, 0, 1000, 800), SpaceId(1), 1.0},
                 {rect(1000, 0, 1000, 800), SpaceId(2), 1.0}});
        app(10);
        reactor.apps.emplace(10, AppState{AppInfo{}, apps.at(10).handle});
        for (WindowId w : {kA, kB, kC, kD}) add(w, rect(10, 10, 300, 300), w.idx);
        add(kNoId, rect(10, 10, 300, 300), std::nullopt);
        reactor.window_server_info[WindowServerId(25)] =
            server_info(WindowId{10, 25}, rect(10, 10, 300, 300), 25);
        reactor.window_server_info[WindowServerId(30)] =
            server_info(WindowId{10, 30}, rect(3000, 10, 300, 300));  // on no screen
        take_raises();
    }

    // Only a window given an id also gets a window-server entry, with the same frame.
    void add(WindowId w, CGRect frame, std::optional<uint32_t> id) {
        reactor.windows.emplace(w, WindowState::from(window_info(frame, id)));
        if (id) reactor.window_server_info[WindowServerId(*id)] = server_info(w, frame);
    }

    // Whether the response led to a raise order.
    bool raised(std::vector<WindowId> raise, std::optional<WindowId> focus,
                std::optional<std::vector<uint32_t>> on_screen) {
        // With on_screen absent, windows_on_screen stays empty and the front test is skipped. The
        // response carries no restore frames, so a true result means an order was sent.
        ResponseContext context;
        if (on_screen) {
            context.windows_on_screen.emplace();
            for (uint32_t id : *on_screen) context.windows_on_screen->push_back(WindowServerId(id));
        }
        reactor.handle_layout_response_with_context(
            layout::EventResponse{{}, std::move(raise), focus}, std::move(context));
        return !take_raises().empty();
    }
};

// In "another window stands between", focus 7 leads and the rest is {9, 5, 3}. The front fills
// with 9 and 5 and stops, 3 is missing, so the windows are raised. In "only a window without an
// id", wanted and front are both empty, so the raise is cleared.
TEST(RaiseFrontTest, WindowsAlreadyInFrontAreNotRaised) {
    using W = std::vector<WindowId>;
    using L = std::vector<uint32_t>;
    struct Case {
        const char* name;
        W raise;
        std::optional<WindowId> focus;
        std::optional<L> on_screen;
        bool raised;
    };
    const Case cases[] = {
        {"focus in front, nothing else", {}, Front::kA, L{7, 9, 3}, false},
        {"focus and the raised right behind it",
         {Front::kB, Front::kC},
         Front::kA,
         L{7, 9, 3},
         false},
        {"another window stands between", {Front::kB, Front::kC}, Front::kA, L{7, 9, 5, 3}, true},
        {"windows on another layer are passed over",
         {Front::kB, Front::kC},
         Front::kA,
         L{7, 9, 25, 3},
         false},
        {"windows on no shown screen are passed over", {Front::kB}, Front::kA, L{7, 30, 9}, false},
        {"unknown ids are passed over", {Front::kB}, Front::kA, L{7, 77, 9}, false},
        {"focus not in front: no test", {}, Front::kA, L{9, 7}, true},
        {"focus without a window-server id never passes", {}, Front::kNoId, L{7}, true},
        {"no focus: the whole list", {Front::kB, Front::kA}, std::nullopt, L{7, 9}, false},
        {"no focus, raised window not in front", {Front::kC}, std::nullopt, L{7, 3}, true},
        {"only a window without an id: cleared", {Front::kNoId}, std::nullopt, L{7}, false},
        {"no list: always raised", {}, Front::kA, std::nullopt, true},
        {"empty list, focus: no test", {}, Front::kA, L{}, true},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps restore frames, queued orders and other reactor
        // state from leaking into the next case.
        Front d;
        EXPECT_EQ(d.raised(c.raise, c.focus, c.on_screen), c.raised) << c.name;
    }
}

// kC moved to x 1200 lands on space 2, and window 40 of pid 20 sits there too. The unknown pid-30
// window is in neither windows nor apps, so it joins no group and adds no handle. That gives the
// groups {B, D}, {C} and {40}. The warp point is kA's centre, 10 + 300 / 2 = 160 on each axis,
// under the fixture's config.
TEST(RaiseRequest, GroupsByApplicationAndSpaceWithHandlesAndWarpPoint) {
    Front d;
    const WindowId other{20, 40};
    d.app(20);
    d.reactor.apps.emplace(20, AppState{AppInfo{}, d.apps.at(20).handle});
    d.add(other, rect(1100, 0, 200, 200), 40);
    d.reactor.windows.at(Front::kC).frame = rect(1200, 100, 100, 100);  // on the second screen
    const WindowId unknown{30, 1};

    d.reactor.handle_layout_response_with_context(
        layout::EventResponse{{{Front::kA, rect(1, 2, 3, 4)}, {Front::kA, rect(5, 6, 7, 8)}},
                              {Front::kB, Front::kC, other, unknown, Front::kD},
                              Front::kA},
        {});
    auto raises = d.take_raises();
    ASSERT_EQ(raises.size(), 1u);
    const auto& request = raises[0].get<raise::Event::RaiseRequest>()->request;
    EXPECT_EQ(request.raise_windows,
              (std::vector<std::vector<WindowId>>{{Front::kB, Front::kD}, {Front::kC}, {other}}));
    ASSERT_TRUE(request.focus_window);
    EXPECT_EQ(request.focus_window->first, Front::kA);
    EXPECT_EQ(request.focus_window->second, (CGPoint{160, 160}));
    std::vector<int32_t> pids;
    for (const auto& [pid, handle] : request.app_handles) pids.push_back(pid);
    EXPECT_EQ(pids, (std::vector<int32_t>{10, 20}));
    // The later restore frame for the same window replaces the earlier.
    EXPECT_EQ(d.reactor.pending_restore_frames.at(Front::kA), rect(5, 6, 7, 8));
}

TEST(RaiseRequest, NoWarpPointForFocusFromTheMouseOrWithoutMouseFollowsFocus) {
    // With from_mouse true, mouse_follows_focus is on but the focus comes from the mouse. With it
    // false, the setting is off. Either one alone leaves no warp point. No on-screen list means no
    // front test, so an order is always sent.
    for (bool from_mouse : {true, false}) {
        config::Config base;
        base.settings.mouse_follows_focus = from_mouse;  // off when not from the mouse
        Front d;
        d.reactor.config = std::make_shared<const config::Config>(base);
        d.reactor.handle_layout_response_with_context(
            layout::EventResponse{{}, {}, Front::kA},
            ResponseContext{.windows_on_screen = std::nullopt, .focus_from_mouse = from_mouse});
        auto raises = d.take_raises();
        ASSERT_EQ(raises.size(), 1u);
        EXPECT_EQ(raises[0].get<raise::Event::RaiseRequest>()->request.focus_window->second,
                  std::nullopt);
    }
}

TEST(RaiseRequest, RestoreFramesAreKeptWhenTheRaiseIsDropped) {
    Front d;
    // The list {7} puts focus kA in front, and with nothing else to raise the order is dropped,
    // yet kB's restore frame is still stored.
    d.reactor.handle_layout_response_with_context(
        layout::EventResponse{{{Front::kB, rect(1, 2, 3, 4)}}, {}, Front::kA},
        ResponseContext{.windows_on_screen = std::vector<WindowServerId>{WindowServerId(7)}});
    EXPECT_TRUE(d.take_raises().empty());
    EXPECT_EQ(d.reactor.pending_restore_frames.at(Front::kB), rect(1, 2, 3, 4));
}

}  // namespace
}  // namespace tavro::actor::reactor
