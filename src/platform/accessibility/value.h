#pragma once

// Owned platform geometry values (AXValue), typed by the geometry they wrap. The platform numbers
// the value types: 0 Illegal, 1 CGPoint, 2 CGSize, 3 CGRect, 4 CFRange, 5 AXError.

#include <cstdint>

#include "accessibility/cf.h"
#include "common/result.h"
#include "common/geometry.h"

namespace tavro::accessibility::value {

template <class T>
struct ValueTypeOf;
template <>
struct ValueTypeOf<CGPoint> {
    static constexpr uint32_t kType = 1;
};
template <>
struct ValueTypeOf<CGSize> {
    static constexpr uint32_t kType = 2;
};
template <>
struct ValueTypeOf<CGRect> {
    static constexpr uint32_t kType = 3;
};

namespace detail {
// A refusal to make one is a broken invariant ("AXValueCreate returned NULL").
PlatformRef create(uint32_t type, const double (&payload)[4]);
uint32_t value_type(const PlatformRef& ref);
// Fills payload when the value holds `type`.
bool get(const PlatformRef& ref, uint32_t type, double (&payload)[4]);
}  // namespace detail

template <class T>
class AXValue : public CFType {
public:
    using CFType::CFType;
    static TypeId static_type_id() { return accessibility::detail::ax_value_type_id(); }
    static constexpr bool kUntyped = false;

    static AXValue create(const T& geometry) {
        double payload[4]{};
        if constexpr (std::is_same_v<T, CGPoint>) {
            payload[0] = geometry.x;
            payload[1] = geometry.y;
        } else if constexpr (std::is_same_v<T, CGSize>) {
            payload[0] = geometry.width;
            payload[1] = geometry.height;
        } else {
            payload[0] = geometry.origin.x;
            payload[1] = geometry.origin.y;
            payload[2] = geometry.size.width;
            payload[3] = geometry.size.height;
        }
        return AXValue(detail::create(ValueTypeOf<T>::kType, payload));
    }

    // The value-type number the platform reports.
    uint32_t value_type() const { return detail::value_type(ref_); }

    // The wrapped geometry; UnexpectedValueType when the value holds another type.
    Result<T, Error> value() const {
        double p[4]{};
        if (!detail::get(ref_, ValueTypeOf<T>::kType, p))
            return unexpected(
                Error(Error::UnexpectedValueType{ValueTypeOf<T>::kType, value_type()}));
        if constexpr (std::is_same_v<T, CGPoint>)
            return CGPoint{p[0], p[1]};
        else if constexpr (std::is_same_v<T, CGSize>)
            return CGSize{p[0], p[1]};
        else
            return CGRect{{p[0], p[1]}, {p[2], p[3]}};
    }
};

}  // namespace tavro::accessibility::value

namespace tavro::accessibility {
using value::AXValue;
}
