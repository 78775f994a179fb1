#pragma once

// The identity of the login session that a saved state belongs to.

#include <string>

#include <fmt/format.h>

#include "common/debug.h"
#include "notation/fwd.h"

namespace tavro::sys::session {

struct LoginSessionId {
    std::string value;
    bool operator==(const LoginSessionId&) const = default;

    // A one-value wrapper: ("T").
    notation::WriteResult serialize(notation::Writer& writer) const;
    static notation::ReadResult<LoginSessionId> deserialize(notation::Reader& reader);
};

}  // namespace tavro::sys::session

template <>
struct fmt::formatter<tavro::sys::session::LoginSessionId> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::session::LoginSessionId& s, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "LoginSessionId({})", tavro::debug_str(s.value));
    }
};
