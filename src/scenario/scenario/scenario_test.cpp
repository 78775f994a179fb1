#include "scenario/scenario.h"

#include <gtest/gtest.h>

#include "testing/host/temp_dir.h"

namespace tavro::host::scenario {
namespace {

TEST(ScenarioReader, ReadsDisplaysAndEveryKindOfStep) {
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
    EXPECT_EQ(scenario->displays, (std::vector<DisplaySpec>{{{{0, 0}, {1440, 900}}, 1},
                                                            {{{1440, -100}, {1920, 1080}}, 3}}));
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

TEST(ScenarioReader, DefaultsToOneDisplayAndHalfASecond) {
    auto scenario = parse("[[step]]\nwait = 0.5\n", "min.toml");
    ASSERT_TRUE(scenario.has_value()) << scenario.error().to_string();
    EXPECT_EQ(scenario->displays, (std::vector<DisplaySpec>{{{{0, 0}, {1440, 900}}, 1}}));
    EXPECT_EQ(scenario->settle, kDefaultSettle);
}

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
        {"step = 1\n", "s.toml:1: \"step\" must be an array of tables"},
        {"[[display]]\nwidth = 0\n", "s.toml:2: \"width\" must be positive"},
        {"[[display]]\nspaces = 17\n", "s.toml:2: \"spaces\" must be a whole number from 1 to 16"},
        {"[[display]]\ndepth = 1\n", "s.toml:2: unknown key \"depth\" in a display"},
        {"[[step]]\ncaption = \"x\"\n",
         "s.toml:1: a step needs exactly one of launch, open, press, click, wait, check"},
        {"[[step]]\nwait = 1\npress = \"H\"\n",
         "s.toml:1: a step needs exactly one of launch, open, press, click, wait, check"},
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
    for (const auto& c : cases) {
        auto scenario = parse(c.text, "s.toml");
        ASSERT_FALSE(scenario.has_value()) << c.text;
        std::string message = scenario.error().to_string();
        if (std::string_view(c.message).ends_with(": "))
            EXPECT_TRUE(message.starts_with(c.message) && message.size() > strlen(c.message))
                << c.text << " gave " << message;
        else
            EXPECT_EQ(message, c.message) << c.text;
    }
}

TEST(ScenarioReader, FilesThatCannotBeReadAreNamed) {
    testing::TempDir dir;
    EXPECT_EQ(read_file(dir / "missing.toml").error().to_string(),
              (dir / "missing.toml").string() + ": cannot read: No such file or directory");
    EXPECT_EQ(read_file(dir.path()).error().to_string(),
              dir.path().string() + ": cannot read: it is a directory");

    testing::write_file(dir / "bad.toml", "[[step]]\nwait = -2\n");
    EXPECT_EQ(read_file(dir / "bad.toml").error().to_string(),
              (dir / "bad.toml").string() + ":2: \"wait\" must not be negative");
}

}  // namespace
}  // namespace tavro::host::scenario
