#pragma once

// Thread names as we give them, kept in full (the OS truncates them at 15 bytes).

#include <cstdint>
#include <string>
#include <string_view>

namespace tavro {

void set_current_thread_name(std::string_view name);
// The name given with set_current_thread_name, or "<unnamed>".
std::string current_thread_name();
// Whether the calling thread was given a name.
bool current_thread_has_name();
// A small number that identifies the calling thread for the life of the process, from 1 upwards
// in the order threads first ask.
std::uint64_t current_thread_id();

}  // namespace tavro
