#pragma once

// Identities of windows: ours (WindowId) and the window server's (WindowServerId), and the window
// server's description of a window.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/debug.h"
#include "notation/fwd.h"
#include "sys/geometry.h"
#include "sys/screen.h"

namespace tavro::sys::window_server {

// The window server's window number.
struct WindowServerId {
    uint32_t value = 0;

    constexpr WindowServerId() = default;
    constexpr explicit WindowServerId(uint32_t v) : value(v) {}
    constexpr uint32_t get() const { return value; }
    auto operator<=>(const WindowServerId&) const = default;

    // A one-value wrapper: (N).
    notation::WriteResult serialize(notation::Writer& writer) const;
};

// The system's identity of a window: the owning process and an index unique within it. The index
// is the window-server number when known, else a per-application counter with the top bit set,
// so the two ranges never collide. Ordered by pid, then idx, so all windows of one process form
// one contiguous run in an ordered collection.
struct WindowId {
    int32_t pid = 0;
    uint32_t idx = 0;

    static constexpr uint32_t kSyntheticBit = 0x8000'0000u;

    bool is_synthetic() const { return (idx & kSyntheticBit) != 0; }
    auto operator<=>(const WindowId&) const = default;

    // (pid:P,idx:I)
    notation::WriteResult serialize(notation::Writer& writer) const;
    // Refuses an idx of 0; accepts the record name WindowId.
    static notation::ReadResult<WindowId> deserialize(notation::Reader& reader);
};

// Hands out the synthetic indices of one application's windows: 2^31 + 1, 2^31 + 2, ...
class WindowIdxCounter {
public:
    uint32_t next();

private:
    uint32_t count_ = 0;
};

// The index rule: the window-server number when it is known and non-zero, else the next synthetic
// index. Window numbers come from outside; one with the top bit set cannot be told from a
// synthetic index, so it is treated as unknown (and logged) rather than trusted.
WindowId assign_window_id(int32_t pid, std::optional<WindowServerId> number,
                          WindowIdxCounter& counter);

struct WindowServerInfo {
    WindowServerId id;
    int32_t pid = 0;
    int32_t layer = 0;
    CGRect frame;
    std::vector<screen::SpaceId> spaces;

    bool operator==(const WindowServerInfo&) const = default;

    notation::WriteResult serialize(notation::Writer& writer) const;
};

// A snapshot of the windows on screen, front to back.
struct WindowsOnScreen {
    std::vector<WindowServerId> visible;
    std::vector<WindowServerInfo> info;

    bool operator==(const WindowsOnScreen&) const = default;

    notation::WriteResult serialize(notation::Writer& writer) const;
};

}  // namespace tavro::sys::window_server

template <>
struct std::hash<tavro::sys::window_server::WindowId> {
    size_t operator()(const tavro::sys::window_server::WindowId& w) const noexcept {
        uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(w.pid)) << 32) | w.idx;
        return std::hash<uint64_t>{}(key * 0x9E3779B97F4A7C15ull);
    }
};

template <>
struct std::hash<tavro::sys::window_server::WindowServerId> {
    size_t operator()(const tavro::sys::window_server::WindowServerId& w) const noexcept {
        return std::hash<uint32_t>{}(w.value);
    }
};

template <>
struct fmt::formatter<tavro::sys::window_server::WindowId> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::window_server::WindowId& w, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "WindowId {{ pid: {}, idx: {} }}", w.pid, w.idx);
    }
};

template <>
struct fmt::formatter<tavro::sys::window_server::WindowServerId>
    : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::window_server::WindowServerId& w, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "WindowServerId({})", w.value);
    }
};

template <>
struct fmt::formatter<tavro::sys::window_server::WindowServerInfo>
    : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::window_server::WindowServerInfo& w, Ctx& ctx) const {
        return fmt::format_to(ctx.out(),
                              "WindowServerInfo {{ id: {}, pid: {}, layer: {}, frame: {}, spaces: {} }}",
                              w.id, w.pid, w.layer, w.frame, tavro::dbg(w.spaces));
    }
};

template <>
struct fmt::formatter<tavro::sys::window_server::WindowsOnScreen>
    : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::window_server::WindowsOnScreen& w, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "WindowsOnScreen {{ visible: {}, info: {} }}",
                              tavro::dbg(w.visible), tavro::dbg(w.info));
    }
};
