#pragma once

// The server's command line: nine long options, plus the parser's own help (-h a summary,
// --help the long texts) and version (-V, --version). Help and version print on standard output
// and end the process with status 0; every other command-line error prints the parser's message on
// standard error and ends it with status 2, before anything else has started.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/version.h"

namespace tavro::tavro_server {

struct Cli {
    bool one = false;
    bool default_disable = false;
    bool no_animate = false;
    bool validate = false;
    // At most one of these is set: the later of the two on the command line wins.
    bool restore = false;
    bool no_restore = false;
    bool no_save = false;
    std::optional<std::filesystem::path> record;
    std::optional<std::filesystem::path> config;

    bool operator==(const Cli&) const = default;
};

// How the command line ends the process instead of yielding options.
struct CliExit {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error

    bool operator==(const CliExit&) const = default;
};

// `args` are the process arguments, the program's path first.
std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args);

// Parses the process arguments; on help, version or an error prints what it must and exits.
Cli parse_cli_or_exit(int argc, const char* const* argv);

}  // namespace tavro::tavro_server
