/*
 * Formats a status Event for logs by visiting its variant. Each case prints its name, with its
 * payload in parentheses where one is kept. FocusedScreenChanged prints only the name, and
 * ConfigUpdated prints "(..)" in place of the configuration.
 */
#include "actor/status/event.h"

#include "common/debug.h"
#include "common/overloaded.h"

fmt::appender tavro::actor::status::print_to(fmt::appender out,
                                             const tavro::actor::status::Event& e) {
    using E = tavro::actor::status::Event;
    return std::visit(
        tavro::Overloaded{
            [&](const E::SpaceChanged& v) {
                // The vector of optional space ids goes through tavro::dbg rather than the plain
                // format.
                return fmt::format_to(out, "SpaceChanged({})", tavro::dbg(v.spaces));
            },
            [&](const E::FocusedScreenChanged&) {
                return fmt::format_to(out, "FocusedScreenChanged");
            },
            [&](const E::GlobalEnabledChanged& v) {
                return fmt::format_to(out, "GlobalEnabledChanged({})", v.enabled);
            },
            [&](const E::SpaceEnabledChanged& v) {
                return fmt::format_to(out, "SpaceEnabledChanged({})", v.enabled);
            },
            [&](const E::ConfigUpdated&) { return fmt::format_to(out, "ConfigUpdated(..)"); },
            [&](const E::UpdateStatusChanged& v) {
                return fmt::format_to(out, "UpdateStatusChanged({})", tavro::dbg(v.status));
            },
        },
        e.value);
}
