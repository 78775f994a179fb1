#include "actor/reactor/reactor.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/reactor/harness.h"
#include "config/config.h"
#include "testing/host/temp_dir.h"
#include "notation/writer.h"

namespace tavro::actor::reactor {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using testing::rect;
using testing::window_info;

// Two 100x100 screens side by side, the second showing no managed space in some cases.
const std::vector<Screen> kTwoScreens{
    {rect(0, 0, 100, 100), SpaceId(1), 2.0},
    {rect(100, 0, 100, 100), SpaceId(2), 1.0},
};

TEST(BestScreen, ChoosesByOverlapThenByCentre) {
    struct Case {
        const char* name;
        CGRect frame;
        std::optional<size_t> screen;
    };
    const Case cases[] = {
        {"inside the first", rect(10, 10, 50, 50), 0},
        {"inside the second", rect(120, 10, 50, 50), 1},
        {"mostly on the first", rect(20, 0, 100, 100), 0},
        {"mostly on the second", rect(90, 0, 100, 100), 1},
        {"half on each: the later screen", rect(50, 0, 100, 100), 1},
        // 50.1 x 2 and 50 x 2: equal once truncated to whole points, so the later one wins.
        {"equal whole areas: the later screen", rect(49.9, 0, 100.1, 2), 1},
        {"overlap under one point still counts", rect(-50, 0, 50.5, 1), 0},
        {"larger than both screens", rect(-100, -100, 400, 400), 1},
        // No overlap (zero height), centre on the shared edge of both: the first that holds it.
        {"centre on a shared edge", rect(90, 100, 20, 0), 0},
        {"off screen, centre on the far edge", rect(200, 40, 0, 20), 1},
        {"off screen, centre on a corner", rect(200, 100, 0, 0), 1},
        {"centre outside every screen", rect(300, 300, 10, 10), std::nullopt},
        {"just beyond the far edge", rect(200.5, 0, 0, 10), std::nullopt},
        // A NaN side of the window takes the screen's edge: full width on both, a tie.
        {"NaN x", rect(kNaN, 0, 50, 100), 1},
        {"NaN y, x on the first", rect(10, kNaN, 50, 50), 0},
        {"NaN everywhere", rect(kNaN, kNaN, kNaN, kNaN), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(best_screen_idx_for_window(kTwoScreens, c.frame), c.screen) << c.name;
    }
}

TEST(BestScreen, NoScreensAndAreasBeyondTheLargestWholeNumber) {
    EXPECT_EQ(best_screen_idx_for_window({}, rect(0, 0, 10, 10)), std::nullopt);

    // Areas beyond 2^64 saturate: both screens rank equal, the later one wins.
    const double huge = 1e20;
    const std::vector<Screen> big{
        {rect(0, 0, huge, huge), SpaceId(1), 1.0},
        {rect(huge, 0, huge * 2, huge), SpaceId(2), 1.0},
    };
    EXPECT_EQ(best_screen_idx_for_window(big, rect(0, 0, huge * 3, huge)), 1u);
}

TEST(BestSpace, IsTheSpaceOfTheChosenScreen) {
    std::vector<Screen> screens = kTwoScreens;
    screens[1].space.reset();
    EXPECT_EQ(best_space_for_window(screens, rect(10, 10, 10, 10)), SpaceId(1));
    // Mostly on a screen that shows no managed space: none, not the other screen's.
    EXPECT_EQ(best_space_for_window(screens, rect(90, 0, 100, 100)), std::nullopt);
    EXPECT_EQ(best_space_for_window(screens, rect(500, 500, 10, 10)), std::nullopt);
}

app::AppThreadHandle handle() { return app::AppThreadHandle(actor::channel<app::Request>().first); }

class ReactorTest : public ::testing::Test {
protected:
    std::shared_ptr<const config::Config> config = std::make_shared<const config::Config>();
    Reactor reactor{config, layout::LayoutManager(config), replay::Record(),
                    actor::channel<group_bars::Event>().first};

    void add_window(WindowId wid, CGRect frame, std::optional<uint32_t> sys_id = std::nullopt) {
        reactor.windows[wid] = WindowState::from(window_info(frame, sys_id));
    }
    void server_info(uint32_t sys_id, std::vector<SpaceId> spaces, int32_t layer = 0) {
        reactor.window_server_info[WindowServerId(sys_id)] =
            WindowServerInfo{WindowServerId(sys_id), 1, layer, rect(0, 0, 1, 1), spaces};
    }
};

TEST_F(ReactorTest, StartsEmptyWithTheConfigurationAppliedToTheLayoutManager) {
    EXPECT_EQ(reactor.layout.config, config);
    EXPECT_TRUE(reactor.screens.empty());
    EXPECT_EQ(reactor.main_window(), std::nullopt);
    EXPECT_EQ(reactor.main_window_space(), std::nullopt);
    EXPECT_FALSE(reactor.saver.has_value());
    EXPECT_FALSE(reactor.spaces.has_value());
    // Raise requests made before the reactor runs go nowhere, quietly.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    // GCC 12 at -O2 warns that destroying the moved-from message after the send reads unset
    // storage (-Wmaybe-uninitialized); it holds only the alternative built here.
    reactor.raise_tx.send(raise::Event{raise::Event::RaiseTimeout{1}});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

TEST_F(ReactorTest, LayoutSpaceFollowsTheFrameUnlessTheWindowServerPutsItElsewhere) {
    reactor.screens = kTwoScreens;
    const CGRect on_first = rect(10, 10, 50, 50);
    add_window({1, 1}, on_first);                // no window-server id
    add_window({1, 2}, on_first, 20);            // no window-server record
    add_window({1, 3}, on_first, 30);            // record without spaces
    add_window({1, 4}, on_first, 40);            // listed on this space and another
    add_window({1, 5}, on_first, 50);            // listed only on a space not shown
    add_window({1, 6}, rect(500, 500, 10, 10));  // off every screen
    // Off every screen but listed on a shown space (its display went): there, or else nowhere.
    add_window({1, 7}, rect(500, 500, 10, 10), 70);
    add_window({1, 10}, rect(500, 500, 10, 10), 100);
    // Listed on the space the other screen shows: the list lags behind a move between screens.
    add_window({1, 9}, on_first, 90);
    server_info(30, {});
    server_info(40, {SpaceId(2), SpaceId(1)});
    server_info(50, {SpaceId(3)});
    server_info(70, {SpaceId(1)});
    server_info(90, {SpaceId(2)});
    server_info(100, {SpaceId(3)});

    struct Case {
        WindowId wid;
        std::optional<SpaceId> space;
    };
    const Case cases[] = {
        {{1, 1}, SpaceId(1)},   {{1, 2}, SpaceId(1)},   {{1, 3}, SpaceId(1)},
        {{1, 4}, SpaceId(1)},   {{1, 5}, std::nullopt}, {{1, 6}, std::nullopt},
        {{1, 7}, SpaceId(1)},   {{1, 8}, std::nullopt},  // no record at all
        {{1, 9}, SpaceId(1)},   {{1, 10}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reactor.layout_space_for_window(c.wid), c.space) << c.wid.idx;
    }
}

TEST_F(ReactorTest, MainWindowSpaceIsTheSpaceOfTheMainWindowsScreen) {
    reactor.screens = kTwoScreens;
    reactor.main_window_tracker.on_event(
        Event::ApplicationLaunched{1, AppInfo{}, handle(), true, WindowId{1, 1}, {}});
    reactor.main_window_tracker.on_event(Event::ApplicationGloballyActivated{1});
    ASSERT_EQ(reactor.main_window(), (WindowId{1, 1}));

    // Known as main, but the reactor has no record of the window yet.
    EXPECT_EQ(reactor.main_window_space(), std::nullopt);
    add_window({1, 1}, rect(150, 10, 20, 20));
    EXPECT_EQ(reactor.main_window_space(), SpaceId(2));
    // The window server's spaces do not matter here, only the frame.
    server_info(10, {SpaceId(9)});
    add_window({1, 1}, rect(150, 10, 20, 20), 10);
    EXPECT_EQ(reactor.main_window_space(), SpaceId(2));
}

TEST_F(ReactorTest, LayoutWindowInfoCombinesWindowApplicationAndWindowServer) {
    EXPECT_EQ(reactor.layout_window_info({1, 1}), std::nullopt);

    add_window({1, 1}, rect(1, 2, 3, 4), 10);
    // Neither the application nor the window server known yet.
    layout::LayoutWindowInfo bare{
        .frame = rect(1, 2, 3, 4),
        .bundle_id = std::nullopt,
        .app_name = std::nullopt,
        .title = Redacted<std::string>(std::string("Notes \"draft\"")),
        .layer = std::nullopt,
        .is_standard = true,
        .is_resizable = true,
        .ax_role = "AXWindow",
        .ax_subrole = "AXStandardWindow",
    };
    EXPECT_EQ(reactor.layout_window_info({1, 1}), bare);

    reactor.apps.insert_or_assign(1, AppState{AppInfo{"com.example.notes", "Notes"}, handle()});
    reactor.apps.insert_or_assign(2, AppState{AppInfo{"com.example.other", "Other"}, handle()});
    server_info(10, {}, 3);
    layout::LayoutWindowInfo full = bare;
    full.bundle_id = "com.example.notes";
    full.app_name = "Notes";
    full.layer = 3;
    EXPECT_EQ(reactor.layout_window_info({1, 1}), full);
}

TEST_F(ReactorTest, ShownSpacesSkipScreensWithoutAManagedSpace) {
    reactor.screens = {
        {rect(0, 0, 10, 10), SpaceId(5), 1.0},
        {rect(10, 0, 10, 10), std::nullopt, 1.0},
        {rect(20, 0, 10, 10), SpaceId(3), 1.0},
    };
    EXPECT_EQ(reactor.shown_spaces(), (std::vector<SpaceId>{SpaceId(5), SpaceId(3)}));
}

TEST(WindowState, IsBuiltFromTheRegisteredWindowWithTransactionZero) {
    WindowState state = WindowState::from(window_info(rect(1, 2, 3, 4), 9));
    EXPECT_EQ(state.title.value, "Notes \"draft\"");
    EXPECT_EQ(state.sys_id, WindowServerId(9));
    EXPECT_EQ(state.frame, rect(1, 2, 3, 4));
    EXPECT_EQ(state.ax_subrole, "AXStandardWindow");
    EXPECT_EQ(state.last_sent_txid, TransactionId(0));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReactorRecording, HeaderHoldsTheConfigurationAndTheLayoutAsHandedOver) {
    host::testing::TempDir dir;
    auto path = (dir / "events.txt").string();
    {
        std::ofstream old(path);
        old << "an older recording\n";
    }
    auto record = replay::Record::open(path);
    ASSERT_TRUE(record.has_value());

    auto config = std::make_shared<const config::Config>();
    layout::LayoutManager layout(config);
    const std::string layout_text = layout.serialize_to_string();
    std::string config_text;
    notation::Writer writer(config_text);
    ASSERT_TRUE(config->serialize(writer).has_value());

    Reactor reactor(config, std::move(layout), std::move(*record),
                    actor::channel<group_bars::Event>().first);
    reactor.record.write_event(Event::WindowDestroyed{WindowId{412, 7}});
    EXPECT_EQ(read_file(path),
              config_text + "\n" + layout_text + "\nWindowDestroyed((pid:412,idx:7))\n");
}

TEST(ReactorRecording, WithoutAPathNothingIsWrittenAndABadPathIsAnError) {
    auto inactive = replay::Record::open(std::nullopt);
    ASSERT_TRUE(inactive.has_value());
    EXPECT_FALSE(inactive->is_active());
    inactive->write_event(Event::MouseUp{});  // no file: nothing happens

    host::testing::TempDir dir;
    auto bad = replay::Record::open((dir / "missing" / "events.txt").string());
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().to_string().find("missing/events.txt"), std::string::npos);
}

}  // namespace
}  // namespace tavro::actor::reactor
