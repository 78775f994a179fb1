/*
 * Checks the bindable commands end to end: TOML snippets are turned into the neutral value tree,
 * read as WmCommand, written back in the compact object notation and printed in their log form.
 * One parameterized table covers each accepted word and payload shape; another lists inputs that
 * must be refused with only the outer WmCommand message. Further tests pin the message each inner
 * reader gives, the shapes only the object notation can produce, the layout reader's own refusals
 * in both notations, and that clone copies deeply.
 */
#include "command/wm_command.h"

#include <string>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "command/layout_command.h"
#include "config/toml_value.h"
#include "command/value.h"
#include "notation/reader.h"

namespace tavro::actor::wm_controller {
namespace {

// Reads `v = <toml>` and returns the neutral value of v.
config::Value toml_value(const std::string& toml_text) {
    // Prefixing `v = ` turns the snippet into a one-key TOML document, so each parameter must be a
    // valid TOML value on its own; the parsed node is then converted by from_toml.
    auto table = toml::parse("v = " + toml_text);
    return config::from_toml(*table.get("v"));
}

// One accepted TOML input together with the two outputs it must produce.
struct Form {
    std::string toml;
    std::string notation;    // the compact object notation written back
    std::string diagnostic;  // the log form of the whole bindable command
};

class CommandForms : public ::testing::TestWithParam<Form> {};

// Round trip for one form: reading must succeed, then the written notation and the log form are
// compared, and a clone must equal the command.
TEST_P(CommandForms, ReadFromTomlWrittenInNotationAndShown) {
    auto command = WmCommand::deserialize(toml_value(GetParam().toml));
    ASSERT_TRUE(command.has_value()) << GetParam().toml;
    EXPECT_EQ(command->serialize(), GetParam().notation);
    EXPECT_EQ(fmt::format("{}", *command), GetParam().diagnostic);
    EXPECT_EQ(command->clone(), *command);
}

// Beyond the plain words this pins defaults and conversions: a resize without a percent, or with
// the unknown key pct, gets 5.0; integer percents are written as floats; an exec list with a
// trailing boolean becomes the options record; an empty exec list is an empty Array; a single
// quote is written escaped in the notation.
INSTANTIATE_TEST_SUITE_P(
    Vocabulary, CommandForms,
    ::testing::Values(
        Form{R"("next_layout")", "next_layout", "ReactorCommand(Layout(NextLayout))"},
        Form{R"("prev_layout")", "prev_layout", "ReactorCommand(Layout(PrevLayout))"},
        Form{R"({ move_focus = "left" })", "move_focus(left)",
             "ReactorCommand(Layout(MoveFocus(Left)))"},
        Form{R"("ascend")", "ascend", "ReactorCommand(Layout(Ascend))"},
        Form{R"("descend")", "descend", "ReactorCommand(Layout(Descend))"},
        Form{R"({ move_node = "down" })", "move_node(down)",
             "ReactorCommand(Layout(MoveNode(Down)))"},
        Form{R"({ split = "horizontal" })", "split(horizontal)",
             "ReactorCommand(Layout(Split(Horizontal)))"},
        Form{R"("toggle_orientation")", "toggle_orientation",
             "ReactorCommand(Layout(ToggleOrientation))"},
        Form{R"({ group = "vertical" })", "group(vertical)",
             "ReactorCommand(Layout(Group(Vertical)))"},
        Form{R"("ungroup")", "ungroup", "ReactorCommand(Layout(Ungroup))"},
        Form{R"("balance")", "balance", "ReactorCommand(Layout(Balance))"},
        Form{R"("toggle_focus_floating")", "toggle_focus_floating",
             "ReactorCommand(Layout(ToggleFocusFloating))"},
        Form{R"("toggle_window_floating")", "toggle_window_floating",
             "ReactorCommand(Layout(ToggleWindowFloating))"},
        Form{R"("toggle_fullscreen")", "toggle_fullscreen",
             "ReactorCommand(Layout(ToggleFullscreen))"},
        Form{R"({ resize = { direction = "left", percent = 5 } })",
             "resize(direction:Some(left),percent:5.0)",
             "ReactorCommand(Layout(Resize { direction: Some(Left), percent: 5.0 }))"},
        Form{R"({ resize = { percent = -5 } })", "resize(direction:None,percent:-5.0)",
             "ReactorCommand(Layout(Resize { direction: None, percent: -5.0 }))"},
        Form{R"({ resize = {} })", "resize(direction:None,percent:5.0)",
             "ReactorCommand(Layout(Resize { direction: None, percent: 5.0 }))"},
        Form{R"({ resize = { direction = "left", pct = 10 } })",
             "resize(direction:Some(left),percent:5.0)",
             "ReactorCommand(Layout(Resize { direction: Some(Left), percent: 5.0 }))"},
        Form{R"({ resize = ["up", 2.5] })", "resize(direction:Some(up),percent:2.5)",
             "ReactorCommand(Layout(Resize { direction: Some(Up), percent: 2.5 }))"},
        Form{R"({ resize = ["up"] })", "resize(direction:Some(up),percent:5.0)",
             "ReactorCommand(Layout(Resize { direction: Some(Up), percent: 5.0 }))"},
        Form{R"("cycle_column_width")", "cycle_column_width",
             "ReactorCommand(Layout(CycleColumnWidth))"},
        Form{R"("change_layout_kind")", "change_layout_kind",
             "ReactorCommand(Layout(ChangeLayoutKind))"},
        Form{R"("toggle_column_tabbed")", "toggle_column_tabbed",
             "ReactorCommand(Layout(ToggleColumnTabbed))"},
        Form{R"("focus_next")", "focus_next", "ReactorCommand(Layout(FocusNext))"},
        Form{R"("focus_prev")", "focus_prev", "ReactorCommand(Layout(FocusPrev))"},
        Form{R"("show_timing")", "show_timing", "ReactorCommand(Metrics(ShowTiming))"},
        Form{R"("debug")", "debug", "ReactorCommand(Reactor(Debug))"},
        Form{R"("serialize")", "serialize", "ReactorCommand(Reactor(Serialize))"},
        Form{R"("toggle_global_enabled")", "toggle_global_enabled", "Wm(ToggleGlobalEnabled)"},
        Form{R"({ set_global_enabled = true })", "set_global_enabled(true)",
             "Wm(SetGlobalEnabled(true))"},
        Form{R"({ set_global_enabled = false })", "set_global_enabled(false)",
             "Wm(SetGlobalEnabled(false))"},
        Form{R"("toggle_space_activated")", "toggle_space_activated", "Wm(ToggleSpaceActivated)"},
        Form{R"("save_and_exit")", "save_and_exit", "Wm(SaveAndExit)"},
        Form{R"({ exec = "echo hi" })", R"(exec("echo hi"))", R"(Wm(Exec(String("echo hi"))))"},
        Form{R"({ exec = ["bash", "-c", "echo hi"] })", R"(exec(["bash","-c","echo hi"]))",
             R"(Wm(Exec(Array(["bash", "-c", "echo hi"]))))"},
        Form{R"({ exec = [] })", "exec([])", "Wm(Exec(Array([])))"},
        Form{
            R"({ exec = { cmd = ["bash", "-c", "echo hi"], unsafe_privileged = true } })",
            R"(exec((cmd:["bash","-c","echo hi"],unsafe_privileged:true)))",
            R"(Wm(Exec(Options(ExecCmdOptions { cmd: Array(["bash", "-c", "echo hi"]), unsafe_privileged: true }))))"},
        Form{
            R"({ exec = { cmd = "echo hi" } })", R"(exec((cmd:"echo hi",unsafe_privileged:false)))",
            R"(Wm(Exec(Options(ExecCmdOptions { cmd: String("echo hi"), unsafe_privileged: false }))))"},
        Form{
            R"({ exec = ["echo hi", true] })", R"(exec((cmd:"echo hi",unsafe_privileged:true)))",
            R"(Wm(Exec(Options(ExecCmdOptions { cmd: String("echo hi"), unsafe_privileged: true }))))"},
        Form{R"({ exec = "say \"it's\" \\ ok" })", R"(exec("say \"it\'s\" \\ ok"))",
             R"(Wm(Exec(String("say \"it's\" \\ ok"))))"}));

class RefusedCommands : public ::testing::TestWithParam<std::string> {};

// Whichever reader fails inside, the outer reader keeps none of its reasons, so every refusal here
// reports the same fixed message.
TEST_P(RefusedCommands, GiveOnlyTheWmCommandMessage) {
    auto command = WmCommand::deserialize(toml_value(GetParam()));
    ASSERT_FALSE(command.has_value()) << GetParam();
    EXPECT_EQ(command.error(), "data did not match any variant of untagged enum WmCommand");
}

// Among these: wrong case for a direction or a word, a table with two keys or none, data on a unit
// command, a resize list of three, a text where a number or boolean is needed, exec without data,
// and values that are no command at all such as a boolean, a number, an empty list or a date.
INSTANTIATE_TEST_SUITE_P(
    Vocabulary, RefusedCommands,
    ::testing::Values(R"("move_focus")", R"({ move_focus = "Left" })",
                      R"({ move_focus = "left", move_node = "up" })", "{}",
                      R"({ move_focus = { left = {} } })", R"({ ascend = {} })", R"("resize")",
                      R"({ resize = ["up", 2.5, 1] })",
                      R"({ resize = { direction = "sideways" } })",
                      R"({ resize = { percent = "5" } })", R"("show_timings")", R"("disabled")",
                      R"("disable")", R"({ set_global_enabled = { enabled = true } })",
                      R"({ set_global_enabled = "true" })", R"("set_global_enabled")",
                      R"({ exec = { unsafe_privileged = true } })", R"({ exec = ["bash", 1] })",
                      R"({ exec = ["a", true, 1] })", R"({ exec = 3 })", R"("exec")", R"("Debug")",
                      R"("DEBUG")", R"("NextLayout")", "true", "1", "[]", "1979-05-27"));

// The inner readers do keep their own messages: ExecCmd gives its fixed one, ExecCmdOptions passes
// on the ExecCmdArgs one for a numeric cmd, and reactor::Command refuses a word that only WmCmd
// knows.
TEST(ExecCmd, FailedFormsGiveTheirOwnMessages) {
    auto exec = ExecCmd::deserialize(toml_value("3"));
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error(), "data did not match any variant of untagged enum ExecCmd");
    auto args = ExecCmdOptions::deserialize(toml_value("{ cmd = 3 }"));
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error(), "data did not match any variant of untagged enum ExecCmdArgs");
    auto command = reactor::Command::deserialize(toml_value(R"("save_and_exit")"));
    ASSERT_FALSE(command.has_value());
    EXPECT_EQ(command.error(), "data did not match any variant of untagged enum Command");
}

TEST(WmCommand, NotationAlsoReadsUnitDataAndOptionalDirections) {
    // Shapes only the object notation produces.
    config::ValueTable ascend{{"ascend", config::Value(config::UnitValue{})}};
    // Unit data on a unit command reads like the bare word, so ascend with () writes back as plain
    // ascend.
    EXPECT_EQ(WmCommand::deserialize(config::Value(ascend))->serialize(), "ascend");
    // A direction wrapped in Some reads as the optional direction and is written back as
    // Some(right).
    config::ValueTable resize_fields{{"direction", config::Value::some("right")}, {"percent", 2.5}};
    config::ValueTable resize{{"resize", config::Value(resize_fields)}};
    EXPECT_EQ(WmCommand::deserialize(config::Value(resize))->serialize(),
              "resize(direction:Some(right),percent:2.5)");
    // The same field twice in one table is refused rather than one of the two values being kept.
    config::ValueTable twice{{"percent", 1.0}, {"percent", 2.0}};
    config::ValueTable resize_twice{{"resize", config::Value(twice)}};
    EXPECT_FALSE(WmCommand::deserialize(config::Value(resize_twice)).has_value());
    // The positional resize form also takes None for the direction and keeps a negative percent as
    // given.
    config::ValueList by_position{config::Value(config::NoneValue{}), config::Value(-1.0)};
    config::ValueTable resize_list{{"resize", config::Value(by_position)}};
    EXPECT_EQ(WmCommand::deserialize(config::Value(resize_list))->serialize(),
              "resize(direction:None,percent:-1.0)");
}

// A layout command with an unknown word or without its payload is refused as the notation refuses
// any other record, whether it was written in TOML or in the notation.
TEST(LayoutCommand, RefusalsAreTheNotationsOwn) {
    // Reads a text with the object-notation reader; a read failure is recorded as a test failure
    // and the unit value returned, so the loop still runs and reports that case.
    const auto notation_value = [](const std::string& text) {
        notation::Reader reader(text);
        auto value = config::read_notation_value(reader);
        EXPECT_TRUE(value.has_value()) << text;
        return value ? *value : config::Value();
    };
    // Shared expected messages: the direction list for a bad direction word, and the payload
    // message for a command named without its required data, in either notation.
    const std::string directions =
        "unknown variant `diagonal`, expected `left`, `right`, `up`, or `down`";
    const std::string payload = "invalid type: unit variant, expected newtype variant";
    // Each refusal appears read from TOML and from notation where both can write it, and both must
    // give the same message; the notation values are read while building this list, so a parse
    // failure shows before the loop.
    const std::vector<std::pair<config::Value, std::string>> cases = {
        {toml_value(R"({ move_focus = "diagonal" })"), directions},
        {notation_value("move_focus(diagonal)"), directions},
        {notation_value("move_node(Left)"),
         "unknown variant `Left`, expected `left`, `right`, `up`, or `down`"},
        {toml_value(R"({ resize = { direction = "diagonal", percent = 5 } })"), directions},
        {notation_value("resize(direction:Some(diagonal),percent:5.0)"), directions},
        {toml_value(R"({ split = "diagonal" })"),
         "unknown variant `diagonal`, expected `horizontal` or `vertical`"},
        {notation_value("group(diagonal)"),
         "unknown variant `diagonal`, expected `horizontal` or `vertical`"},
        {toml_value(R"("move_focus")"), payload},
        {notation_value("move_focus"), payload},
        {notation_value("move_node()"), payload},
        {toml_value(R"("split")"), payload},
        {notation_value("group"), payload},
    };
    // Calls the layout reader directly, since going through WmCommand would replace these messages
    // with its fixed one.
    for (const auto& [value, error] : cases) {
        auto command = layout::LayoutCommand::deserialize(value);
        ASSERT_FALSE(command.has_value()) << error;
        EXPECT_EQ(command.error(), error);
    }
}

// Adding an item to the copy's exec array must change only the copy: the copy no longer equals the
// original, and the original still writes its two-item list.
TEST(WmCommand, CloneIsIndependent) {
    WmCommand original = WmCmd(WmCmd::Exec{ExecCmd{ExecCmd::Array{{"ls", "-l"}}}});
    WmCommand copy = original.clone();
    auto& exec = std::get<WmCmd::Exec>(std::get<WmCmd>(copy.value).value);
    std::get<ExecCmd::Array>(exec.cmd.value).items.push_back("x");
    EXPECT_NE(copy, original);
    EXPECT_EQ(original.serialize(), R"(exec(["ls","-l"]))");
}

}  // namespace
}  // namespace tavro::actor::wm_controller
