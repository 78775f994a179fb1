#pragma once

// Small wrappers that travel inside reactor events and application requests.

#include <cstdint>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "notation/fwd.h"

namespace tavro::actor::reactor {

// Numbers the frame requests sent for one window; an application thread echoes the number of the
// last request it applied in every frame report, so a report can be matched to the last request.
// Wraps on overflow.
struct TransactionId {
    uint32_t value = 0;

    constexpr TransactionId() = default;
    constexpr explicit TransactionId(uint32_t v) : value(v) {}
    constexpr TransactionId next() const { return TransactionId(value + 1u); }
    bool operator==(const TransactionId&) const = default;

    // (N)
    notation::WriteResult serialize(notation::Writer& writer) const;
};

// Whether a frame report answers one of the reactor's own frame requests.
struct Requested {
    bool value = false;

    constexpr Requested() = default;
    constexpr explicit Requested(bool v) : value(v) {}
    bool operator==(const Requested&) const = default;

    // (true) or (false)
    notation::WriteResult serialize(notation::Writer& writer) const;
};

// Whether Mission Control is shown.
struct ExposeActive {
    bool value = false;

    constexpr ExposeActive() = default;
    constexpr explicit ExposeActive(bool v) : value(v) {}
    bool operator==(const ExposeActive&) const = default;

    // (true) or (false)
    notation::WriteResult serialize(notation::Writer& writer) const;
};

}  // namespace tavro::actor::reactor

template <>
struct fmt::formatter<tavro::actor::reactor::TransactionId> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::actor::reactor::TransactionId t, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), FMT_COMPILE("TransactionId({})"), t.value);
    }
};

template <>
struct fmt::formatter<tavro::actor::reactor::Requested> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::actor::reactor::Requested r, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "Requested({})", r.value);
    }
};

template <>
struct fmt::formatter<tavro::actor::reactor::ExposeActive> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::actor::reactor::ExposeActive e, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "ExposeActive({})", e.value);
    }
};
