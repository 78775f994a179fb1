#include "config/report.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/escape.h"
#include "notation/utf8.h"

namespace tavro::config {
namespace {

constexpr std::string_view kRed = "\x1b[1;91m";
constexpr std::string_view kBlue = "\x1b[1;94m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr size_t kWidth = 140;

// One character of a text: a code point, or a single byte that is not UTF-8.
const char* char_end(const char* p, const char* end) {
    const auto decoded = notation::utf8::decode(p, end);
    return decoded ? decoded->next : p + 1;
}

// Columns (characters) from the start of `line` to byte `at`.
size_t columns(std::string_view line, size_t at) {
    const char* const end = line.data() + line.size();
    const char* const stop = line.data() + std::min(at, line.size());
    size_t n = 0;
    for (const char* p = line.data(); p < stop; p = char_end(p, end)) ++n;
    return n;
}

// A text taken from outside (the file, its path, a message quoting the file) as shown: control
// characters escaped and bytes that are not UTF-8 replaced, so that none reaches a terminal as a
// control sequence.
std::string escaped(std::string_view text) {
    std::string out;
    append_escaped(out, text, Quoted::No);
    return out;
}

// A line as shown, one cell per character (columns count characters), with the display column
// where each cell starts.
struct ShownLine {
    std::vector<std::string> cells;
    std::vector<size_t> at;  // cells.size() + 1 entries

    explicit ShownLine(std::string_view line) {
        at.push_back(0);
        const char* const end = line.data() + line.size();
        for (const char* p = line.data(); p != end;) {
            const char* next = char_end(p, end);
            cells.push_back(escaped(std::string_view(p, static_cast<size_t>(next - p))));
            at.push_back(at.back() + columns(cells.back(), cells.back().size()));
            p = next;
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
        std::string out;
        for (size_t k = 0; k < cells.size(); ++k) {
            if (at[k] >= from && at[k + 1] <= to) out += cells[k];
        }
        return out;
    }
};

struct Line {
    size_t number;  // 1-based
    size_t start;   // byte offset of the line in the text
    std::string_view text;
};

}  // namespace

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
    out += fmt::format("{}{}-->{} {}:{}:{}\n", pad, kBlue, kReset, escaped(origin),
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
        if (with_label) out += fmt::format(" {}", escaped(label));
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
