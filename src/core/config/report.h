#pragma once

// A terminal report of one error in a text file: a title at error level, the file's path, the
// lines around the fault with their numbers, and a marker under the offending text labelled with
// the message. ASCII decorations, ANSI colours, lines cut to a width of 140 columns. The origin,
// the text and the label are shown as append_escaped shows a text (common/escape.h).

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro::config {

struct ReportSpan {
    size_t start = 0;  // byte offsets into the text, end exclusive
    size_t end = 0;
};

std::string render_report(std::string_view title, std::string_view origin, std::string_view text,
                          ReportSpan span, std::string_view label);

}  // namespace tavro::config
