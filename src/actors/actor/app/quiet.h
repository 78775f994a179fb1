#pragma once

// Whether the activation and main-window changes a raise causes are the system's own doing.

#include <string_view>

#include <fmt/format.h>

#include "notation/fwd.h"

namespace tavro::actor::app {

// Yes: caused by one of the reactor's own raises, not a focus change of the user's.
enum class Quiet { Yes, No };

constexpr std::string_view name(Quiet quiet) { return quiet == Quiet::Yes ? "Yes" : "No"; }

// The bare variant name: Yes or No.
notation::WriteResult serialize(Quiet quiet, notation::Writer& writer);
notation::ReadResult<Quiet> deserialize_quiet(notation::Reader& reader);

}  // namespace tavro::actor::app

template <>
struct fmt::formatter<tavro::actor::app::Quiet> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::actor::app::Quiet q, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(tavro::actor::app::name(q), ctx);
    }
};
