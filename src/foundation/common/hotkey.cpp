/*
 * Parses and prints key combinations such as "Ctrl + Alt + K". A key code is an index into a table
 * of names built once, and modifiers come from a small fixed set of names. Parsing splits the text
 * at its last plus sign into modifier names and a key name, and accepts a single capital letter or
 * digit as a short form. Printing writes the modifiers in a fixed order and then the key's full
 * name.
 */
#include "common/hotkey.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tavro::hotkey {
namespace {

// The W3C UI Events code values, in the standard's order of sections.
constexpr std::string_view kFixedNames[] = {
    // Writing system keys.
    "Backquote",
    "Backslash",
    "BracketLeft",
    "BracketRight",
    "Comma",
    "Equal",
    "IntlBackslash",
    "IntlRo",
    "IntlYen",
    "Minus",
    "Period",
    "Quote",
    "Semicolon",
    "Slash",
    // Functional keys.
    "AltLeft",
    "AltRight",
    "Backspace",
    "CapsLock",
    "ContextMenu",
    "ControlLeft",
    "ControlRight",
    "Enter",
    "MetaLeft",
    "MetaRight",
    "ShiftLeft",
    "ShiftRight",
    "Space",
    "Tab",
    "Convert",
    "KanaMode",
    "Lang1",
    "Lang2",
    "Lang3",
    "Lang4",
    "Lang5",
    "NonConvert",
    // Control pad and arrows.
    "Delete",
    "End",
    "Help",
    "Home",
    "Insert",
    "PageDown",
    "PageUp",
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "ArrowUp",
    // Numeric keypad.
    "NumLock",
    "NumpadAdd",
    "NumpadBackspace",
    "NumpadClear",
    "NumpadClearEntry",
    "NumpadComma",
    "NumpadDecimal",
    "NumpadDivide",
    "NumpadEnter",
    "NumpadEqual",
    "NumpadHash",
    "NumpadMemoryAdd",
    "NumpadMemoryClear",
    "NumpadMemoryRecall",
    "NumpadMemoryStore",
    "NumpadMemorySubtract",
    "NumpadMultiply",
    "NumpadParenLeft",
    "NumpadParenRight",
    "NumpadStar",
    "NumpadSubtract",
    // Function section.
    "Escape",
    "Fn",
    "FnLock",
    "PrintScreen",
    "ScrollLock",
    "Pause",
    // Media keys.
    "BrowserBack",
    "BrowserFavorites",
    "BrowserForward",
    "BrowserHome",
    "BrowserRefresh",
    "BrowserSearch",
    "BrowserStop",
    "Eject",
    "LaunchApp1",
    "LaunchApp2",
    "LaunchMail",
    "MediaPlayPause",
    "MediaSelect",
    "MediaStop",
    "MediaTrackNext",
    "MediaTrackPrevious",
    "Power",
    "Sleep",
    "AudioVolumeDown",
    "AudioVolumeMute",
    "AudioVolumeUp",
    "WakeUp",
    // Legacy and special keys.
    "Hyper",
    "Super",
    "Turbo",
    "Abort",
    "Resume",
    "Suspend",
    "Again",
    "Copy",
    "Cut",
    "Find",
    "Open",
    "Paste",
    "Props",
    "Select",
    "Undo",
    "Hiragana",
    "Katakana",
    "Unidentified",
};

// Built on first use. The order fixes each code's index: letters take 0-25, digits 26-35, F1-F24
// take 36-59, numpad digits 60-69, then the fixed names from 70 on, so "KeyC" is 2 and "F1" is 36.
// Inserting a name moves every later code.
const std::vector<std::string>& names() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> t;
        auto add = [&](std::string_view prefix, std::string_view suffix) {
            std::string name(prefix);
            name.append(suffix);
            t.push_back(std::move(name));
        };
        // The one-character view points at the loop variable, but add copies it into a new string
        // before c changes.
        for (char c = 'A'; c <= 'Z'; ++c) add("Key", std::string_view(&c, 1));
        for (char c = '0'; c <= '9'; ++c) add("Digit", std::string_view(&c, 1));
        for (int i = 1; i <= 24; ++i) add("F", std::to_string(i));
        for (char c = '0'; c <= '9'; ++c) add("Numpad", std::string_view(&c, 1));
        for (auto n : kFixedNames) t.emplace_back(n);
        return t;
    }();
    return table;
}

// Strips only space, tab, newline and carriage return, at both ends.
std::string_view trim(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view trim_start(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    return s;
}

// Names are case-sensitive, and "Option" is a second name for Alt.
std::optional<Modifier> modifier_from_name(std::string_view name) {
    if (name == "Shift") return Modifier::Shift;
    if (name == "Ctrl") return Modifier::Ctrl;
    if (name == "Alt" || name == "Option") return Modifier::Alt;
    if (name == "Meta") return Modifier::Meta;
    return std::nullopt;
}

std::optional<Code> key_from_name(std::string_view name) {
    // A lone capital letter or digit expands to its full name, "K" to "KeyK" and "7" to "Digit7";
    // a lowercase "k" is not expanded and matches no name.
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
        std::string full = "Key";
        full += name[0];
        return Code::from_name(full);
    }
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        std::string full = "Digit";
        full += name[0];
        return Code::from_name(full);
    }
    return Code::from_name(name);
}

}  // namespace

std::string_view Code::name() const {
    const auto& t = names();
    // An index past the end of the table reads as "Unidentified".
    return index < t.size() ? std::string_view(t[index]) : std::string_view("Unidentified");
}

std::optional<Code> Code::from_name(std::string_view name) {
    const auto& t = names();
    // Linear search in table order: the first matching name gives the index.
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == name) return Code{static_cast<std::uint16_t>(i)};
    }
    return std::nullopt;
}

std::optional<HotKey> HotKey::parse(std::string_view text) {
    HotKey key;
    // Splitting at the last '+' makes everything before it modifiers, so "Ctrl+Alt+K" has the
    // modifiers "Ctrl+Alt" and the key "K". A key named '+' cannot be written: "Ctrl++" leaves an
    // empty key name and fails.
    auto plus = text.rfind('+');
    std::string_view key_name = text;
    if (plus != std::string_view::npos) {
        // Text without a '+' is used whole and untrimmed as the key name, while after a '+' only
        // leading blanks are dropped, so "Ctrl + K" parses but "K " does not.
        key_name = trim_start(text.substr(plus + 1));
        std::string_view mods = text.substr(0, plus);
        while (true) {
            auto next = mods.find('+');
            // Each part is trimmed at both ends, and an empty part, as in "+K" or "Ctrl++K", fails
            // the whole parse.
            auto part = trim(mods.substr(0, next));
            auto mod = modifier_from_name(part);
            if (!mod) return std::nullopt;
            key.modifiers = key.modifiers.with(*mod);
            if (next == std::string_view::npos) break;
            mods.remove_prefix(next + 1);
        }
    }
    auto code = key_from_name(key_name);
    if (!code) return std::nullopt;
    key.code = *code;
    return key;
}

std::string HotKey::to_string() const {
    std::string out;
    // Modifiers print in this fixed order whatever order they were parsed in, joined by " + ", so
    // "Shift+Ctrl+A" prints as "Ctrl + Shift + KeyA", which parse reads back to the same key.
    for (auto [m, name] :
         {std::pair{Modifier::Ctrl, "Ctrl"}, std::pair{Modifier::Alt, "Alt"},
          std::pair{Modifier::Meta, "Meta"}, std::pair{Modifier::Shift, "Shift"}}) {
        if (modifiers.contains(m)) {
            out += name;
            out += " + ";
        }
    }
    out += code.name();
    return out;
}

}  // namespace tavro::hotkey
