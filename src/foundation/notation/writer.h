#pragma once

// The object-notation writer: appends values in the compact form (no blanks, no line breaks, no
// trailing commas) to a text. It places separators itself: inside a list, tuple or optional
// value each value is one element; inside a map values alternate between key and value; inside a
// record each value follows field().
//
// Errors are sticky: once the nesting limit is passed every further call is ignored, and
// status() reports the error. Misuse by our own code (a value in a record without a field name,
// closing the wrong container) is a broken invariant.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "notation/error.h"

namespace tavro::notation {

class Writer {
public:
    explicit Writer(std::string& out, int depth_limit = kDefaultDepthLimit);
    ~Writer() { settle(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Scalars.
    void write_bool(bool value) {
        if (!before_value()) return;
        if (value) {
            put("true");
        } else {
            put("false");
        }
        after_value();
    }
    void write_i64(int64_t value) { write_integer(value); }
    void write_u64(uint64_t value) { write_integer(value); }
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
    void write_identifier(std::string_view name) {
        if (!before_value()) return;
        put(name);
        after_value();
    }
    void write_none() { write_identifier("None"); }
    // Text that is already one complete value in the notation, placed as it stands.
    void write_raw(std::string_view value) { write_identifier(value); }

    // A record: begin_record(), then field(name) before each field's value, then end_record().
    void begin_record() { begin(Kind::Paren, {}, '('); }
    void field(std::string_view name) {
        if (failed_) return;
        if (levels_.empty() || levels_.back().kind != Kind::Paren) [[unlikely]]
            field_outside_record(name);
        Level& level = levels_.back();
        if (level.expect_value) [[unlikely]]
            field_without_value(name);
        char* p = reserve(name.size() + 2);
        if (level.count > 0) *p++ = ',';
        ++level.count;
        p = copy(p, name);
        *p++ = ':';
        cur_ = p;
        level.expect_value = true;
    }
    void end_record() { end(Kind::Paren, ')'); }
    // A tuple, and a record that wraps one value: "(" values ")".
    void begin_tuple() { begin(Kind::Paren, {}, '('); }
    void end_tuple() { end(Kind::Paren, ')'); }
    void begin_list() { begin(Kind::List, {}, '['); }
    void end_list() { end(Kind::List, ']'); }
    // A map: keys and values alternate.
    void begin_map() { begin(Kind::Map, {}, '{'); }
    void end_map() { end(Kind::Map, '}'); }
    // "Some(" value ")".
    void begin_some() { begin(Kind::Paren, "Some", '('); }
    void end_some() { end(Kind::Paren, ')'); }
    // A variant with data: "Name(" values or fields ")".
    void begin_variant(std::string_view name) { begin(Kind::Paren, name, '('); }
    void end_variant() { end(Kind::Paren, ')'); }

    // Success, or the first error met.
    WriteResult status() const {
        if (failed_) [[unlikely]]
            return failure();
        return {};
    }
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

    // While a value is being written the text runs ahead into room made at the end of out_
    // (bytes [cur_, end_) are not text yet); settle() gives out_ its exact length again. That
    // happens whenever a whole top-level value is written, on failure and at the end, so a
    // caller that looks at the text between values sees exactly what was written.
    char* reserve(size_t bytes) {
        if (static_cast<size_t>(end_ - cur_) < bytes) [[unlikely]]
            grow(bytes);
        return cur_;
    }
    void grow(size_t bytes);
    void settle();
    void put(char c) {
        *reserve(1) = c;
        ++cur_;
    }
    void put(std::string_view text) { cur_ = copy(reserve(text.size()), text); }
    // (An empty view may have no data at all, which memcpy must not be given.)
    static char* copy(char* p, std::string_view text) {
        if (!text.empty()) std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }

    // Places the separator in front of a value and checks the nesting for it.
    bool before_value() {
        if (failed_) return false;
        if (levels_.empty()) return true;
        if (depth_ + 1 > depth_limit_) [[unlikely]] {
            fail();
            return false;
        }
        Level& level = levels_.back();
        switch (level.kind) {
        case Kind::Paren:
            if (level.expect_value) {
                level.expect_value = false;  // after field()
            } else {
                if (level.count > 0) put(',');
                ++level.count;
            }
            break;
        case Kind::List:
            if (level.count > 0) put(',');
            ++level.count;
            break;
        case Kind::Map:
            if (level.expect_value) {
                put(':');
                level.expect_value = false;
            } else {
                if (level.count > 0) put(',');
                ++level.count;
                level.expect_value = true;
            }
            break;
        }
        return true;
    }
    template <class F>
    void write_float(F value);
    template <class T>
    void write_integer(T value) {
        if (!before_value()) return;
        char* p = reserve(24);
        cur_ = std::to_chars(p, p + 24, value).ptr;
        after_value();
    }
    // A whole top-level value has been written.
    void after_value() {
        if (levels_.empty()) settle();
    }
    bool begin(Kind kind, std::string_view prefix, char open) {
        const bool nested = !levels_.empty();
        if (!before_value()) return false;
        const int cost =
            1 + (nested ? 1 : 0);  // the container, and its place as a value in its parent
        if (depth_ + cost > depth_limit_) [[unlikely]] {
            fail();
            return false;
        }
        depth_ += cost;
        levels_.push_back(Level{kind, static_cast<uint8_t>(cost), false, 0});
        char* p = copy(reserve(prefix.size() + 1), prefix);
        *p++ = open;
        cur_ = p;
        return true;
    }
    void end(Kind kind, char close) {
        if (failed_) return;
        if (levels_.empty() || levels_.back().kind != kind) [[unlikely]]
            closing_not_open();
        if (levels_.back().expect_value) [[unlikely]]
            closing_before_value();
        depth_ -= levels_.back().cost;
        levels_.pop_back();
        put(close);
        after_value();
    }
    void fail();
    WriteResult failure() const;
    // Misuse by our own code: a broken invariant.
    [[noreturn]] static void field_outside_record(std::string_view name);
    [[noreturn]] static void field_without_value(std::string_view name);
    [[noreturn]] static void closing_not_open();
    [[noreturn]] static void closing_before_value();

    std::string& out_;
    char* base_ = nullptr;  // out_.data() when the room was made
    char* cur_ = nullptr;
    char* end_ = nullptr;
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
