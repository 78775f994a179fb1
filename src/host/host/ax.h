#pragma once

// The accessibility interface of the simulated platform: application elements, attribute reads
// and writes, actions, the private element-to-window query, geometry values and observers. Every
// call returns the platform's result code (0 success, -25200 .. -25214 errors).

#include <cstdint>
#include <string_view>

#include "host/desktop.h"
#include "host/value.h"

namespace tavro::host::ax {

using Code = int32_t;

inline constexpr Code kSuccess = 0;
inline constexpr Code kFailure = -25200;
inline constexpr Code kIllegalArgument = -25201;
inline constexpr Code kInvalidUIElement = -25202;
inline constexpr Code kInvalidUIElementObserver = -25203;
inline constexpr Code kCannotComplete = -25204;
inline constexpr Code kAttributeUnsupported = -25205;
inline constexpr Code kActionUnsupported = -25206;
inline constexpr Code kNotificationUnsupported = -25207;
inline constexpr Code kNotificationAlreadyRegistered = -25209;
inline constexpr Code kNotificationNotRegistered = -25210;
inline constexpr Code kNoValue = -25212;

// Always returns an element, even for a pid that does not exist: later calls fail.
Value create_application(int32_t pid);

// A zero code may come with no value.
Code copy_attribute(const Value& element, std::string_view name, Value* out);
Code set_attribute(const Value& element, std::string_view name, const Value& value);
Code is_settable(const Value& element, std::string_view name, bool* out);
Code perform_action(const Value& element, std::string_view action);
// The private query of a window element's window-server number.
Code window_number_of(const Value& element, uint32_t* out);

// Geometry values; a null value when the platform refuses to make one.
Value value_create(const AxValue& value);
AxValueType value_type(const Value& value);
// Extracts the payload when the value holds the given type.
bool value_get(const Value& value, AxValueType type, AxValue* out);

// Observers.
Code observer_create(int32_t pid, ObserverCallback callback, Value* out);
// The observer's run-loop source; a null value when it has none.
Value observer_source(const Value& observer);
// Adds the source to the calling thread's loop: deliveries run there from now on.
void add_source_to_current_loop(const Value& source);
// Takes the source out of the calling thread's loop: nothing more is delivered through it, also
// what was queued but not yet delivered.
void remove_source_from_current_loop(const Value& source);
Code observer_add(const Value& observer, const Value& element, std::string_view name, void* refcon);
Code observer_remove(const Value& observer, const Value& element, std::string_view name);

}  // namespace tavro::host::ax
