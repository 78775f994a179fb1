#pragma once

// The object-notation writer: appends values in the compact form (no blanks, no line breaks, no
// trailing commas) to a text. It places separators itself: inside a list, tuple or optional
// value each value is one element; inside a map values alternate between key and value; inside a
// record each value follows field().
//
// Errors are sticky: once the nesting limit is passed every further call is ignored, and
// status() reports the error. Misuse by our own code (a value in a record without a field name,
// closing the wrong container) is a broken invariant.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notation/error.h"

namespace tavro::notation {

class Writer {
public:
    explicit Writer(std::string& out, int depth_limit = kDefaultDepthLimit);

    // Scalars.
    void write_bool(bool value);
    void write_i64(int64_t value);
    void write_u64(uint64_t value);
    template <std::integral T>
    requires(!std::same_as<T, bool>) void write_int(T value) {
        if constexpr (std::is_signed_v<T>) {
            write_i64(value);
        } else {
            write_u64(value);
        }
    }
    void write_f64(double value);
    void write_f32(float value);
    void write_str(std::string_view text);
    // A bare name: a variant without data, an enumeration value.
    void write_identifier(std::string_view name);
    void write_none();
    // Text that is already one complete value in the notation, placed as it stands.
    void write_raw(std::string_view value);

    // A record: begin_record(), then field(name) before each field's value, then end_record().
    void begin_record();
    void field(std::string_view name);
    void end_record();
    // A tuple, and a record that wraps one value: "(" values ")".
    void begin_tuple();
    void end_tuple();
    void begin_list();
    void end_list();
    // A map: keys and values alternate.
    void begin_map();
    void end_map();
    // "Some(" value ")".
    void begin_some();
    void end_some();
    // A variant with data: "Name(" values or fields ")".
    void begin_variant(std::string_view name);
    void end_variant();

    // Success, or the first error met.
    WriteResult status() const;
    bool failed() const { return failed_; }
    int depth() const { return depth_; }

private:
    enum class Kind : uint8_t { Paren, List, Map };
    struct Level {
        Kind kind;
        uint8_t cost;        // nesting units held while this container is open
        bool expect_value;   // map: the next value is an entry's value; record: after field()
        uint32_t count = 0;  // elements, entries or fields written
    };

    // Places the separator in front of a value and checks the nesting for it.
    bool before_value();
    bool begin(Kind kind, std::string_view prefix, char open);
    void end(Kind kind, char close);
    void fail();

    std::string& out_;
    std::vector<Level> levels_;
    int depth_ = 0;
    int depth_limit_;
    bool failed_ = false;
};

// Appends the notation form of a floating-point number: shortest round-trip digits in positional
// notation, ".0" on whole values, NaN, -NaN, inf, -inf.
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
// Appends a text in double quotes with the notation's escapes.
void append_quoted(std::string& out, std::string_view text);

// The written form of a single value, for tests and small callers.
std::string f64_to_string(double value);
std::string f32_to_string(float value);

}  // namespace tavro::notation
