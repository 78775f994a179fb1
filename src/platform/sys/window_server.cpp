/*
 * Reads window descriptions from the window server and turns each entry into a WindowServerInfo,
 * makes a window key, and registers for window-server notifications. Listing and get_window both
 * pass raw entries through make_info, which checks every field before building anything, and a
 * NULL where the platform must return an object is a fatal broken invariant. SkylightNotifier owns
 * the heap Context the window server calls back with, from a successful register_notify until a
 * successful remove_notify; moving a notifier hands that ownership over.
 */
#include <limits>

#include "accessibility/error.h"
#include "accessibility/ui_element.h"
#include "common/fatal.h"
#include "host/ax.h"
#include "host/window_server.h"
#include "log/log.h"
#include "sys/screen.h"
#include "sys/window_server.h"
#include "sys/window_server_platform.h"

namespace tavro::sys::window_server {
namespace {

constexpr std::string_view kLogTarget = "tavro::sys::window_server";

// On-screen windows only (1), without desktop elements (16).
constexpr uint32_t kOnScreenListOptions = 17;
constexpr uint32_t kFrontProcessWithOneWindow = 0x200;

// Used for pid and layer, stored as int32_t; checking before the cast keeps, e.g., 2^40 from
// truncating to a layer of 0.
bool fits_i32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// Absent for a missing key or a non-number; to_i64 also refuses values that do not convert
// exactly, so 4.0 gives 4 but 3.5 or 2^64 - 1 give nothing.
std::optional<int64_t> get_num(const host::Value& dictionary, std::string_view key) {
    host::Value value = dictionary.get(key);
    auto number = value.as_number();
    if (!number) return std::nullopt;
    return number->to_i64();
}

std::optional<WindowServerInfo> make_info(host::Value entry, std::optional<int32_t> layer_filter) {
    // Fields are checked in a fixed order and the first failure drops the entry; the layer is
    // range-checked before it is compared with the filter.
    auto layer = get_num(entry, "kCGWindowLayer");
    if (!layer || !fits_i32(*layer)) return std::nullopt;
    if (layer_filter && *layer != *layer_filter) return std::nullopt;
    auto number = get_num(entry, "kCGWindowNumber");
    if (!number) return std::nullopt;
    auto pid = get_num(entry, "kCGWindowOwnerPID");
    if (!pid) return std::nullopt;
    auto frame = host::rect_from_dictionary(entry.get("kCGWindowBounds"));
    if (!frame) return std::nullopt;
    // Window numbers may use the full unsigned 32-bit range, including 0 and 0xFFFF'FFFF; anything
    // else would be changed by the cast below.
    if (*number < 0 || *number > int64_t{0xFFFF'FFFF} || !fits_i32(*pid)) return std::nullopt;
    auto id = static_cast<uint32_t>(*number);
    // The spaces query runs only for entries that passed every check.
    return WindowServerInfo{WindowServerId(id), static_cast<int32_t>(*pid),
                            static_cast<int32_t>(*layer), *frame, screen::window_spaces(id)};
}

host::Value get_windows_inner(std::span<const uint32_t> numbers) {
    // The array holds the bare numbers, as the window server expects them.
    std::vector<host::Value> elements;
    for (uint32_t n : numbers) elements.push_back(host::Value::number(n));
    host::Value array = host::window_server::make_array(std::move(elements));
    TAVRO_CHECK(array, "CFArrayCreate returned NULL");
    host::Value descriptions = host::window_server::window_descriptions(array);
    TAVRO_CHECK(descriptions, "CGWindowListCreateDescriptionFromArray returned NULL");
    return descriptions;
}

std::vector<WindowServerInfo> get_visible_windows_with_layer(std::optional<int32_t> layer) {
    host::Value list = host::window_server::window_list(kOnScreenListOptions, 0);
    TAVRO_CHECK(list, "CGWindowListCopyWindowInfo returned NULL");
    std::vector<WindowServerInfo> out;
    // A list that is not an array yields no windows; entries keep the window server's order.
    if (auto entries = list.as_array()) {
        for (const host::Value& entry : *entries)
            if (auto info = make_info(entry, layer)) out.push_back(std::move(*info));
    }
    return out;
}

std::optional<WindowServerInfo> get_window(WindowServerId id) {
    uint32_t number = id.get();
    host::Value descriptions = get_windows_inner(std::span<const uint32_t>(&number, 1));
    auto entries = descriptions.as_array();
    if (!entries || entries->empty()) return std::nullopt;
    return make_info(entries->front(), std::nullopt);
}

std::array<uint8_t, 256> key_window_event_record(WindowServerId id, uint8_t which) {
    // Zero-filled, then a few fixed bytes and the window number are set; only the byte at 0x08
    // differs between the two records.
    std::array<uint8_t, 256> record{};
    record[0x04] = 0xF8;
    record[0x08] = which;
    for (size_t i = 0x20; i < 0x30; ++i) record[i] = 0xFF;
    record[0x3A] = 0x10;
    uint32_t n = id.get();
    // The window number goes in least significant byte first: 0x12345678 gives 78 56 34 12 at
    // 0x3C..0x3F.
    record[0x3C] = static_cast<uint8_t>(n);
    record[0x3D] = static_cast<uint8_t>(n >> 8);
    record[0x3E] = static_cast<uint8_t>(n >> 16);
    record[0x3F] = static_cast<uint8_t>(n >> 24);
    return record;
}

bool make_key_window(int32_t pid, WindowServerId id) {
    auto first = key_window_event_record(id, 0x01);
    auto second = key_window_event_record(id, 0x02);
    host::window_server::ProcessSerialNumber psn{};
    // A failed pid lookup returns before anything reaches the window server; each later failure
    // skips the steps after it.
    if (host::window_server::psn_for_pid(pid, &psn) != 0) return false;
    if (host::window_server::set_front_process(psn, id.get(), kFrontProcessWithOneWindow) != 0)
        return false;
    if (host::window_server::post_event_record(psn, first) != 0) return false;
    if (host::window_server::post_event_record(psn, second) != 0) return false;
    return true;
}

Result<void, int32_t> allow_hide_mouse() {
    auto connection = host::window_server::main_connection();
    host::Value key = host::window_server::make_string("SetsCursorInBackground");
    TAVRO_CHECK(key, "failed creating CFString");
    // The main connection is passed both as the connection making the change and as the one
    // changed.
    int32_t code = host::window_server::set_connection_property(
        connection, connection, *key.as_string(), host::Value::boolean(true));
    if (code != 0) return unexpected(code);
    return {};
}

uint32_t default_connection_for_thread() {
    return host::window_server::default_connection_for_thread();
}

Result<WindowServerId, accessibility::Error> WindowServerId::try_from(
    const accessibility::ui_element::AXUIElement& element) {
    uint32_t number = 0;
    // Any non-zero status becomes the accessibility error mapped from that code, and no number is
    // returned.
    int32_t code = host::ax::window_number_of(host::Value::from_object(element.ref()), &number);
    if (code != 0) return unexpected(accessibility::Error(accessibility::AXError::from_code(code)));
    return WindowServerId(number);
}

Result<void, int32_t> request_notifications_for_windows(uint32_t connection,
                                                        std::span<const WindowServerId> windows) {
    // Copied into a contiguous uint32_t array for the platform call; an empty span sends a
    // zero-length list.
    std::vector<uint32_t> numbers;
    numbers.reserve(windows.size());
    for (WindowServerId id : windows) numbers.push_back(id.get());
    int32_t status = host::window_server::request_notifications_for_windows(
        connection, numbers.data(), static_cast<int32_t>(numbers.size()));
    if (status != 0) return unexpected(status);
    return {};
}

// ---- SkylightNotifier ----

Result<SkylightNotifier, int32_t> SkylightNotifier::new_for_event(uint32_t connection,
                                                                  uint32_t event,
                                                                  Callable callable) {
    // Heap-allocated because the window server keeps this raw pointer to call back with; a refusal
    // frees it at once, otherwise the notifier owns it.
    auto* context = new Context{std::move(callable), event};
    int32_t status =
        host::window_server::register_notify(connection, &internal_callback, event, context);
    if (status != 0) {
        destruct(context);
        return unexpected(status);
    }
    return SkylightNotifier(context, connection, event);
}

SkylightNotifier::SkylightNotifier(SkylightNotifier&& other) noexcept
    : entry_point_(std::exchange(other.entry_point_, nullptr)),
      free_(std::exchange(other.free_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      connection_(other.connection_),
      event_(other.event_) {}

SkylightNotifier& SkylightNotifier::operator=(SkylightNotifier&& other) noexcept {
    if (this != &other) {
        // The registration this object held is released first; otherwise its context would be
        // lost.
        release();
        entry_point_ = std::exchange(other.entry_point_, nullptr);
        free_ = std::exchange(other.free_, nullptr);
        context_ = std::exchange(other.context_, nullptr);
        connection_ = other.connection_;
        event_ = other.event_;
    }
    return *this;
}

SkylightNotifier::~SkylightNotifier() { release(); }

void SkylightNotifier::release() {
    // A moved-from or already released notifier has nothing to give back.
    if (!context_) return;
    int32_t status =
        host::window_server::remove_notify(connection_, entry_point_, event_, context_);
    if (status == 0) {
        free_(context_);
    } else {
        // The registration may still be live: keep its context rather than risk a call into
        // freed memory.
        TAVRO_WARN("Failed to release SLS connection {}: {}", connection_, status);
    }
    // Cleared in both cases so a second release cannot unregister or free again.
    context_ = nullptr;
}

void SkylightNotifier::internal_callback(uint32_t event, const void* data, size_t length,
                                         void* context) {
    auto* ctx = static_cast<Context*>(context);
    // A call for another event number is dropped without touching the callable.
    if (event != ctx->event) return;
    ctx->callable(std::span<const uint8_t>(static_cast<const uint8_t*>(data), length));
}

void SkylightNotifier::destruct(Context* context) { delete context; }

}  // namespace tavro::sys::window_server
