/*
 * Parses version text into Version: one leading 'v' is dropped, the text is cut at the first '-'
 * or '+', and exactly three dot-separated decimal parts are read.
 */
#include "actor/updater/status.h"

#include <charconv>

namespace tavro::actor::updater {
namespace {

// from_chars into an unsigned type rejects '-', spaces and overflow, and the end check rejects
// trailing text such as "2x".
std::optional<uint64_t> parse_number(std::string_view part) {
    // (A leading "+" cannot occur: the text was already cut at the first "+".)
    if (part.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    // "1.-2.3" is cut to "1." here, so its empty second part fails.
    text = text.substr(0, text.find_first_of("-+"));
    uint64_t parts[3];
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        parts[i] = *number;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

}  // namespace tavro::actor::updater
