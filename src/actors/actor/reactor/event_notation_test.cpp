/*
 * Checks the recording form of every reactor event case against literal expected text, then
 * re-reads each written line with notation::Reader to confirm it holds exactly one well-formed
 * value. The helpers written and written_value serialize into a fresh string and expect success.
 * Further tests cover layout commands inside Command, ConfigChanged embedding the whole
 * configuration and failing fatally on a null one, and the escaping of window titles.
 */
#include <gtest/gtest.h>

#include "actor/reactor/event.h"
#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "config/config.h"
#include "notation/notation.h"

namespace tavro::actor::reactor {
namespace {

// Written as "(pid:412,idx:7)" throughout the expected texts.
constexpr WindowId kWid{412, 7};

// EXPECT_TRUE does not stop the test, so the text is still returned on failure and the comparison
// that follows reports it as well.
std::string written(const Event& event) {
    std::string out;
    notation::Writer writer(out);
    EXPECT_TRUE(event.serialize(writer));
    return out;
}

template <class T>
std::string written_value(const T& value) {
    std::string out;
    notation::Writer writer(out);
    EXPECT_TRUE(value.serialize(writer));
    return out;
}

// The window-server id 7 matches the server record used in the cases; the title is a parameter so
// the escaping test can vary it.
sys::app::WindowInfo window_info(std::string title) {
    sys::app::WindowInfo info;
    info.is_standard = true;
    info.title = std::move(title);
    info.frame = {{0, 25}, {800, 600}};
    info.sys_id = WindowServerId(7);
    info.is_resizable = true;
    info.ax_role = "AXWindow";
    info.ax_subrole = "AXStandardWindow";
    return info;
}

TEST(ReactorEventNotation, WrittenForms) {
    // Expected texts are assembled from pieces; info_text comes from WindowInfo's own serializer,
    // so these cases do not restate its form.
    const std::string wid = "(pid:412,idx:7)";
    const auto info = window_info("Notes");
    const std::string info_text = written_value(info);
    const std::string rect = "(origin:(x:1.0,y:2.0),size:(width:3.0,height:4.5))";
    sys::window_server::WindowServerInfo server{
        WindowServerId(7), 412, 0, {{1, 2}, {3, 4.5}}, {SpaceId(5)}};
    const std::string server_text = "(id:(7),pid:412,layer:0,frame:" + rect + ",spaces:[(5)])";
    WindowsOnScreen on_screen{{WindowServerId(7)}, {server}};
    const std::string on_screen_text = "(visible:[(7)],info:[" + server_text + "])";
    // The channel exists only to build an application-thread handle; the handle never appears in
    // the expected text.
    auto [tx, rx] = actor::channel<app::Request>();

    // The cases include edge values: a negative pid, an empty info, the largest 32-bit transaction
    // id, the largest 64-bit sequence id, and enabled spaces given as 9 then 2 but written sorted
    // as "[(2),(9)]".
    const std::pair<Event, std::string> cases[] = {
        {Event::ScreenParametersChanged{{{{1, 2}, {3, 4.5}}},
                                        {SpaceId(5), std::nullopt},
                                        {2, 1.5},
                                        CoordinateConverter{900},
                                        on_screen},
         "ScreenParametersChanged(frames:[" + rect +
             "],spaces:[Some((5)),None],"
             "scale_factors:[2.0,1.5],converter:(screen_height:900.0),on_screen:" +
             on_screen_text + ")"},
        {Event::SpaceChanged{{SpaceId(5)}, {}, ExposeActive(true)},
         "SpaceChanged([Some((5))],(visible:[],info:[]),(true))"},
        {Event::StartupComplete{}, "StartupComplete"},
        {Event::ApplicationLaunched{412,
                                    sys::app::AppInfo{"com.example.ed", "Ed"},
                                    app::AppThreadHandle(tx),
                                    true,
                                    kWid,
                                    {{kWid, info}}},
         "ApplicationLaunched(pid:412,info:(bundle_id:Some(\"com.example.ed\"),localized_name:"
         "Some(\"Ed\")),is_frontmost:true,main_window:Some(" +
             wid + "),visible_windows:[(" + wid + "," + info_text + ")])"},
        {Event::ApplicationLaunched{-3, {}, app::AppThreadHandle(tx), false, std::nullopt, {}},
         "ApplicationLaunched(pid:-3,info:(bundle_id:None,localized_name:None),is_frontmost:false,"
         "main_window:None,visible_windows:[])"},
        {Event::ApplicationTerminated{412}, "ApplicationTerminated(412)"},
        {Event::ApplicationThreadTerminated{412}, "ApplicationThreadTerminated(412)"},
        {Event::ApplicationActivated{412, app::Quiet::No}, "ApplicationActivated(412,No)"},
        {Event::ApplicationDeactivated{412}, "ApplicationDeactivated(412)"},
        {Event::ApplicationGloballyActivated{412}, "ApplicationGloballyActivated(412)"},
        {Event::ApplicationGloballyDeactivated{412}, "ApplicationGloballyDeactivated(412)"},
        {Event::ApplicationMainWindowChanged{412, kWid, app::Quiet::Yes},
         "ApplicationMainWindowChanged(412,Some(" + wid + "),Yes)"},
        {Event::ApplicationMainWindowChanged{412, std::nullopt, app::Quiet::No},
         "ApplicationMainWindowChanged(412,None,No)"},
        {Event::WindowsDiscovered{412, {{kWid, info}}, {kWid, WindowId{412, 8}}},
         "WindowsDiscovered(pid:412,new:[(" + wid + "," + info_text + ")],known_visible:[" + wid +
             ",(pid:412,idx:8)])"},
        {Event::WindowCreated{kWid, info, MouseState::Down, server},
         "WindowCreated(" + wid + "," + info_text + ",Down,Some(" + server_text + "))"},
        {Event::WindowCreated{kWid, info, MouseState::Up, std::nullopt},
         "WindowCreated(" + wid + "," + info_text + ",Up,None)"},
        {Event::WindowsOnScreenUpdated{412, {}},
         "WindowsOnScreenUpdated(pid:Some(412),on_screen:(visible:[],info:[]))"},
        {Event::WindowsOnScreenUpdated{std::nullopt, {}},
         "WindowsOnScreenUpdated(pid:None,on_screen:(visible:[],info:[]))"},
        {Event::WindowBecameVisible{kWid}, "WindowBecameVisible(" + wid + ")"},
        {Event::WindowDestroyed{kWid}, "WindowDestroyed((pid:412,idx:7))"},
        {Event::WindowFrameChanged{
             kWid, {{1, 2}, {3, 4.5}}, TransactionId(4294967295u), Requested(true), std::nullopt},
         "WindowFrameChanged(" + wid + "," + rect + ",(4294967295),(true),None)"},
        {Event::WindowFrameChanged{
             kWid, {{1, 2}, {3, 4.5}}, TransactionId(0), Requested(false), MouseState::Down},
         "WindowFrameChanged(" + wid + "," + rect + ",(0),(false),Some(Down))"},
        {Event::MouseUp{}, "MouseUp"},
        {Event::Inspect{}, "Inspect"},
        {Event::MouseMovedOverWindow{WindowServerId(88), 412},
         "MouseMovedOverWindow((88),Some(412))"},
        {Event::RaiseCompleted{kWid, 18446744073709551615u},
         "RaiseCompleted(window_id:" + wid + ",sequence_id:18446744073709551615)"},
        {Event::RaiseRequestFailed{{kWid}, 3, app::Quiet::Yes},
         "RaiseRequestFailed(windows:[" + wid + "],sequence_id:3,quiet:Yes)"},
        {Event::RaiseTimeout{3}, "RaiseTimeout(sequence_id:3)"},
        {Event::LeftMouseDown{{10, -2.5}}, "LeftMouseDown((x:10.0,y:-2.5))"},
        {Event::LeftMouseDragged{{0.1, 3}}, "LeftMouseDragged((x:0.1,y:3.0))"},
        {Event::ScrollWheel{-1, 0.25, false},
         "ScrollWheel(delta_x:-1.0,delta_y:0.25,alt_held:false)"},
        {Event::Command{ReactorCommand::Debug}, "Command(debug)"},
        {Event::Command{log::MetricsCommand::ShowTiming}, "Command(show_timing)"},
        {Event::SaveAndExit{{}}, "SaveAndExit((enabled:[],disabled:[],globally_enabled:true))"},
        {Event::SpaceStateChanged{{{SpaceId(9), SpaceId(2)}, {SpaceId(4)}, false}},
         "SpaceStateChanged((enabled:[(2),(9)],disabled:[(4)],globally_enabled:false))"},
    };
    // Each line must equal its expected text exactly, with no trailing line feed.
    for (const auto& [event, text] : cases) {
        std::string line = written(event);
        EXPECT_EQ(line, text);
        // Every line is one well-formed value of the notation.
        notation::Reader reader(line);
        // finish succeeds only when nothing follows the skipped value, so trailing text or a
        // second value fails the check.
        auto skipped = reader.skip_value();
        EXPECT_TRUE(skipped && reader.finish()) << line;
    }
}

// A layout command is written by its own name, with no wrapper naming it as a layout command.
TEST(ReactorEventNotation, LayoutCommandsAreWrittenWithoutAWrapperForTheirKind) {
    const std::pair<layout::LayoutCommand, std::string_view> cases[] = {
        {layout::LayoutCommand::NextLayout{}, "Command(next_layout)"},
        {layout::LayoutCommand::MoveFocus{model::size::Direction::Left},
         "Command(move_focus(left))"},
    };
    // Each command is wrapped in an Event before writing, so the full "Command(...)" line is
    // compared.
    for (const auto& [command, text] : cases) EXPECT_EQ(written(Event::Command{command}), text);
}

TEST(ReactorEventNotation, ConfigChangedHoldsTheWholeConfigurationAsItsOwnLineWouldBe) {
    // The default configuration stands for any full one; its standalone form is the expected
    // payload.
    auto config = std::make_shared<const config::Config>(config::Config::default_config());
    std::string alone = written_value(*config);
    EXPECT_EQ(written(Event::ConfigChanged{config}), "ConfigChanged(" + alone + ")");

    // The trap turns a fatal check into a thrown FatalError for this test's scope, so the null
    // case can be observed.
    tavro::testing::FatalTrap trap;
    std::string out;
    notation::Writer writer(out);
    // A null configuration must fail rather than write an empty payload.
    EXPECT_THROW((void)Event(Event::ConfigChanged{nullptr}).serialize(writer), tavro::testing::FatalError);
}

TEST(ReactorEventNotation, TitlesAreWrittenInFullWithoutRawLineBreaks) {
    // The title holds a line feed, double quotes and a backslash.
    std::string line = written(
        Event::WindowCreated{kWid, window_info("Plan\n\"B\"\\"), MouseState::Up, std::nullopt});
    // The title appears escaped and in full, quotes and backslash included.
    EXPECT_NE(line.find(R"("Plan\n\"B\"\\")"), std::string::npos) << line;
    // No raw line feed may appear, so each event stays on a single line of the recording.
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tavro::actor::reactor
