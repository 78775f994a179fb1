/*
 * Decides whether a window is tiled, floating or left unmanaged. Fixed checks on the window layer
 * and bundle id run first and cannot be overridden. Otherwise the first configured rule whose set
 * conditions all hold decides, and windows no rule matches are tiled only if they are standard and
 * resizable. App id and role conditions compare ASCII case-insensitively, app name and title
 * substring conditions search full-Unicode lower-cased text, and the title regex runs on the raw
 * title. LoweredTexts lowers each window text at most once per classification, however many rules
 * read it.
 */
#include "layout/classify.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tavro::actor::layout {
namespace {

// Only A to Z are folded, so non-ASCII letters must match byte for byte; "É" does not equal "é".
bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Adding 32 maps 'A' (65) to 'a' (97).
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so a single such byte marks
        // the text as non-ASCII.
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
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale gives the language-neutral mapping, so the result does not depend on the
    // user's locale.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The window's texts lower-cased on first use, so that a long rule list lowers each text once
// per classification instead of once per rule.
class LoweredTexts {
public:
    explicit LoweredTexts(const LayoutWindowInfo& info) : info_(info) {}

    // Dereferences the window's optional text, so callers must first check that it is present;
    // rule_matches does this through short-circuiting.
    const std::string& app_name() { return get(app_name_, *info_.app_name); }
    const std::string& title() { return get(title_, info_.title->value); }

private:
    static const std::string& get(std::optional<std::string>& slot, std::string_view text) {
        if (!slot) slot = full_lower(text);
        return *slot;
    }

    // Held by reference, so this cache must not outlive the window info it was built from.
    const LayoutWindowInfo& info_;
    std::optional<std::string> app_name_;
    std::optional<std::string> title_;
};

// The haystack must already be lower-cased; only the needle is lowered here. An empty needle
// matches any text.
bool contains_lowered(const std::string& lowered_haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (is_ascii(needle)) {
        // An ASCII needle lowers byte for byte: compare as it goes, without a lowered copy.
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        };
        // Only needle characters are lowered during the comparison; for example, needle "Term"
        // finds "term" in the lowered "terminal".
        return std::search(lowered_haystack.begin(), lowered_haystack.end(), needle.begin(),
                           needle.end(),
                           [&](char h, char n) { return h == lower(n); }) != lowered_haystack.end();
    }
    // A non-ASCII needle gets the same full mapping as the haystack, so both sides are lowered
    // alike before the search.
    return lowered_haystack.find(full_lower(needle)) != std::string::npos;
}

// Each set condition must hold and unset ones are skipped, so a rule with no conditions matches
// every window. A condition on a field the window lacks fails.
bool rule_matches(const config::WindowRule& rule, const LayoutWindowInfo& info,
                  LoweredTexts& lowered) {
    const auto& c = rule.conditions;
    if (c.app_id && !(info.bundle_id && ascii_equal_ignore_case(*info.bundle_id, *c.app_id))) {
        return false;
    }
    if (c.app_name && !(info.app_name && contains_lowered(lowered.app_name(), *c.app_name))) {
        return false;
    }
    // The pattern runs on the original title, not the lowered one, so any case folding is left to
    // the pattern itself.
    if (c.title_regex && !(info.title && c.title_regex->is_match(info.title->value))) {
        return false;
    }
    if (c.title_substring &&
        !(info.title && contains_lowered(lowered.title(), *c.title_substring))) {
        return false;
    }
    // ax_role is always present on the window info, so it is compared without a presence check.
    if (c.ax_role && !ascii_equal_ignore_case(info.ax_role, *c.ax_role)) return false;
    if (c.ax_subrole &&
        !(info.ax_subrole && ascii_equal_ignore_case(*info.ax_subrole, *c.ax_subrole))) {
        return false;
    }
    return true;
}

bool equals_exactly(const std::optional<std::string>& value, std::string_view expected) {
    return value && *value == expected;
}

}  // namespace

// Builds a fresh cache on every call, so checking many rules one at a time lowers the texts again
// for each call.
bool window_rule_matches(const config::WindowRule& rule, const LayoutWindowInfo& info) {
    LoweredTexts lowered(info);
    return rule_matches(rule, info, lowered);
}

WindowClass classify_window(std::span<const config::WindowRule> rules,
                            const LayoutWindowInfo& info) {
    // A known non-zero layer makes the window unmanaged before any rule is looked at; an unknown
    // layer falls through.
    if (info.layer && *info.layer != 0) return WindowClass::Unmanaged;
    // The desktop is a Finder window that the window server does not list.
    if (!info.layer && !info.is_standard && equals_exactly(info.bundle_id, "com.apple.finder")) {
        return WindowClass::Unmanaged;
    }
    // A fixed bundle id combined with an exact, case-sensitive title is left unmanaged regardless
    // of the rules.
    if (equals_exactly(info.bundle_id, "org.mozilla.firefox") && info.title &&
        info.title->value == "Picture-in-Picture") {
        return WindowClass::Unmanaged;
    }
    LoweredTexts lowered(info);
    // Rules are tried in order and the first match decides; a matching rule with float_ false
    // forces tiling even for windows that would otherwise float.
    for (const auto& rule : rules) {
        if (rule_matches(rule, info, lowered)) {
            return rule.float_ ? WindowClass::Floating : WindowClass::Tiled;
        }
    }
    // With no matching rule, standard resizable windows tile except those of the one bundle id
    // that always floats; everything else floats.
    if (info.is_standard && info.is_resizable) {
        return equals_exactly(info.bundle_id, "com.apple.systempreferences") ? WindowClass::Floating
                                                                             : WindowClass::Tiled;
    }
    return WindowClass::Floating;
}

}  // namespace tavro::actor::layout
