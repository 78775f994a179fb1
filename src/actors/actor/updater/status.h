#pragma once

// What the updater tells the rest of the system: a release's version and the update status shown
// in the status menu.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/message.h"
#include "common/overloaded.h"

namespace tavro::actor::updater {

// Ordered by major, then minor, then patch.
struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;

    // "1.2.3", "v1.2.3" or "1.2.3-beta.1+build": one leading "v" dropped, everything from the
    // first "-" or "+" ignored, then exactly three decimal numbers that fit in 64 bits.
    static std::optional<Version> parse(std::string_view text);

    auto operator<=>(const Version&) const = default;
};

struct UpdateStatusCases {
    struct Available {
        Version version;
        bool operator==(const Available&) const = default;
    };
    struct Installing {
        Version version;
        bool operator==(const Installing&) const = default;
    };
    struct Failed {
        Version version;
        bool operator==(const Failed&) const = default;
    };

    using Variant = std::variant<Available, Installing, Failed>;
};

struct UpdateStatus : Message<UpdateStatusCases> {
    using Message::Message;

    // The version every status carries.
    const Version& version() const {
        return std::visit([](const auto& v) -> const Version& { return v.version; }, value);
    }

    bool operator==(const UpdateStatus&) const = default;
};

// Printed form: `Available(0.2.18)`.
fmt::appender print_to(fmt::appender out, const UpdateStatus& s);

}  // namespace tavro::actor::updater

// "0.2.18"
template <>
struct fmt::formatter<tavro::actor::updater::Version> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::updater::Version& v, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "{}.{}.{}", v.major, v.minor, v.patch);
    }
};

inline fmt::appender tavro::actor::updater::print_to(fmt::appender out,
                                                     const tavro::actor::updater::UpdateStatus& s) {
    using S = tavro::actor::updater::UpdateStatus;
    const char* name = std::visit(tavro::Overloaded{
                                      [](const S::Available&) { return "Available"; },
                                      [](const S::Installing&) { return "Installing"; },
                                      [](const S::Failed&) { return "Failed"; },
                                  },
                                  s.value);
    return fmt::format_to(out, "{}({})", name, s.version());
}
