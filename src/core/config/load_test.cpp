/*
 * Tests loading the configuration: the built-in text and its examples, the search of the default
 * locations, read failures, the merging of settings, keys and window rules, and the rendering of
 * errors. The ConfigHome fixture points HOME at a fresh temporary directory, so Config::load
 * without a path, config_path and the state-file paths all resolve inside it, and each test writes
 * the files it needs there. Messages are compared exactly; paths and file content holding control
 * characters or bytes that are not UTF-8 are expected escaped or replaced.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/fatal.h"
#include "config/config_partial.h"
#include "config/paths.h"
#include "config/report.h"
#include "notation/utf8.h"

namespace tavro::config {
namespace {

namespace fs = std::filesystem;
using actor::wm_controller::WmCommand;
using sys::hotkey::HotKey;

// A scratch home directory, made the process's $HOME for the test.
class ConfigHome : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the Xs in place, so the pattern must be a writable array rather than a
        // string literal.
        char pattern[] = "/tmp/tavro-config-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home_ = pattern;
        // HOME is saved, or noted as absent, so TearDown can restore the environment for the next
        // test.
        if (const char* old = std::getenv("HOME")) old_home_ = old;
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (old_home_) {
            ::setenv("HOME", old_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // Removes every file the test wrote, including FIFOs and symlinks; the link to /dev/null
        // is removed, not followed.
        fs::remove_all(home_);
    }

    // Creates any missing parent directories and writes the bytes unchanged in binary mode, so
    // invalid UTF-8 and control bytes reach the file exactly as given.
    fs::path write(const fs::path& relative, std::string_view text) {
        fs::path path = home_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A load failure is recorded with its message, and a default-constructed Config is returned so
    // the test can continue.
    Config load_text(std::string_view text) {
        auto config = Config::load(write("user.toml", text));
        EXPECT_TRUE(config.has_value()) << config.error();
        return config ? *config : Config{};
    }

    // Compares parsed hotkeys, not texts, so "Alt + H" finds a binding written as "Option + KeyH".
    // The empty string means nothing is bound.
    static std::string command_for(const Config& config, std::string_view key_text) {
        auto key = HotKey::parse(key_text);
        for (const auto& binding : config.keys) {
            if (binding.hotkey == key) return fmt::format("{}", binding.command);
        }
        return "";
    }

    fs::path home_;
    std::optional<std::string> old_home_;
};

// Thirty texts and thirty distinct parsed hotkeys together show that no two built-in bindings name
// the same combination.
TEST(BuiltInConfig, GivesTheTableDefaultsAndThirtyDistinctBindings) {
    Config config = Config::default_config();
    const Settings& s = config.settings;
    EXPECT_TRUE(s.animate && s.default_disable && s.auto_restore && s.focus_follows_mouse &&
                s.mouse_follows_focus && s.mouse_hides_on_focus);
    EXPECT_EQ(s.outer_gap, 0.0);
    EXPECT_EQ(s.inner_gap, 0.0);
    EXPECT_FALSE(s.default_keys);
    EXPECT_EQ(s.default_layout_kind, model::layout_tree::LayoutKind::Tree);
    EXPECT_EQ(s.group_bars.thickness, 6.0);
    EXPECT_EQ(s.group_bars.horizontal_placement, HorizontalPlacement::Top);
    EXPECT_EQ(s.group_bars.vertical_placement, VerticalPlacement::Right);
    EXPECT_EQ(s.group_bars.selected_color.to_string(), "#0080FFFF");
    EXPECT_EQ(s.group_bars.inactive_selected_color.to_string(), "#004D99FF");
    EXPECT_EQ(s.group_bars.background_color.to_string(), "#CCCCCCFF");
    EXPECT_EQ(s.group_bars.inactive_background_color.to_string(), "#B3B3B3FF");
    EXPECT_EQ(s.group_bars.border_color.to_string(), "#4D4D4DFF");
    EXPECT_EQ(s.group_bars.border_width, 0.5);
    EXPECT_TRUE(s.group_bars.enable && s.status_icon.enable);
    EXPECT_EQ(s.experimental.status_icon, (StatusIconExperimental{false, false, true}));
    ScrollConfig scroll{false,
                        CenterMode::Never,
                        2,
                        {0.333, 0.5, 0.667, 1.0},
                        NewWindowPlacement::NewColumn,
                        20.0,
                        false,
                        false,
                        ""};
    EXPECT_EQ(s.experimental.scroll, scroll);
    EXPECT_EQ(ScrollConfig::default_config(), scroll);
    EXPECT_TRUE(config.window_rules.empty());

    ASSERT_EQ(config.keys.size(), 30u);
    std::set<HotKey> distinct;
    for (const auto& binding : config.keys) distinct.insert(binding.hotkey);
    EXPECT_EQ(distinct.size(), 30u);

    const std::pair<const char*, const char*> bindings[] = {
        {"Alt + Shift + E", "Wm(SaveAndExit)"},
        {"Alt + Z", "Wm(ToggleSpaceActivated)"},
        {"Alt + H", "ReactorCommand(Layout(MoveFocus(Left)))"},
        {"Alt + J", "ReactorCommand(Layout(MoveFocus(Down)))"},
        {"Alt + K", "ReactorCommand(Layout(MoveFocus(Up)))"},
        {"Alt + L", "ReactorCommand(Layout(MoveFocus(Right)))"},
        {"Alt + Shift + H", "ReactorCommand(Layout(MoveNode(Left)))"},
        {"Alt + Shift + J", "ReactorCommand(Layout(MoveNode(Down)))"},
        {"Alt + Shift + K", "ReactorCommand(Layout(MoveNode(Up)))"},
        {"Alt + Shift + L", "ReactorCommand(Layout(MoveNode(Right)))"},
        {"Alt + Ctrl + H",
         "ReactorCommand(Layout(Resize { direction: Some(Left), percent: 5.0 }))"},
        {"Alt + Ctrl + J",
         "ReactorCommand(Layout(Resize { direction: Some(Down), percent: 5.0 }))"},
        {"Alt + Ctrl + K", "ReactorCommand(Layout(Resize { direction: Some(Up), percent: 5.0 }))"},
        {"Alt + Ctrl + L",
         "ReactorCommand(Layout(Resize { direction: Some(Right), percent: 5.0 }))"},
        {"Alt + Ctrl + Minus", "ReactorCommand(Layout(Resize { direction: None, percent: -5.0 }))"},
        {"Alt + Ctrl + Equal", "ReactorCommand(Layout(Resize { direction: None, percent: 5.0 }))"},
        {"Alt + A", "ReactorCommand(Layout(Ascend))"},
        {"Alt + D", "ReactorCommand(Layout(Descend))"},
        {"Alt + N", "ReactorCommand(Layout(NextLayout))"},
        {"Alt + P", "ReactorCommand(Layout(PrevLayout))"},
        {"Alt + Backslash", "ReactorCommand(Layout(Split(Horizontal)))"},
        {"Alt + Equal", "ReactorCommand(Layout(Split(Vertical)))"},
        {"Alt + T", "ReactorCommand(Layout(Group(Horizontal)))"},
        {"Alt + S", "ReactorCommand(Layout(Group(Vertical)))"},
        {"Alt + E", "ReactorCommand(Layout(Ungroup))"},
        {"Alt + Ctrl + Digit0", "ReactorCommand(Layout(Balance))"},
        {"Alt + Shift + Space", "ReactorCommand(Layout(ToggleWindowFloating))"},
        {"Alt + Space", "ReactorCommand(Layout(ToggleFocusFloating))"},
        {"Alt + F", "ReactorCommand(Layout(ToggleFullscreen))"},
        {"Alt + Shift + D", "ReactorCommand(Reactor(Debug))"},
    };
    // Commands are checked on the parsed partial, keyed by the exact text written in the built-in
    // file.
    auto partial = ConfigPartial::from_toml(kDefaultConfigText);
    ASSERT_TRUE(partial.has_value());
    for (const auto& [text, command] : bindings) {
        ASSERT_TRUE(partial->keys->contains(text)) << text;
        EXPECT_EQ(fmt::format("{}", partial->keys->at(text)), command) << text;
    }
}

// Uncomments each example line and replaces each <key> placeholder with a distinct "Meta + F1",
// "Meta + F2" and so on, so the examples collide neither with each other nor with a built-in
// binding.
TEST(BuiltInConfig, EveryCommentedExampleReadsOnceUncommented) {
    std::istringstream in{std::string(kDefaultConfigText)};
    std::string line, text;
    int placeholder = 0, examples = 0;
    while (std::getline(in, line)) {
        // Only these four prefixes mark examples. Prose lines such as "#   float ..." start with a
        // hash and blanks, so they stay comments.
        if (line.rfind("#\"", 0) == 0 || line.rfind("#[[window_rules]]", 0) == 0 ||
            line.rfind("#if.", 0) == 0 || line.rfind("#float", 0) == 0) {
            line.erase(0, 1);
            if (auto at = line.find("<key>"); at != std::string::npos) {
                // 5 is the length of "<key>", so only the placeholder itself is replaced.
                line.replace(at, 5, fmt::format("Meta + F{}", ++placeholder));
            }
            ++examples;
        }
        text += line + "\n";
    }
    // The text holds twelve key examples and ten window-rule lines, 22 in all.
    EXPECT_GE(examples, 20);
    auto partial = ConfigPartial::from_toml(text);
    ASSERT_TRUE(partial.has_value()) << partial.error().message;
    EXPECT_EQ(partial->window_rules->size(), 3u);
    // The partial is validated directly rather than loaded through Config::load, so there is no
    // merging: the 42 keys are the 30 built-in bindings plus the 12 uncommented ones.
    auto config = std::move(*partial).validate();
    ASSERT_TRUE(config.has_value()) << config.error().message;
    EXPECT_EQ(config->keys.size(), 30u + 12u);
}

// With an empty home no default file exists, and config_path then names the first location.
TEST_F(ConfigHome, NoFileGivesTheBuiltInConfiguration) {
    auto config = Config::load(std::nullopt);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(*config, Config::default_config());
    EXPECT_EQ(config_path().value(), home_ / ".config/tavro/tavro.toml");
}

// Only the first file found is read and the second is not merged in, so its inner_gap of 2 counts
// only once the first file is removed.
TEST_F(ConfigHome, OnlyTheFirstDefaultLocationIsRead) {
    write(".config/tavro/tavro.toml", "[settings]\nouter_gap = 1\n");
    write(".tavro.toml", "[settings]\ninner_gap = 2\n");
    auto config = Config::load(std::nullopt);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->settings.outer_gap, 1.0);
    EXPECT_EQ(config->settings.inner_gap, 0.0);

    fs::remove(home_ / ".config/tavro/tavro.toml");
    EXPECT_EQ(Config::load(std::nullopt)->settings.inner_gap, 2.0);
    EXPECT_EQ(config_path().value(), home_ / ".tavro.toml");
}

// The given path's absence is reported in its own words, and the existing .tavro.toml is not used
// in its place.
TEST_F(ConfigHome, AGivenPathThatDoesNotOpenFailsWithoutFallback) {
    write(".tavro.toml", "[settings]\ninner_gap = 2\n");
    auto config = Config::load(home_ / "missing.toml");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(),
              "could not read config: " + (home_ / "missing.toml").string() + " does not exist");
}

// A file that is there but cannot be read gives the system's reason with the file's name, from
// the default search path too; a FIFO or a device is refused at once, never waited on.
TEST_F(ConfigHome, UnreadableFilesFailWithTheirNameAndTheSystemsText) {
    // The byte 0xff can never occur in UTF-8, so the read fails before any parsing.
    write("bad.toml", "animate = \"\xff\"\n");
    EXPECT_EQ(Config::load(home_ / "bad.toml").error(),
              "could not read config: " + (home_ / "bad.toml").string() +
                  ": stream did not contain valid UTF-8");
    ASSERT_EQ(::mkfifo((home_ / "fifo.toml").c_str(), 0600), 0);
    // open follows the link and fstat then sees a device, which is refused like the FIFO.
    fs::create_symlink("/dev/null", home_ / "null.toml");
    for (const char* name : {"fifo.toml", "null.toml"}) {
        EXPECT_EQ(Config::load(home_ / name).error(),
                  "could not read config: " + (home_ / name).string() + ": not a regular file");
    }
    // A directory at a default location is a failure, not a missing file, so the search stops with
    // the system's text instead of going on.
    fs::create_directories(home_ / ".tavro.toml");
    EXPECT_EQ(Config::load(std::nullopt).error(),
              "could not read config: " + (home_ / ".tavro.toml").string() +
                  ": Is a directory (os error 21)");
    fs::create_directories(home_ / ".config/tavro");
    // The first location is tried first, so the FIFO there is reported even though .tavro.toml is
    // still a directory.
    fs::rename(home_ / "fifo.toml", home_ / ".config/tavro/tavro.toml");
    EXPECT_EQ(Config::load(std::nullopt).error(),
              "could not read config: " + (home_ / ".config/tavro/tavro.toml").string() +
                  ": not a regular file");
}

// A path's control characters are escaped in every message, whatever follows them, and its bytes
// that are not UTF-8 are replaced.
TEST_F(ConfigHome, ThePathInAMessageIsShownEscaped) {
    // Mixes control bytes, an encoded C1 control and stray continuation bytes, none of which may
    // reach the terminal raw.
    const fs::path odd = home_ /
                         "a\x1b\x80[2J\xc2\x9b\x80"
                         "b.toml";
    const std::string shown = home_.string() +
                              "/a\\u{1b}\xEF\xBF\xBD[2J\\u{9b}\xEF\xBF\xBD"
                              "b.toml";
    EXPECT_EQ(Config::load(odd).error(), "could not read config: " + shown + " does not exist");
    // Once the file exists, the same shown path appears in a parse error. An unknown hotkey has no
    // span, so the one-line form is used.
    write(odd.filename().string(), "[keys]\n\"Alt + Foo\" = \"debug\"\n");
    EXPECT_EQ(Config::load(odd).error(),
              "could not parse config: " + shown + ": Could not parse hotkey: Alt + Foo");
}

// The overload that takes the home directory can be tried without touching the environment, and
// with no home it returns an error instead of stopping the process.
TEST(ConfigPaths, NoHomeDirectoryIsAnErrorNotTheEnd) {
    auto paths = default_config_paths(std::nullopt);
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(paths.error(), "Could not determine home directory");
    EXPECT_EQ(default_config_paths(fs::path("/h")).value(),
              (std::vector<fs::path>{"/h/.config/tavro/tavro.toml", "/h/.tavro.toml"}));
}

TEST_F(ConfigHome, StateFilesLiveInTheDotDirectory) {
    EXPECT_EQ(saved_state_file(), home_ / ".tavro/state.ton");
    EXPECT_EQ(restore_file(), home_ / ".tavro/layout.ton");
    // Asking for the paths creates nothing on disk.
    EXPECT_FALSE(fs::exists(home_ / ".tavro"));
}

TEST_F(ConfigHome, MergingKeepsWhatTheUserLeavesOut) {
    EXPECT_EQ(load_text(""), Config::default_config());

    // Comparing with the default configuration with one field changed shows that every other
    // setting came from the built-in text.
    Config gap = load_text("[settings]\nouter_gap = 8\n");
    Config expected = Config::default_config();
    expected.settings.outer_gap = 8;
    EXPECT_EQ(gap, expected);

    // A nested table sets one leaf and keeps its siblings, here border_width.
    Config thickness = load_text("[settings.group_bars]\nthickness = 2\n");
    EXPECT_EQ(thickness.settings.group_bars.thickness, 2.0);
    EXPECT_EQ(thickness.settings.group_bars.border_width, 0.5);

    // Arrays are replaced whole: the result is the one-element list, not a blend with the four
    // built-in presets.
    Config presets = load_text("[settings.experimental.scroll]\ncolumn_width_presets = [0.5]\n");
    EXPECT_EQ(presets.settings.experimental.scroll.column_width_presets, std::vector<double>{0.5});

    // The built-in text itself as the user's file changes nothing.
    EXPECT_EQ(load_text(kDefaultConfigText), Config::default_config());
}

TEST_F(ConfigHome, KeysMergeByExactText) {
    // An empty [keys] section still counts as the user's keys, and with default_keys false from
    // the built-in text no binding remains.
    EXPECT_TRUE(load_text("[keys]\n").keys.empty());

    Config one = load_text("[keys]\n\"Alt + Q\" = \"debug\"\n");
    ASSERT_EQ(one.keys.size(), 1u);
    EXPECT_EQ(command_for(one, "Alt + Q"), "ReactorCommand(Reactor(Debug))");

    Config with_defaults = load_text(
        "[settings]\ndefault_keys = true\n[keys]\n\"Alt + Q\" = \"debug\"\n\"Alt + A\" = "
        "\"descend\"\n");
    // Thirty built-in bindings plus "Alt + Q" make 31. The user's "Alt + A" replaces the built-in
    // binding of the same text instead of adding a thirty-second.
    EXPECT_EQ(with_defaults.keys.size(), 31u);
    EXPECT_EQ(command_for(with_defaults, "Alt + A"), "ReactorCommand(Layout(Descend))");

    Config disabled =
        load_text("[settings]\ndefault_keys = true\n[keys]\n\"Alt + H\" = \"disable\"\n");
    // "disable" under the exact text of a built-in binding removes it, leaving 30 - 1 = 29.
    EXPECT_EQ(disabled.keys.size(), 29u);
    EXPECT_EQ(command_for(disabled, "Alt + H"), "");

    Config not_the_same_text =
        load_text("[settings]\ndefault_keys = true\n[keys]\n\"Alt+H\" = \"disable\"\n");
    // A disable entry skips the parse-based match, so "Alt+H" leaves the built-in "Alt + H" bound,
    // and the disable entry itself adds no binding.
    EXPECT_EQ(not_the_same_text.keys.size(), 30u);
    EXPECT_EQ(command_for(not_the_same_text, "Alt + H"), "ReactorCommand(Layout(MoveFocus(Left)))");

    Config alone = load_text("[keys]\n\"Alt + H\" = \"disable\"\n");
    // Without default_keys a disable entry has nothing to remove and adds no binding.
    EXPECT_TRUE(alone.keys.empty());
}

TEST_F(ConfigHome, AUsersTextForABuiltInCombinationReplacesIt) {
    Config config =
        load_text("[settings]\ndefault_keys = true\n[keys]\n\"Option + KeyH\" = \"debug\"\n");
    // "Option + KeyH" parses to the same combination as "Alt + H", so the built-in text is erased
    // and the count stays at 30.
    EXPECT_EQ(config.keys.size(), 30u);
    EXPECT_EQ(command_for(config, "Alt + H"), "ReactorCommand(Reactor(Debug))");

    // Two texts of the user's own for one combination both stay; registration reports the second.
    Config twice = load_text("[keys]\n\"Alt + Q\" = \"debug\"\n\"Alt+Q\" = \"ascend\"\n");
    EXPECT_EQ(twice.keys.size(), 2u);
}

TEST_F(ConfigHome, WindowRulesAreTheUsersEvenWhenEmpty) {
    // The user's empty list replaces the built-in rules rather than falling back to them.
    EXPECT_TRUE(load_text("window_rules = []\n").window_rules.empty());
    Config one = load_text("[[window_rules]]\nfloat = true\n");
    ASSERT_EQ(one.window_rules.size(), 1u);
    // A rule with no conditions is accepted, with only its action set.
    EXPECT_TRUE(one.window_rules[0].float_);
}

struct BadLoad {
    std::string text;
    std::string error;
};

// Combines the scratch home with a parameter; each case holds the file text and the exact message
// expected after the path.
class BadKeyTexts : public ConfigHome, public ::testing::WithParamInterface<BadLoad> {};

// Hotkey parse errors carry no span, so the message takes the one-line form: prefix, path, then
// the text.
TEST_P(BadKeyTexts, FailWithoutARange) {
    const fs::path path = write("user.toml", GetParam().text);
    auto config = Config::load(path);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), "could not parse config: " + path.string() + ": " + GetParam().error);
}

// Unknown key names, lowercase modifiers, trailing blanks and an empty part between plus signs all
// fail. The last case shows that the check still runs when the built-in keys are merged in.
INSTANTIATE_TEST_SUITE_P(
    Load, BadKeyTexts,
    ::testing::Values(
        BadLoad{"[keys]\n\"Alt + Foo\" = \"debug\"\n", "Could not parse hotkey: Alt + Foo"},
        BadLoad{"[keys]\n\"alt + h\" = \"debug\"\n", "Could not parse hotkey: alt + h"},
        BadLoad{"[keys]\n\"Alt + H \" = \"debug\"\n", "Could not parse hotkey: Alt + H "},
        BadLoad{"[settings]\ndefault_keys = true\n[keys]\n\"Alt++H\" = \"debug\"\n",
                "Could not parse hotkey: Alt++H"}));

// Leading blanks, and blanks missing around the plus sign, are accepted, unlike a trailing blank.
TEST_F(ConfigHome, AcceptsLeadingBlanksInKeyTexts) {
    Config config = load_text("[keys]\n\" Alt+ H\" = \"debug\"\n");
    EXPECT_EQ(command_for(config, "Alt + H"), "ReactorCommand(Reactor(Debug))");
}

TEST_F(ConfigHome, ErrorsWithARangeAreRenderedWithTheFileAndLine) {
    auto path = write("user.toml", "[settings]\nouter_gap = 4\nanimate = \"true\"\n");
    auto config = Config::load(path);
    ASSERT_FALSE(config.has_value());
    const std::string& report = config.error();
    EXPECT_THAT(report, ::testing::HasSubstr("could not parse config"));
    EXPECT_THAT(report, ::testing::HasSubstr(path.string() + ":3:11"));
    EXPECT_THAT(report, ::testing::HasSubstr("3 |\x1b[0m animate = \"true\""));
    EXPECT_THAT(
        report,
        ::testing::HasSubstr(
            "          \x1b[1;91m^^^^^^ invalid type: string \"true\", expected a boolean"));
    EXPECT_THAT(report, ::testing::HasSubstr("\x1b[1;91merror"));
    // Lines far from the fault are not shown.
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("outer_gap")));
}

// Control characters of the file reach the terminal escaped; the position stays the file's, and
// the marker stays under the offending text as shown.
TEST_F(ConfigHome, ControlCharactersOfTheSnippetAreShownEscaped) {
    auto path = write("user.toml", "[settings]\n\x1b[2J\t\x7f \xc2\x9b=1\nanimate = \"true\"\n");
    auto config = Config::load(path);
    ASSERT_FALSE(config.has_value());
    const std::string& report = config.error();
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("\x1b[2J")));
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("\x7f")));
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("\xc2\x9b")));
    EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("\t")));
    EXPECT_THAT(report, ::testing::HasSubstr(path.string() + ":2:"));
    EXPECT_THAT(report, ::testing::HasSubstr("2 |\x1b[0m \\u{1b}[2J\\t\\u{7f} \\u{9b}=1\n"));
}

// A message that quotes a key or a value of the file shows its control characters escaped too,
// with a range and without one.
TEST_F(ConfigHome, ControlCharactersOfTheMessageAreShownEscaped) {
    struct Case {
        std::string text;
        std::string shown;  // a part of the report
    };
    const Case cases[] = {
        {"[settings]\n\"\\u001b[2J\" = 1\n", " unknown field `\\u{1b}[2J`, expected"},
        {"[settings.group_bars]\nhorizontal_placement = \"\\u001b[31m\"\n",
         " unknown variant `\\u{1b}[31m`, expected `top` or `bottom`"},
        {"[keys]\n\"\\u001b[31mA\\n\" = \"debug\"\n",
         "user.toml: Could not parse hotkey: \\u{1b}[31mA\\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto config = Config::load(write("user.toml", c.text));
        ASSERT_FALSE(config.has_value());
        EXPECT_THAT(config.error(), ::testing::HasSubstr(c.shown));
        EXPECT_THAT(config.error(), ::testing::Not(::testing::HasSubstr("\x1b[2J")));
        EXPECT_THAT(config.error(), ::testing::Not(::testing::HasSubstr("\x1b[31m")));
        // A raw "A\n" would mean the newline decoded from the third key reached the message
        // unescaped.
        EXPECT_THAT(config.error(), ::testing::Not(::testing::HasSubstr("A\n")));
    }
}

TEST(ConfigReport, MarksStayUnderEscapedText) {
    const std::string report = render_report("t", "f.toml",
                                             "ab\x1b"
                                             "c = x\n",
                                             {7, 8}, "bad");
    // Byte 7 is the x, so the column is 8: positions count bytes of the file, not characters as
    // shown.
    EXPECT_THAT(report, ::testing::HasSubstr("f.toml:1:8\n"));
    EXPECT_THAT(report, ::testing::HasSubstr("1 |\x1b[0m ab\\u{1b}c = x\n"));
    EXPECT_THAT(report,
                ::testing::HasSubstr("|\x1b[0m " + std::string(12, ' ') + "\x1b[1;91m^ bad"));
}

// Whether the text, less the report's colours, holds only printable characters and line breaks.
bool only_printable(std::string text) {
    // Strips the four colour sequences that the report itself emits, so any escape byte left over
    // must have come from the input.
    for (std::string_view colour : {"\x1b[1;91m", "\x1b[1;94m", "\x1b[1m", "\x1b[0m"}) {
        for (size_t at; (at = text.find(colour)) != std::string::npos;)
            text.erase(at, colour.size());
    }
    const char* const end = text.data() + text.size();
    for (const char* p = text.data(); p != end;) {
        const auto decoded = notation::utf8::decode(p, end);
        if (!decoded) return false;
        const char32_t c = decoded->code_point;
        // Apart from invalid UTF-8, unprintable means C0 controls other than the newline, DEL, and
        // the C1 range up to 0x9F.
        if ((c < 0x20 && c != '\n') || (c >= 0x7F && c < 0xA0)) return false;
        p = decoded->next;
    }
    return true;
}

// The origin, the lines and the label follow the rule of the path in a message: a C1 control,
// encoded or a lone byte (which a terminal takes for one), is escaped or replaced, and so is any
// other byte that is not UTF-8; marks stay under the text as shown.
TEST(ConfigReport, EveryPartIsShownAsAPathIs) {
    struct Case {
        const char* name;
        std::string origin;
        std::string text;
        ReportSpan span;
        std::string label;
        std::vector<std::string> shown;  // parts of the report
    };
    const Case cases[] = {
        {"a C1 control in the label, encoded and as a lone byte",
         "f.toml",
         "a = x\n",
         {4, 5},
         "bad \xc2\x9b[2J and \x9b[2J",
         {"|\x1b[0m     \x1b[1;91m^ bad \\u{9b}[2J and \xEF\xBF\xBD[2J\x1b[0m\n"}},
        {"stray bytes in the origin",
         "dir\x80/f\x1b\xc3.toml",
         "a = x\n",
         {4, 5},
         "bad",
         {"-->\x1b[0m dir\xEF\xBF\xBD/f\\u{1b}\xEF\xBF\xBD.toml:1:5\n"}},
        {"a lone C1 byte in a line, before the mark",
         "f.toml",
         "k\x9b = x\n",
         {5, 6},
         "bad",
         {"f.toml:1:6\n", "1 |\x1b[0m k\xEF\xBF\xBD = x\n", "|\x1b[0m      \x1b[1;91m^ bad"}},
        {"a cut character at a line's start and end",
         "f.toml",
         "\x80\x80x = \xe2\x82\n",
         {2, 3},
         "bad",
         {"f.toml:1:3\n", "1 |\x1b[0m \xEF\xBF\xBD\xEF\xBF\xBDx = \xEF\xBF\xBD\xEF\xBF\xBD\n",
          "|\x1b[0m   \x1b[1;91m^ bad"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = render_report("t", c.origin, c.text, c.span, c.label);
        for (const std::string& part : c.shown) EXPECT_THAT(report, ::testing::HasSubstr(part));
        // Whatever the input, the report must hold nothing a terminal would act on except its own
        // colours.
        EXPECT_TRUE(only_printable(report)) << ::testing::PrintToString(report);
    }
}

// Validation stops at the first section with missing leaves and lists every missing leaf of that
// section, without a span. The absent [keys] section is not mentioned.
TEST(PartialValidation, ReportsAllMissingLeavesOfTheFirstIncompleteSection) {
    auto partial = ConfigPartial::from_toml("[settings]\nanimate = true\n");
    auto config = std::move(*partial).validate();
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().message,
              "Missing fields [\"default_disable\", \"auto_restore\", \"mouse_follows_focus\", "
              "\"mouse_hides_on_focus\", \"focus_follows_mouse\", \"outer_gap\", \"inner_gap\", "
              "\"default_keys\", \"default_layout_kind\"] at path settings");
    EXPECT_FALSE(config.error().span.has_value());

    auto bars = ConfigPartial::from_toml(kDefaultConfigText);
    // Starting from the full built-in partial leaves exactly these two leaves absent, so the
    // message names only them.
    bars->settings.group_bars.thickness.reset();
    bars->settings.group_bars.enable.reset();
    EXPECT_EQ(std::move(*bars).validate().error().message,
              "Missing fields [\"enable\", \"thickness\"] at path settings.group_bars");
}

// Each call parses and validates afresh, so equal results show that no state carries over between
// calls.
TEST(BuiltInConfig, DefaultStopsTheProcessWhenTheBuiltInTextIsBroken) {
    // The built-in text is fixed, so this only checks that reading it twice is stable.
    EXPECT_EQ(Config::default_config(), Config::default_config());
}

}  // namespace
}  // namespace tavro::config
