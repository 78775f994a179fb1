#pragma once

// The bindable commands: a window-manager command that the controller carries out itself, or a
// reactor command that it passes on. A key binding's command is copied at every press; no command
// ever changes the configuration's copy.

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "command/reactor_command.h"
#include "common/message.h"
#include "common/result.h"
#include "command/value.h"

namespace tavro::actor::wm_controller {

// The command line of "exec" inside its options record.
struct ExecCmdArgs {
    struct String {
        std::string text;
        bool operator==(const String&) const = default;
    };
    struct Array {
        std::vector<std::string> items;
        bool operator==(const Array&) const = default;
    };
    std::variant<String, Array> value;
    bool operator==(const ExecCmdArgs&) const = default;
};

struct ExecCmdOptions {
    ExecCmdArgs cmd;
    // Run directly with the server's own permissions instead of the unprivileged launch path.
    bool unsafe_privileged = false;

    static Result<ExecCmdOptions, std::string> deserialize(const config::Value& value);
    bool operator==(const ExecCmdOptions&) const = default;
};

struct ExecCmd {
    // A command line that the controller splits into words at white space.
    struct String {
        std::string text;
        bool operator==(const String&) const = default;
    };
    // The program and its arguments.
    struct Array {
        std::vector<std::string> items;
        bool operator==(const Array&) const = default;
    };
    struct Options {
        ExecCmdOptions options;
        bool operator==(const Options&) const = default;
    };
    std::variant<String, Array, Options> value;

    static Result<ExecCmd, std::string> deserialize(const config::Value& value);
    bool operator==(const ExecCmd&) const = default;
};

struct WmCmdCases {
    struct ToggleGlobalEnabled {
        bool operator==(const ToggleGlobalEnabled&) const = default;
    };
    struct SetGlobalEnabled {
        bool enabled;
        bool operator==(const SetGlobalEnabled&) const = default;
    };
    struct ToggleSpaceActivated {
        bool operator==(const ToggleSpaceActivated&) const = default;
    };
    struct Exec {
        ExecCmd cmd;
        bool operator==(const Exec&) const = default;
    };
    struct SaveAndExit {
        bool operator==(const SaveAndExit&) const = default;
    };

    using Variant = std::variant<ToggleGlobalEnabled, SetGlobalEnabled, ToggleSpaceActivated, Exec,
                                 SaveAndExit>;
};

// The controller's own commands; `WmCommand` below is what a key binding holds: one of these or a
// reactor command.
struct WmCmd : Message<WmCmdCases> {
    using Message::Message;

    std::string_view name() const;
    static Result<WmCmd, std::string> deserialize(const config::Value& value);
    std::string serialize() const;

    bool operator==(const WmCmd&) const = default;
};

fmt::appender print_to(fmt::appender out, const WmCmd& v);

// Has no names of its own: a `Wm` command or a `ReactorCommand`.
struct WmCommandCases {
    using Wm = WmCmd;
    using ReactorCommand = reactor::Command;
    using Variant = std::variant<WmCmd, reactor::Command>;
};

struct WmCommand : Message<WmCommandCases> {
    using Message::Message;

    // An equal, independent copy (the texts and lists of an exec command included).
    WmCommand clone() const { return *this; }

    // Tries a window-manager command first, then a reactor command.
    static Result<WmCommand, std::string> deserialize(const config::Value& value);
    std::string serialize() const;

    bool operator==(const WmCommand&) const = default;
};

fmt::appender print_to(fmt::appender out, const WmCommand& v);

}  // namespace tavro::actor::wm_controller

#define TAVRO_DECLARE_FORMATTER(T)                                                      \
    template <>                                                                         \
    struct fmt::formatter<T> : fmt::formatter<std::string_view> {                       \
        auto format(const T& v, fmt::format_context& ctx) const -> decltype(ctx.out()); \
    }
TAVRO_DECLARE_FORMATTER(tavro::actor::wm_controller::ExecCmdArgs);
TAVRO_DECLARE_FORMATTER(tavro::actor::wm_controller::ExecCmdOptions);
TAVRO_DECLARE_FORMATTER(tavro::actor::wm_controller::ExecCmd);
#undef TAVRO_DECLARE_FORMATTER
