#pragma once

// Identities of windows: ours (WindowId) and the window server's (WindowServerId), and the window
// server's description of a window.

#include <array>
#include <compare>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "common/debug.h"
#include "common/printed_form.h"
#include "common/result.h"
#include "notation/fwd.h"
#include "sys/geometry.h"
#include "sys/screen.h"

namespace tavro::accessibility {
class Error;
namespace ui_element {
class AXUIElement;
}
}  // namespace tavro::accessibility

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
    // The window number of an accessibility window (the platform's private query), or the
    // accessibility error its status maps to.
    static Result<WindowServerId, accessibility::Error> try_from(
        const accessibility::ui_element::AXUIElement& element);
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

// "WindowId { pid: 501, idx: 7 }" written into `out`, which has room for kPrintedWindowIdSize
// characters; returns the end. Window ids go into log lines by the hundred on every layout pass,
// and a layout's drawing names every window, so they are written in place without a call.
inline constexpr std::size_t kPrintedWindowIdSize = 64;
inline char* print_window_id(char* out, const WindowId& w) {
    std::memcpy(out, "WindowId { pid: ", 16);
    out = print_decimal(out + 16, std::int64_t{w.pid});
    std::memcpy(out, ", idx: ", 7);
    out = print_decimal(out + 7, std::uint64_t{w.idx});
    std::memcpy(out, " }", 2);
    return out + 2;
}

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

// The windows on screen, front to back; with a layer given, only windows of that layer. Entries
// the window server lists incompletely or out of range are skipped.
std::vector<WindowServerInfo> get_visible_windows_with_layer(std::optional<int32_t> layer);

// One window as the window server describes it; absent when it does not know the window or its
// entry is incomplete.
std::optional<WindowServerInfo> get_window(WindowServerId id);

// Makes the window the key window of its application without raising its other windows: brings
// the process to the front with only that window and posts the two key-window event records.
// Stops at the first failure; false tells that something failed.
[[nodiscard]] bool make_key_window(int32_t pid, WindowServerId id);

// The two 256-byte event records that make_key_window posts (first: 0x01, second: 0x02).
std::array<uint8_t, 256> key_window_event_record(WindowServerId id, uint8_t which);

// Lets this process hide the cursor while in the background; the window server's error code on
// failure.
Result<void, int32_t> allow_hide_mouse();

// The thread's default window-server connection.
uint32_t default_connection_for_thread();

// Asks the window server to send this connection's notifications for exactly these windows (the
// list replaces the previous one); its non-zero status when it refuses.
Result<void, int32_t> request_notifications_for_windows(uint32_t connection,
                                                        std::span<const WindowServerId> windows);

// One registration of a callable for one window-server notification number on one connection.
// The window server delivers on the run loop of the registering thread (the main thread).
class SkylightNotifier {
public:
    using Callable = std::function<void(std::span<const uint8_t> data)>;
    using EntryPoint = void (*)(uint32_t event, const void* data, size_t length, void* context);

    // The context handed to the window server: the callable and the event it was registered
    // for.
    struct Context {
        Callable callable;
        uint32_t event = 0;
    };
    using ContextFree = void (*)(Context*);

    // Registers; the window server's non-zero status when it refuses.
    static Result<SkylightNotifier, int32_t> new_for_event(uint32_t connection, uint32_t event,
                                                           Callable callable);

    SkylightNotifier(SkylightNotifier&& other) noexcept;
    SkylightNotifier& operator=(SkylightNotifier&& other) noexcept;
    SkylightNotifier(const SkylightNotifier&) = delete;
    SkylightNotifier& operator=(const SkylightNotifier&) = delete;
    // Unregisters, then frees the context; when unregistering fails, warns and keeps the
    // context, since the registration may still be live.
    ~SkylightNotifier();

    // The entry point the window server calls; ignores events other than the registered one.
    static void internal_callback(uint32_t event, const void* data, size_t length, void* context);
    // Frees a context.
    static void destruct(Context* context);

    uint32_t connection() const { return connection_; }
    uint32_t event() const { return event_; }

private:
    SkylightNotifier(Context* context, uint32_t connection, uint32_t event)
        : entry_point_(&internal_callback),
          free_(&destruct),
          context_(context),
          connection_(connection),
          event_(event) {}
    void release();

    EntryPoint entry_point_ = nullptr;
    ContextFree free_ = nullptr;
    Context* context_ = nullptr;
    uint32_t connection_ = 0;
    uint32_t event_ = 0;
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
struct fmt::formatter<tavro::sys::window_server::WindowId>
    : tavro::PrintedFormatter<tavro::sys::window_server::WindowId,
                              tavro::sys::window_server::kPrintedWindowIdSize,
                              tavro::sys::window_server::print_window_id> {
    static constexpr bool kRenderedLater = true;  // its form depends on its bytes alone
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
        return fmt::format_to(
            ctx.out(), "WindowServerInfo {{ id: {}, pid: {}, layer: {}, frame: {}, spaces: {} }}",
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
