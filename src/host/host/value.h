#pragma once

// The dynamic values that stand in for the platform's objects: strings, numbers (which may not
// fit the width a caller asks for), booleans, arrays, dictionaries, data, accessibility geometry
// values, accessibility elements and opaque platform objects. Values are immutable and shared;
// copying one is the platform's retain, dropping the last copy its release.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/geometry.h"

namespace tavro::host {

// The platform's type identifiers (an unsigned machine word).
using TypeId = unsigned long;

namespace type_ids {
inline constexpr TypeId kNull = 0;
inline constexpr TypeId kString = 7;
inline constexpr TypeId kDictionary = 18;
inline constexpr TypeId kArray = 19;
inline constexpr TypeId kData = 20;
inline constexpr TypeId kBoolean = 21;
inline constexpr TypeId kNumber = 22;
inline constexpr TypeId kRunLoopSource = 44;
inline constexpr TypeId kElement = 63;
inline constexpr TypeId kAxValue = 64;
inline constexpr TypeId kObserver = 65;
inline constexpr TypeId kRunningApplication = 70;
inline constexpr TypeId kScreen = 71;
}  // namespace type_ids

// The platform's description of a type id ("CFString", "AXUIElement", ...); absent for ids it
// does not know.
std::optional<std::string> type_description(TypeId id);

// A number as the platform holds it: an integer, an unsigned integer too large for the signed
// range, or a floating-point value. Conversions succeed only when they lose nothing.
struct Number {
    enum class Rep { Int, UInt, Float };
    Rep rep = Rep::Int;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;

    std::optional<int64_t> to_i64() const;
    std::optional<uint64_t> to_u64() const;
    double to_f64() const;
    bool operator==(const Number& other) const;
};

// The accessibility geometry value types, numbered as the platform numbers them.
enum class AxValueType : uint32_t {
    Illegal = 0,
    CGPoint = 1,
    CGSize = 2,
    CGRect = 3,
    CFRange = 4,
    AXError = 5
};

struct AxValue {
    AxValueType type = AxValueType::Illegal;
    std::array<double, 4> payload{};  // point: x,y; size: w,h; rect: x,y,w,h; range: loc,len
    int32_t error = 0;

    static AxValue point(CGPoint p) { return {AxValueType::CGPoint, {p.x, p.y, 0, 0}, 0}; }
    static AxValue size(CGSize s) { return {AxValueType::CGSize, {s.width, s.height, 0, 0}, 0}; }
    static AxValue rect(CGRect r) {
        return {AxValueType::CGRect, {r.origin.x, r.origin.y, r.size.width, r.size.height}, 0};
    }
    bool operator==(const AxValue&) const = default;
};

// An accessibility element: an application (id 0) or one of its windows.
struct ElementRef {
    int32_t pid = 0;
    uint64_t id = 0;
    bool operator==(const ElementRef&) const = default;
};

// A platform object the host keeps state for (observers, run-loop sources, screens, running
// applications). Equal only to itself.
struct Opaque {
    TypeId type = type_ids::kNull;
    std::shared_ptr<void> state;
    std::string description;
};

class Value;
using Dictionary = std::vector<std::pair<std::string, Value>>;

struct Object;

class Value {
public:
    Value() = default;  // the null reference

    static Value string(std::string text);
    static Value number(int64_t n);
    static Value number_u64(uint64_t n);
    static Value number_f64(double n);
    static Value boolean(bool b);
    static Value array(std::vector<Value> elements);
    static Value dictionary(Dictionary entries);
    static Value data(std::vector<uint8_t> bytes);
    static Value ax_value(AxValue value);
    static Value element(ElementRef ref);
    static Value opaque(TypeId type, std::shared_ptr<void> state, std::string description);
    static Value from_object(std::shared_ptr<const Object> object) {
        return Value(std::move(object));
    }

    bool is_null() const { return object_ == nullptr; }
    explicit operator bool() const { return object_ != nullptr; }
    TypeId type_id() const;

    const std::string* as_string() const;
    const Number* as_number() const;
    std::optional<bool> as_boolean() const;
    const std::vector<Value>* as_array() const;
    const Dictionary* as_dictionary() const;
    const std::vector<uint8_t>* as_data() const;
    const AxValue* as_ax_value() const;
    const ElementRef* as_element() const;
    const Opaque* as_opaque() const;

    // Dictionary lookup; null when this is no dictionary or the key is missing.
    Value get(std::string_view key) const;

    // The platform's description of the object, for log lines.
    std::string description() const;

    // The platform's equality: by content, except opaque objects, which are equal only to
    // themselves.
    friend bool operator==(const Value& a, const Value& b);

    const std::shared_ptr<const Object>& object() const { return object_; }

private:
    explicit Value(std::shared_ptr<const Object> object) : object_(std::move(object)) {}
    std::shared_ptr<const Object> object_;
};

struct Object {
    std::variant<std::string, Number, bool, std::vector<Value>, Dictionary, std::vector<uint8_t>,
                 AxValue, ElementRef, Opaque>
        payload;
};

// The dictionary form of a rectangle ("X", "Y", "Width", "Height"), and back; the conversion
// fails unless all four are numbers.
Value rect_dictionary(CGRect rect);
std::optional<CGRect> rect_from_dictionary(const Value& dictionary);

}  // namespace tavro::host
