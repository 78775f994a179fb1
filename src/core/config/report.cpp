#include "config/report.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace tavro::config {
namespace {

constexpr std::string_view kRed = "\x1b[1;91m";
constexpr std::string_view kBlue = "\x1b[1;94m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr size_t kWidth = 140;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Columns (code points) from the start of `line` to byte `at`.
size_t columns(std::string_view line, size_t at) {
    size_t n = 0;
    for (size_t i = 0; i < at && i < line.size(); ++i) {
        if (!is_continuation(line[i])) ++n;
    }
    return n;
}

// A control character from the user's file would reach the terminal as it is, escape sequences
// included: shown escaped instead, as the object notation writes it (\t, \r, \0, \u{1b}). `raw`
// is one lead byte and the continuation bytes after it; stray ones after a control character
// (broken UTF-8) follow it as they are, and never let it through unescaped.
std::string shown_char(std::string_view raw) {
    const auto b0 = static_cast<unsigned char>(raw[0]);
    unsigned code = 0;
    size_t length = 1;
    if (b0 < 0x20 || b0 == 0x7F) {
        code = b0;
    } else if (raw.size() >= 2 && b0 == 0xC2 && static_cast<unsigned char>(raw[1]) < 0xA0) {
        code = static_cast<unsigned char>(raw[1]);  // C1 controls, U+0080 to U+009F
        length = 2;
    } else {
        return std::string(raw);
    }
    std::string shown;
    switch (code) {
    case '\t': shown = "\\t"; break;
    case '\n': shown = "\\n"; break;
    case '\r': shown = "\\r"; break;
    case '\0': shown = "\\0"; break;
    default: shown = fmt::format("\\u{{{:x}}}", code);
    }
    shown += raw.substr(length);
    return shown;
}

// A line as shown, one cell per code point (columns count code points), with the display
// column where each cell starts; bytes before the first code point (broken UTF-8) lead the line.
struct ShownLine {
    std::string lead;
    std::vector<std::string> cells;
    std::vector<size_t> at;  // cells.size() + 1 entries

    explicit ShownLine(std::string_view line) {
        size_t i = 0;
        while (i < line.size() && is_continuation(line[i])) ++i;
        lead = line.substr(0, i);
        at.push_back(0);
        while (i < line.size()) {
            size_t end = i + 1;
            while (end < line.size() && is_continuation(line[end])) ++end;
            cells.push_back(shown_char(line.substr(i, end - i)));
            at.push_back(at.back() + columns(cells.back(), cells.back().size()));
            i = end;
        }
    }
    // The display column of a file column; columns past the end count one each.
    size_t display(size_t column) const {
        return column < at.size() ? at[column] : at.back() + (column - cells.size());
    }
    size_t width() const { return at.back(); }
    // The first cell boundary at or after a display column.
    size_t boundary(size_t column) const {
        for (size_t a : at) {
            if (a >= column) return a;
        }
        return at.back();
    }
    // The whole cells between two display columns.
    std::string text(size_t from, size_t to) const {
        std::string out = from == 0 ? lead : std::string();
        for (size_t k = 0; k < cells.size(); ++k) {
            if (at[k] >= from && at[k + 1] <= to) out += cells[k];
        }
        return out;
    }
};

// One code point (or a stray byte of broken UTF-8) at `i`.
size_t char_end(std::string_view text, size_t i) {
    size_t end = i + 1;
    while (end < text.size() && is_continuation(text[end])) ++end;
    return end;
}

struct Line {
    size_t number;  // 1-based
    size_t start;   // byte offset of the line in the text
    std::string_view text;
};

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t end = char_end(text, i);
        out += shown_char(text.substr(i, end - i));
        i = end;
    }
    return out;
}

std::string render_report(std::string_view title, std::string_view origin, std::string_view text,
                          ReportSpan span, std::string_view label) {
    std::vector<Line> lines;
    for (size_t start = 0, number = 1;; ++number) {
        size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? text.size() - start : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(Line{number, start, line});
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    span.start = std::min(span.start, text.size());
    span.end = std::clamp(span.end, span.start, text.size());

    auto line_of = [&](size_t offset) {
        size_t i = 0;
        while (i + 1 < lines.size() && lines[i + 1].start <= offset) ++i;
        return i;
    };
    size_t first = line_of(span.start);
    // An end just past a line break belongs to the line before it.
    size_t last = span.end > span.start ? line_of(span.end - 1) : first;

    const size_t gutter = fmt::formatted_size("{}", lines[last].number);
    const std::string pad(gutter, ' ');
    std::string out;
    out += fmt::format("{}error{}{}: {}{}\n", kRed, kReset, kBold, title, kReset);
    size_t start_col = columns(lines[first].text, span.start - lines[first].start);
    out += fmt::format("{}{}-->{} {}:{}:{}\n", pad, kBlue, kReset, escape_controls(origin),
                       lines[first].number, start_col + 1);
    out += fmt::format("{} {}|{}\n", pad, kBlue, kReset);

    // The marks are given in the file's columns and drawn under the line as shown.
    auto show = [&](size_t index, size_t file_from, size_t file_to, bool with_label) {
        const Line& line = lines[index];
        const ShownLine shown_line(line.text);
        const size_t mark_from = shown_line.display(file_from);
        const size_t mark_to = shown_line.display(file_to);
        size_t line_cols = shown_line.width();
        // Cut long lines to the width, keeping the marker in view.
        size_t view_from = 0;
        if (line_cols > kWidth && mark_from + 20 > kWidth) {
            view_from = shown_line.boundary(mark_from > 20 ? mark_from - 20 : 0);
        }
        std::string shown = shown_line.text(view_from, view_from + kWidth);
        if (view_from > 0) shown = "..." + shown;
        if (view_from + kWidth < line_cols) shown += "...";
        out += fmt::format("{}{:>{}} |{} {}\n", kBlue, line.number, gutter, kReset, shown);
        if (mark_to <= mark_from) return;
        size_t indent = mark_from - view_from + (view_from > 0 ? 3 : 0);
        size_t width =
            std::max<size_t>(std::min(mark_to, view_from + kWidth), mark_from + 1) - mark_from;
        out += fmt::format("{} {}|{} {}{}{}", pad, kBlue, kReset, std::string(indent, ' '), kRed,
                           std::string(width, '^'));
        if (with_label) out += fmt::format(" {}", escape_controls(label));
        out += fmt::format("{}\n", kReset);
    };

    if (first == last) {
        size_t from = start_col;
        size_t to = columns(lines[first].text, span.end - lines[first].start);
        show(first, from, std::max(to, from + 1), true);
    } else {
        // A range over several lines: mark the rest of the first line and the start of the last;
        // fold what lies between when it is long.
        show(first, start_col,
             std::max(columns(lines[first].text, lines[first].text.size()), start_col + 1), false);
        if (last - first > 3) {
            show(first + 1, 0, 0, false);
            out += fmt::format("{}{}...{}\n", std::string(gutter > 2 ? gutter - 2 : 0, ' '), kBlue,
                               kReset);
        } else {
            for (size_t i = first + 1; i < last; ++i) show(i, 0, 0, false);
        }
        size_t to = columns(lines[last].text, span.end - lines[last].start);
        show(last, 0, std::max<size_t>(to, 1), true);
    }
    out += fmt::format("{} {}|{}\n", pad, kBlue, kReset);
    return out;
}

}  // namespace tavro::config
