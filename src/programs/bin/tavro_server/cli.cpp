/*
 * Registers the server's options with CLI11 from two tables, `kFlags` and `kPaths`. Each option is
 * bound to its Cli field through a member pointer. `parse_cli` returns either the options or a
 * CliExit holding status and output, instead of exiting, which makes it testable.
 * `parse_cli_or_exit` prints that output and exits. Inside `parse_cli`, `reject_flag_values` runs
 * before the parser, the long help texts are applied only for --help, and --restore/--no-restore
 * are settled from the parse order afterwards.
 */
#include "bin/tavro_server/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tavro::tavro_server {
namespace {

struct FlagSpec {
    const char* name;
    // A member pointer, so one loop can bind every flag to its own Cli field.
    bool Cli::*field;
    const char* short_help;
    const char* long_help;  // null: the short help is shown by --help too
};

// The order of this table is the order of the flags in both help outputs.
const FlagSpec kFlags[] = {
    {"--one", &Cli::one, "Only run the window manager on the current space",
     "Only run the window manager on the current space.\n\nImplies --no-save."},
    {"--default-disable", &Cli::default_disable, "Disable new spaces by default",
     // Not "Ignored if --one is used.": the space manager applies it to the --one space too.
     "Disable new spaces by default.\n\nApplies with --one too."},
    {"--no-animate", &Cli::no_animate, "Disable animations", nullptr},
    {"--validate", &Cli::validate,
     "Check whether the saved state can be loaded without actually starting the window manager",
     nullptr},
    {"--restore", &Cli::restore,
     "Restore the layout and enabled spaces saved when Tavro last exited in this login session. "
     "This is the default unless auto_restore is off in the config",
     "Restore the layout and enabled spaces saved when Tavro last exited in this login session. "
     "This is the default unless auto_restore is off in the config.\n\n"
     "Also restores a layout saved by an older version of Tavro."},
    {"--no-restore", &Cli::no_restore,
     "Start with a fresh layout instead of restoring the saved one", nullptr},
    {"--no-save", &Cli::no_save, "Don't save the layout or enabled spaces, even on save_and_exit",
     nullptr},
};

struct PathSpec {
    const char* name;
    std::optional<std::filesystem::path> Cli::*field;
    const char* value_name;
    const char* help;
};

const PathSpec kPaths[] = {
    {"--record", &Cli::record, "<RECORD>",
     "Record reactor events to the specified file path. Overwrites the file if exists"},
    {"--config", &Cli::config, "<CONFIG>", "Path to a custom config file"},
};

// The parser lets a flag take the value it would set anyway ("--one=true"); a flag takes no value
// at all. The value of a path option is skipped, as the parser would take it.
void reject_flag_values(const std::vector<std::string>& args) {
    // Starts at 1 to skip the program's path.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Everything after "--" is positional and is left to the parser to reject.
        if (arg == "--") return;
        if (std::any_of(std::begin(kPaths), std::end(kPaths),
                        [&](const PathSpec& p) { return arg == p.name; })) {
            // Skips the option's value, so "--config --one=true" is taken as a path. "--config=x"
            // does not equal the name and reaches the check below, where "--config" is not a flag
            // and passes.
            ++i;
            continue;
        }
        const auto eq = arg.find('=');
        // Only "--name=value" arguments are checked; short options and bare long flags pass
        // through.
        if (arg.rfind("--", 0) != 0 || eq == std::string::npos) continue;
        const std::string name = arg.substr(0, eq);
        const bool is_flag = name == "--help" || name == "--version" ||
                             std::any_of(std::begin(kFlags), std::end(kFlags),
                                         [&](const FlagSpec& f) { return name == f.name; });
        // Throws the parser's own error type, so the ParseError handler in `parse_cli` reports it
        // with status 2. For example, "--one=true" gives the name "--one" and reports "one".
        if (is_flag) throw CLI::ArgumentMismatch::FlagOverride(name.substr(2));
    }
}

}  // namespace

std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args) {
    CLI::App app{"", "tavro_server"};
    app.set_help_flag("-h", "Print a summary of this help message and exit");
    app.set_help_all_flag("--help", "Print this help message with the full descriptions and exit");
    app.set_version_flag("-V,--version", "tavro_server " + std::string(kVersion),
                         "Display program version information and exit");

    Cli cli;
    struct LongHelp {
        CLI::Option* option;
        const char* text;
    };
    std::vector<LongHelp> long_helps;
    CLI::Option* restore = nullptr;
    CLI::Option* no_restore = nullptr;
    for (const FlagSpec& f : kFlags) {
        CLI::Option* o = app.add_flag(f.name, cli.*f.field, f.short_help)->disable_flag_override();
        if (f.long_help != nullptr) long_helps.push_back({o, f.long_help});
        // Keeps both Option pointers so they can be compared with the parse order below.
        if (f.field == &Cli::restore) restore = o;
        if (f.field == &Cli::no_restore) no_restore = o;
    }
    // Paths bind to strings first, so an option that is absent leaves its optional empty instead
    // of holding an empty path.
    std::string path_values[std::size(kPaths)];
    for (std::size_t i = 0; i < std::size(kPaths); ++i) {
        app.add_option(kPaths[i].name, path_values[i], kPaths[i].help)
            ->type_name(kPaths[i].value_name);
    }

    // The parser takes its arguments last first, without the program's path.
    std::vector<std::string> rest(args.rbegin(), args.rend());
    // After the reversal, the program's path is the last element.
    if (!rest.empty()) rest.pop_back();
    try {
        // Runs before the parser, so a flag given a value is reported with this error.
        reject_flag_values(args);
        app.parse(rest);
    } catch (const CLI::CallForAllHelp&) {
        // Long descriptions are set only here, so -h keeps the short texts. Options with no long
        // text keep their short one.
        for (const LongHelp& h : long_helps) h.option->description(h.text);
        return CliExit{0, app.help(), ""};
    } catch (const CLI::CallForHelp&) {
        return CliExit{0, app.help(), ""};
    } catch (const CLI::CallForVersion& e) {
        // The exception text is the version string given to `set_version_flag`; a newline is
        // added.
        return CliExit{0, std::string(e.what()) + "\n", ""};
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        // The parser writes its error message to `err`. The status is fixed at 2 whatever the
        // parser would return.
        app.exit(e, out, err);
        return CliExit{2, out.str(), err.str()};
    }

    for (std::size_t i = 0; i < std::size(kPaths); ++i) {
        // A count of zero means the option was not given, and its field stays empty.
        if (app.count(kPaths[i].name) > 0)
            cli.*kPaths[i].field = std::filesystem::path(path_values[i]);
    }
    // --restore and --no-restore cancel each other: only the later one counts.
    const auto& order = app.parse_order();
    // Searches from the end for either restore option. For "--no-restore --restore" the last is
    // `restore`, giving restore true and no_restore false.
    auto last = std::find_if(order.rbegin(), order.rend(),
                             [&](const CLI::Option* o) { return o == restore || o == no_restore; });
    if (last != order.rend()) {
        cli.restore = *last == restore;
        cli.no_restore = *last == no_restore;
    }
    return cli;
}

Cli parse_cli_or_exit(int argc, const char* const* argv) {
    std::vector<std::string> args(argv, argv + argc);
    // Returns only on success; every other result prints its output and exits with its status.
    auto parsed = parse_cli(args);
    if (Cli* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
    const CliExit& exit = std::get<CliExit>(parsed);
    std::fputs(exit.out.c_str(), stdout);
    std::fputs(exit.err.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(exit.status);
}

}  // namespace tavro::tavro_server
