#pragma once

// Text that came from outside (a client's request, a peer's error, a command's output) as a log
// line shows it: at most kMaxOutsideBytes of its printed form, then how much more there was. A
// sender cannot make one line as big as it likes, nor every line of a span that carries it:
//   TAVRO_INFO("Got message {} on port: {}", id, log::capped(request));
// What fits is shown whole; a cut never splits a UTF-8 character.

#include <array>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace tavro::log {

inline constexpr std::size_t kMaxOutsideBytes = 4096;

template <class T>
struct Capped {
    const T& value;
};

template <class T>
Capped<T> capped(const T& value) {
    return Capped<T>{value};
}

// How much of `head` to keep so that it does not end inside a UTF-8 character.
std::size_t whole_characters(std::string_view head);

}  // namespace tavro::log

template <class T>
struct fmt::formatter<tavro::log::Capped<T>> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::log::Capped<T>& v, Ctx& ctx) const {
        constexpr std::size_t kMax = tavro::log::kMaxOutsideBytes;
        // Only the head is kept; the rest is counted, not stored.
        std::array<char, kMax> head;
        const auto result = fmt::format_to_n(head.data(), kMax, "{}", v.value);
        auto out = ctx.out();
        if (result.size <= kMax)
            return fmt::format_to(out, "{}", std::string_view(head.data(), result.size));
        const std::string_view kept(head.data(), tavro::log::whole_characters({head.data(), kMax}));
        return fmt::format_to(out, "{}... ({} more bytes)", kept, result.size - kept.size());
    }
};
