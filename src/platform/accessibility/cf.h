#pragma once

// Owned references to platform objects: an untyped object, strings, booleans and arrays. Copying
// retains, dropping releases. Equality is the platform's.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "accessibility/error.h"

namespace tavro::host {
struct Object;
}

namespace tavro::accessibility {

using PlatformRef = std::shared_ptr<const host::Object>;

namespace detail {
TypeId type_id_of(const PlatformRef& ref);
std::string description_of(const PlatformRef& ref);
bool platform_equal(const PlatformRef& a, const PlatformRef& b);
size_t array_size(const PlatformRef& ref);
PlatformRef array_at(const PlatformRef& ref, size_t index);
TypeId string_type_id();
TypeId boolean_type_id();
TypeId array_type_id();
TypeId element_type_id();
TypeId ax_value_type_id();
}  // namespace detail

// Any platform object, untyped.
class CFType {
public:
    CFType() = default;
    explicit CFType(PlatformRef ref) : ref_(std::move(ref)) {}

    bool is_null() const { return ref_ == nullptr; }
    TypeId type_id() const { return detail::type_id_of(ref_); }
    // The platform's description, for log lines.
    std::string description() const { return detail::description_of(ref_); }
    const PlatformRef& ref() const { return ref_; }

    friend bool operator==(const CFType& a, const CFType& b) {
        return detail::platform_equal(a.ref_, b.ref_);
    }

    // Reads of this type take any value unchecked.
    static constexpr bool kUntyped = true;
    static TypeId static_type_id() { return 0; }

protected:
    PlatformRef ref_;
};

class CFString : public CFType {
public:
    using CFType::CFType;
    static TypeId static_type_id() { return detail::string_type_id(); }
    static constexpr bool kUntyped = false;
    // Makes a platform string over UTF-8 text; a refusal is a broken invariant ("failed creating
    // CFString").
    static CFString from(std::string_view utf8);
    std::string to_string() const;
};

class CFBoolean : public CFType {
public:
    using CFType::CFType;
    static TypeId static_type_id() { return detail::boolean_type_id(); }
    static constexpr bool kUntyped = false;
    bool value() const;
};

// An array whose elements are taken to be of type T.
template <class T>
class CFArray : public CFType {
public:
    using CFType::CFType;
    static TypeId static_type_id() { return detail::array_type_id(); }
    static constexpr bool kUntyped = false;

    size_t size() const { return detail::array_size(ref_); }
    T at(size_t index) const { return T(detail::array_at(ref_, index)); }
    std::vector<T> to_vec() const {
        std::vector<T> out;
        for (size_t i = 0, n = size(); i < n; ++i) out.push_back(at(i));
        return out;
    }
};

}  // namespace tavro::accessibility
