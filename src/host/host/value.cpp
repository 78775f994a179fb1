/*
 * Implements Value, a handle holding a shared pointer to an Object whose variant payload is one
 * of: string, Number, boolean, array, dictionary, byte data, AXValue, element reference or opaque
 * platform object. The Number conversions it relies on are here too. Constructors wrap a payload
 * with make, and accessors return pointers into the shared payload, or null when the kind differs.
 * type_id, description and equality each dispatch on the payload with std::visit; equality
 * compares contents, except that opaque objects compare by their state pointer. Rectangles
 * round-trip through dictionaries keyed X, Y, Width and Height.
 */
#include "host/value.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/debug.h"

namespace tavro::host {

// Maps the listed platform type ids to their class names; any id not listed yields nullopt.
std::optional<std::string> type_description(TypeId id) {
    switch (id) {
    case type_ids::kString: return "CFString";
    case type_ids::kDictionary: return "CFDictionary";
    case type_ids::kArray: return "CFArray";
    case type_ids::kData: return "CFData";
    case type_ids::kBoolean: return "CFBoolean";
    case type_ids::kNumber: return "CFNumber";
    case type_ids::kRunLoopSource: return "CFRunLoopSource";
    case type_ids::kElement: return "AXUIElement";
    case type_ids::kAxValue: return "AXValue";
    case type_ids::kObserver: return "AXObserver";
    case type_ids::kRunningApplication: return "NSRunningApplication";
    case type_ids::kScreen: return "NSScreen";
    default: return std::nullopt;
    }
}

std::optional<int64_t> Number::to_i64() const {
    switch (rep) {
    case Rep::Int: return i;
    case Rep::UInt:
        // Values above INT64_MAX have no signed form; for example, 2^63 gives nullopt.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    // NaN, infinities and fractions such as 3.5 are rejected. The bounds are -2^63 and 2^63
    // written out as doubles.
    case Rep::Float:
        // 2^63 itself is out of range; every double below it converts exactly when integral.
        if (!std::isfinite(f) || f != std::trunc(f) || f < -9223372036854775808.0 ||
            f >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<int64_t>(f);
    }
    return std::nullopt;
}

std::optional<uint64_t> Number::to_u64() const {
    switch (rep) {
    case Rep::Int:
        // Negative integers have no unsigned form.
        if (i < 0) return std::nullopt;
        return static_cast<uint64_t>(i);
    case Rep::UInt: return u;
    case Rep::Float:
        // The upper bound is 2^64 as a double: 1e19 passes and converts to 10000000000000000000,
        // while -1.0 fails the sign test.
        if (!std::isfinite(f) || f != std::trunc(f) || f < 0 || f >= 18446744073709551616.0)
            return std::nullopt;
        return static_cast<uint64_t>(f);
    }
    return std::nullopt;
}

double Number::to_f64() const {
    switch (rep) {
    // Integers past 2^53 round to the nearest double, so 2^53 + 1 becomes 2^53.
    case Rep::Int: return static_cast<double>(i);
    case Rep::UInt: return static_cast<double>(u);
    case Rep::Float: return f;
    }
    // Reached only if rep holds none of the three listed values.
    return 0;
}

bool Number::operator==(const Number& other) const {
    // A float on either side makes this a double comparison, so Int 2^53 + 1 equals Float 2^53
    // after rounding.
    if (rep == Rep::Float || other.rep == Rep::Float) return to_f64() == other.to_f64();
    // Otherwise the numbers compare as signed when both fit, then as unsigned. Int -1 fails the
    // unsigned step and UInt 2^64 - 1 fails the signed one, so they compare unequal.
    auto a = to_i64(), b = other.to_i64();
    if (a && b) return *a == *b;
    auto c = to_u64(), d = other.to_u64();
    return c && d && *c == *d;
}

namespace {
template <class T>
Value make(T payload) {
    auto object = std::make_shared<Object>();
    object->payload = std::move(payload);
    return Value::from_object(std::move(object));
}

template <class T>
const T* payload_as(const std::shared_ptr<const Object>& object) {
    if (!object) return nullptr;
    return std::get_if<T>(&object->payload);
}

std::string ax_value_description(const AxValue& v) {
    // Reads the payload slots by type: two for points, sizes and ranges, and four for rects. The
    // AXError type prints the error field instead.
    switch (v.type) {
    case AxValueType::CGPoint:
        return fmt::format("<AXValue> {{value = x:{} y:{} type = kAXValueCGPointType}}",
                           v.payload[0], v.payload[1]);
    case AxValueType::CGSize:
        return fmt::format("<AXValue> {{value = w:{} h:{} type = kAXValueCGSizeType}}",
                           v.payload[0], v.payload[1]);
    case AxValueType::CGRect:
        return fmt::format("<AXValue> {{value = x:{} y:{} w:{} h:{} type = kAXValueCGRectType}}",
                           v.payload[0], v.payload[1], v.payload[2], v.payload[3]);
    case AxValueType::CFRange:
        return fmt::format("<AXValue> {{value = location:{} length:{} type = kAXValueCFRangeType}}",
                           v.payload[0], v.payload[1]);
    case AxValueType::AXError:
        return fmt::format("<AXValue> {{value = error:{} type = kAXValueAXErrorType}}", v.error);
    // Illegal, and any value outside the listed cases, falls through to the illegal description.
    case AxValueType::Illegal: break;
    }
    return "<AXValue> {value = (illegal) type = kAXValueIllegalType}";
}
}  // namespace

Value Value::string(std::string text) { return make(std::move(text)); }
Value Value::number(int64_t n) { return make(Number{Number::Rep::Int, n, 0, 0}); }
Value Value::number_u64(uint64_t n) {
    // Values that fit int64 are stored as Int, so UInt is used only above INT64_MAX; number_u64(5)
    // and number(5) hold the same representation.
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return number(static_cast<int64_t>(n));
    return make(Number{Number::Rep::UInt, 0, n, 0});
}
Value Value::number_f64(double n) { return make(Number{Number::Rep::Float, 0, 0, n}); }
// Every boolean shares one of the two objects made below, so comparing booleans takes the
// pointer-equality path in operator==.
Value Value::boolean(bool b) {
    // The platform's booleans are two shared singletons.
    static const Value kTrue = make(true);
    static const Value kFalse = make(false);
    return b ? kTrue : kFalse;
}
Value Value::array(std::vector<Value> elements) { return make(std::move(elements)); }
Value Value::dictionary(Dictionary entries) { return make(std::move(entries)); }
Value Value::data(std::vector<uint8_t> bytes) { return make(std::move(bytes)); }
Value Value::ax_value(AxValue value) { return make(value); }
Value Value::element(ElementRef ref) { return make(ref); }
Value Value::opaque(TypeId type, std::shared_ptr<void> state, std::string description) {
    return make(Opaque{type, std::move(state), std::move(description)});
}

TypeId Value::type_id() const {
    // A null value has no object and reports kNull.
    if (!object_) return type_ids::kNull;
    // The payload kinds named in the chain map to fixed ids. Anything else carries its own type
    // id, which is how an opaque value reports the type passed to Value::opaque.
    return std::visit(
        [](const auto& p) -> TypeId {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::string>)
                return type_ids::kString;
            else if constexpr (std::is_same_v<T, Number>)
                return type_ids::kNumber;
            else if constexpr (std::is_same_v<T, bool>)
                return type_ids::kBoolean;
            else if constexpr (std::is_same_v<T, std::vector<Value>>)
                return type_ids::kArray;
            else if constexpr (std::is_same_v<T, Dictionary>)
                return type_ids::kDictionary;
            else if constexpr (std::is_same_v<T, std::vector<uint8_t>>)
                return type_ids::kData;
            else if constexpr (std::is_same_v<T, AxValue>)
                return type_ids::kAxValue;
            else if constexpr (std::is_same_v<T, ElementRef>)
                return type_ids::kElement;
            else
                return p.type;
        },
        object_->payload);
}

const std::string* Value::as_string() const { return payload_as<std::string>(object_); }
const Number* Value::as_number() const { return payload_as<Number>(object_); }
std::optional<bool> Value::as_boolean() const {
    if (auto b = payload_as<bool>(object_)) return *b;
    return std::nullopt;
}
const std::vector<Value>* Value::as_array() const {
    return payload_as<std::vector<Value>>(object_);
}
const Dictionary* Value::as_dictionary() const { return payload_as<Dictionary>(object_); }
const std::vector<uint8_t>* Value::as_data() const {
    return payload_as<std::vector<uint8_t>>(object_);
}
const AxValue* Value::as_ax_value() const { return payload_as<AxValue>(object_); }
const ElementRef* Value::as_element() const { return payload_as<ElementRef>(object_); }
const Opaque* Value::as_opaque() const { return payload_as<Opaque>(object_); }

Value Value::get(std::string_view key) const {
    // Linear scan of the entries in stored order. With duplicate keys the first wins, and a
    // missing key or a non-dictionary gives a null Value.
    if (auto dict = as_dictionary()) {
        for (const auto& [k, v] : *dict)
            if (k == key) return v;
    }
    return {};
}

std::string Value::description() const {
    if (!object_) return "<null>";
    return std::visit(
        [](const auto& p) -> std::string {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // Strings are returned as they are, without quotes.
                return p;
            } else if constexpr (std::is_same_v<T, Number>) {
                if (p.rep == Number::Rep::Float) return debug_f64(p.f);
                if (p.rep == Number::Rep::UInt) return fmt::to_string(p.u);
                return fmt::to_string(p.i);
            } else if constexpr (std::is_same_v<T, bool>) {
                return p ? "<CFBoolean>{value = true}" : "<CFBoolean>{value = false}";
            } else if constexpr (std::is_same_v<T, std::vector<Value>>) {
                // Arrays print as (a, b) and dictionaries as {k = v; k2 = v2}, in stored order,
                // recursing into each element.
                std::string out = "(";
                for (size_t i = 0; i < p.size(); ++i) {
                    out += i ? ", " : "";
                    out += p[i].description();
                }
                return out + ")";
            } else if constexpr (std::is_same_v<T, Dictionary>) {
                std::string out = "{";
                for (size_t i = 0; i < p.size(); ++i) {
                    out += i ? "; " : "";
                    out += p[i].first + " = " + p[i].second.description();
                }
                return out + "}";
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                // Byte data shows only its length, not its contents.
                return fmt::format("<CFData>{{length = {}}}", p.size());
            } else if constexpr (std::is_same_v<T, AxValue>) {
                return ax_value_description(p);
            } else if constexpr (std::is_same_v<T, ElementRef>) {
                // Id 0 is described as the application element; any other id is described as a
                // window.
                if (p.id == 0) return fmt::format("<AXUIElement Application pid={}>", p.pid);
                return fmt::format("<AXUIElement Window pid={} id={}>", p.pid, p.id);
            } else {
                return p.description;
            }
        },
        object_->payload);
}

bool operator==(const Value& a, const Value& b) {
    // The same object, or both null, is equal; exactly one null is unequal.
    if (a.object_ == b.object_) return true;
    if (!a.object_ || !b.object_) return false;
    if (a.object_->payload.index() != b.object_->payload.index()) return false;
    // Opaque values compare by identity of their state pointer; their type and description are not
    // compared.
    if (std::holds_alternative<Opaque>(a.object_->payload)) {
        return std::get<Opaque>(a.object_->payload).state ==
               std::get<Opaque>(b.object_->payload).state;
    }
    return std::visit(
        [&](const auto& pa) {
            using T = std::decay_t<decltype(pa)>;
            // Never taken after the check above; it keeps the generic lambda from using Opaque's
            // equality when instantiated for it.
            if constexpr (std::is_same_v<T, Opaque>) {
                return false;
            } else {
                // Numbers use Number's cross-representation equality, and arrays and dictionaries
                // recurse through this operator.
                return pa == std::get<T>(b.object_->payload);
            }
        },
        a.object_->payload);
}

Value rect_dictionary(CGRect rect) {
    // Every field is stored as a float Number.
    return Value::dictionary({{"Height", Value::number_f64(rect.size.height)},
                              {"Width", Value::number_f64(rect.size.width)},
                              {"X", Value::number_f64(rect.origin.x)},
                              {"Y", Value::number_f64(rect.origin.y)}});
}

// Any numeric representation is accepted through to_f64. A missing or non-numeric field gives
// nullopt, and extra keys are ignored.
std::optional<CGRect> rect_from_dictionary(const Value& dictionary) {
    if (!dictionary.as_dictionary()) return std::nullopt;
    double parts[4];
    const char* keys[4] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        auto n = dictionary.get(keys[i]).as_number();
        if (!n) return std::nullopt;
        parts[i] = n->to_f64();
    }
    return CGRect{{parts[0], parts[1]}, {parts[2], parts[3]}};
}

}  // namespace tavro::host
