#pragma once

// Printed forms written straight into memory. The values that fill log lines by the hundred
// (frames, window and node ids, elapsed times, transaction ids) print in one go, without a format
// string: their fmt formatter derives from PrintedFormatter, given the function that writes the
// form and the most characters it takes. The log writes such fields through the formatter's
//   static constexpr std::size_t kPrintedSize;     // the most characters the form takes
//   static char* print(char* out, const T& value);  // writes the form at `out`, returns the end
// A formatter may add members of its own beside them.

#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace tavro {

// Copies a text to an output of fmt's: through fmt's own formatter of texts, which copies it into
// fmt's buffers whole (a copy a character at a time, or a compiled "{}", takes a few nanoseconds
// more a piece, and the printed forms are written a few pieces at a time).
template <class Out>
Out copy_text(Out out, std::string_view text) {
    fmt::basic_format_context<Out, char> context(out, {});
    return fmt::formatter<std::string_view>().format(text, context);
}

// `Print(out, value)` writes T's form at `out`, which has room for Size characters, and returns
// the end.
template <class T, std::size_t Size, auto Print>
struct PrintedFormatter : fmt::formatter<std::string_view> {
    static constexpr std::size_t kPrintedSize = Size;
    static char* print(char* out, const T& value) { return Print(out, value); }
    template <class Ctx>
    auto format(const T& value, Ctx& ctx) const {
        char text[Size];
        const char* end = Print(text, value);
        return fmt::formatter<std::string_view>::format(
            std::string_view(text, static_cast<std::size_t>(end - text)), ctx);
    }
};

}  // namespace tavro
