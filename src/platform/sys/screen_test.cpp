/*
 * Tests screen enumeration, the screen cache and space queries against a simulated host set up
 * through Driver. FakeSystem can stand in for the display list that ScreenCache reads. Screen
 * tests pass AppKit-style lists to ScreenCache::update_screen_config and check screen order, the
 * converter's height, per-screen identifiers and warnings. Space tests set window-server answers
 * and read window_spaces and get_active_space_number.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "testing/host/driver.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "sys/screen.h"

namespace tavro::sys::screen {
namespace {

using host::Value;
using host::testing::Driver;

// A display list given by hand.
struct FakeSystem {
    std::vector<CGScreenInfo> screens;
    // This always succeeds and returns the list exactly as given, so ScreenCache<FakeSystem> sees
    // a chosen display list.
    Result<std::vector<CGScreenInfo>, int32_t> cg_screens() const { return screens; }
};

// Both frame fields get the same rectangle, and the scale is 2.0, which the tests expect back in
// ScreenInfo.
NSScreenInfo ns(uint32_t id, CGRect visible_frame) {
    return NSScreenInfo{visible_frame, visible_frame, ScreenId(id), 2.0};
}

TEST(Screens, SecondaryListedFirstGivesTheMainDisplayFirst) {
    Driver d;
    auto secondary = d.add_display({{1440, 0}, {1920, 1080}}, 1, {.name = "Side"});
    // The display at the origin is added second and is not listed first, so the main display is
    // neither first in order nor first in the list.
    auto main = d.add_display({{0, 0}, {1440, 900}}, 1, {.list_first = false, .name = "Built-in"});
    ScreenCache<> cache;
    auto result = cache.update_screen_config(get_ns_screens());
    ASSERT_TRUE(result.has_value());
    auto& [screens, converter] = *result;
    // The converter takes its height from the display at the origin, not from the first one added.
    EXPECT_EQ(converter.screen_height, 900.0);
    ASSERT_EQ(screens.size(), 2u);
    // The main display leads the result even though it was added after the secondary one.
    EXPECT_EQ(screens[0], (ScreenInfo{CGRect{{0, 25}, {1440, 875}}, 2.0, ScreenId(main.cg_id)}));
    EXPECT_EQ(screens[1],
              (ScreenInfo{CGRect{{1440, 25}, {1920, 1055}}, 2.0, ScreenId(secondary.cg_id)}));
    // There is one identifier per screen, kept in the same order as the returned screens.
    ASSERT_EQ(cache.uuids.size(), 2u);
    EXPECT_EQ(cache.uuids[0], "37D8832A-2D66-02CA-B9F7-8F30A301B202");
    EXPECT_EQ(cache.uuids[1], "37D8832A-2D66-02CA-B9F7-8F30A301B201");
}

// The main display is listed last here, to show how it is moved to the front.
TEST(Screens, MainDisplayIsSwappedNotRotated) {
    Driver d;
    d.add_display({{-1000, 0}, {1000, 800}});
    d.add_display({{1440, 0}, {1000, 800}});
    d.add_display({{0, 0}, {1440, 900}});
    FakeSystem system{{{ScreenId(1), {{-1000, 0}, {1000, 800}}},
                       {ScreenId(2), {{1440, 0}, {1000, 800}}},
                       {ScreenId(3), {{0, 0}, {1440, 900}}}}};
    ScreenCache<FakeSystem> cache(system);
    auto result = cache.update_screen_config({ns(1, {{-1000, 100}, {1000, 800}}),
                                              ns(2, {{1440, 100}, {1000, 800}}),
                                              ns(3, {{0, 0}, {1440, 875}})});
    ASSERT_TRUE(result.has_value());
    std::vector<uint32_t> order;
    for (const auto& s : result->first) order.push_back(s.cg_id.value);
    // Swapping the last entry with the first gives 3,2,1; rotating it to the front would have
    // given 3,1,2.
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 2, 1}));
}

TEST(Screens, AppKitLaggingBehindIsIgnoredWithTheCacheUnchanged) {
    Driver d;
    d.add_display({{0, 0}, {1440, 900}});
    ScreenCache<> cache;
    ASSERT_TRUE(cache.update_screen_config(get_ns_screens()).has_value());
    auto before = cache.uuids;
    // From here on AppKit keeps reporting the old screen list while the display list grows.
    d.freeze_appkit();
    d.add_display({{1440, 0}, {1920, 1080}});
    log::testing::Capture capture;
    // One AppKit screen against two displays is treated as a transient mismatch: the result is
    // none, with a warning, and nothing is stored.
    EXPECT_EQ(cache.update_screen_config(get_ns_screens()), std::nullopt);
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{
                  "Ignoring screen config change: There are 1 ns_screens but 2 cg_screens"});
    EXPECT_EQ(cache.uuids, before);
    // Once AppKit catches up, the counts agree and the update goes through.
    d.sync_appkit();
    auto result = cache.update_screen_config(get_ns_screens());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->first.size(), 2u);
}

TEST(Screens, NoScreensGiveNaNAndClearTheIdentifiers) {
    Driver d;
    d.add_display({{0, 0}, {1440, 900}});
    // An empty display list, to pair with the empty AppKit list below.
    FakeSystem system;
    ScreenCache<FakeSystem> cache(system);
    // A leftover identifier, so the test can show that the update clears it.
    cache.uuids = {"stale"};
    auto result = cache.update_screen_config({});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->first.empty());
    EXPECT_TRUE(std::isnan(result->second.screen_height));
    // Identifiers of a configuration that no longer exists would be paired with the next
    // screens.
    EXPECT_TRUE(cache.uuids.empty());
}

TEST(Screens, DisplayWithoutAppKitCounterpartDropsItsIdentifier) {
    Driver d;
    auto main = d.add_display({{0, 0}, {1440, 900}});
    auto side = d.add_display({{1440, 0}, {1920, 1080}});
    auto third = d.add_display({{3360, 0}, {800, 600}});
    FakeSystem system{{{ScreenId(main.cg_id), {{0, 0}, {1440, 900}}},
                       {ScreenId(side.cg_id), {{1440, 0}, {1920, 1080}}},
                       {ScreenId(third.cg_id), {{3360, 0}, {800, 600}}}}};
    ScreenCache<FakeSystem> cache(system);
    log::testing::Capture capture;
    // AppKit reports three screens, one of them with a number no display has.
    auto result = cache.update_screen_config({ns(main.cg_id, {{0, 0}, {1440, 875}}),
                                              ns(99, {{1440, 0}, {1920, 1080}}),
                                              ns(third.cg_id, {{3360, 300}, {800, 600}})});
    ASSERT_TRUE(result.has_value());
    // The display whose number no AppKit screen carries is named in the warning and left out of
    // the result.
    EXPECT_TRUE(
        capture.contains(log::Level::Warn, "Can't find NSScreen corresponding to ScreenId(2)"));
    // Only the two matched displays remain, with the third display now second.
    ASSERT_EQ(result->first.size(), 2u);
    EXPECT_EQ(result->first[1].cg_id, ScreenId(third.cg_id));
    // One identifier per returned screen, in the same order.
    ASSERT_EQ(cache.uuids.size(), 2u);
    EXPECT_EQ(cache.uuids[1], "37D8832A-2D66-02CA-B9F7-8F30A301B203");
}

// With no display at the origin, the first display takes the main role.
TEST(Screens, NoDisplayAtTheOriginWarnsAndUsesTheFirst) {
    Driver d;
    d.add_display({{100, 0}, {1000, 700}});
    FakeSystem system{{{ScreenId(1), {{100, 0}, {1000, 700}}}}};
    ScreenCache<FakeSystem> cache(system);
    log::testing::Capture capture;
    auto result = cache.update_screen_config({ns(1, {{100, 0}, {1000, 700}})});
    ASSERT_TRUE(result.has_value());
    // The height comes from the only display, 700, and a warning lists the display info.
    EXPECT_EQ(result->second.screen_height, 700.0);
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{
                  "Could not find main screen. cg_screens=[CGScreenInfo { cg_id: ScreenId(1), "
                  "bounds: CGRect { origin: CGPoint { x: 100.0, y: 0.0 }, size: CGSize { width: "
                  "1000.0, height: 700.0 } } }]"});
}

TEST(Screens, ScreensWithoutANumberAreLeftOut) {
    Driver d;
    d.add_display({{0, 0}, {1440, 900}});
    auto screens = d.appkit_screens();
    // Two copies of the real screen are added: one whose number is a string, and one with an empty
    // description and no name.
    screens.push_back(screens[0]);
    screens[1].device_description = Value::dictionary({{"NSScreenNumber", Value::string("2")}});
    screens[1].localized_name = "Projector";
    screens.push_back(screens[0]);
    screens[2].device_description = Value::dictionary({});
    // With no localized name, the warning shows an empty quoted name.
    screens[2].localized_name.reset();
    d.set_appkit_screens(screens);
    log::testing::Capture capture;
    auto ns_screens = get_ns_screens();
    // Only the screen with a numeric NSScreenNumber survives, and each rejected screen gets its
    // own warning.
    ASSERT_EQ(ns_screens.size(), 1u);
    EXPECT_EQ(capture.messages(log::Level::Warn),
              (std::vector<std::string>{
                  "Could not get NSScreenNumber for screen with name \"Projector\": Some(\"2\")",
                  "Could not get NSScreenNumber for screen with name \"\": None"}));
}

TEST(Screens, MissingManagedDisplayIsBrokenInvariant) {
    Driver d;
    d.add_display({{0, 0}, {1440, 900}});
    ScreenCache<> cache;
    // The managed-display lookup now returns null, which update_screen_config treats as a broken
    // invariant.
    d.inject(host::Fault::BestDisplay);
    // The trap turns the fatal check into a thrown FatalError, so the test can catch it and read
    // the message.
    tavro::testing::FatalTrap trap;
    try {
        (void)cache.update_screen_config(get_ns_screens());
        FAIL() << "expected a broken invariant";
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_STREQ(e.what(), "CGSCopyBestManagedDisplayForRect returned NULL");
    }
}

TEST(Spaces, OfAWindow) {
    Driver d;
    auto display = d.add_display({{0, 0}, {1440, 900}}, 3);
    auto app = d.launch_app({.pid = 500});
    auto spaces = d.space_ids(display);
    auto w = d.create_window(app, {.number = 0x8000'0001u});
    // The window's spaces are set out of order, and the result keeps that order.
    d.set_window_spaces(w, {spaces[2], spaces[0]});
    // Window numbers of 2^31 and more are asked for as they are.
    EXPECT_EQ(window_spaces(0x8000'0001u), (std::vector{SpaceId(spaces[2]), SpaceId(spaces[0])}));
    // In this raw answer only 7 and 9 survive; zero, a string and a fractional number are all
    // skipped.
    d.set_spaces_answer(w, Value::array({Value::number(7), Value::number(0), Value::string("x"),
                                         Value::number_f64(2.5), Value::number(9)}));
    EXPECT_EQ(window_spaces(0x8000'0001u), (std::vector{SpaceId(7), SpaceId(9)}));
    d.inject(host::Fault::SpacesForWindows);
    // A failed query gives an empty list rather than an error.
    EXPECT_TRUE(window_spaces(0x8000'0001u).empty());
}

TEST(Spaces, ActiveSpacePositionAcrossDisplays) {
    Driver d;
    d.add_display({{0, 0}, {1440, 900}}, 3);
    auto second = d.add_display({{1440, 0}, {1920, 1080}}, 2);
    d.switch_space(second, 1);
    // Positions count from 1 across displays: three spaces on the first display plus the second
    // space of the second display gives 5.
    EXPECT_EQ(get_active_space_number(), 5u);

    auto spaces = [](std::vector<Value> entries) {
        return Value::dictionary({{"Spaces", Value::array(std::move(entries))}});
    };
    auto space = [](Value id) { return Value::dictionary({{"ManagedSpaceID", id}}); };
    // The active space id is 2^64 - 2.
    d.set_active_space(~uint64_t{0} - 1);
    // Malformed entries still count; the comparison is unsigned.
    d.set_managed_display_spaces(
        Value::array({spaces({Value::string("junk"), space(Value::string("1"))}),
                      spaces({space(Value::number_u64(~uint64_t{0} - 1))})}));
    // The two malformed entries on the first display take positions 1 and 2, so the match on the
    // second display is 3.
    EXPECT_EQ(get_active_space_number(), 3u);
    // A display entry without a "Spaces" array spoils the whole answer.
    d.set_managed_display_spaces(Value::array(
        {Value::dictionary({}), spaces({space(Value::number_u64(~uint64_t{0} - 1))})}));
    // Even though the active id appears in a later entry, this answer gives no position at all.
    EXPECT_EQ(get_active_space_number(), std::nullopt);
    d.set_managed_display_spaces(Value::array({spaces({space(Value::number(1))})}));
    // Space 1 is not the active id, so no position is found.
    EXPECT_EQ(get_active_space_number(), std::nullopt);
    d.set_managed_display_spaces(Value());
    d.inject(host::Fault::ManagedDisplaySpaces);
    // The managed-display query itself fails here, so there is no position.
    EXPECT_EQ(get_active_space_number(), std::nullopt);
}

}  // namespace
}  // namespace tavro::sys::screen
