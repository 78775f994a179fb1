#pragma once

// A terminal report of one error in a text file: a title at error level, the file's path, the
// lines around the fault with their numbers, and a marker under the offending text labelled with
// the message. ASCII decorations, ANSI colours, lines cut to a width of 140 columns.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro::config {

struct ReportSpan {
    size_t start = 0;  // byte offsets into the text, end exclusive
    size_t end = 0;
};

// The text with every control character escaped as the report shows the file's own (\t, \n,
// \u{1b}), so that nothing taken from the file reaches a terminal as a control sequence.
std::string escape_controls(std::string_view text);

std::string render_report(std::string_view title, std::string_view origin, std::string_view text,
                          ReportSpan span, std::string_view label);

}  // namespace tavro::config
