/*
 * Reads, writes and prints the combined Command, which holds a layout, a metrics or a reactor
 * command. Reading tries the three readers in turn and keeps the first that succeeds; writing and
 * printing visit the held alternative.
 */
#include "command/reactor_command.h"

#include <fmt/compile.h>

#include "common/overloaded.h"

namespace tavro::actor::reactor {

// Only `debug` or `serialize`, as bare words with no data, are accepted.
Result<ReactorCommand, std::string> deserialize_reactor_command(const config::Value& value) {
    auto named = config::as_named_variant(value);
    if (named && config::has_no_data(*named)) {
        if (named->name == "debug") return ReactorCommand::Debug;
        if (named->name == "serialize") return ReactorCommand::Serialize;
    }
    return unexpected(std::string("expected debug or serialize"));
}

// Any value other than Debug writes as `serialize`.
std::string serialize(ReactorCommand command) {
    return command == ReactorCommand::Debug ? "debug" : "serialize";
}

// Tried in order: layout, then metrics, then reactor, and the earlier readers' errors are dropped.
// The accepted words do not overlap, so the order never changes which command a word reads as.
Result<Command, std::string> Command::deserialize(const config::Value& value) {
    if (auto layout = layout::LayoutCommand::deserialize(value)) return Command(std::move(*layout));
    if (auto metrics = log::deserialize_metrics_command(value)) return Command(*metrics);
    if (auto reactor = deserialize_reactor_command(value)) return Command(*reactor);
    return unexpected(std::string("data did not match any variant of untagged enum Command"));
}

std::string Command::serialize() const {
    return std::visit(
        Overloaded{
            [](const layout::LayoutCommand& c) -> std::string { return c.serialize(); },
            [](const log::MetricsCommand& c) -> std::string { return log::serialize(c); },
            [](const ReactorCommand& c) -> std::string { return reactor::serialize(c); },
        },
        value);
}

}  // namespace tavro::actor::reactor

// Wraps the inner printed form in its module's tag, e.g. Layout(MoveFocus(Left)) or Reactor(...).
fmt::appender tavro::actor::reactor::print_to(fmt::appender out,
                                              const tavro::actor::reactor::Command& c) {
    using namespace tavro::actor;
    return std::visit(tavro::Overloaded{
                          [&](const layout::LayoutCommand& l) {
                              return fmt::format_to(out, FMT_COMPILE("Layout({})"), l);
                          },
                          [&](const tavro::log::MetricsCommand& m) {
                              return fmt::format_to(out, FMT_COMPILE("Metrics({})"), m);
                          },
                          [&](const reactor::ReactorCommand& r) {
                              return fmt::format_to(out, FMT_COMPILE("Reactor({})"), r);
                          },
                      },
                      c.value);
}
