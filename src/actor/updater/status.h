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

struct UpdateStatus {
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
    Variant value;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, UpdateStatus>)UpdateStatus(T&& v)
        : value(std::forward<T>(v)) {}  // NOLINT: implicit from each variant

    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
    // The version every status carries.
    const Version& version() const {
        return std::visit([](const auto& v) -> const Version& { return v.version; }, value);
    }

    bool operator==(const UpdateStatus&) const = default;
};

}  // namespace tavro::actor::updater

// "0.2.18"
template <>
struct fmt::formatter<tavro::actor::updater::Version> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::updater::Version& v, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "{}.{}.{}", v.major, v.minor, v.patch);
    }
};

// Printed form: `Available(0.2.18)`.
template <>
struct fmt::formatter<tavro::actor::updater::UpdateStatus> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::updater::UpdateStatus& s, Ctx& ctx) const {
        using S = tavro::actor::updater::UpdateStatus;
        const char* name = s.get<S::Available>()    ? "Available"
                           : s.get<S::Installing>() ? "Installing"
                                                    : "Failed";
        return fmt::format_to(ctx.out(), "{}({})", name, s.version());
    }
};
