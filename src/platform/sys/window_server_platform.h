#pragma once

// The steps of the window-list bindings that work on the platform's own objects; for the platform
// layer and its tests only.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "host/value.h"
#include "sys/window_server.h"

namespace tavro::sys::window_server {

// A window-list entry as a record, in the order: layer (fits i32; equal to the filter when one is
// given), number, pid, bounds, the ranges of number and pid, then the window's spaces.
std::optional<WindowServerInfo> make_info(host::Value entry, std::optional<int32_t> layer);

// A number from a dictionary: present, a number, and convertible to i64 without loss.
std::optional<int64_t> get_num(const host::Value& dictionary, std::string_view key);

// The window server's description list for exactly these windows.
host::Value get_windows_inner(std::span<const uint32_t> numbers);

}  // namespace tavro::sys::window_server
