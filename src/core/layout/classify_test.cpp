/*
 * Table-driven tests of classify_window. Each case starts from plain_window, applies its optional
 * edit to the window, classifies it against the case's rules and compares the result with the
 * expected class. The cases are grouped by the stage they exercise: the built-in heuristic, the
 * exclusions that win even over a catch-all rule, first-match rule order, and the matching
 * semantics of each condition field. A separate test checks that the debug format of a window
 * hides its title.
 */
#include "layout/classify.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/layout/test_fixture.h"

namespace tavro::actor::layout {
namespace {

using config::WindowRule;

// A standard, resizable, tiled-by-default window of an ordinary application, listed at layer 0.
LayoutWindowInfo plain_window() {
    // The fixture supplies the remaining fields. The bundle id, app name and title set here are
    // what the condition cases match against. For example, app_id_ignores_ascii_case upper-cases
    // this bundle id, and non_matching_rule_is_passed_over looks for a lower-case fragment of this
    // app name.
    LayoutWindowInfo info = testing::tiled_info(CGRect{{0, 0}, {800, 600}});
    info.bundle_id = "com.apple.Safari";
    info.app_name = "Safari";
    info.title = std::string("Start Page");
    return info;
}

// With the default empty conditions, rule(x) is a catch-all that matches every window reaching the
// rules. float_ true yields Floating and false yields Tiled, as first_matching_rule_wins and
// catch_all_tiles_a_dialog show.
WindowRule rule(bool float_, config::WindowRuleConditions conditions = {}) {
    WindowRule r;
    r.conditions = std::move(conditions);
    r.float_ = float_;
    return r;
}

config::ConfigRegex regex(std::string_view pattern) {
    // value() unwraps the parse result, so every pattern written in the cases must parse.
    return config::ConfigRegex::from_str(pattern).value();
}

// name doubles as the generated test's name, so it may hold only letters, digits and underscores.
// A null edit leaves plain_window unchanged.
struct ClassifyCase {
    std::string name;
    std::function<void(LayoutWindowInfo&)> edit;
    std::vector<WindowRule> rules;
    WindowClass expected;
};

// Lets gtest print a failing parameter as its case name instead of the struct's raw bytes.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, GivesTheExpectedClass) {
    LayoutWindowInfo info = plain_window();
    // edit is an empty std::function for cases that use nullptr, so it is tested before it is
    // called.
    if (GetParam().edit) GetParam().edit(info);
    EXPECT_EQ(classify_window(GetParam().rules, info), GetParam().expected);
}

// Starts from default (empty) conditions and applies one edit. Each helper below sets exactly one
// field, so a case tests one condition in isolation.
config::WindowRuleConditions conditions(
    const std::function<void(config::WindowRuleConditions&)>& edit) {
    config::WindowRuleConditions c;
    edit(c);
    return c;
}
config::WindowRuleConditions app_id(std::string v) {
    // The lambda runs before conditions returns, so capturing v by reference is enough here.
    return conditions([&](auto& c) { c.app_id = v; });
}
config::WindowRuleConditions app_name(std::string v) {
    return conditions([&](auto& c) { c.app_name = v; });
}
config::WindowRuleConditions title_re(std::string_view v) {
    return conditions([&](auto& c) { c.title_regex = regex(v); });
}
config::WindowRuleConditions title_sub(std::string v) {
    return conditions([&](auto& c) { c.title_substring = v; });
}
config::WindowRuleConditions role(std::string v) {
    return conditions([&](auto& c) { c.ax_role = v; });
}
config::WindowRuleConditions subrole(std::string v) {
    return conditions([&](auto& c) { c.ax_subrole = v; });
}

auto set_title(std::string t) {
    // Captures t by value because the returned lambda is stored in a ClassifyCase and outlives
    // this call.
    return [t](LayoutWindowInfo& i) { i.title = t; };
}

// The final lambda names each instantiated test after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    LayoutManager, Classify,
    ::testing::Values(
        // Built-in heuristic.
        ClassifyCase{"standard_resizable_is_tiled", nullptr, {}, WindowClass::Tiled},
        ClassifyCase{"not_resizable_floats",
                     [](auto& i) { i.is_resizable = false; },
                     {},
                     WindowClass::Floating},
        ClassifyCase{"not_standard_floats",
                     [](auto& i) { i.is_standard = false; },
                     {},
                     WindowClass::Floating},
        ClassifyCase{"system_preferences_floats",
                     [](auto& i) { i.bundle_id = "com.apple.systempreferences"; },
                     {},
                     WindowClass::Floating},
        ClassifyCase{"system_preferences_tiled_by_rule",
                     [](auto& i) { i.bundle_id = "com.apple.systempreferences"; },
                     {rule(false, app_id("com.apple.systempreferences"))},
                     WindowClass::Tiled},
        ClassifyCase{"system_preferences_other_case_is_not_excepted",
                     [](auto& i) { i.bundle_id = "com.apple.SystemPreferences"; },
                     {},
                     WindowClass::Tiled},
        // Exclusions run before the rules.
        ClassifyCase{"layer_excludes_even_before_a_catch_all_rule",
                     [](auto& i) { i.layer = 3; },
                     {rule(false)},
                     WindowClass::Unmanaged},
        ClassifyCase{
            "negative_layer_excludes", [](auto& i) { i.layer = -1; }, {}, WindowClass::Unmanaged},
        ClassifyCase{"finder_desktop_without_layer",
                     [](auto& i) {
                         // The exclusion needs all three: no layer, a non-standard window and this
                         // bundle id. The next two cases drop one condition each and show the
                         // window then reaches the heuristic or stays managed.
                         i.layer.reset();
                         i.is_standard = false;
                         i.bundle_id = "com.apple.finder";
                     },
                     {rule(false)},
                     WindowClass::Unmanaged},
        ClassifyCase{"finder_nonstandard_at_layer_0_reaches_heuristic",
                     [](auto& i) {
                         i.is_standard = false;
                         i.bundle_id = "com.apple.finder";
                     },
                     {},
                     WindowClass::Floating},
        ClassifyCase{"finder_standard_without_layer_is_managed",
                     [](auto& i) {
                         i.layer.reset();
                         i.bundle_id = "com.apple.finder";
                     },
                     {},
                     WindowClass::Tiled},
        ClassifyCase{"picture_in_picture",
                     [](auto& i) {
                         // Only this bundle id together with this exact title is excluded. The
                         // following cases show that a title differing only in case, or the same
                         // title from another app, is managed.
                         i.bundle_id = "org.mozilla.firefox";
                         i.title = std::string("Picture-in-Picture");
                     },
                     {rule(false)},
                     WindowClass::Unmanaged},
        ClassifyCase{"picture_in_picture_title_is_exact",
                     [](auto& i) {
                         i.bundle_id = "org.mozilla.firefox";
                         i.title = std::string("Picture-in-picture");
                     },
                     {},
                     WindowClass::Tiled},
        ClassifyCase{"picture_in_picture_other_app",
                     set_title("Picture-in-Picture"),
                     {},
                     WindowClass::Tiled},
        // Rule order: the first match wins.
        ClassifyCase{
            "first_matching_rule_wins", nullptr, {rule(true), rule(false)}, WindowClass::Floating},
        ClassifyCase{"non_matching_rule_is_passed_over",
                     nullptr,
                     {rule(false, app_id("org.other")), rule(true, app_name("saf"))},
                     WindowClass::Floating},
        ClassifyCase{"all_conditions_must_hold",
                     nullptr,
                     {rule(true, conditions([](auto& c) {
                               // The bundle id matches despite its case, but the plain window's
                               // role is not AXSheet. One failing condition skips the rule, so the
                               // heuristic's Tiled stands.
                               c.app_id = "com.apple.safari";
                               c.ax_role = "AXSheet";
                           }))},
                     WindowClass::Tiled},
        // app_id: ASCII case-insensitive equality, never a prefix.
        ClassifyCase{"app_id_ignores_ascii_case",
                     nullptr,
                     {rule(true, app_id("COM.APPLE.SAFARI"))},
                     WindowClass::Floating},
        ClassifyCase{"app_id_is_not_a_prefix",
                     nullptr,
                     {rule(true, app_id("com.apple"))},
                     WindowClass::Tiled},
        ClassifyCase{"app_id_absent_never_matches",
                     [](auto& i) { i.bundle_id.reset(); },
                     {rule(true, app_id(""))},
                     WindowClass::Tiled},
        ClassifyCase{"app_id_non_ascii_must_be_identical",
                     [](auto& i) { i.bundle_id = "com.example.Ä"; },
                     {rule(true, app_id("com.example.ä"))},
                     WindowClass::Tiled},
        // app_name and title_substring: substring after full lower-casing.
        ClassifyCase{"app_name_substring",
                     [](auto& i) { i.app_name = "Terminal"; },
                     {rule(true, app_name("term"))},
                     WindowClass::Floating},
        ClassifyCase{"app_name_absent_never_matches",
                     [](auto& i) { i.app_name.reset(); },
                     {rule(true, app_name(""))},
                     WindowClass::Tiled},
        ClassifyCase{"title_substring_non_ascii",
                     set_title("ÜBERSICHT – Straße"),
                     {rule(true, title_sub("übersicht"))},
                     WindowClass::Floating},
        ClassifyCase{"title_substring_full_mapping",
                     set_title("İstanbul"),
                     // U+0130 lower-cases to "i" followed by a combining dot above.
                     {rule(true, title_sub("i\u0307stanbul"))},
                     WindowClass::Floating},
        ClassifyCase{"title_substring_greek_upper",
                     set_title("ΟΔΥΣΣΕΥΣ"),
                     {rule(true, title_sub("οδυσ"))},
                     WindowClass::Floating},
        ClassifyCase{"empty_title_substring_matches_any_title",
                     nullptr,
                     {rule(true, title_sub(""))},
                     WindowClass::Floating},
        ClassifyCase{"empty_title_substring_needs_a_title",
                     [](auto& i) { i.title.reset(); },
                     {rule(true, title_sub(""))},
                     WindowClass::Tiled},
        ClassifyCase{"title_substring_missing",
                     nullptr,
                     {rule(true, title_sub("Preferences"))},
                     WindowClass::Tiled},
        // title_regex: unanchored, case-insensitive search.
        ClassifyCase{"title_regex_anchor_case_insensitive",
                     set_title("save as"),
                     {rule(true, title_re("^Save"))},
                     WindowClass::Floating},
        ClassifyCase{"title_regex_anchor_holds",
                     set_title("Auto Save"),
                     {rule(true, title_re("^Save"))},
                     WindowClass::Tiled},
        ClassifyCase{"title_regex_unanchored",
                     set_title("Auto Save"),
                     {rule(true, title_re("save"))},
                     WindowClass::Floating},
        ClassifyCase{"title_regex_without_title",
                     [](auto& i) { i.title.reset(); },
                     {rule(true, title_re(".*"))},
                     WindowClass::Tiled},
        ClassifyCase{"title_regex_unicode",
                     set_title("Ärger"),
                     {rule(true, title_re("^äR"))},
                     WindowClass::Floating},
        // ax_role and ax_subrole: ASCII case-insensitive equality.
        ClassifyCase{
            "ax_role_ignores_case", nullptr, {rule(true, role("axwindow"))}, WindowClass::Floating},
        ClassifyCase{
            "ax_role_is_not_a_substring", nullptr, {rule(true, role("AXWin"))}, WindowClass::Tiled},
        ClassifyCase{"ax_subrole_matches",
                     nullptr,
                     {rule(true, subrole("axstandardwindow"))},
                     WindowClass::Floating},
        ClassifyCase{"ax_subrole_absent_never_matches",
                     [](auto& i) { i.ax_subrole.reset(); },
                     {rule(true, subrole("AXStandardWindow"))},
                     WindowClass::Tiled},
        // A rule without conditions matches every window that reaches the rules.
        ClassifyCase{"catch_all_tiles_a_dialog",
                     [](auto& i) {
                         // Without rules the heuristic would float this window. The catch-all
                         // tiles it, which shows that rules are consulted before the heuristic.
                         i.is_resizable = false;
                         i.is_standard = false;
                     },
                     {rule(false)},
                     WindowClass::Tiled}),
    [](const auto& info) { return info.param.name; });

TEST(LayoutWindowInfo, DebugFormRedactsTheTitle) {
    LayoutWindowInfo info = plain_window();
    info.title = std::string("Secret plans");
    // Goes through the fmt formatter of LayoutWindowInfo, the same debug form the log uses.
    const std::string text = fmt::format("{}", info);
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    // The title is present, and only its contents are hidden: the optional is still shown as Some.
    EXPECT_NE(text.find("title: Some([REDACTED String])"), std::string::npos);
}

}  // namespace
}  // namespace tavro::actor::layout
