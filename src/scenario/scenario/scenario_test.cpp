/*
 * Tests for the scenario reader, which turns TOML text plus a file name into a Scenario (title,
 * settle, patience, displays, desktop apps and steps) or into an error whose to_string starts with
 * the file name and, where one applies, a line. Accepted input is compared in full against
 * expected values, including each step's generated caption and source line. Rejected input is
 * checked table-driven against exact messages. Checks that need earlier steps (launched apps,
 * running apps, displays present) report the step's [[step]] header line, while checks of a single
 * value report the line of its key. read_file wraps parse with file-system errors.
 */
#include "scenario/scenario.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/host/temp_dir.h"

namespace tavro::host::scenario {
namespace {

// Covers two displays, every original step kind and an explicit caption, so generated captions,
// defaults and line tracking are all checked in one document.
TEST(ScenarioReader, ReadsDisplaysAndEveryKindOfStep) {
    // The file name passed here is what error messages would start with; the test only needs it to
    // parse.
    auto scenario = parse(R"(title = "Two apps"
settle = 0.25

[[display]]
width = 1440
height = 900

[[display]]
x = 1440
y = -100
width = 1920
height = 1080
spaces = 3

[[step]]
caption = "Start the editor"
launch = { name = "Editor", bundle_id = "com.example.editor" }

[[step]]
launch = { name = "Shell" }

[[step]]
open = { app = "Editor", title = "notes.txt", frame = [10, 20.5, 800, 600] }

[[step]]
open = { app = "Shell" }

[[step]]
press = "Alt + Shift + H"

[[step]]
click = "Quit"

[[step]]
wait = 2

[[step]]
check = true
)",
                          "two.toml");
    ASSERT_TRUE(scenario.has_value()) << scenario.error().to_string();
    EXPECT_EQ(scenario->title, "Two apps");
    EXPECT_EQ(scenario->settle, 0.25);
    // The first display omits x and y and comes out at the origin; spaces defaults to 1 unless
    // given, as the second display's 3 shows.
    EXPECT_EQ(scenario->displays, (std::vector<DisplaySpec>{{{{0, 0}, {1440, 900}}, 1},
                                                            {{{1440, -100}, {1920, 1080}}, 3}}));
    // Each step's last field is the line of its [[step]] header, counting the raw string's title
    // line as 1: headers fall on 15, 19, 22, 25, 28, 31, 34 and 37. Only the first step keeps its
    // written caption; the rest get one built from the action, which for open varies on whether a
    // title was given. An open without a title yields an empty title and no frame, and the
    // four-number frame becomes a CGRect. PressKey keeps both the written text and the HotKey
    // parsed from it.
    std::vector<Step> expected{
        {Launch{"Editor", "com.example.editor"}, "Start the editor", 15},
        {Launch{"Shell", std::nullopt}, "Launch Shell", 19},
        {OpenWindow{"Editor", "notes.txt", CGRect{{10, 20.5}, {800, 600}}},
         "Editor opens \"notes.txt\"", 22},
        {OpenWindow{"Shell", "", std::nullopt}, "Shell opens a window", 25},
        {PressKey{"Alt + Shift + H", *hotkey::HotKey::parse("Alt + Shift + H")},
         "Press Alt + Shift + H", 28},
        {ClickMenuItem{"Quit"}, "Click \"Quit\" in the status menu", 31},
        {Wait{2}, "Wait 2 s", 34},
        {Check{}, "Check what the window manager manages", 37},
    };
    EXPECT_EQ(scenario->steps, expected);
}

// With no [[display]] tables the reader supplies a single 1440x900 display at the origin with one
// space; settle and patience fall back to their named defaults until the file sets them.
TEST(ScenarioReader, DefaultsToOneDisplayAndHalfASecond) {
    auto scenario = parse("[[step]]\nwait = 0.5\n", "min.toml");
    ASSERT_TRUE(scenario.has_value()) << scenario.error().to_string();
    EXPECT_EQ(scenario->displays, (std::vector<DisplaySpec>{{{{0, 0}, {1440, 900}}, 1}}));
    EXPECT_EQ(scenario->settle, kDefaultSettle);
    EXPECT_EQ(scenario->patience, kDefaultPatience);
    // patience is read only from the top level, so prepending it to the same one-step scenario
    // isolates its effect.
    auto patient = parse("patience = 60\n[[step]]\nwait = 0.5\n", "patient.toml");
    ASSERT_TRUE(patient.has_value()) << patient.error().to_string();
    EXPECT_EQ(patient->patience, 60);
}

constexpr const char* kOneAction =
    "s.toml:1: a step needs exactly one of launch, open, press, click, wait, close, quit, crash, "
    "drag, resize, add_display, remove_display, space, mission_control, check";

TEST(ScenarioReader, ErrorsNameTheFileAndLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"[[step]]\nwait = [", "s.toml:2: "},  // the parser's own words follow
        {"", "s.toml: a scenario needs at least one step"},
        {"display = []\n[[step]]\nwait = 1\n",
         "s.toml: a scenario with displays needs at least one"},
        {"titel = \"x\"\n", "s.toml:1: unknown key \"titel\" in the scenario"},
        {"title = 3\n", "s.toml:1: \"title\" must be a string"},
        {"settle = -1\n[[step]]\nwait = 1\n", "s.toml:1: \"settle\" must not be negative"},
        {"settle = nan\n[[step]]\nwait = 1\n", "s.toml:1: \"settle\" must be a finite number"},
        {"patience = 0\n[[step]]\nwait = 1\n", "s.toml:1: \"patience\" must be positive"},
        {"step = 1\n", "s.toml:1: \"step\" must be an array of tables"},
        {"[[display]]\nwidth = 0\n", "s.toml:2: \"width\" must be positive"},
        {"[[display]]\nspaces = 17\n", "s.toml:2: \"spaces\" must be a whole number from 1 to 16"},
        {"[[display]]\ndepth = 1\n", "s.toml:2: unknown key \"depth\" in a display"},
        {"[[step]]\ncaption = \"x\"\n", kOneAction},
        {"[[step]]\nwait = 1\npress = \"H\"\n", kOneAction},
        {"[[step]]\nwiat = 1\n", "s.toml:2: unknown key \"wiat\" in a step"},
        {"[[step]]\npress = \"Alt + Banana\"\n",
         "s.toml:2: \"Alt + Banana\" is not a key combination"},
        {"[[step]]\nclick = \"\"\n", "s.toml:2: \"click\" must not be empty"},
        {"[[step]]\nlaunch = \"Editor\"\n", "s.toml:2: \"launch\" must be a table"},
        {"[[step]]\nlaunch = { bundle_id = \"a.b\" }\n", "s.toml:2: launch needs a \"name\""},
        {"[[step]]\nlaunch = { name = \"A\", pid = 3 }\n",
         "s.toml:2: unknown key \"pid\" in launch"},
        {"[[step]]\nlaunch = { name = \"A\" }\n[[step]]\nlaunch = { name = \"A\" }\n",
         "s.toml:3: an application \"A\" was launched already"},
        {"[[step]]\nopen = { title = \"x\" }\n", "s.toml:2: open needs an \"app\""},
        {"\n[[step]]\nopen = { app = \"Ghost\" }\n",
         "s.toml:2: no application \"Ghost\" was launched before this step"},
        {"[[step]]\nlaunch = { name = \"A\" }\n[[step]]\nopen = { app = \"A\", frame = [1, 2, 3] "
         "}\n",
         "s.toml:4: \"frame\" must be [x, y, width, height]"},
        {"[[step]]\nlaunch = { name = \"A\" }\n[[step]]\nopen = { app = \"A\", frame = [1, 2, 3, "
         "-4] }\n",
         "s.toml:4: \"frame\" must be positive"},
        {"[[step]]\nwait = \"long\"\n", "s.toml:2: \"wait\" must be a finite number"},
        {"[[step]]\ncheck = false\n", "s.toml:2: \"check\" must be true"},
        {"[[step]]\ncheck = 1\n", "s.toml:2: \"check\" must be true"},
    };
    // Every case must fail; a case that unexpectedly parses stops the loop so error() is never
    // read from a value.
    for (const auto& c : cases) {
        auto scenario = parse(c.text, "s.toml");
        ASSERT_FALSE(scenario.has_value()) << c.text;
        std::string message = scenario.error().to_string();
        // An expected message ending in ": " fixes only the file-and-line prefix, because the TOML
        // library's own wording follows it; the size test makes sure some wording does follow.
        if (std::string_view(c.message).ends_with(": "))
            EXPECT_TRUE(message.starts_with(c.message) && message.size() > strlen(c.message))
                << c.text << " gave " << message;
        else
            EXPECT_EQ(message, c.message) << c.text;
    }
}

// Each accepted form of the user's actions, after an application that runs from the start.
TEST(ScenarioReader, ReadsTheActionsOfADayOfUse) {
    // action holds the expected variant alternative, and caption the text the reader must generate
    // for it.
    struct Case {
        const char* step;
        Action action;
        const char* caption;
    };
    // Key order inside an inline table does not matter, and close accepts an empty title even
    // though click rejects an empty string. For add_display, giving only y yields an origin with x
    // of 0, leaving out x and y yields no origin, spaces defaults to 1 and id stays empty unless
    // given; the caption mentions only the size.
    const Case cases[] = {
        {R"(close = { app = "Editor", title = "notes.txt" })", CloseWindow{{"Editor", "notes.txt"}},
         "Editor closes \"notes.txt\""},
        {R"(close = { title = "", app = "Editor" })", CloseWindow{{"Editor", ""}},
         "Editor closes \"\""},
        {R"(quit = "Editor")", Quit{"Editor"}, "Editor quits"},
        {R"(crash = "Editor")", Crash{"Editor"}, "Editor crashes"},
        {R"(drag = { app = "Editor", title = "notes.txt", by = [120, -40.5] })",
         Drag{{"Editor", "notes.txt"}, {120, -40.5}}, "Drag \"notes.txt\" of Editor by 120, -40.5"},
        {R"(resize = { app = "Editor", title = "a", edge = "right", by = 120 })",
         Resize{{"Editor", "a"}, Edge::Right, 120},
         "Drag the right edge of \"a\" of Editor by 120"},
        {R"(resize = { app = "Editor", title = "a", edge = "left", by = -30 })",
         Resize{{"Editor", "a"}, Edge::Left, -30}, "Drag the left edge of \"a\" of Editor by -30"},
        {R"(resize = { by = 8, edge = "top", app = "Editor", title = "a" })",
         Resize{{"Editor", "a"}, Edge::Top, 8}, "Drag the top edge of \"a\" of Editor by 8"},
        {R"(resize = { app = "Editor", title = "a", edge = "bottom", by = 0.5 })",
         Resize{{"Editor", "a"}, Edge::Bottom, 0.5},
         "Drag the bottom edge of \"a\" of Editor by 0.5"},
        {R"(add_display = { width = 1920, height = 1080, x = 1440, y = 0, spaces = 2 })",
         AddDisplay{{1920, 1080}, CGPoint{1440, 0}, 2, std::nullopt},
         "Plug in a 1920x1080 display"},
        {R"(add_display = { width = 800, height = 600 })",
         AddDisplay{{800, 600}, std::nullopt, 1, std::nullopt}, "Plug in a 800x600 display"},
        {R"(add_display = { width = 800, height = 600, y = -600 })",
         AddDisplay{{800, 600}, CGPoint{0, -600}, 1, std::nullopt}, "Plug in a 800x600 display"},
        {R"(add_display = { width = 800, height = 600, id = 255 })",
         AddDisplay{{800, 600}, std::nullopt, 1, 255}, "Plug in a 800x600 display"},
        {"remove_display = 2", RemoveDisplay{2}, "Unplug display 2"},
        {"space = 16", SwitchSpace{16}, "Switch to space 16"},
        {"mission_control = true", MissionControl{true}, "Open Mission Control"},
        {"mission_control = false", MissionControl{false}, "Close Mission Control"},
    };
    for (const auto& c : cases) {
        std::string text = fmt::format(
            "[[display]]\n[[display]]\n[[app]]\nname = \"Editor\"\n[[step]]\n{}\n", c.step);
        auto scenario = parse(text, "s.toml");
        ASSERT_TRUE(scenario.has_value()) << c.step << ": " << scenario.error().to_string();
        ASSERT_EQ(scenario->steps.size(), 1u) << c.step;
        // Comparing the whole Step checks action, caption and line together.
        EXPECT_EQ(scenario->steps[0], (Step{c.action, c.caption, 5})) << c.step;
    }
}

// The applications that run before the server starts, and a script in which they quit, come back
// and see displays come and go.
TEST(ScenarioReader, ReadsTheDesktopThatRunsBeforeTheServer) {
    // Apps listed under [[app]] run before any step, so quitting Editor and launching it again is
    // accepted, and crash can target Shell without a launch step. Only the default display exists
    // at first; the add_display step makes a second, which is what lets remove_display = 2 pass.
    auto scenario = parse(R"([[app]]
name = "Editor"
bundle_id = "com.example.editor"
windows = [ { title = "notes.txt", frame = [100, 100, 800, 600], space = 2 }, { title = "b" } ]

[[app]]
name = "Shell"

[[step]]
quit = "Editor"
[[step]]
launch = { name = "Editor" }
[[step]]
add_display = { width = 800, height = 600 }
[[step]]
remove_display = 2
[[step]]
crash = "Shell"
)",
                          "d.toml");
    ASSERT_TRUE(scenario.has_value()) << scenario.error().to_string();
    // A window without frame or space comes out with no frame and space 1; an app without
    // bundle_id or windows has neither.
    EXPECT_EQ(scenario->apps,
              (std::vector<AppSpec>{
                  {"Editor",
                   "com.example.editor",
                   {{"notes.txt", CGRect{{100, 100}, {800, 600}}, 2}, {"b", std::nullopt, 1}}},
                  {"Shell", std::nullopt, {}}}));
    // Only the count is checked here; the step contents themselves are covered by the tests above.
    EXPECT_EQ(scenario->steps.size(), 5u);
}

TEST(ScenarioReader, ActionErrorsNameTheFileAndLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Line 2 is the step's action, line 1 the step (which the checks across steps name);
    // "Editor" runs from the start (the desktop follows the steps).
    const Case cases[] = {
        {"close = \"notes\"", "s.toml:2: \"close\" must be a table"},
        {"close = { app = \"Editor\" }", "s.toml:2: close needs an \"app\" and a \"title\""},
        {"close = { app = \"Editor\", title = \"a\", by = 1 }",
         "s.toml:2: unknown key \"by\" in close"},
        {"close = { app = \"Ghost\", title = \"a\" }",
         "s.toml:1: no application \"Ghost\" was launched before this step"},
        {"quit = \"\"", "s.toml:2: \"quit\" must not be empty"},
        {"crash = 1", "s.toml:2: \"crash\" must be a string"},
        {"quit = \"Ghost\"", "s.toml:1: no application \"Ghost\" was launched before this step"},
        {"quit = \"Editor\"\n[[step]]\nopen = { app = \"Editor\" }",
         "s.toml:3: the application \"Editor\" is no longer running at this step"},
        {"crash = \"Editor\"\n[[step]]\ncrash = \"Editor\"",
         "s.toml:3: the application \"Editor\" is no longer running at this step"},
        {"drag = { app = \"Editor\", title = \"a\" }", "s.toml:2: drag needs \"by\""},
        {"drag = { app = \"Editor\", title = \"a\", by = [1] }",
         "s.toml:2: \"by\" must be [dx, dy]"},
        {"drag = { app = \"Editor\", title = \"a\", by = [1, nan] }",
         "s.toml:2: \"by\" must be a finite number"},
        {"resize = { app = \"Editor\", title = \"a\", by = 3 }",
         "s.toml:2: resize needs an \"edge\" and \"by\""},
        {"resize = { app = \"Editor\", title = \"a\", edge = \"middle\", by = 3 }",
         "s.toml:2: \"edge\" must be \"left\", \"right\", \"top\" or \"bottom\""},
        {"resize = { app = \"Editor\", title = \"a\", edge = \"top\", by = \"far\" }",
         "s.toml:2: \"by\" must be a finite number"},
        {"add_display = { width = 800 }",
         "s.toml:2: add_display needs a \"width\" and a \"height\""},
        {"add_display = { width = 800, height = -1 }", "s.toml:2: \"height\" must be positive"},
        {"add_display = { width = 8, height = 8, spaces = 0 }",
         "s.toml:2: \"spaces\" must be a whole number from 1 to 16"},
        {"add_display = { width = 8, height = 8, depth = 2 }",
         "s.toml:2: unknown key \"depth\" in add_display"},
        {"remove_display = 0", "s.toml:2: \"remove_display\" must be a display's number, from 1"},
        {"remove_display = \"2\"",
         "s.toml:2: \"remove_display\" must be a display's number, from 1"},
        {"remove_display = 3", "s.toml:1: there is no display 3 at this step"},
        {"remove_display = 1\n[[step]]\nremove_display = 1",
         "s.toml:3: the only display cannot be removed"},
        {"add_display = { width = 8, height = 8, id = 0 }",
         "s.toml:2: \"id\" must be a whole number from 1 to 255"},
        {"add_display = { width = 8, height = 8, id = 2 }",
         "s.toml:1: display 2 is plugged in at this step"},
        // The display listed second goes, one without an id comes as 3, which is then plugged in.
        {"remove_display = 2\n[[step]]\nadd_display = { width = 8, height = 8, id = 2 }\n"
         "[[step]]\nadd_display = { width = 8, height = 8 }\n"
         "[[step]]\nadd_display = { width = 8, height = 8, id = 3 }",
         "s.toml:7: display 3 is plugged in at this step"},
        {"space = 0", "s.toml:2: \"space\" must be a whole number from 1 to 16"},
        {"space = 1.5", "s.toml:2: \"space\" must be a whole number from 1 to 16"},
        {"mission_control = \"yes\"", "s.toml:2: \"mission_control\" must be true or false"},
        {"quit = \"Editor\"\nspace = 2", kOneAction},
    };
    for (const auto& c : cases) {
        std::string text = fmt::format(
            "[[step]]\n{}\n[[display]]\n[[display]]\n[[app]]\nname = \"Editor\"\n", c.text);
        auto scenario = parse(text, "s.toml");
        ASSERT_FALSE(scenario.has_value()) << c.text;
        // An exact match is required here, since none of these messages comes from the TOML
        // library.
        EXPECT_EQ(scenario.error().to_string(), c.message) << c.text;
    }
}

// The desktop's applications: each named once, with windows read in full.
TEST(ScenarioReader, AppErrorsNameTheFileAndLine) {
    // Each case is followed by a one-step script, because a scenario without steps would fail
    // before the app checks are reached.
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"[[app]]\nbundle_id = \"a.b\"", "s.toml:1: an app needs a \"name\""},
        {"[[app]]\nname = \"\"", "s.toml:2: \"name\" must not be empty"},
        {"[[app]]\nname = \"A\"\npid = 3", "s.toml:3: unknown key \"pid\" in an app"},
        {"[[app]]\nname = \"A\"\n[[app]]\nname = \"A\"",
         "s.toml:3: an app \"A\" is listed already"},
        {"[[app]]\nname = \"A\"\nwindows = 3", "s.toml:3: \"windows\" must be an array of tables"},
        {"[[app]]\nname = \"A\"\nwindows = [ 3 ]", "s.toml:3: \"windows\" must be a table"},
        {"[[app]]\nname = \"A\"\nwindows = [ { title = \"a\", frame = [1, 2] } ]",
         "s.toml:3: \"frame\" must be [x, y, width, height]"},
        {"[[app]]\nname = \"A\"\nwindows = [ { space = 17 } ]",
         "s.toml:3: \"space\" must be a whole number from 1 to 16"},
        {"[[app]]\nname = \"A\"\nwindows = [ { layer = 1 } ]",
         "s.toml:3: unknown key \"layer\" in a window"},
        {"[[app]]\nname = \"A\"\n[[step]]\nlaunch = { name = \"A\" }",
         "s.toml:3: an application \"A\" was launched already"},
    };
    for (const auto& c : cases) {
        auto scenario = parse(fmt::format("{}\n[[step]]\nwait = 1\n", c.text), "s.toml");
        ASSERT_FALSE(scenario.has_value()) << c.text;
        EXPECT_EQ(scenario.error().to_string(), c.message) << c.text;
    }
}

// read_file reports unreadable paths with the path and a reason, and parse errors in a readable
// file with the full path standing where parse's file name would be.
TEST(ScenarioReader, FilesThatCannotBeReadAreNamed) {
    testing::TempDir dir;
    // A missing file carries the operating system's own text for that error.
    EXPECT_EQ(read_file(dir / "missing.toml").error().to_string(),
              (dir / "missing.toml").string() + ": cannot read: No such file or directory");
    // Passing the directory itself must be told apart from a missing file, with its own wording.
    EXPECT_EQ(read_file(dir.path()).error().to_string(),
              dir.path().string() + ": cannot read: it is a directory");

    // A readable file with a negative wait shows that parse errors keep their line, here 2, behind
    // the full path.
    testing::write_file(dir / "bad.toml", "[[step]]\nwait = -2\n");
    EXPECT_EQ(read_file(dir / "bad.toml").error().to_string(),
              (dir / "bad.toml").string() + ":2: \"wait\" must not be negative");
}

}  // namespace
}  // namespace tavro::host::scenario
