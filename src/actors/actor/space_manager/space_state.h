#pragma once

// The space manager's persistent state: which spaces the user switched management on or off for,
// and the global switch. Saved with the rest of the state and handed over on save-and-exit.

#include <set>

#include <fmt/format.h>

#include "common/debug.h"
#include "notation/fwd.h"
#include "sys/screen.h"

namespace tavro::actor::space_manager {

struct SpaceState {
    std::set<sys::screen::SpaceId> enabled;
    std::set<sys::screen::SpaceId> disabled;
    bool globally_enabled = true;

    bool operator==(const SpaceState&) const = default;

    // (enabled:[(S),..],disabled:[..],globally_enabled:B), sets ascending.
    notation::WriteResult serialize(notation::Writer& writer) const;
    // Fields in any order, unknown fields skipped; every field is required.
    static notation::ReadResult<SpaceState> deserialize(notation::Reader& reader);
};

}  // namespace tavro::actor::space_manager

template <>
struct fmt::formatter<tavro::actor::space_manager::SpaceState> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::space_manager::SpaceState& s, Ctx& ctx) const {
        return fmt::format_to(ctx.out(),
                              "SpaceState {{ enabled: {}, disabled: {}, globally_enabled: {} }}",
                              tavro::dbg(s.enabled), tavro::dbg(s.disabled), s.globally_enabled);
    }
};
