/*
 * Reads the bindable commands from the neutral value tree, writes them back in the compact object
 * notation and prints them for logs. WmCommand::deserialize tries WmCmd first and reactor::Command
 * second, so a word both could claim would go to the controller; WmCmd reads exec payloads through
 * ExecCmd, which tries a text, then a list of texts, then an options record. Writing joins each
 * command's word from kNames with its payload in parentheses, while the log form uses the printed
 * name from the same table. Each layer that tries alternatives drops the inner errors and gives
 * its own fixed message.
 */
#include "command/wm_command.h"

#include <tuple>

#include "common/debug.h"
#include "common/overloaded.h"
#include "command/command_text.h"
#include "notation/writer.h"

namespace tavro::actor::wm_controller {
namespace {

using config::Value;
using notation::append_quoted;

// Yields the list's texts in order only when every element is a text; an empty list gives an empty
// vector rather than nullopt, and a non-list or any non-text element gives nullopt.
std::optional<std::vector<std::string>> texts(const Value& value) {
    auto* list = value.list();
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *list) {
        auto* t = item.text();
        if (!t) return std::nullopt;
        out.push_back(*t);
    }
    return out;
}

// A text is tried before a list, so a text never becomes a one-item array; anything else,
// including a list holding a non-text, gets the fixed untagged-enum message rather than a reason.
Result<ExecCmdArgs, std::string> read_exec_args(const Value& value) {
    if (auto* t = value.text()) return ExecCmdArgs{ExecCmdArgs::String{*t}};
    if (auto items = texts(value)) return ExecCmdArgs{ExecCmdArgs::Array{std::move(*items)}};
    return unexpected(std::string("data did not match any variant of untagged enum ExecCmdArgs"));
}

// Writes a bracketed, comma-separated list of quoted texts with no spaces, for example
// ["ls","-l"], the compact form the tests expect.
void append_texts(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append_quoted(out, items[i]);
    }
    out += ']';
}

// Writes the command line of an options record the same way as a bare exec payload: a quoted text
// or a bracketed list.
void append_args(std::string& out, const ExecCmdArgs& args) {
    std::visit(Overloaded{
                   [&](const ExecCmdArgs::String& s) { append_quoted(out, s.text); },
                   [&](const ExecCmdArgs::Array& a) { append_texts(out, a.items); },
               },
               args.value);
}

// The word of key bindings and the printed name of every command.
constexpr std::tuple kNames{
    NamesOf<WmCmd::ToggleGlobalEnabled>{{"toggle_global_enabled", "ToggleGlobalEnabled"}},
    NamesOf<WmCmd::SetGlobalEnabled>{{"set_global_enabled", "SetGlobalEnabled"}},
    NamesOf<WmCmd::ToggleSpaceActivated>{{"toggle_space_activated", "ToggleSpaceActivated"}},
    NamesOf<WmCmd::Exec>{{"exec", "Exec"}},
    NamesOf<WmCmd::SaveAndExit>{{"save_and_exit", "SaveAndExit"}},
};

}  // namespace

// Accepts the record as a table of named fields or as a list by position. In the table form, keys
// other than cmd and unsafe_privileged are skipped, a repeated field is refused, and the flag
// keeps its default false when absent.
Result<ExecCmdOptions, std::string> ExecCmdOptions::deserialize(const Value& value) {
    ExecCmdOptions options;
    if (auto* table = value.table()) {
        bool seen_cmd = false, seen_flag = false;
        for (const auto& [key, v] : *table) {
            if (key == "cmd") {
                if (seen_cmd) return unexpected(std::string("duplicate field `cmd`"));
                seen_cmd = true;
                // An error from the command line is returned unchanged, so `{ cmd = 3 }` reports
                // the ExecCmdArgs message rather than one of this record's own.
                auto args = TAVRO_TRY(read_exec_args(v));
                options.cmd = std::move(args);
            } else if (key == "unsafe_privileged") {
                if (seen_flag)
                    return unexpected(std::string("duplicate field `unsafe_privileged`"));
                seen_flag = true;
                auto* b = v.boolean();
                if (!b) return unexpected(std::string("expected a boolean"));
                options.unsafe_privileged = *b;
            }
        }
        if (!seen_cmd) return unexpected(std::string("missing field `cmd`"));
        return options;
    }
    if (auto* list = value.list()) {
        // The list holds the command line and, optionally, the flag, so it must have one or two
        // elements; `["echo hi", true]` reads as cmd "echo hi" with unsafe_privileged true.
        if (list->empty() || list->size() > 2) return unexpected(std::string("invalid length"));
        auto args = TAVRO_TRY(read_exec_args((*list)[0]));
        options.cmd = std::move(args);
        if (list->size() == 2) {
            auto* b = (*list)[1].boolean();
            if (!b) return unexpected(std::string("expected a boolean"));
            options.unsafe_privileged = *b;
        }
        return options;
    }
    return unexpected(std::string("expected struct ExecCmdOptions"));
}

// Order matters: a list made only of texts is taken as Array before the options list form is
// tried, so only a list with a non-text element, such as a trailing boolean, reaches the record,
// and an empty list becomes an empty Array. The options error is dropped for the fixed message.
Result<ExecCmd, std::string> ExecCmd::deserialize(const Value& value) {
    if (auto* t = value.text()) return ExecCmd{String{*t}};
    if (auto items = texts(value)) return ExecCmd{Array{std::move(*items)}};
    if (auto options = ExecCmdOptions::deserialize(value))
        return ExecCmd{Options{std::move(*options)}};
    return unexpected(std::string("data did not match any variant of untagged enum ExecCmd"));
}

std::string_view WmCmd::name() const { return names_of(kNames, value).word; }

// Names must match exactly, so a capitalized word such as "Debug" fails here. Unit commands accept
// a bare text or unit data; set_global_enabled needs boolean data, and other data, like exec
// without any data, falls through to the final message.
Result<WmCmd, std::string> WmCmd::deserialize(const Value& value) {
    auto named = config::as_named_variant(value);
    if (!named) return unexpected(std::string("expected a window-manager command"));
    if (named->name == "toggle_global_enabled" && config::has_no_data(*named))
        return WmCmd(ToggleGlobalEnabled{});
    if (named->name == "toggle_space_activated" && config::has_no_data(*named))
        return WmCmd(ToggleSpaceActivated{});
    if (named->name == "save_and_exit" && config::has_no_data(*named)) return WmCmd(SaveAndExit{});
    if (named->name == "set_global_enabled" && named->data) {
        if (auto* b = named->data->boolean()) return WmCmd(SetGlobalEnabled{*b});
    }
    if (named->name == "exec" && named->data) {
        // An exec whose payload fails to read returns the ExecCmd error at once instead of the
        // final message.
        auto cmd = TAVRO_TRY(ExecCmd::deserialize(*named->data));
        return WmCmd(Exec{std::move(cmd)});
    }
    return unexpected(fmt::format("not a window-manager command: `{}`", named->name));
}

// Starts from the command's word and appends the payload in parentheses; a unit command is the
// word alone, for example save_and_exit.
std::string WmCmd::serialize() const {
    std::string out(name());
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SetGlobalEnabled>) {
                out += v.enabled ? "(true)" : "(false)";
            } else if constexpr (std::is_same_v<T, Exec>) {
                out += '(';
                std::visit(Overloaded{
                               [&](const ExecCmd::String& text) { append_quoted(out, text.text); },
                               [&](const ExecCmd::Array& array) { append_texts(out, array.items); },
                               [&](const ExecCmd::Options& o) {
                                   // An options record is always written in full with both fields,
                                   // so `{ cmd = "echo hi" }` comes back as (cmd:"echo
                                   // hi",unsafe_privileged:false), and the positional list form
                                   // turns into this record form too.
                                   out += "(cmd:";
                                   append_args(out, o.options.cmd);
                                   out += o.options.unsafe_privileged ? ",unsafe_privileged:true)"
                                                                      : ",unsafe_privileged:false)";
                               },
                           },
                           v.cmd.value);
                out += ')';
            } else if constexpr (std::is_empty_v<T>) {
                // A unit command is its name alone.
            } else {
                // A new case carrying data with no branch above stops compilation here instead of
                // being written as a bare word.
                static_assert(kUnhandled<T>, "a command with data needs its written form");
            }
        },
        value);
    return out;
}

// Both errors are discarded, so any refusal, however far either reader got, reports only this
// fixed message.
Result<WmCommand, std::string> WmCommand::deserialize(const Value& value) {
    if (auto wm = WmCmd::deserialize(value)) return WmCommand(std::move(*wm));
    if (auto command = reactor::Command::deserialize(value)) return WmCommand(std::move(*command));
    return unexpected(std::string("data did not match any variant of untagged enum WmCommand"));
}

// Each alternative writes itself and a reactor command gets no wrapper, so the written form does
// not show which side a command came from.
std::string WmCommand::serialize() const {
    return std::visit([](const auto& command) { return command.serialize(); }, value);
}

}  // namespace tavro::actor::wm_controller

using namespace tavro::actor::wm_controller;

namespace {

// Debug form of a command line with its texts shown through dbg, shared by the ExecCmdArgs and
// ExecCmdOptions formatters.
std::string debug_args(const ExecCmdArgs& args) {
    return std::visit(tavro::Overloaded{
                          [](const ExecCmdArgs::String& s) {
                              return fmt::format("String({})", tavro::dbg(s.text));
                          },
                          [](const ExecCmdArgs::Array& a) {
                              return fmt::format("Array({})", tavro::dbg(a.items));
                          },
                      },
                      args.value);
}

}  // namespace

auto fmt::formatter<ExecCmdArgs>::format(const ExecCmdArgs& v, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    return fmt::format_to(ctx.out(), "{}", debug_args(v));
}

auto fmt::formatter<ExecCmdOptions>::format(const ExecCmdOptions& v, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    // The doubled braces print literal braces, giving for example ExecCmdOptions { cmd:
    // String("echo hi"), unsafe_privileged: false }.
    return fmt::format_to(ctx.out(), "ExecCmdOptions {{ cmd: {}, unsafe_privileged: {} }}",
                          debug_args(v.cmd), v.unsafe_privileged);
}

// Options nests the record's own formatter, giving Options(ExecCmdOptions { ... }), while the
// other two forms print their texts directly.
auto fmt::formatter<ExecCmd>::format(const ExecCmd& v, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    auto out = ctx.out();
    return std::visit(tavro::Overloaded{
                          [&](const ExecCmd::String& s) {
                              return fmt::format_to(out, "String({})", tavro::dbg(s.text));
                          },
                          [&](const ExecCmd::Array& a) {
                              return fmt::format_to(out, "Array({})", tavro::dbg(a.items));
                          },
                          [&](const ExecCmd::Options& o) {
                              return fmt::format_to(out, "Options({})", o.options);
                          },
                      },
                      v.value);
}

// Log form: the printed name from kNames rather than the binding word, with any payload in
// parentheses, for example SetGlobalEnabled(true).
fmt::appender tavro::actor::wm_controller::print_to(fmt::appender out, const WmCmd& v) {
    std::string_view variant = names_of(kNames, v.value).printed;
    return std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, WmCmd::SetGlobalEnabled>) {
                return fmt::format_to(out, "{}({})", variant, c.enabled);
            } else if constexpr (std::is_same_v<T, WmCmd::Exec>) {
                return fmt::format_to(out, "{}({})", variant, c.cmd);
            } else if constexpr (std::is_empty_v<T>) {
                return fmt::format_to(out, "{}", variant);
            } else {
                static_assert(tavro::kUnhandled<T>, "a command with data needs its printed form");
            }
        },
        v.value);
}

// Tags which side a bindable command belongs to, for example Wm(SaveAndExit) or
// ReactorCommand(Reactor(Debug)), which the written notation does not show.
fmt::appender tavro::actor::wm_controller::print_to(fmt::appender out, const WmCommand& v) {
    return std::visit(tavro::Overloaded{
                          [&](const WmCmd& wm) { return fmt::format_to(out, "Wm({})", wm); },
                          [&](const tavro::actor::reactor::Command& c) {
                              return fmt::format_to(out, "ReactorCommand({})", c);
                          },
                      },
                      v.value);
}
