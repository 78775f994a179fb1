/*
 * Bridges AXValue to the host. create hands over a value-type number and four payload doubles and
 * treats a null result as a broken invariant. value_type reports the stored type. get copies the
 * payload out only when the value holds the requested type, and returns false otherwise.
 */
#include "accessibility/value.h"

#include "common/fatal.h"
#include "host/ax.h"

namespace tavro::accessibility::value::detail {

PlatformRef create(uint32_t type, const double (&payload)[4]) {
    host::AxValue v;
    v.type = static_cast<host::AxValueType>(type);
    for (int i = 0; i < 4; ++i) v.payload[i] = payload[i];
    host::Value made = host::ax::value_create(v);
    TAVRO_CHECK(made, "AXValueCreate returned NULL");
    return made.object();
}

uint32_t value_type(const PlatformRef& ref) {
    return static_cast<uint32_t>(host::ax::value_type(host::Value::from_object(ref)));
}

bool get(const PlatformRef& ref, uint32_t type, double (&payload)[4]) {
    host::AxValue v;
    if (!host::ax::value_get(host::Value::from_object(ref), static_cast<host::AxValueType>(type),
                             &v))
        return false;
    for (int i = 0; i < 4; ++i) payload[i] = v.payload[i];
    return true;
}

}  // namespace tavro::accessibility::value::detail
