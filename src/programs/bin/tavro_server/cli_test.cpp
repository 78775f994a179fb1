/*
 * Table tests for the server's command line. `parse` adds a program path in front, as the process
 * arguments would have. `parse_ok` and `parse_exit` record a failure and return a default when the
 * other result comes back, so a loop goes on to its remaining cases. The help tests check texts
 * and their order with `expect_in_order`. A death test covers `parse_cli_or_exit`, which ends the
 * process.
 */
#include "bin/tavro_server/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace tavro::tavro_server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::variant<Cli, CliExit> parse(std::vector<std::string> args) {
    // `parse_cli` drops the first argument, so each case lists only the real options.
    args.insert(args.begin(), "/Applications/Tavro.app/Contents/MacOS/tavro_server");
    return parse_cli(args);
}

Cli parse_ok(const std::vector<std::string>& args) {
    auto r = parse(args);
    if (const auto* e = std::get_if<CliExit>(&r)) {
        ADD_FAILURE() << "exit " << e->status << ": " << e->out << e->err;
        // A default value lets the loop continue, so later cases are still reported.
        return {};
    }
    return std::get<Cli>(r);
}

CliExit parse_exit(const std::vector<std::string>& args) {
    auto r = parse(args);
    if (!std::holds_alternative<CliExit>(r)) {
        ADD_FAILURE() << "parsed where an exit was expected";
        return {};
    }
    return std::get<CliExit>(r);
}

// Builds the expected Cli from defaults, changing only what the lambda sets. Captureless lambdas
// convert to this function pointer.
Cli with(void (*set)(Cli&)) {
    Cli c;
    set(c);
    return c;
}

TEST(CliTest, ArgumentListsGiveOptions) {
    struct Case {
        std::vector<std::string> args;
        Cli want;
    };
    // The last case mixes both path options with four flags, checking that options in any order
    // reach their own fields.
    const Case cases[] = {
        {{}, Cli{}},
        {{"--one"}, with([](Cli& c) { c.one = true; })},
        {{"--default-disable"}, with([](Cli& c) { c.default_disable = true; })},
        {{"--no-animate"}, with([](Cli& c) { c.no_animate = true; })},
        {{"--validate"}, with([](Cli& c) { c.validate = true; })},
        {{"--no-save"}, with([](Cli& c) { c.no_save = true; })},
        {{"--restore"}, with([](Cli& c) { c.restore = true; })},
        {{"--no-restore"}, with([](Cli& c) { c.no_restore = true; })},
        // The later of the pair wins, and the earlier reads as not given.
        {{"--no-restore", "--restore"}, with([](Cli& c) { c.restore = true; })},
        {{"--restore", "--no-restore"}, with([](Cli& c) { c.no_restore = true; })},
        {{"--restore", "--one", "--no-restore", "--no-save", "--restore"},
         with([](Cli& c) { c.restore = c.one = c.no_save = true; })},
        {{"--record", "/tmp/events.ron"}, with([](Cli& c) { c.record = "/tmp/events.ron"; })},
        {{"--config=rel/tavro.toml"}, with([](Cli& c) { c.config = "rel/tavro.toml"; })},
        // A path value is taken as it stands, even when it looks like an option.
        {{"--config", "-h"}, with([](Cli& c) { c.config = "-h"; })},
        {{"--config", "--one=true"}, with([](Cli& c) { c.config = "--one=true"; })},
        {{"--record=a=b"}, with([](Cli& c) { c.record = "a=b"; })},
        // Repeating a flag changes nothing.
        {{"--one", "--one", "--no-save"}, with([](Cli& c) { c.one = c.no_save = true; })},
        {{"--config", "/c.toml", "--one", "--default-disable", "--no-animate", "--validate",
          "--record", "/r"},
         with([](Cli& c) {
             c.config = "/c.toml";
             c.record = "/r";
             c.one = c.default_disable = c.no_animate = c.validate = true;
         })},
    };
    for (const Case& c : cases) {
        // Prints the argument list with any failure, to tell the cases apart.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(parse_ok(c.args), c.want);
    }
}

TEST(CliTest, ErrorsExitWithTwoAndTheParsersMessageOnStandardError) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // "--one=true" is reported as "one" because `reject_flag_values` strips the dashes. After
    // "--", "--no-save" is an extra positional argument, and so is "b" after the single value of
    // --record.
    const Case cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"-x"}, "-x"},
        {{"extra"}, "extra"},
        {{"--record"}, "--record"},
        {{"--config"}, "--config"},
        {{"--record", "a", "b"}, "b"},
        {{"--one=true"}, "one"},
        {{"--one=false"}, "one"},
        {{"--no-save={}"}, "no-save"},
        {{"--version=1"}, "version"},
        {{"--config", "a", "--config", "b"}, "--config"},
        {{"--one", "--", "--no-save"}, "--no-save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CliExit e = parse_exit(c.args);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.out, "");
        EXPECT_THAT(e.err, HasSubstr(c.message));
        EXPECT_THAT(e.err, HasSubstr("Run with -h or --help for more information."));
    }
}

TEST(CliTest, VersionPrintsNameAndVersionOnStandardOutput) {
    for (const char* flag : {"-V", "--version"}) {
        // The expected text follows `kVersion` in common/version.h. A flag given before the
        // version option does not prevent the exit.
        EXPECT_EQ(parse_exit({"--one", flag}), (CliExit{0, "tavro_server 0.2.18\n", ""})) << flag;
    }
}

// Help layout is the parser's; the texts, value names and order of the options are ours.
std::string without_indent(const std::string& help) {
    // Removes the spaces after each newline, so wrapped description lines compare regardless of
    // the parser's indentation.
    return std::regex_replace(help, std::regex("\n *"), "\n");
}

// Each option's help label followed by its short text, in table order. The restore text is one
// string, split over adjacent literals.
const char* const kShortHelps[] = {
    "--one",
    "Only run the window manager on the current space",
    "--default-disable",
    "Disable new spaces by default",
    "--no-animate",
    "Disable animations",
    "--validate",
    "Check whether the saved state can be loaded without actually starting the window manager",
    "--restore",
    "Restore the layout and enabled spaces saved when Tavro last exited in this login session. "
    "This is the "
    "default unless auto_restore is off in the config",
    "--no-restore",
    "Start with a fresh layout instead of restoring the saved one",
    "--no-save",
    "Don't save the layout or enabled spaces, even on save_and_exit",
    "--record <RECORD>",
    "Record reactor events to the specified file path. Overwrites the file if exists",
    "--config <CONFIG>",
    "Path to a custom config file",
};

// Text found only in the long descriptions, which -h must not show.
const char* const kLongOnly[] = {
    "Implies --no-save.",
    "Applies with --one too.",
    "Also restores a layout saved by an older version of Tavro.",
};

void expect_in_order(const std::string& help, const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const std::string& t : texts) {
        // The search starts after the previous match, so the texts must appear in the given order.
        // The ASSERT leaves only this helper, and the calling test then continues.
        const auto found = help.find(t, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t << "\nin:\n"
                                            << help;
        at = found + t.size();
    }
}

TEST(CliTest, ShortHelpShowsTheShortTextsInOrder) {
    const CliExit e = parse_exit({"-h"});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    EXPECT_THAT(e.out, StartsWith("Usage: tavro_server"));
    expect_in_order(e.out, {std::begin(kShortHelps), std::end(kShortHelps)});
    for (const char* t : kLongOnly) EXPECT_THAT(e.out, Not(HasSubstr(t)));
    EXPECT_THAT(e.out, HasSubstr("-V,--version"));
}

TEST(CliTest, LongHelpShowsTheLongTextsInOrder) {
    // A flag given before --help does not prevent the long help.
    const CliExit e = parse_exit({"--no-save", "--help"});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    const std::string out = without_indent(e.out);
    // --default-disable is not ignored with --one, and the help must not say so.
    EXPECT_THAT(out, Not(HasSubstr("Ignored if --one")));
    // Texts ending in "\n" are short texts shown unchanged in the long help, because those flags
    // have no long text.
    expect_in_order(
        out, {"--one", "Only run the window manager on the current space.\n\nImplies --no-save.",
              "--default-disable", "Disable new spaces by default.\n\nApplies with --one too.",
              "--no-animate", "Disable animations\n", "--validate",
              "Check whether the saved state can be loaded without actually starting the window "
              "manager\n",
              "--restore",
              "Restore the layout and enabled spaces saved when Tavro last exited in this login "
              "session. This is "
              "the default unless auto_restore is off in the config.\n\nAlso restores a layout "
              "saved by an older "
              "version of Tavro.",
              "--no-restore", "Start with a fresh layout instead of restoring the saved one\n",
              "--no-save", "Don't save the layout or enabled spaces, even on save_and_exit\n",
              "--record <RECORD>",
              "Record reactor events to the specified file path. Overwrites the file if exists\n",
              "--config <CONFIG>", "Path to a custom config file\n"});
}

TEST(CliDeathTest, ParseOrExitPrintsAndExits) {
    // The threadsafe style re-runs the test binary for each death statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* bogus[] = {"tavro_server", "--bogus"};
    // The pattern is matched against standard error, where the parser names the unexpected
    // argument.
    EXPECT_EXIT(parse_cli_or_exit(2, bogus), ::testing::ExitedWithCode(2), "not expected: --bogus");
    const char* version[] = {"tavro_server", "--version"};
    // An empty pattern matches any output; only the exit status is checked.
    EXPECT_EXIT(parse_cli_or_exit(2, version), ::testing::ExitedWithCode(0), "");
    const char* ok[] = {"tavro_server", "--one", "--record", "/r"};
    Cli want;
    want.one = true;
    want.record = "/r";
    // A valid command line returns the options without ending the process.
    EXPECT_EQ(parse_cli_or_exit(4, ok), want);
}

}  // namespace
}  // namespace tavro::tavro_server
