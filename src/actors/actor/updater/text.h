#pragma once

#include <string>
#include <string_view>

namespace tavro::actor::updater {

// The text without leading and trailing white space.
inline std::string trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace tavro::actor::updater
