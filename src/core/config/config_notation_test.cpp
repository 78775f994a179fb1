/*
 * Checks the configuration's one-line object notation from both ends: the writer must produce a
 * fixed line, the reader must turn it back into an equal configuration, and rewriting must
 * reproduce the line. Helpers build configurations in code, and `write` and `read` wrap the
 * notation Writer and Reader the same way every test uses them. The tests cover the text the
 * reader accepts beyond what the writer emits, the errors for malformed text, the numeric bounds
 * shared with the TOML partial reader, the extensions a text can switch on, the nesting budget,
 * and random mutations.
 */
#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "command/value.h"
#include "config/config_partial.h"
#include "config/number_range.h"
#include "notation/reader.h"
#include "notation/writer.h"

namespace tavro::config {
namespace {

using actor::wm_controller::WmCommand;
using notation::ReadError;
using notation::ReadErrorKind;

// A whole configuration written as one line: gaps 8 and 4, built-in colours, 16:9, one rule,
// three keys.
constexpr std::string_view kExample =
    R"((settings:(animate:true,default_disable:false,auto_restore:true,mouse_follows_focus:true,mouse_hides_on_focus:false,focus_follows_mouse:true,outer_gap:8.0,inner_gap:4.0,default_keys:false,default_layout_kind:tree,group_bars:(enable:true,thickness:6.0,horizontal_placement:top,vertical_placement:right,selected_color:"#0080FFFF",inactive_selected_color:"#004D99FF",background_color:"#CCCCCCFF",inactive_background_color:"#B3B3B3FF",border_color:"#4D4D4DFF",border_width:0.5),status_icon:(enable:true),experimental:(status_icon:(space_index:false,color:false,enable:true),scroll:(enable:false,center_focused_column:never,visible_columns:2,column_width_presets:[0.5,1.0],new_window_in_column:new_column,scroll_sensitivity:20.0,invert_scroll_direction:false,infinite_loop:false,single_column_aspect_ratio:"16:9"))),window_rules:[(if:(app_id:None,app_name:Some("Calculator"),title_regex:Some("^Notes \\d+$"),title_substring:None,ax_role:None,ax_subrole:None),float:true)],keys:[("Alt + KeyH",move_focus(left)),("Alt + Shift + KeyE",exec(["open","-a","Terminal"])),("F13",toggle_space_activated)]))";

// Deserializes a command value and reports the deserializer's error text as a non-fatal failure.
// Later helpers build every key binding through it.
WmCommand command(const Value& value) {
    auto c = WmCommand::deserialize(value);
    EXPECT_TRUE(c.has_value()) << c.error();
    return std::move(*c);
}

// Pairs the parsed combination with its command and keeps the key text exactly as given. The
// written line does not reuse that text: "Option + H" comes out as "Alt + KeyH" in kExample, so
// the writer spells keys from the parsed combination.
KeyBinding binding(std::string_view key, const Value& value) {
    auto hotkey = sys::hotkey::HotKey::parse(key);
    EXPECT_TRUE(hotkey.has_value()) << key;
    return {*hotkey, command(value), std::string(key)};
}

// Starts from the defaults and changes only what kExample differs in. Every field left untouched
// must therefore match its default's written form, or ExampleLineByteForByte fails.
Config example_config() {
    Config c = Config::default_config();
    c.settings.default_disable = false;
    c.settings.mouse_hides_on_focus = false;
    c.settings.outer_gap = 8;
    c.settings.inner_gap = 4;
    c.settings.experimental.scroll.single_column_aspect_ratio = "16:9";
    c.settings.experimental.scroll.column_width_presets = {0.5, 1.0};
    WindowRule rule;
    rule.conditions.app_name = "Calculator";
    // Dereferences without checking, so the pattern must compile. In kExample it is written
    // "^Notes \\d+$" because the writer escapes the backslash.
    rule.conditions.title_regex = *ConfigRegex::from_str(R"(^Notes \d+$)");
    rule.float_ = true;
    c.window_rules = {rule};
    // The defaults' bindings are dropped so only these three remain. They are written in this
    // insertion order.
    c.keys.clear();
    c.keys.push_back(binding("Option + H", Value(ValueTable{{"move_focus", "left"}})));
    c.keys.push_back(binding("Shift + Alt + E",
                             Value(ValueTable{{"exec", ValueList{"open", "-a", "Terminal"}}})));
    c.keys.push_back(binding("F13", Value("toggle_space_activated")));
    return c;
}

// Serializes into a fresh string. A failed status is recorded, but whatever was written so far is
// still returned.
std::string write(const Config& config) {
    std::string out;
    notation::Writer writer(out);
    auto status = config.serialize(writer);
    EXPECT_TRUE(status.has_value());
    return out;
}

// Reads a whole text as the IPC server would: attributes, then the configuration (or a request
// variant carrying it), then nothing else.
notation::ReadResult<Config> read(std::string_view text, bool as_variant = false) {
    // Attributes such as "#![enable(...)]" must be read first. They switch on extensions for
    // everything the reader reads afterwards.
    notation::Reader reader(text);
    if (auto r = reader.read_attributes(); !r) return unexpected(std::move(r).error());
    notation::ReadResult<Config> config = [&]() -> notation::ReadResult<Config> {
        if (!as_variant) return Config::deserialize(reader);
        // In variant mode any identifier is taken as the variant's name without checking it. The
        // tests use "SetConfig"; `deserialize_variant_data` then reads what the variant holds.
        auto name = reader.read_identifier();
        if (!name) return unexpected(std::move(name).error());
        return Config::deserialize_variant_data(reader);
    }();
    // A configuration error is returned before `finish` runs, so it is the first error the caller
    // sees.
    if (!config) return config;
    // `finish` refuses any text left after the configuration, so a valid configuration followed by
    // stray characters still fails.
    if (auto r = reader.finish(); !r) return unexpected(std::move(r).error());
    return config;
}

// Replaces only the first occurrence. If `from` is absent, a failure is recorded and the text
// comes back unchanged, so a case whose anchor no longer matches kExample shows up as an error
// instead of quietly testing the unmodified example.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
}

// The round trip in both directions. The configuration writes exactly kExample, kExample reads
// back equal to it, and the read result writes kExample again. "Shift + Alt + E" written as "Alt +
// Shift + KeyE" shows the modifiers are written in a fixed order.
TEST(ConfigNotation, ExampleLineByteForByte) {
    EXPECT_EQ(write(example_config()), kExample);
    auto back = read(kExample);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, example_config());
    EXPECT_EQ(write(*back), kExample);
}

// An empty key list still writes its field, as "keys:[]" closing the line. A rule with no
// conditions writes every condition as None along with float:false, because the writer always
// writes every field.
TEST(ConfigNotation, EmptyListsAndRuleWithoutConditions) {
    Config c = Config::default_config();
    c.keys.clear();
    std::string line = write(c);
    EXPECT_TRUE(line.ends_with("window_rules:[],keys:[])")) << line;
    c.window_rules = {WindowRule{}};
    EXPECT_NE(write(c).find("window_rules:[(if:(app_id:None,app_name:None,title_regex:None,"
                            "title_substring:None,ax_role:None,ax_subrole:None),float:false)]"),
              std::string::npos);
}

// Edge values for every part of the format: a negative zero gap, zero bar thickness, a border
// width at kMaxLength, zero visible columns, and presets with a repeating fraction and a tiny
// negative number. Strings carry quotes, tabs, newlines, an apostrophe, a NUL, a combining accent
// and non-Latin text. It also holds a rule repeated in the list and commands shaped as a bare
// name, a single value, a list and a record.
Config every_feature_config() {
    Config c = Config::default_config();
    Settings& s = c.settings;
    s.animate = false;
    s.default_disable = true;
    s.outer_gap = 3.25;
    // The sign of zero must survive the round trip. It is checked as "inner_gap:-0.0" further
    // down.
    s.inner_gap = -0.0;
    s.default_keys = true;
    s.default_layout_kind = model::layout_tree::LayoutKind::Scroll;
    s.group_bars.thickness = 0;
    s.group_bars.horizontal_placement = HorizontalPlacement::Bottom;
    s.group_bars.vertical_placement = VerticalPlacement::Left;
    s.group_bars.border_color = Color{1, 2, 3, 4};
    // Written as "border_width:16384.0", which shows the value kMaxLength writes as.
    s.group_bars.border_width = kMaxLength;
    s.status_icon.enable = false;
    s.experimental.status_icon = {true, true, false};
    ScrollConfig& sc = s.experimental.scroll;
    sc.enable = true;
    sc.center_focused_column = CenterMode::OnOverflow;
    sc.visible_columns = 0;
    // The writer uses the shortest digits that read back exactly and no exponent. 1.0/3 becomes
    // 0.3333333333333333 and -1e-7 becomes -0.0000001.
    sc.column_width_presets = {0.1, 1.0 / 3, 2.0, -1e-7};
    sc.new_window_in_column = NewWindowPlacement::SameColumn;
    sc.scroll_sensitivity = 20.5;
    sc.invert_scroll_direction = true;
    sc.infinite_loop = true;
    sc.single_column_aspect_ratio = "";
    WindowRule all;
    all.conditions.app_id = "com.example.\"quoted\"";
    all.conditions.app_name = "Tab\there\nnew line, it's, NUL ";
    // The NUL is appended separately because assigning from a string literal stops at its first
    // NUL character.
    all.conditions.app_name->push_back('\0');
    all.conditions.title_regex = *ConfigRegex::from_str(R"(^a\\b "q" [x]+$)");
    all.conditions.title_substring = "e\u0301 \u00e9 \u200b \u4e2d";
    all.conditions.ax_role = "";
    all.conditions.ax_subrole = "AXStandardWindow";
    WindowRule none;
    none.float_ = false;
    // Rules form a list, not a set, so the repeated rule must be kept and compared in position.
    c.window_rules = {all, none, all};
    c.keys.clear();
    c.keys.push_back(binding("Alt + H", Value(ValueTable{{"move_focus", "left"}})));
    c.keys.push_back(binding("Alt + J", Value("save_and_exit")));
    // Checked below as "Ctrl + Meta + Shift + KeyA", again showing the fixed modifier order and
    // the key's written name.
    c.keys.push_back(
        binding("Shift + Ctrl + Meta + A", Value(ValueTable{{"set_global_enabled", false}})));
    c.keys.push_back(binding("F13", Value(ValueTable{{"exec", "echo hi"}})));
    c.keys.push_back(binding(
        "Ctrl + 1",
        Value(ValueTable{{"exec", ValueTable{{"cmd", ValueList{"bash", "-c", "echo \"hi\""}},
                                             {"unsafe_privileged", true}}}})));
    c.keys.push_back(binding(
        "Ctrl + 2",
        Value(ValueTable{{"resize", ValueTable{{"direction", "right"}, {"percent", -5}}}})));
    c.keys.push_back(binding("Ctrl + 3", Value("debug")));
    c.keys.push_back(binding("Ctrl + 4", Value("show_timing")));
    c.keys.push_back(binding("Ctrl + 5", Value("ascend")));
    return c;
}

// Both configurations must round-trip. The written line must hold no raw newline even though some
// strings contain one, because the newline has to be escaped.
TEST(ConfigNotation, WriteReadWriteGivesTheSameLine) {
    for (const Config& config : {Config::default_config(), every_feature_config()}) {
        std::string line = write(config);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        auto back = read(line);
        ASSERT_TRUE(back.has_value()) << back.error().to_string() << "\n" << line;
        EXPECT_EQ(*back, config);
        EXPECT_EQ(write(*back), line);
    }
    std::string line = write(every_feature_config());
    EXPECT_NE(line.find(R"(app_id:Some("com.example.\"quoted\""))"), std::string::npos) << line;
    // An apostrophe is written as \' and the NUL as \0 inside the quoted string.
    EXPECT_NE(line.find(R"(Tab\there\nnew line, it\'s, NUL \0")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"(title_regex:Some("^a\\\\b \"q\" [x]+$"))"), std::string::npos);
    EXPECT_NE(line.find(R"(e\u{301} )"), std::string::npos) << line;
    EXPECT_NE(line.find("outer_gap:3.25,inner_gap:-0.0"), std::string::npos);
    // Each colour channel is written as two hex digits in order, so {1, 2, 3, 4} becomes
    // "#01020304".
    EXPECT_NE(line.find("border_color:\"#01020304\",border_width:16384.0"), std::string::npos);
    EXPECT_NE(
        line.find("visible_columns:0,column_width_presets:[0.1,0.3333333333333333,2.0,-0.0000001]"),
        std::string::npos)
        << line;
    EXPECT_NE(line.find("single_column_aspect_ratio:\"\""), std::string::npos);
    EXPECT_NE(line.find(R"(("Ctrl + Meta + Shift + KeyA",set_global_enabled(false)))"),
              std::string::npos);
    EXPECT_NE(line.find(R"(("F13",exec("echo hi")))"), std::string::npos);
    EXPECT_NE(line.find(R"(exec((cmd:["bash","-c","echo \"hi\""],unsafe_privileged:true)))"),
              std::string::npos);
    // "Ctrl + 2" is written as "Ctrl + Digit2". The integer -5 comes out as -5.0, and the
    // direction is wrapped in Some.
    EXPECT_NE(line.find(R"(("Ctrl + Digit2",resize(direction:Some(right),percent:-5.0)))"),
              std::string::npos);
}

// Two texts of one combination ("Option + H", "Alt + H") have one written form: the first, the
// one that gets registered, is written, and the line reads back.
TEST(ConfigNotation, OneCombinationIsWrittenOnceAndReadsBack) {
    // "Alt + H" is the same combination as the example's "Option + H". Only three bindings read
    // back, so the writer emits one binding per combination. The first command, move_focus(left),
    // is the one kept.
    Config config = example_config();
    config.keys.push_back(binding("Alt + H", Value("ascend")));
    auto back = read(write(config));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    ASSERT_EQ(back->keys.size(), 3u);
    EXPECT_EQ(back->keys[0].command.serialize(), "move_focus(left)");
}

// Each replacement below is anchored on text that appears once in kExample, so every edit hits the
// intended spot.
TEST(ConfigNotation, ReaderAcceptsMoreThanTheWriterWrites) {
    // Blanks, comments, type names, any field order, trailing commas, integers for floats.
    std::string text = replaced(kExample, "(settings:(animate:true,",
                                "Config ( // the configuration\n settings : Settings /* named */ "
                                "(\n animate : true ,");
    // An integer is accepted where a float field stands.
    text = replaced(text, "outer_gap:8.0", "outer_gap:8");
    text = replaced(text, "float:true)", "float:true,)");
    text = replaced(text, "(enable:true,thickness:6.0,", "GroupBars(thickness:6.0,enable:true,");
    // Trailing commas are accepted inside both a tuple and a list.
    text =
        replaced(text, "(\"F13\",toggle_space_activated)]", "(\"F13\",toggle_space_activated,),]");
    auto config = read(text);
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    EXPECT_EQ(*config, example_config());

    // Unknown top-level fields are read and dropped, also twice; nothing is taken from defaults.
    auto extra = read(replaced(kExample, "window_rules:",
                               "extra:[1,(a:2,b:x(y)),{\"k\":Some(None)}],extra:(),window_rules:"));
    ASSERT_TRUE(extra.has_value()) << extra.error().to_string();
    EXPECT_EQ(*extra, example_config());

    // A rule with only float has no conditions; conditions left out are absent.
    auto rule = read(replaced(
        kExample,
        R"(if:(app_id:None,app_name:Some("Calculator"),title_regex:Some("^Notes \\d+$"),title_substring:None,ax_role:None,ax_subrole:None),)",
        ""));
    ASSERT_TRUE(rule.has_value()) << rule.error().to_string();
    WindowRule floating;
    floating.float_ = true;
    EXPECT_EQ(rule->window_rules.front(), floating);
    // Removing one None condition changes nothing, because option fields that are left out read as
    // None. Required fields left out fail instead, as the "missing field" cases show.
    auto partial = read(replaced(kExample, "app_id:None,", ""));
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(*partial, example_config());

    // Patterns compile case-insensitively; any aspect text is taken; keys are kept as given.
    EXPECT_TRUE(partial->window_rules.front().conditions.title_regex->is_match("notes 12"));
    // The aspect ratio is kept as free text. No format is checked when reading.
    auto ratio = read(replaced(kExample, "\"16:9\"", "\"not a ratio\""));
    ASSERT_TRUE(ratio.has_value());
    EXPECT_EQ(ratio->settings.experimental.scroll.single_column_aspect_ratio, "not a ratio");
    // "Alt + H" and "Option+H" (written without blanks) parse to the same combination as "Alt +
    // KeyH". All four bindings are kept in order, because the reader refuses only a key text that
    // repeats exactly, as the "key text twice" case shows.
    auto twice = read(replaced(kExample, "(\"F13\",toggle_space_activated)",
                               "(\"Alt + H\",save_and_exit),(\"Option+H\",ascend)"));
    ASSERT_TRUE(twice.has_value()) << twice.error().to_string();
    ASSERT_EQ(twice->keys.size(), 4u);
    EXPECT_EQ(twice->keys[2].hotkey, twice->keys[0].hotkey);
    EXPECT_EQ(twice->keys[3].hotkey, twice->keys[0].hotkey);
    EXPECT_EQ(twice->keys[3].command.serialize(), "ascend");
    // Six lowercase hex digits are accepted, and the missing alpha becomes 0xFF.
    auto colour = read(replaced(kExample, "\"#0080FFFF\"", "\"#0080ff\""));
    ASSERT_TRUE(colour.has_value());
    EXPECT_EQ(colour->settings.group_bars.selected_color, (Color{0, 0x80, 0xFF, 0xFF}));
    // Everything from "keys:[(" to the end is replaced by "keys:[])", which restores the Config
    // record's closing parenthesis. Even with default_keys:true the list reads back empty, so the
    // reader does not merge in default bindings.
    auto no_keys = read(replaced(replaced(kExample, "default_keys:false", "default_keys:true"),
                                 kExample.substr(kExample.find("keys:[(")), "keys:[])"));
    ASSERT_TRUE(no_keys.has_value()) << no_keys.error().to_string();
    EXPECT_TRUE(no_keys->keys.empty());
}

// One malformed variant of kExample and the error the reader must give for it. Sentinel values
// switch off the checks of name, record and message.
struct BadText {
    std::string label;
    std::string text;
    ReadErrorKind kind;
    std::string name;       // the error's name ("" = not checked)
    std::string type_name;  // the record named ("-" = not checked)
    std::string detail;     // for messages ("" = not checked)
};

// Each text comes from a single substitution in kExample, except those that cut its end or prepend
// attributes. `conditions` is the rule's full condition record, which the last case replaces with
// an empty one.
std::vector<BadText> bad_texts() {
    const std::string ex(kExample);
    auto r = [&](std::string_view from, std::string_view to) { return replaced(ex, from, to); };
    std::string conditions =
        R"((app_id:None,app_name:Some("Calculator"),title_regex:Some("^Notes \\d+$"),title_substring:None,ax_role:None,ax_subrole:None))";
    // Some expectations here are not obvious. "Settings" as a top-level name is dropped as an
    // unknown field, so the error is the missing "settings" in Config. A repeated None condition
    // still counts as a duplicate. A lone key gives ExpectedLength with name "1". With explicit
    // names on, Config and Settings are named in the text, so the first unnamed record reached is
    // GroupBars. An empty "if" record still leaves float missing in WindowRule.
    return {
        {"unknown field", r("animate:true", "animations:true"), ReadErrorKind::UnknownField,
         "animations", "Settings", ""},
        {"duplicate None", r("app_id:None", "app_id:None,app_id:None"),
         ReadErrorKind::DuplicateField, "app_id", "WindowRuleConditions", ""},
        {"missing field", r("default_layout_kind:tree,", ""), ReadErrorKind::MissingField,
         "default_layout_kind", "Settings", ""},
        {"missing float", r(",float:true", ""), ReadErrorKind::MissingField, "float", "WindowRule",
         ""},
        {"missing in scroll", r("infinite_loop:false,", ""), ReadErrorKind::MissingField,
         "infinite_loop", "ScrollConfig", ""},
        {"Settings as top-level name", r("(settings:", "(Settings:"), ReadErrorKind::MissingField,
         "settings", "Config", ""},
        {"quoted enumeration", r("horizontal_placement:top", "horizontal_placement:\"top\""),
         ReadErrorKind::ExpectedIdentifier, "", "-", ""},
        {"unknown enumeration", r("horizontal_placement:top", "horizontal_placement:middle"),
         ReadErrorKind::UnknownVariant, "middle", "-", ""},
        {"unknown layout kind", r("default_layout_kind:tree", "default_layout_kind:Tree"),
         ReadErrorKind::UnknownVariant, "Tree", "-", ""},
        {"type name mismatch", r("settings:(", "settings:Config("), ReadErrorKind::TypeNameMismatch,
         "Config", "Settings", ""},
        {"bad key text", r("\"Alt + KeyH\"", "\"Hyper + KeyH\""), ReadErrorKind::Message, "", "-",
         "invalid hotkey"},
        {"trailing blank in key", r("\"F13\"", "\"F13 \""), ReadErrorKind::Message, "", "-",
         "invalid hotkey"},
        {"key text twice",
         r("(\"F13\",toggle_space_activated)", "(\"F13\",toggle_space_activated),(\"F13\",ascend)"),
         ReadErrorKind::Message, "", "-", "duplicate key binding \"F13\""},
        {"key alone", r("(\"F13\",toggle_space_activated)", "(\"F13\")"),
         ReadErrorKind::ExpectedLength, "1", "-", ""},
        {"empty pair", r("(\"F13\",toggle_space_activated)", "()"), ReadErrorKind::ExpectedLength,
         "0", "-", ""},
        {"third element", r("toggle_space_activated)", "toggle_space_activated,1)"),
         ReadErrorKind::ExpectedClosingParen, "", "-", ""},
        {"disable", r("toggle_space_activated)", "disable)"), ReadErrorKind::Message, "", "-",
         "data did not match any variant of untagged enum WmCommand"},
        {"case of a command", r("move_focus(left)", "move_focus(Left)"), ReadErrorKind::Message, "",
         "-", "data did not match any variant of untagged enum WmCommand"},
        {"keys not a list", r("keys:[", "keys:("), ReadErrorKind::ExpectedOpeningBracket, "", "-",
         ""},
        {"pair not a tuple", r("[(\"Alt + KeyH\"", "[[\"Alt + KeyH\""),
         ReadErrorKind::ExpectedOpeningParen, "", "-", ""},
        {"short colour", r("\"#0080FFFF\"", "\"#08F\""), ReadErrorKind::Message, "", "-",
         Color::from_str("#08F").error()},
        {"colour name", r("\"#0080FFFF\"", "\"blue\""), ReadErrorKind::Message, "", "-",
         Color::from_str("blue").error()},
        {"bad pattern", r(R"(Some("^Notes \\d+$"))", R"(Some("[a"))"), ReadErrorKind::Message, "",
         "-", ConfigRegex::from_str("[a").error()},
        {"bare condition", r("Some(\"Calculator\")", "\"Calculator\""),
         ReadErrorKind::ExpectedOption, "", "-", ""},
        {"unclosed Some", r("Some(\"Calculator\")", "Some(\"Calculator\""),
         ReadErrorKind::ExpectedOptionEnd, "", "-", ""},
        {"negative columns", r("visible_columns:2", "visible_columns:-1"),
         ReadErrorKind::OutOfBounds, "", "-", ""},
        {"fractional columns", r("visible_columns:2", "visible_columns:2.5"),
         ReadErrorKind::ExpectedInteger, "", "-", ""},
        {"missing comma", r("animate:true,", "animate:true "), ReadErrorKind::ExpectedComma, "",
         "-", ""},
        {"missing colon", r("animate:true", "animate true"), ReadErrorKind::ExpectedColon, "", "-",
         ""},
        {"unclosed record", ex.substr(0, ex.size() - 1), ReadErrorKind::ExpectedClosingParen, "",
         "-", ""},
        {"unknown extension", "#![enable(implicit_some, shiny)]" + ex,
         ReadErrorKind::UnknownExtension, "shiny", "-", ""},
        {"explicit names missing", "#![enable(explicit_struct_names)]" + ex,
         ReadErrorKind::MissingTypeName, "", "Config", ""},
        {"explicit names inner missing",
         "#![enable(explicit_struct_names)]Config" + r("settings:(", "settings:Settings("),
         ReadErrorKind::MissingTypeName, "", "GroupBars", ""},
        {"rule with only if", replaced(r(",float:true", ""), "(if:" + conditions, "(if:()"),
         ReadErrorKind::MissingField, "float", "WindowRule", ""},
    };
}

// A gap, a bar's size or a width proportion that no screen can hold is refused by both readers
// with one text, where it stands; the bounds themselves are taken, and a gap may be negative.
TEST(ConfigNumbers, BothReadersRefuseALengthOutsideAScreenAlike) {
    // One out-of-range value, given both as TOML and as a substitution in kExample. Both readers
    // must give the same message.
    struct Case {
        std::string toml;      // a [settings] table holding the value
        std::string marked;    // the value as TOML writes it
        std::string from, to;  // the same value in the example's object notation
        std::string message;
    };
    // Suffixes naming each bound. Gaps run from -16384 to 16384, lengths from 0 to 16384, and
    // width presets only need to be finite.
    const std::string gap = ", expected a gap from -16384 to 16384";
    const std::string length = ", expected a length from 0 to 16384";
    const std::string finite = ", expected a finite number";
    // Messages print the number in full decimal, not as typed. -1e9 appears as -1000000000.0 and
    // 1e308 as a 1 followed by 308 zeros with ".0", and TOML's nan is printed as NaN. The
    // group_bars array case sets the bar's thickness to -0.5 by position, as its marked span
    // shows.
    const Case cases[] = {
        {"[settings]\ninner_gap = nan\n", "nan", "inner_gap:4.0", "inner_gap:NaN",
         "invalid value: floating point `NaN`" + gap},
        {"[settings]\nouter_gap = inf\n", "inf", "outer_gap:8.0", "outer_gap:inf",
         "invalid value: floating point `inf`" + gap},
        {"[settings]\nouter_gap = -inf\n", "-inf", "outer_gap:8.0", "outer_gap:-inf",
         "invalid value: floating point `-inf`" + gap},
        {"[settings]\nouter_gap = -1e9\n", "-1e9", "outer_gap:8.0", "outer_gap:-1e9",
         "invalid value: floating point `-1000000000.0`" + gap},
        {"[settings]\ninner_gap = -16384.5\n", "-16384.5", "inner_gap:4.0", "inner_gap:-16384.5",
         "invalid value: floating point `-16384.5`" + gap},
        {"[settings]\ninner_gap = 1e308\n", "1e308", "inner_gap:4.0", "inner_gap:1e308",
         "invalid value: floating point `1" + std::string(308, '0') + ".0`" + gap},
        {"[settings.group_bars]\nthickness = 16384.5\n", "16384.5", "thickness:6.0",
         "thickness:16384.5", "invalid value: floating point `16384.5`" + length},
        {"[settings]\ngroup_bars = [true, -0.5]\n", "-0.5", "thickness:6.0", "thickness:-0.5",
         "invalid value: floating point `-0.5`" + length},
        {"[settings.group_bars]\nborder_width = -inf\n", "-inf", "border_width:0.5",
         "border_width:-inf", "invalid value: floating point `-inf`" + length},
        {"[settings.experimental.scroll]\ncolumn_width_presets = [0.5, nan]\n", "nan",
         "column_width_presets:[0.5,1.0]", "column_width_presets:[0.5,NaN]",
         "invalid value: floating point `NaN`" + finite},
    };
    // For TOML, the error's span must cover exactly the text of the bad value. The notation reader
    // gives no span here, only a Message error with the same text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        auto partial = ConfigPartial::from_toml(c.toml);
        ASSERT_FALSE(partial.has_value());
        EXPECT_EQ(partial.error().message, c.message);
        ASSERT_TRUE(partial.error().span.has_value());
        const auto span = *partial.error().span;
        EXPECT_EQ(c.toml.substr(span.start, span.end - span.start), c.marked);

        auto config = read(replaced(kExample, c.from, c.to));
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error().kind, ReadErrorKind::Message);
        EXPECT_EQ(config.error().message(), c.message);
    }
    // The bounds themselves are accepted: a gap of 16384, a thickness of 0 and a border width of
    // 16384.0.
    const std::string bounds =
        "[settings]\nouter_gap = 16384\ninner_gap = 0\n"
        "group_bars = { thickness = 0, border_width = 16384.0 }\n";
    EXPECT_TRUE(ConfigPartial::from_toml(bounds).has_value());
    auto config = read(replaced(replaced(kExample, "outer_gap:8.0", "outer_gap:16384"),
                                "inner_gap:4.0", "inner_gap:-0.0"));
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    // The integer 16384 reads equal to kMaxLength.
    EXPECT_EQ(config->settings.outer_gap, kMaxLength);
}

// Negative gaps (windows reaching past the screen's edges, or overlapping their neighbours) are
// read by both readers as written, down to the negated bound.
TEST(ConfigNumbers, NegativeGapsAreTakenByBothReaders) {
    // A TOML text and the gaps it must yield. The same pair is then written into the example and
    // read back through the notation.
    struct Case {
        std::string toml;
        double outer, inner;
    };
    const Case cases[] = {
        {"[settings]\ninner_gap = -2\n", 0.0, -2.0},
        {"[settings]\nouter_gap = -8\n", -8.0, 0.0},
        {"[settings]\nouter_gap = -16384\ninner_gap = -0.5\n", -kMaxLength, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        auto partial = ConfigPartial::from_toml(c.toml);
        ASSERT_TRUE(partial.has_value()) << partial.error().message;
        // The partial holds only fields the TOML sets, so an absent gap is compared as 0.0.
        EXPECT_EQ(partial->settings.outer_gap.value_or(0.0), c.outer);
        EXPECT_EQ(partial->settings.inner_gap.value_or(0.0), c.inner);

        // Dereferenced unchecked. ExampleLineByteForByte establishes that kExample reads.
        Config example = *read(kExample);
        example.settings.outer_gap = c.outer;
        example.settings.inner_gap = c.inner;
        // The negative gaps go through the writer and back, so the written form must stay within
        // the reader's bounds.
        auto config = read(write(example));
        ASSERT_TRUE(config.has_value()) << config.error().to_string();
        EXPECT_EQ(*config, example);
    }
}

// The kind is always checked. Name, record and message are checked only when the case sets them.
TEST(ConfigNotation, MalformedTextsGiveTheirErrors) {
    for (const BadText& bad : bad_texts()) {
        SCOPED_TRACE(bad.label);
        auto config = read(bad.text);
        ASSERT_FALSE(config.has_value());
        const ReadError& e = config.error();
        EXPECT_EQ(e.kind, bad.kind) << e.to_string();
        if (!bad.name.empty()) {
            EXPECT_EQ(e.name, bad.name);
        }
        if (bad.type_name != "-") {
            EXPECT_EQ(e.type_name, bad.type_name) << e.to_string();
        }
        if (!bad.detail.empty()) {
            EXPECT_EQ(e.message(), bad.detail);
        }
    }
}

// An unknown field's message names its record and lists the expected fields in declaration order,
// joined with commas and a final "or". A record of two variants is listed as "`top` or `bottom`".
TEST(ConfigNotation, ErrorTextsNameFieldsAndRecords) {
    auto unknown = read(replaced(kExample, "animate:true", "animations:true"));
    EXPECT_EQ(unknown.error().message(),
              "unknown field `animations` in Settings, expected `animate`, `default_disable`, "
              "`auto_restore`, `mouse_follows_focus`, `mouse_hides_on_focus`, "
              "`focus_follows_mouse`, `outer_gap`, `inner_gap`, `default_keys`, "
              "`default_layout_kind`, `group_bars`, `status_icon`, or `experimental`");
    auto variant =
        read(replaced(kExample, "horizontal_placement:top", "horizontal_placement:middle"));
    EXPECT_EQ(variant.error().message(), "unknown variant `middle`, expected `top` or `bottom`");
    auto length = read(replaced(kExample, "(\"F13\",toggle_space_activated)", "(\"F13\")"));
    // A lone key in place of a pair reports the expected size of the tuple.
    EXPECT_EQ(length.error().expected, std::vector<std::string>{"a tuple of size 2"});
}

TEST(ConfigNotation, ExtensionsSwitchedOnByTheText) {
    // With implicit_some, a bare string reads as Some of that string.
    auto implicit = read("#![enable(implicit_some)]\n" +
                         replaced(kExample, "Some(\"Calculator\")", "\"Calculator\""));
    ASSERT_TRUE(implicit.has_value()) << implicit.error().to_string();
    EXPECT_EQ(*implicit, example_config());

    // Explicit names require every record to carry its type name. The two status_icon records are
    // told apart by their first field, enable or space_index.
    std::string named = replaced(kExample, "(settings:(", "Config(settings:Settings(");
    named = replaced(named, "group_bars:(", "group_bars:GroupBars(");
    named = replaced(named, "status_icon:(enable", "status_icon:StatusIcon(enable");
    named = replaced(named, "experimental:(", "experimental:Experimental(");
    named = replaced(named, "status_icon:(space", "status_icon:StatusIconExperimental(space");
    named = replaced(named, "scroll:(", "scroll:ScrollConfig(");
    named = replaced(named, "[(if:(", "[WindowRule(if:WindowRuleConditions(");
    auto explicit_names = read("#![enable(explicit_struct_names)]" + named);
    ASSERT_TRUE(explicit_names.has_value()) << explicit_names.error().to_string();
    EXPECT_EQ(*explicit_names, example_config());

    // The request's variant takes the configuration's fields directly.
    std::string fields(kExample.substr(1, kExample.size() - 2));
    // unwrap_variant_newtypes lets the variant hold the fields directly instead of a parenthesised
    // record.
    auto unwrapped = read("#![enable(unwrap_variant_newtypes)] SetConfig(" + fields + ")", true);
    ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().to_string();
    EXPECT_EQ(*unwrapped, example_config());
    auto missing = read("#![enable(unwrap_variant_newtypes)] SetConfig(" +
                            replaced(fields, ",keys:", ",other:") + ")",
                        true);
    // The top-level missing field is reported without a record name, while errors in inner records
    // still name their record.
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "missing field `keys`");
    // Records inside keep their names in errors.
    auto inner = read("#![enable(unwrap_variant_newtypes)]SetConfig(" +
                          replaced(fields, "animate:true", "animate:true,animate:false") + ")",
                      true);
    EXPECT_EQ(inner.error().message(), "duplicate field `animate` in Settings");
    // Without the extension the variant holds the configuration in its own parentheses.
    auto wrapped = read("SetConfig(" + std::string(kExample) + ")", true);
    ASSERT_TRUE(wrapped.has_value()) << wrapped.error().to_string();
    EXPECT_FALSE(read("SetConfig(" + fields + ")", true).has_value());
    // unwrap_newtypes changes nothing here.
    EXPECT_TRUE(read("#![enable(unwrap_newtypes)]" + std::string(kExample)).has_value());
}

TEST(ConfigNotation, NestingBudgetHoldsForEveryInput) {
    // Builds depth openers, then "1", then depth closers. For example, nested(2, "[", "]") gives
    // "[[1]]".
    auto nested = [](int depth, std::string_view open, std::string_view close) {
        std::string out;
        for (int i = 0; i < depth; ++i) out += open;
        out += "1";
        for (int i = 0; i < depth; ++i) out += close;
        return out;
    };
    // Modest unknown values read; deep ones fail with the limit, however deep.
    EXPECT_TRUE(
        read(replaced(kExample, "window_rules:", "x:" + nested(20, "[", "]") + ",window_rules:"))
            .has_value());
    // Every opener kind counts toward the budget. At 100000 levels the error must still be the
    // limit, so the reader stops at the budget instead of descending further.
    for (int depth : {70, 200, 100000}) {
        for (auto [open, close] : {std::pair{"[", "]"},
                                   {"(", ")"},
                                   {"Some(", ")"},
                                   {"a(", ")"},
                                   {"(f:", ")"},
                                   {"{\"k\":", "}"}}) {
            SCOPED_TRACE(fmt::format("{} {}", depth, open));
            std::string value = nested(depth, open, close);
            auto unknown =
                read(replaced(kExample, "window_rules:", "x:" + value + ",window_rules:"));
            ASSERT_FALSE(unknown.has_value());
            EXPECT_EQ(unknown.error().kind, ReadErrorKind::ExceededRecursionLimit);
            // The same nesting placed where a command stands must hit the limit too, so command
            // values are bound by the same budget.
            auto in_command = read(replaced(kExample, "move_focus(left)", value));
            ASSERT_FALSE(in_command.has_value());
            EXPECT_EQ(in_command.error().kind, ReadErrorKind::ExceededRecursionLimit);
        }
    }
    // A huge but flat input is read (and refused) in one pass without trouble.
    std::string wide = "[";
    // Each element nests only a few levels, so 200000 of them test width rather than depth. The
    // unknown field is read and dropped, and the configuration reads.
    for (int i = 0; i < 200000; ++i) wide += "(a:[1,2.5,\"x\"]),";
    wide += "]";
    auto flat = read(replaced(kExample, "window_rules:", "x:" + wide + ",window_rules:"));
    EXPECT_TRUE(flat.has_value());
}

TEST(ConfigNotation, RandomMutationsNeverCrashTheReader) {
    // One base is the example, the other the edge-value configuration, used alternately by round.
    const std::string bases[] = {std::string(kExample), write(every_feature_config())};
    // Fragments likely to confuse the reader: brackets, quotes, escapes, comment starts, an
    // attribute, an overflowing exponent, raw-string and byte prefixes, and non-ASCII bytes.
    const std::string pieces[] = {"(",
                                  ")",
                                  "[",
                                  "]",
                                  "{",
                                  "}",
                                  ",",
                                  ":",
                                  "\"",
                                  "\\",
                                  "Some(",
                                  "None",
                                  "#![enable(implicit_some)]",
                                  "/*",
                                  "//",
                                  "\n",
                                  "-",
                                  "1e999",
                                  "0x",
                                  "\xff",
                                  "\xe2\x82",
                                  "r#\"",
                                  "b'",
                                  "a(",
                                  "inf"};
    // A fixed seed makes every run mutate the same way, so a failure can be reproduced.
    std::mt19937 rng(20261212);
    int read_ok = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = bases[round % 2];
        // Between one and four mutations per round.
        int mutations = 1 + static_cast<int>(rng() % 4);
        for (int m = 0; m < mutations; ++m) {
            // The position may equal the size, so insertions can land at the end.
            size_t at = rng() % (text.size() + 1);
            switch (rng() % 4) {
            // Erases one to eight characters. erase stops at the end of the text when fewer
            // remain.
            case 0: text.erase(at, 1 + rng() % 8); break;
            case 1: text.insert(at, pieces[rng() % std::size(pieces)]); break;
            case 2:
                // An end position has no character to overwrite, so it is skipped.
                if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
                break;
            default: {
                // Guards the modulo by zero below.
                if (text.empty()) break;
                size_t from = rng() % text.size();
                // Copies up to 63 characters of the text itself elsewhere. substr stops at the
                // text's end.
                text.insert(at, text.substr(from, rng() % 64));
            }
            }
        }
        auto config = read(text);
        // Any text the reader takes must write a line that reads again.
        if (config) {
            ++read_ok;
            auto again = read(write(*config));
            ASSERT_TRUE(again.has_value()) << text;
        } else {
            // Every refusal must give a non-empty error text.
            EXPECT_FALSE(config.error().to_string().empty());
        }
    }
    // At least one mutated text must still read, so the round-trip branch actually ran.
    EXPECT_GT(read_ok, 0);
}

}  // namespace
}  // namespace tavro::config
