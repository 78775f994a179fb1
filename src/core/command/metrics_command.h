/*
 * Declares the one-value metrics command with its text reader and writer; the formatter prints
 * ShowTiming, which the combined command's printer wraps as Metrics(ShowTiming).
 */
#pragma once

// The logging module's command: print the timing report.

#include <string>

#include <fmt/format.h>

#include "common/result.h"
#include "command/value.h"

namespace tavro::log {

enum class MetricsCommand { ShowTiming };

Result<MetricsCommand, std::string> deserialize_metrics_command(const config::Value& value);
std::string serialize(MetricsCommand command);

}  // namespace tavro::log

template <>
struct fmt::formatter<tavro::log::MetricsCommand> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::log::MetricsCommand, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format("ShowTiming", ctx);
    }
};
