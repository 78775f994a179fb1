#pragma once

// Key combinations as the global hotkey hook knows them: one physical key, named by its position
// on a US QWERTY keyboard (the W3C UI Events code values), with a set of modifiers. Parsing a key
// text lives here so that the configuration and the hook agree on what a text denotes. Plain
// records at the bottom, shared by the simulated host's hook and the platform layer, which names
// them sys::hotkey (sys/hotkey.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tavro::hotkey {

enum class Modifier : std::uint8_t { Shift = 1, Ctrl = 2, Alt = 4, Meta = 8 };

struct Modifiers {
    std::uint8_t bits = 0;

    bool contains(Modifier m) const { return (bits & static_cast<std::uint8_t>(m)) != 0; }
    Modifiers with(Modifier m) const {
        return Modifiers{static_cast<std::uint8_t>(bits | static_cast<std::uint8_t>(m))};
    }
    auto operator<=>(const Modifiers&) const = default;
};

// A physical key: an index into the hook's key-name table.
struct Code {
    std::uint16_t index = 0;

    // The key's canonical name ("KeyH", "ArrowLeft").
    std::string_view name() const;
    // A canonical key name, or nothing; case-sensitive. The aliases "A"-"Z" and "0"-"9" are not
    // names of their own (see parse).
    static std::optional<Code> from_name(std::string_view name);
    auto operator<=>(const Code&) const = default;
};

struct HotKey {
    Modifiers modifiers;
    Code code;

    // Parses a key text such as "Alt + Shift + H": modifiers and the key name separated by "+",
    // split at the last "+"; white space around each "+" is ignored, but not after the key name.
    // Modifiers are "Shift", "Ctrl", "Alt" (also "Option") and "Meta", case-sensitive, in any
    // order; "A"-"Z" and "0"-"9" stand for "KeyA"-"KeyZ" and "Digit0"-"Digit9".
    static std::optional<HotKey> parse(std::string_view text);

    // Canonical text: modifiers in the order Ctrl, Alt, Meta, Shift, then the key name, joined by
    // " + " ("Alt + KeyH"); a key without modifiers is its name alone.
    std::string to_string() const;

    auto operator<=>(const HotKey&) const = default;
};

}  // namespace tavro::hotkey

template <>
struct fmt::formatter<tavro::hotkey::Code> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::hotkey::Code c, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(c.name(), ctx);
    }
};

template <>
struct fmt::formatter<tavro::hotkey::HotKey> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::hotkey::HotKey& k, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "HotKey({})", k.to_string());
    }
};
