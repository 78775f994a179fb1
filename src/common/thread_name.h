#pragma once

// Thread names as we give them, kept in full (the OS truncates them at 15 bytes).

#include <string>
#include <string_view>

namespace tavro {

void set_current_thread_name(std::string_view name);
// The name given with set_current_thread_name, or "<unnamed>".
std::string current_thread_name();

}  // namespace tavro
