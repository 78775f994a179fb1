#pragma once

// The reactor's commands: a layout command, the metrics command or one of the reactor's own.

#include <string>
#include <variant>

#include <fmt/format.h>

#include "actor/layout/layout_command.h"
#include "common/result.h"
#include "config/value.h"
#include "log/metrics_command.h"

namespace tavro::actor::reactor {

enum class ReactorCommand { Debug, Serialize };

Result<ReactorCommand, std::string> deserialize_reactor_command(const config::Value& value);
std::string serialize(ReactorCommand command);

// Written and read as its inner command; it has no names of its own.
struct Command {
    using Variant = std::variant<layout::LayoutCommand, log::MetricsCommand, ReactorCommand>;
    Variant value;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, Command>)Command(T&& v)
        : value(std::forward<T>(v)) {}

    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }

    // Tries a layout command, then the metrics command, then a reactor command.
    static Result<Command, std::string> deserialize(const config::Value& value);
    std::string serialize() const;

    bool operator==(const Command&) const = default;
};

}  // namespace tavro::actor::reactor

template <>
struct fmt::formatter<tavro::actor::reactor::ReactorCommand> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::actor::reactor::ReactorCommand c, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(
            c == tavro::actor::reactor::ReactorCommand::Debug ? "Debug" : "Serialize", ctx);
    }
};

template <>
struct fmt::formatter<tavro::actor::reactor::Command> : fmt::formatter<std::string_view> {
    auto format(const tavro::actor::reactor::Command& c, fmt::format_context& ctx) const
        -> decltype(ctx.out());
};
