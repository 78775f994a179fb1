#pragma once

// The reactor's commands: a layout command, the metrics command or one of the reactor's own.

#include <string>
#include <variant>

#include <fmt/format.h>

#include "command/layout_command.h"
#include "common/message.h"
#include "common/result.h"
#include "command/value.h"
#include "command/metrics_command.h"

namespace tavro::actor::reactor {

enum class ReactorCommand { Debug, Serialize };

Result<ReactorCommand, std::string> deserialize_reactor_command(const config::Value& value);
std::string serialize(ReactorCommand command);

// Written and read as its inner command; it has no names of its own.
struct CommandCases {
    using Variant = std::variant<layout::LayoutCommand, log::MetricsCommand, ReactorCommand>;
};

struct Command : Message<CommandCases> {
    using Message::Message;

    // Tries a layout command, then the metrics command, then a reactor command.
    static Result<Command, std::string> deserialize(const config::Value& value);
    std::string serialize() const;

    bool operator==(const Command&) const = default;
};

fmt::appender print_to(fmt::appender out, const Command& c);

}  // namespace tavro::actor::reactor

template <>
struct fmt::formatter<tavro::actor::reactor::ReactorCommand> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::actor::reactor::ReactorCommand c, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(
            c == tavro::actor::reactor::ReactorCommand::Debug ? "Debug" : "Serialize", ctx);
    }
};
