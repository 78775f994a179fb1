#include "actor/updater/signature.h"

// Both are build settings (the CMake cache variables TAVRO_UPDATE_PUBLIC_KEY and
// TAVRO_UPDATE_TEAM_ID), never read at run time from the environment or a bundle.
#ifndef TAVRO_UPDATE_PUBLIC_KEY
#define TAVRO_UPDATE_PUBLIC_KEY ""
#endif
#ifndef TAVRO_UPDATE_TEAM_ID
#define TAVRO_UPDATE_TEAM_ID ""
#endif

namespace tavro::actor::updater {

std::optional<SigningRequirement> built_in_requirement() {
    auto key = parse_public_key(TAVRO_UPDATE_PUBLIC_KEY);
    if (!key) return std::nullopt;
    return SigningRequirement{*key, TAVRO_UPDATE_TEAM_ID};
}

}  // namespace tavro::actor::updater
