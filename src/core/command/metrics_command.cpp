/*
 * Reads and writes the single metrics command: only the bare word `show_timing` with no data reads
 * as ShowTiming, and writing always gives that word.
 */
#include "command/metrics_command.h"

namespace tavro::log {

Result<MetricsCommand, std::string> deserialize_metrics_command(const config::Value& value) {
    auto named = config::as_named_variant(value);
    if (named && named->name == "show_timing" && config::has_no_data(*named)) {
        return MetricsCommand::ShowTiming;
    }
    return unexpected(std::string("expected show_timing"));
}

std::string serialize(MetricsCommand) { return "show_timing"; }

}  // namespace tavro::log
