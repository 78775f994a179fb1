/*
 * Drives Status against a simulated host status bar and display. Each test builds an actor through
 * make_status and feeds it events, either by calling handle_event directly or through its queue.
 * It then checks the menu through the one-line-per-item form from render, the commands sent on the
 * window-manager channel, the requests sent to the updater and the captured log. The fixture owns
 * the host driver, so the display and the recorded bar state exist for the whole test.
 * MenuPerState clears the bar between its cases with bar::reset.
 */
#include "actor/status/status.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/status_bar.h"
#include "testing/host/driver.h"
#include "testing/host/temp_dir.h"
#include "posix/open_tool.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::status {
namespace {

using ::testing::ElementsAre;
using updater::UpdateStatus;
using updater::Version;
using wm_controller::WmCmd;
using wm_controller::WmEvent;
namespace bar = host::status_bar;

// Starts from the default configuration and applies change before freezing it as shared const, so
// each test states only the settings where it differs.
std::shared_ptr<const config::Config> make_config(
    const std::function<void(config::Config&)>& change = [](config::Config&) {}) {
    auto config = config::Config::default_config();
    change(config);
    return std::make_shared<const config::Config>(std::move(config));
}

// The menu as lines: "title #tag", "off" when disabled, "hidden" when hidden; "---" a separator.
std::vector<std::string> render(const bar::StatusItemSnapshot& item) {
    std::vector<std::string> lines;
    for (const auto& m : item.menu) {
        if (m.separator) {
            lines.push_back("---");
            continue;
        }
        std::string line = fmt::format("{} #{}", m.title, m.tag);
        if (!m.enabled) line += " off";
        if (m.hidden) line += " hidden";
        lines.push_back(line);
    }
    return lines;
}

class StatusTest : public ::testing::Test {
protected:
    // Adds one display at the origin, 1440 by 900; the tests switch its space through screen.
    StatusTest() { screen = d.add_display({{0, 0}, {1440, 900}}, 3); }

    // Each call opens a fresh event channel and keeps only its sender in events_tx, so the queue
    // stays open until a test resets it. The window-manager and updater channels are shared by
    // every actor made in one test.
    Status make_status(std::shared_ptr<const config::Config> config = make_config()) {
        auto [tx, rx] = channel<Event>();
        events_tx = std::move(tx);
        return Status(std::move(config), std::move(rx), wm.first, updater.first);
    }

    // The one status item; a failure when there is none or more.
    bar::StatusItemSnapshot item() const {
        auto items = bar::items();
        EXPECT_EQ(items.size(), 1u);
        // On a wrong count the expectation above has already failed; returning an empty snapshot
        // lets the test carry on.
        return items.empty() ? bar::StatusItemSnapshot{} : items.front();
    }
    std::vector<std::string> menu() const { return render(item()); }

    std::vector<WmEvent> commands() {
        // Drains without waiting, so only commands already sent are returned.
        std::vector<WmEvent> out;
        while (auto r = wm.second.try_recv()) out.push_back(std::move(r->message));
        return out;
    }

    host::testing::Driver d;
    host::testing::DisplayRef screen;
    std::optional<Sender<Event>> events_tx;
    std::pair<Sender<WmEvent>, Receiver<WmEvent>> wm = channel<WmEvent>();
    std::pair<updater::RequestSender, updater::RequestReceiver> updater =
        updater::request_channel();
};

TEST_F(StatusTest, AtCreationTheMenuHasItsItemsInOrderWithThePauseTitle) {
    auto status = make_status();
    auto snap = item();
    EXPECT_EQ(snap.length, -1.0);
    EXPECT_EQ(snap.menu_title, "Tavro");
    EXPECT_FALSE(snap.autoenables_items);
    ASSERT_TRUE(snap.image.has_value());
    EXPECT_EQ(*snap.image,
              (bar::Image{std::string(ui::status_bar::kMonochromeIcon), {16, 16}, true}));
    EXPECT_EQ(snap.button_title, "");
    // The constructor has set Pause Tavro, while the space item keeps its creation title Enable
    // Space because nothing has been reported.
    EXPECT_THAT(render(snap),
                ElementsAre("Enable Space #3", "---", "Tavro v0.2.18 #0 off", " #5 hidden",
                            "Documentation #4", "---", "Pause Tavro #2", "Quit #1"));
    // Only separators and the tag-0 version line lack an action; every other item carries one.
    for (const auto& m : snap.menu) {
        EXPECT_EQ(m.key_equivalent, "");
        EXPECT_EQ(m.has_action, !m.separator && m.tag != 0) << m.title;
    }
}

TEST_F(StatusTest, MenuPerState) {
    using E = Event;
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> menu;
    };
    const Version v{0, 3, 0};
    std::vector<Case> cases;
    cases.push_back({"enabled",
                     {E::GlobalEnabledChanged{true}, E::SpaceEnabledChanged{true}},
                     {"Stop Managing Space #3", "---", "Tavro v0.2.18 #0 off", " #5 hidden",
                      "Documentation #4", "---", "Pause Tavro #2", "Quit #1"}});
    // The space item is greyed out and keeps its last title.
    cases.push_back({"disabled",
                     {E::SpaceEnabledChanged{true}, E::GlobalEnabledChanged{false}},
                     {"Stop Managing Space #3 off", "---", "Tavro v0.2.18 #0 off", " #5 hidden",
                      "Documentation #4", "---", "Resume Tavro #2", "Quit #1"}});
    cases.push_back({"space disabled",
                     {E::GlobalEnabledChanged{true}, E::SpaceEnabledChanged{false}},
                     {"Start Managing Space #3", "---", "Tavro v0.2.18 #0 off", " #5 hidden",
                      "Documentation #4", "---", "Pause Tavro #2", "Quit #1"}});
    // With no management reports the space item keeps Enable Space; only the update line changes.
    cases.push_back(
        {"update available",
         {E::UpdateStatusChanged{UpdateStatus::Available{v}}},
         {"Enable Space #3", "---", "Tavro v0.2.18 #0 off", "Update to Tavro v0.3.0\u2026 #5",
          "Documentation #4", "---", "Pause Tavro #2", "Quit #1"}});
    cases.push_back(
        {"update installing",
         {E::UpdateStatusChanged{UpdateStatus::Installing{v}}},
         {"Enable Space #3", "---", "Tavro v0.2.18 #0 off", "Installing Tavro v0.3.0\u2026 #5 off",
          "Documentation #4", "---", "Pause Tavro #2", "Quit #1"}});
    // Failed after Installing re-enables the item, since only Installing disables it.
    cases.push_back({"update failed",
                     {E::UpdateStatusChanged{UpdateStatus::Installing{v}},
                      E::UpdateStatusChanged{UpdateStatus::Failed{v}}},
                     {"Enable Space #3", "---", "Tavro v0.2.18 #0 off",
                      "Update to Tavro v0.3.0 failed; try again\u2026 #5", "Documentation #4",
                      "---", "Pause Tavro #2", "Quit #1"}});
    // Withdrawing the update hides the item but leaves the last title in place.
    cases.push_back(
        {"update withdrawn",
         {E::UpdateStatusChanged{UpdateStatus::Available{v}}, E::UpdateStatusChanged{std::nullopt}},
         {"Enable Space #3", "---", "Tavro v0.2.18 #0 off",
          "Update to Tavro v0.3.0\u2026 #5 hidden", "Documentation #4", "---", "Pause Tavro #2",
          "Quit #1"}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on an empty bar with a new actor, so earlier cases do not carry over
        // and item() still finds exactly one item.
        bar::reset();
        auto status = make_status();
        for (auto& e : c.events) status.handle_event(std::move(e));
        EXPECT_EQ(menu(), c.menu);
    }
}

TEST_F(StatusTest, ClicksSendTheirCommandsAndLogWhatTheyDo) {
    auto status = make_status();
    struct Case {
        const char* title;
        int tag;
        std::optional<WmCmd> command;
        const char* debug;
    };
    const std::vector<Case> cases = {
        {"Quit", 1, WmCmd::SaveAndExit{}, "Sending SaveAndExit command"},
        {"Pause Tavro", 2, WmCmd::ToggleGlobalEnabled{}, "Sending ToggleGlobalEnabled command"},
        {"Enable Space", 3, WmCmd::ToggleSpaceActivated{}, "Sending ToggleSpaceActivated command"},
    };
    // The id is read once, so all three clicks go to the same item.
    auto id = item().id;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        log::testing::Capture capture;
        ASSERT_TRUE(bar::click(id, c.title));
        EXPECT_THAT(commands(), ElementsAre(WmEvent(WmEvent::Command{*c.command})));
        // Each click logs two debug lines: the received tag, then the command sent.
        EXPECT_THAT(capture.messages(log::Level::Debug),
                    ElementsAre(fmt::format("Menu action received with tag: {}", c.tag), c.debug));
    }
    // The version line has no action and is disabled.
    EXPECT_FALSE(bar::click(id, "Tavro v0.2.18"));
    EXPECT_TRUE(commands().empty());
}

TEST_F(StatusTest, TheUpdateItemAsksTheUpdaterToInstallOnlyWhileItIsOffered) {
    auto status = make_status();
    auto id = item().id;
    EXPECT_FALSE(bar::click_tag(id, ui::status_bar::kUpdateTag));  // hidden

    status.handle_event(Event::UpdateStatusChanged{UpdateStatus::Available{{0, 3, 0}}});
    {
        log::testing::Capture capture;
        ASSERT_TRUE(bar::click(id, "Update to Tavro v0.3.0\u2026"));
        EXPECT_TRUE(capture.contains(log::Level::Debug, "Requesting update install"));
    }
    // The request was queued during the click, so a deadline of now is enough to receive it.
    updater::SystemClock clock;
    auto got = updater.second.recv_until(clock, clock.mono_now());
    ASSERT_TRUE(std::holds_alternative<updater::Request>(got));
    EXPECT_EQ(std::get<updater::Request>(got), updater::Request(updater::Request::Install{}));
    // The install request reaches only the updater channel; nothing arrives on the window-manager
    // channel.
    EXPECT_TRUE(commands().empty());

    status.handle_event(Event::UpdateStatusChanged{UpdateStatus::Installing{{0, 3, 0}}});
    EXPECT_FALSE(bar::click_tag(id, ui::status_bar::kUpdateTag));  // disabled while installing

    // Every click on a gone updater says so.
    status.handle_event(Event::UpdateStatusChanged{UpdateStatus::Failed{{0, 3, 0}}});
    { auto gone = std::move(updater.second); }
    // The receiver was moved into the block above and destroyed there, so the updater channel has
    // no receiver and each of the two clicks logs its own error.
    log::testing::Capture capture;
    ASSERT_TRUE(bar::click_tag(id, ui::status_bar::kUpdateTag));
    ASSERT_TRUE(bar::click_tag(id, ui::status_bar::kUpdateTag));
    EXPECT_THAT(capture.messages(log::Level::Error),
                ElementsAre("Updater is not running", "Updater is not running"));
}

TEST_F(StatusTest, UnknownTagsOnlyWarn) {
    // The handler is built on its own, with no icon, to reach a tag that no menu item carries.
    ui::status_bar::MenuHandler handler(wm.first, updater.first);
    log::testing::Capture capture;
    handler.handle_action(7);
    EXPECT_THAT(capture.messages(log::Level::Warn), ElementsAre("Unknown tag: 7"));
    EXPECT_TRUE(commands().empty());
}

// Waits, polling, until the condition holds or the deadline passes.
bool eventually(const std::function<bool()>& condition) {
    // The deadline uses the shared wait guard, so a condition that never holds fails the test
    // instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(StatusTest, DocumentationOpensTheReferencePage) {
    host::testing::TempDir dir;
    auto out = dir.path() / "opened";
    auto opener = dir.path() / "opener";
    {
        std::ofstream script(opener);
        // The opener script writes its arguments to a temporary file and then renames it, so the
        // polling below never reads a half-written file.
        script << "#!/bin/sh\nprintf '%s' \"$*\" > " << out.string() << ".tmp && mv "
               << out.string() << ".tmp " << out.string() << "\n";
    }
    ::chmod(opener.c_str(), 0700);
    posix::open_tool::set_url_opener_path(opener);
    auto status = make_status();
    {
        log::testing::Capture capture;
        ASSERT_TRUE(bar::click(item().id, "Documentation"));
        EXPECT_TRUE(capture.contains(log::Level::Debug, "Opening docs in browser"));
        EXPECT_TRUE(capture.messages(log::Level::Error).empty());
    }
    // The output file may appear only after the click returns, so the test polls for it.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }));
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "https://tavro.rozuvuv.org/reference/config");

    // A path that does not exist fails during the click, which logs the system's error text.
    posix::open_tool::set_url_opener_path("/nonexistent/opener");
    log::testing::Capture capture;
    ASSERT_TRUE(bar::click(item().id, "Documentation"));
    EXPECT_THAT(capture.messages(log::Level::Error),
                ElementsAre("Failed to open documentation: No such file or directory"));
    // Restores the default opener so later tests do not run the script.
    posix::open_tool::reset_url_opener_path();
}

TEST_F(StatusTest, ARebuiltIconShowsTheManagementStateAlreadyReported) {
    auto status = make_status();
    auto first = item().id;
    status.handle_event(Event::GlobalEnabledChanged{false});
    status.handle_event(Event::SpaceEnabledChanged{true});
    status.handle_event(Event::UpdateStatusChanged{UpdateStatus::Available{{0, 3, 0}}});
    auto before = menu();

    // A setting outside the three leaves the icon alone.
    status.handle_event(Event::ConfigUpdated{
        make_config([](config::Config& c) { c.settings.group_bars.thickness = 9; })});
    EXPECT_EQ(item().id, first);

    status.handle_event(Event::ConfigUpdated{
        make_config([](config::Config& c) { c.settings.experimental.status_icon.color = true; })});
    auto rebuilt = item();
    // Changing color builds a new item with the color image. Its menu still equals the one before,
    // because apply_config replays the reported flags and the update status.
    EXPECT_NE(rebuilt.id, first);
    EXPECT_EQ(rebuilt.image,
              (bar::Image{std::string(ui::status_bar::kColorIcon), {16, 16}, false}));
    EXPECT_EQ(render(rebuilt), before);
    EXPECT_THAT(before, ::testing::Contains("Resume Tavro #2"));

    // Switched off: no item, and events are still taken; switched on again: the state is back.
    status.handle_event(Event::ConfigUpdated{
        make_config([](config::Config& c) { c.settings.status_icon.enable = false; })});
    EXPECT_TRUE(bar::items().empty());
    EXPECT_EQ(status.icon(), nullptr);
    // These reports arrive while there is no icon, so they are only cached.
    status.handle_event(Event::GlobalEnabledChanged{true});
    status.handle_event(Event::SpaceEnabledChanged{false});
    status.handle_event(Event::FocusedScreenChanged{});
    status.handle_event(Event::ConfigUpdated{make_config()});
    // The re-enabled icon shows the state reported while it was off, Start Managing Space and
    // Pause Tavro, plus the update kept from before.
    EXPECT_THAT(menu(), ElementsAre("Start Managing Space #3", "---", "Tavro v0.2.18 #0 off",
                                    "Update to Tavro v0.3.0\u2026 #5", "Documentation #4", "---",
                                    "Pause Tavro #2", "Quit #1"));
}

TEST_F(StatusTest, AnIconMadeWhileNothingWasReportedKeepsTheCreationTitles) {
    auto status =
        make_status(make_config([](config::Config& c) { c.settings.status_icon.enable = false; }));
    EXPECT_TRUE(bar::items().empty());
    // The icon is built only by this config update, after the constructor's retitling ran with no
    // icon. The toggle therefore keeps the StatusIcon creation title, Enable Tavro.
    status.handle_event(Event::ConfigUpdated{make_config()});
    EXPECT_THAT(menu(), ElementsAre("Enable Space #3", "---", "Tavro v0.2.18 #0 off", " #5 hidden",
                                    "Documentation #4", "---", "Enable Tavro #2", "Quit #1"));
}

TEST_F(StatusTest, TheButtonShowsTheActiveSpaceNumberWhenAsked) {
    auto with_number = [](bool on) {
        return make_config(
            [on](config::Config& c) { c.settings.experimental.status_icon.space_index = on; });
    };
    auto status = make_status(with_number(true));
    // The display starts at number 1, switching the driver to space 2 shows 3, and switching to
    // space 1 shows 2. The SpaceChanged payload is empty because the handler queries the system
    // instead.
    EXPECT_EQ(item().button_title, "1");
    d.switch_space(screen, 2);
    status.handle_event(Event::SpaceChanged{{}});
    EXPECT_EQ(item().button_title, "3");
    d.switch_space(screen, 1);
    status.handle_event(Event::FocusedScreenChanged{});
    EXPECT_EQ(item().button_title, "2");

    // Turning the number off rebuilds the icon, which shows none.
    status.handle_event(Event::ConfigUpdated{with_number(false)});
    EXPECT_EQ(item().button_title, "");
    // A later space event still leaves the title empty while the setting is off.
    status.handle_event(Event::SpaceChanged{{}});
    EXPECT_EQ(item().button_title, "");
}

TEST_F(StatusTest, AnItemWithoutAButtonHasNoImageAndWarnsOnEveryTitle) {
    bar::set_buttons_available(false);
    log::testing::Capture capture;
    auto status = make_status();
    status.handle_event(Event::SpaceChanged{{}});
    EXPECT_FALSE(item().image.has_value());
    // Two warnings: one from the text set at construction and one from the SpaceChanged event.
    EXPECT_THAT(capture.messages(log::Level::Warn),
                ElementsAre("Could not get button from status item",
                            "Could not get button from status item"));
    // The menu works all the same.
    EXPECT_TRUE(bar::click(item().id, "Quit"));
}

TEST_F(StatusTest, TheActorHandlesItsQueueInSpansAndEndsWithItTakingTheIconAlong) {
    auto status = make_status(make_config(
        [](config::Config& c) { c.settings.experimental.status_icon.space_index = true; }));
    // The event is queued before run, and events_tx is reset next, so the loop handles this single
    // event and then sees the queue closed.
    events_tx->send(Event::FocusedScreenChanged{});
    auto task = std::move(status).run();
    events_tx.reset();
    log::testing::Capture capture;
    // Runs the task to completion; the actor, moved into the coroutine, is destroyed with it and
    // removes the icon.
    sys::executor::Executor::run(std::move(task));
    EXPECT_TRUE(bar::items().empty());
    EXPECT_TRUE(capture.contains(log::Level::Debug, "Removing menu bar icon"));

    auto reads = capture.events(log::Level::Trace);
    // With space_index on, the single FocusedScreenChanged event yields exactly one timed read. It
    // is traced inside the handle_event span, whose event field is the printed event.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].message, "get_active_space_number");
    ASSERT_EQ(reads[0].fields.size(), 1u);
    EXPECT_EQ(reads[0].fields[0].name, "time");
    const log::SpanData* span = reads[0].span.data();
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->name, "handle_event");
    EXPECT_EQ(span->fields, (log::Fields{{"event", "FocusedScreenChanged"}}));
}

}  // namespace
}  // namespace tavro::actor::status
