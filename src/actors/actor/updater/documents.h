#pragma once

// The two JSON documents of an update check: the update manifest and a release of the release
// listing. Each is read as an object whose other members are ignored, or as an array of its
// field values in declared order; a missing or repeated field makes it unreadable.

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"
#include "common/result.h"

namespace tavro::actor::updater {

struct Manifest {
    bool enabled = false;
    std::string version;  // "latest" or a version

    static Result<Manifest, Error> parse(std::string_view json);
    bool operator==(const Manifest&) const = default;
};

struct Asset {
    std::string name;
    std::string browser_download_url;
    bool operator==(const Asset&) const = default;
};

struct Release {
    std::string tag_name;
    std::vector<Asset> assets;

    static Result<Release, Error> parse(std::string_view json);
    bool operator==(const Release&) const = default;
};

}  // namespace tavro::actor::updater

// Debug form: `Manifest { enabled: true, version: "latest" }`.
template <>
struct fmt::formatter<tavro::actor::updater::Manifest> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::updater::Manifest& m, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "Manifest {{ enabled: {}, version: {:?} }}", m.enabled,
                              m.version);
    }
};
