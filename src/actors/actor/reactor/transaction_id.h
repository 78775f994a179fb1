#pragma once

// Small wrappers that travel inside reactor events and application requests.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "common/debug.h"
#include "common/printed_form.h"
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

// The printed forms ("TransactionId(7)", "Requested(true)", "ExposeActive(false)"), written into
// `out`, which has room for kPrintedWrapperSize characters; each returns the end. A frame report
// carries two of them into every log line it makes.
inline constexpr std::size_t kPrintedWrapperSize = 32;
inline char* put_text(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}
inline char* print_transaction_id(char* out, TransactionId t) {
    out = put_text(out, "TransactionId(");
    out = print_decimal(out, std::uint64_t{t.value});
    return put_text(out, ")");
}
inline char* print_requested(char* out, Requested r) {
    return put_text(
        out, r.value ? std::string_view("Requested(true)") : std::string_view("Requested(false)"));
}
inline char* print_expose_active(char* out, ExposeActive e) {
    return put_text(out, e.value ? std::string_view("ExposeActive(true)")
                                 : std::string_view("ExposeActive(false)"));
}

}  // namespace tavro::actor::reactor

template <>
struct fmt::formatter<tavro::actor::reactor::TransactionId>
    : tavro::PrintedFormatter<tavro::actor::reactor::TransactionId,
                              tavro::actor::reactor::kPrintedWrapperSize,
                              tavro::actor::reactor::print_transaction_id> {};

template <>
struct fmt::formatter<tavro::actor::reactor::Requested>
    : tavro::PrintedFormatter<tavro::actor::reactor::Requested,
                              tavro::actor::reactor::kPrintedWrapperSize,
                              tavro::actor::reactor::print_requested> {};

template <>
struct fmt::formatter<tavro::actor::reactor::ExposeActive>
    : tavro::PrintedFormatter<tavro::actor::reactor::ExposeActive,
                              tavro::actor::reactor::kPrintedWrapperSize,
                              tavro::actor::reactor::print_expose_active> {};
