/*
 * Implements the out-of-line parts of the platform-reference wrappers by turning each PlatformRef
 * into a host::Value and asking it for type ids, descriptions, equality, array contents, strings
 * and booleans. Reads that meet the wrong kind of value fall back to a default (0, empty string,
 * false); only array indexing and string creation stop the process.
 */
#include "accessibility/cf.h"

#include "common/fatal.h"
#include "host/value.h"
#include "host/window_server.h"

namespace tavro::accessibility {
namespace detail {

TypeId type_id_of(const PlatformRef& ref) { return host::Value::from_object(ref).type_id(); }

std::string description_of(const PlatformRef& ref) {
    return host::Value::from_object(ref).description();
}

bool platform_equal(const PlatformRef& a, const PlatformRef& b) {
    return host::Value::from_object(a) == host::Value::from_object(b);
}

size_t array_size(const PlatformRef& ref) {
    auto array = host::Value::from_object(ref).as_array();
    // A reference that is not an array counts as empty, so to_vec yields no elements for it.
    return array ? array->size() : 0;
}

PlatformRef array_at(const PlatformRef& ref, size_t index) {
    auto array = host::Value::from_object(ref).as_array();
    // Unlike array_size, an out-of-range index or a non-array is fatal here, never a default.
    TAVRO_CHECK(array && index < array->size(), "array index {} out of bounds", index);
    return (*array)[index].object();
}

TypeId string_type_id() { return host::type_ids::kString; }
TypeId boolean_type_id() { return host::type_ids::kBoolean; }
TypeId array_type_id() { return host::type_ids::kArray; }
TypeId element_type_id() { return host::type_ids::kElement; }
TypeId ax_value_type_id() { return host::type_ids::kAxValue; }

}  // namespace detail

CFString CFString::from(std::string_view utf8) {
    host::Value s = host::window_server::make_string(utf8);
    TAVRO_CHECK(s, "failed creating CFString");
    return CFString(s.object());
}

std::string CFString::to_string() const {
    auto s = host::Value::from_object(ref_).as_string();
    return s ? *s : std::string();
}

bool CFBoolean::value() const {
    return host::Value::from_object(ref_).as_boolean().value_or(false);
}

}  // namespace tavro::accessibility
