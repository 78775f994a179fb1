/*
 * Decides whether a window is tiled, floating or left unmanaged. classify_window first applies
 * fixed exclusions: a non-zero layer, the unlisted Finder desktop, and the Firefox
 * picture-in-picture window. It then tries the configured rules in order, and the first rule whose
 * set conditions all match decides through its float flag. If no rule matches, standard resizable
 * windows tile and the rest float. In window_rule_matches an unset condition always matches, and a
 * set condition fails when the window lacks that field.
 */
#include "actor/layout/classify.h"

#include <optional>
#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tavro::actor::layout {
namespace {

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only 'A' to 'Z' are shifted, so "Safari" equals "SAFARI", while bytes outside ASCII must
        // match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The full Unicode lower-case mapping of the whole text (a character may become several). ASCII
// text maps byte for byte, so it skips the conversion.
std::string full_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return out;
    }
    // Text with any byte of 0x80 or above is decoded from UTF-8 before lowering, because its
    // lower-case form may differ in length.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(),
                                                                          static_cast<int32_t>(text.size())));
    // The root locale gives the same lowering for every user locale.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
    // An empty needle is found in any text.
    if (needle.empty()) return true;
    // Both sides are lowered the same way, so the needle "É" is found in "café".
    return full_lower(haystack).find(full_lower(needle)) != std::string::npos;
}

bool equals_exactly(const std::optional<std::string>& value, std::string_view expected) {
    // An absent value never equals the expected text.
    return value && *value == expected;
}

}  // namespace

bool window_rule_matches(const config::WindowRule& rule, const LayoutWindowInfo& info) {
    const auto& c = rule.conditions;
    // App ids compare whole and case-insensitively in ASCII, while app names and title substrings
    // only need to be contained in the window's text.
    if (c.app_id && !(info.bundle_id && ascii_equal_ignore_case(*info.bundle_id, *c.app_id))) {
        return false;
    }
    if (c.app_name && !(info.app_name && contains_ignore_case(*info.app_name, *c.app_name))) {
        return false;
    }
    if (c.title_regex && !(info.title && c.title_regex->is_match(info.title->value))) {
        return false;
    }
    if (c.title_substring &&
        !(info.title && contains_ignore_case(info.title->value, *c.title_substring))) {
        return false;
    }
    // ax_role is always present on the window, so only the rule's side is checked.
    if (c.ax_role && !ascii_equal_ignore_case(info.ax_role, *c.ax_role)) return false;
    if (c.ax_subrole &&
        !(info.ax_subrole && ascii_equal_ignore_case(*info.ax_subrole, *c.ax_subrole))) {
        return false;
    }
    return true;
}

WindowClass classify_window(std::span<const config::WindowRule> rules,
                            const LayoutWindowInfo& info) {
    // A window on a non-zero layer is unmanaged before any rule runs, so no rule can tile or float
    // it.
    if (info.layer && *info.layer != 0) return WindowClass::Unmanaged;
    // The desktop is a Finder window that the window server does not list.
    if (!info.layer && !info.is_standard && equals_exactly(info.bundle_id, "com.apple.finder")) {
        return WindowClass::Unmanaged;
    }
    if (equals_exactly(info.bundle_id, "org.mozilla.firefox") && info.title &&
        info.title->value == "Picture-in-Picture") {
        return WindowClass::Unmanaged;
    }
    // Rule order matters: the first match wins, even if later rules also match.
    for (const auto& rule : rules) {
        if (window_rule_matches(rule, info)) {
            return rule.float_ ? WindowClass::Floating : WindowClass::Tiled;
        }
    }
    // This is reached only when no rule matched. System settings windows float although they are
    // standard and resizable.
    if (info.is_standard && info.is_resizable) {
        return equals_exactly(info.bundle_id, "com.apple.systempreferences") ? WindowClass::Floating
                                                                             : WindowClass::Tiled;
    }
    // Non-standard or fixed-size windows float.
    return WindowClass::Floating;
}

}  // namespace tavro::actor::layout
