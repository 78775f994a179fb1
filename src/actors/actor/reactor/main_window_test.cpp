/*
 * Feeds event sequences to a MainWindowTracker and checks, after each event, what on_event
 * returned and what main_window answers. Most tests describe their sequence as a table of steps
 * run on one fresh tracker.
 */
#include "actor/reactor/main_window.h"

#include <gtest/gtest.h>

#include "actor/reactor/event.h"

namespace tavro::actor::reactor::main_window {
namespace {

using app::Quiet;

// The first field is the process, so kW1 and kW2 belong to process 1 and kOther to process 2.
constexpr WindowId kW1{1, 1};
constexpr WindowId kW2{1, 2};
constexpr WindowId kOther{2, 1};

// Only pid, the application's own frontmost flag and its main window vary; the remaining fields
// are left empty or default.
Event launched(int32_t pid, bool frontmost, std::optional<WindowId> main) {
    return Event::ApplicationLaunched{
        pid,       AppInfo{}, app::AppThreadHandle(actor::channel<app::Request>().first),
        frontmost, main,      {}};
}

// Each step: the event, the window it must report, and what main_window answers afterwards.
struct Step {
    Event event;
    std::optional<WindowId> reported;
    std::optional<WindowId> main_after;
};

// Steps share one tracker, so each builds on the state left by the ones before. SCOPED_TRACE tags
// a failure with the step index and the printed event.
void run(const std::vector<Step>& steps) {
    MainWindowTracker tracker;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(fmt::format("step {}: {}", i, steps[i].event));
        EXPECT_EQ(tracker.on_event(steps[i].event), steps[i].reported);
        EXPECT_EQ(tracker.main_window(), steps[i].main_after);
    }
}

// Process 1 has no record yet, so the global activation reports nothing but is stored. The launch
// with frontmost true then reports kW1.
TEST(MainWindowTracker, GlobalActivationBeforeLaunchIsRememberedAndTheLaunchReports) {
    run({
        {Event::ApplicationGloballyActivated{1}, std::nullopt, std::nullopt},
        {launched(1, true, kW1), kW1, kW1},
    });
}

// The first launch has a record but is not active itself. The second is active while
// global_frontmost is 1. The relaunch is active but has no main window, so current yields nothing.
TEST(MainWindowTracker, LaunchOfAnApplicationThatIsNotActiveOrNotFrontmostReportsNothing) {
    run({
        {Event::ApplicationGloballyActivated{1}, std::nullopt, std::nullopt},
        // The workspace calls it frontmost, but it has not said it is active itself.
        {launched(1, false, kW1), std::nullopt, std::nullopt},
        // Active, but the workspace's frontmost is another process.
        {launched(2, true, kOther), std::nullopt, std::nullopt},
        {launched(1, true, std::nullopt), std::nullopt, std::nullopt},
    });
}

// The quiet activation sets is_frontmost and stores Quiet::Yes, so main_window answers kW1 while
// report stays silent. The next global activation reuses that Yes. Only the loud activation
// replaces it, so the final global activation reports kW1.
TEST(MainWindowTracker, QuietActivationChangesTheAnswerWithoutAReport) {
    run({
        {launched(1, false, kW1), std::nullopt, std::nullopt},
        {Event::ApplicationGloballyActivated{1}, std::nullopt, std::nullopt},
        {Event::ApplicationActivated{1, Quiet::Yes}, std::nullopt, kW1},
        // The quiet mark stays with the activation: a later global activation is quiet too.
        {Event::ApplicationGloballyDeactivated{1}, std::nullopt, std::nullopt},
        {Event::ApplicationGloballyActivated{1}, std::nullopt, kW1},
        {Event::ApplicationActivated{1, Quiet::No}, kW1, kW1},
        {Event::ApplicationGloballyActivated{1}, kW1, kW1},
    });
}

// Neither launch reports, because no process is globally frontmost yet. Process 2's change to {2,
// 9} is only stored. It is reported when 2 becomes globally frontmost, because its launch left
// activation_quiet at No.
TEST(MainWindowTracker, MainWindowChangesReportOnlyWhenLoudAndFrontmost) {
    run({
        {launched(1, true, kW1), std::nullopt, std::nullopt},
        {launched(2, true, kOther), std::nullopt, std::nullopt},
        {Event::ApplicationGloballyActivated{1}, kW1, kW1},
        {Event::ApplicationMainWindowChanged{1, kW2, Quiet::No}, kW2, kW2},
        {Event::ApplicationMainWindowChanged{1, kW1, Quiet::Yes}, std::nullopt, kW1},
        // Not the frontmost application: its record changes, nothing is reported.
        {Event::ApplicationMainWindowChanged{2, WindowId{2, 9}, Quiet::No}, std::nullopt, kW1},
        {Event::ApplicationMainWindowChanged{1, std::nullopt, Quiet::No}, std::nullopt,
         std::nullopt},
        // Unknown application: nothing at all.
        {Event::ApplicationMainWindowChanged{7, WindowId{7, 1}, Quiet::No}, std::nullopt,
         std::nullopt},
        {Event::ApplicationGloballyActivated{2}, WindowId{2, 9}, WindowId{2, 9}},
    });
}

// ApplicationDeactivated clears is_frontmost while global_frontmost stays 1, so the answer
// empties. ApplicationThreadTerminated erases the record but not global_frontmost, which lets the
// relaunch report kW2 directly.
TEST(MainWindowTracker, DeactivationAndEndsClearTheAnswerWithoutReports) {
    run({
        {launched(1, true, kW1), std::nullopt, std::nullopt},
        {Event::ApplicationGloballyActivated{1}, kW1, kW1},
        {Event::ApplicationDeactivated{1}, std::nullopt, std::nullopt},
        {Event::ApplicationActivated{1, Quiet::No}, kW1, kW1},
        // Another process stopping being frontmost changes nothing.
        {Event::ApplicationGloballyDeactivated{2}, std::nullopt, kW1},
        {Event::ApplicationGloballyDeactivated{1}, std::nullopt, std::nullopt},
        {Event::ApplicationGloballyActivated{1}, kW1, kW1},
        {Event::ApplicationThreadTerminated{1}, std::nullopt, std::nullopt},
        // Without a record, activations do nothing, and the global frontmost is still 1.
        {Event::ApplicationActivated{1, Quiet::No}, std::nullopt, std::nullopt},
        {launched(1, true, kW2), kW2, kW2},
    });
}

// Inspects the stored record itself. The Quiet::Yes of the activation is reset to No by the
// relaunch, so the global activation reports kW2.
TEST(MainWindowTracker, ARelaunchReplacesTheRecordAndForgetsAQuietActivation) {
    MainWindowTracker tracker;
    tracker.on_event(launched(1, false, kW1));
    tracker.on_event(Event::ApplicationActivated{1, Quiet::Yes});
    tracker.on_event(launched(1, true, kW2));
    EXPECT_EQ(tracker.apps.at(1), (AppState{kW2, true, Quiet::No}));
    EXPECT_EQ(tracker.on_event(Event::ApplicationGloballyActivated{1}), kW2);
}

// Events without a branch in on_event answer nothing. ApplicationTerminated, unlike
// ApplicationThreadTerminated, keeps the record, so apps still holds one entry.
TEST(MainWindowTracker, OtherEventsLeaveItAlone) {
    MainWindowTracker tracker;
    tracker.on_event(launched(1, true, kW1));
    tracker.on_event(Event::ApplicationGloballyActivated{1});
    EXPECT_EQ(tracker.on_event(Event::WindowDestroyed{kW1}), std::nullopt);
    EXPECT_EQ(tracker.on_event(Event::ApplicationTerminated{1}), std::nullopt);
    EXPECT_EQ(tracker.main_window(), kW1);
    EXPECT_EQ(tracker.apps.size(), 1u);
}

}  // namespace
}  // namespace tavro::actor::reactor::main_window
