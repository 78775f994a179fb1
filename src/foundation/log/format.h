#pragma once

// The two written forms of log events.
//
// File, one line per event, never coloured:
//   2001-01-01T00:16:40.000000Z  INFO hotkey::press{key_code=4 seq=1}:handle: tavro::x: text k=v
//
// Console, a tree of spans (two columns per level, with guide lines), filtered:
//   hotkey::press key_code=4 seq=1
//   │ 2001-01-01T00:16:40.000000Z  INFO tavro::x: text k=v
//   │ handle
//   │ │ 2001-01-01T00:16:40.000000Z  WARN tavro::y: text
// A span is printed when the first printed event inside it comes; when the output goes on inside
// another chain of spans (another thread's lines came between), the part of the chain that differs
// from the last printed one is printed again.

#include <cstdint>
#include <string>
#include <vector>

#include "log/filter.h"
#include "log/log.h"

namespace tavro::log {

// "2001-01-01T00:16:40.000000Z"
std::string format_utc(std::int64_t unix_micros);

// The file line of an event, with its line break.
std::string format_file_line(const Record& record);
// The span's part of a file line's head: its chain, outermost first, each as name{fields}:. The
// one written when the span was made; for a span made by hand, worked out into `by_hand`.
std::string_view span_chain(const SpanData& span, std::string& by_hand);

class ConsoleTree {
public:
    ConsoleTree(Filter filter, bool color);

    // The lines to print for this event (span headers first), or "" when the filter drops it.
    // Keeps the tree's state, so events must come one at a time, in output order.
    std::string format(const Record& record);

    const Filter& filter() const { return filter_; }

private:
    Filter filter_;
    bool color_;
    std::vector<std::uint64_t> last_chain_;  // span ids of the chain last printed, outermost first
};

}  // namespace tavro::log
