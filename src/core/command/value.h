#pragma once

// The neutral value tree that bindable commands are read from. Both the TOML reader and the
// object-notation reader turn their own values into this tree first, so that one set of command
// readers serves both notations. TOML never produces Unit, None or Some.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "notation/fwd.h"

namespace tavro::config {

struct Value;

struct UnitValue {
    bool operator==(const UnitValue&) const = default;
};
struct NoneValue {
    bool operator==(const NoneValue&) const = default;
};
// Holds exactly one element; a vector because Value is incomplete here.
struct SomeValue {
    std::vector<Value> inner;
    bool operator==(const SomeValue&) const;
};
using ValueList = std::vector<Value>;
// Entries in the order of the text. A key may occur twice (the object notation can write that;
// TOML refuses it before we see it), so this is a list of pairs rather than a map.
using ValueTable = std::vector<std::pair<std::string, Value>>;

struct Value {
    std::variant<UnitValue, NoneValue, SomeValue, std::string, bool, std::int64_t, double,
                 ValueList, ValueTable>
        data;

    Value() : data(UnitValue{}) {}
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value>) Value(T&& v)
        : data(std::forward<T>(v)) {}
    Value(const char* text) : data(std::string(text)) {}
    Value(int v) : data(std::int64_t{v}) {}

    static Value some(Value v) { return Value(SomeValue{{std::move(v)}}); }

    const std::string* text() const { return std::get_if<std::string>(&data); }
    const bool* boolean() const { return std::get_if<bool>(&data); }
    const ValueList* list() const { return std::get_if<ValueList>(&data); }
    const ValueTable* table() const { return std::get_if<ValueTable>(&data); }
    bool is_unit() const { return std::holds_alternative<UnitValue>(data); }
    bool is_none() const { return std::holds_alternative<NoneValue>(data); }
    const Value* some() const {
        auto* s = std::get_if<SomeValue>(&data);
        return s && s->inner.size() == 1 ? &s->inner.front() : nullptr;
    }
    // An integer or a float, as a 64-bit float.
    std::optional<double> number() const;

    bool operator==(const Value&) const = default;
};

inline bool SomeValue::operator==(const SomeValue& other) const { return inner == other.inner; }

// A value naming an enumeration variant: a text names a variant alone (data is null); a table of
// exactly one entry names the variant by its key and carries the entry's value as data.
struct NamedVariant {
    std::string_view name;
    const Value* data = nullptr;
};
std::optional<NamedVariant> as_named_variant(const Value& value);

// True when a variant without data may be named this way: by text alone or with a unit value.
inline bool has_no_data(const NamedVariant& v) { return v.data == nullptr || v.data->is_unit(); }

// Reads any well-formed object-notation value into the tree, within the reader's nesting budget:
// a bare name is a text, `name(data)` a one-entry table (data: unit for "()", the value for one
// element, a list for several, a table for fields), "(...)" a table of fields or a list of
// elements ("()" is unit), Some(..)/None the optional values; map keys must be texts.
notation::ReadResult<Value> read_notation_value(notation::Reader& reader);

}  // namespace tavro::config
