/*
 * Formats each group-bars event case as one line for the Handling event debug field. ConfigChanged
 * prints only a placeholder rather than the configuration it carries.
 */
#include "actor/group_bars/event.h"

#include "common/debug.h"
#include "common/overloaded.h"

fmt::appender tavro::actor::group_bars::print_to(fmt::appender out,
                                                 const tavro::actor::group_bars::Event& e) {
    using E = tavro::actor::group_bars::Event;
    return std::visit(
        tavro::Overloaded{
            [&](const E::GroupsUpdated& v) {
                // Doubled braces print literal braces around the fields.
                return fmt::format_to(out, "GroupsUpdated {{ space_id: {}, groups: {} }}",
                                      v.space_id, tavro::dbg(v.groups));
            },
            [&](const E::ScreenParametersChanged& v) {
                // The list holds one entry per screen, with a screen that shows no space printed
                // as an empty optional.
                return fmt::format_to(out, "ScreenParametersChanged({}, {})", tavro::dbg(v.spaces),
                                      v.converter);
            },
            [&](const E::SpaceDisabled& v) {
                return fmt::format_to(out, "SpaceDisabled({})", v.space_id);
            },
            [&](const E::GlobalDisabled&) { return fmt::format_to(out, "GlobalDisabled"); },
            [&](const E::ConfigChanged&) { return fmt::format_to(out, "ConfigChanged(..)"); },
        },
        e.value);
}
