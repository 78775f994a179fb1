#pragma once

// The console's filter, read from the TAVRO_LOG variable: comma-separated directives
//   level                         every target at this level and above
//   target=level                  targets that start with this module path
//   target                        the same, at every level
//   target[span]=level            only inside a span of that name
//   target[span{field=value}]=level
// with the levels trace, debug, info, warn, error and off (any case). The most specific directive
// that matches decides (a span narrowing first, then the longest target). Directives that cannot
// be parsed are ignored; without any valid directive only ERROR passes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace tavro::log {

struct Directive {
    std::string target;               // empty: any target
    std::optional<std::string> span;  // the name of an enclosing span
    std::vector<Field> span_fields;   // field values that span must have
    std::optional<Level> level;       // none: off
};

class Filter {
public:
    // Only ERROR passes.
    Filter();
    // Parses the directives; each one that cannot be parsed is appended to `ignored`.
    static Filter parse(std::string_view text, std::vector<std::string>* ignored = nullptr);

    // Whether an event (or span) of this level and target, inside this span, passes.
    bool enabled(Level level, std::string_view target, const SpanData* span) const;
    // The most verbose level any directive lets through (nothing when all are off).
    std::optional<Level> most_verbose() const;

private:
    std::vector<Directive> directives_;  // most specific first
};

}  // namespace tavro::log
