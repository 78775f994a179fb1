#pragma once

// The identity of the login session that a saved state belongs to.

#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/debug.h"
#include "notation/fwd.h"

namespace tavro::sys::session {

struct LoginSessionId {
    std::string value;

    // The window server's session UUID, or else "<boot seconds>.<microseconds, 6 digits>-<audit
    // id>"; absent when the session cannot be identified.
    static std::optional<LoginSessionId> current();

    bool operator==(const LoginSessionId&) const = default;

    // A one-value wrapper: ("T").
    notation::WriteResult serialize(notation::Writer& writer) const;
    static notation::ReadResult<LoginSessionId> deserialize(notation::Reader& reader);
};

// The wall-clock time of the last boot (comparable with file times through the system clock);
// absent when it cannot be read.
std::optional<std::chrono::system_clock::time_point> boot_time();

}  // namespace tavro::sys::session

template <>
struct fmt::formatter<tavro::sys::session::LoginSessionId> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::session::LoginSessionId& s, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "LoginSessionId({})", tavro::debug_str(s.value));
    }
};
