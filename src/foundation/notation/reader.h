#pragma once

// The object-notation reader: a pull reader positioned at a value. Callers ask for the value they
// expect (an integer of a given width, a text, a record, a list ...); the reader skips blanks,
// line breaks and comments between tokens, places and checks separators, counts nesting, and
// returns an error naming the kind of fault and its line and column.
//
// Containers are read in a loop:
//   begin_record(name); while (next_field(field) == true) { ... read the value ... }
//   begin_list();       while (next_element() == true) { ... read the element ... }
//   begin_map();        while (next_entry() == true) { key ...; map_value(); value ... }
// The loop calls consume the separators, a trailing comma and the closing token.
// A caller that gets an error stops and drops what it built: reading has no partial results.

#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notation/error.h"

namespace tavro::notation {

// Reading extensions a text can switch on with a leading attribute #![enable(...)].
enum class Extension : uint8_t {
    UnwrapNewtypes = 1 << 0,         // a one-value wrapper without its parentheses
    ImplicitSome = 1 << 1,           // an optional value without Some(...)
    UnwrapVariantNewtypes = 1 << 2,  // a variant's record payload without its own parentheses
    ExplicitStructNames = 1 << 3,    // every record must carry its type name
};

// Which paths the reader takes: the fast paths for the compact form our writers produce, or the
// general path everywhere (the reference the fast paths are checked against).
enum class ReadPaths : uint8_t { Fast, Reference };

struct ReaderOptions {
    int depth_limit = kDefaultDepthLimit;
    uint8_t extensions = 0;  // Extension bits
    ReadPaths paths = ReadPaths::Fast;
};

class Reader;

// Reads a value written in the compact form (no blanks, no comments, no type names, fields in
// the written order, plain decimal numbers) in one pass. It either reads the whole value and
// commit() leaves the reader exactly where the general path would, or the caller drops it and
// reads the value through the general path, which also gives every error.
class CompactScan {
public:
    // depth: the nesting units the general path would hold at the deepest point of the value.
    inline CompactScan(Reader& reader, int depth);
    explicit operator bool() const { return ok_; }

    CompactScan& open() { return lit('('); }
    CompactScan& close() { return lit(')'); }
    CompactScan& comma() { return lit(','); }
    // A field name and its colon.
    CompactScan& name(std::string_view field) {
        // Compared in place: with a literal name the compiler sees the length and inlines it.
        if (ok_ && p_ + field.size() < text_.size() && text_[p_ + field.size()] == ':' &&
            std::memcmp(text_.data() + p_, field.data(), field.size()) == 0) {
            p_ += field.size() + 1;
        } else {
            ok_ = false;
        }
        return *this;
    }
    CompactScan& f64(double& out) {
        if (!ok_) return *this;
        const char* data = text_.data();
        const size_t n = text_.size();
        size_t p = p_;
        const bool negative = p < n && data[p] == '-';
        if (negative) ++p;
        const size_t first = p;
        uint64_t mantissa = 0;
        int digits = 0;
        int fraction_digits = 0;
        for (; p < n && is_digit(data[p]); ++p, ++digits)
            mantissa = mantissa * 10 + uint64_t(data[p] - '0');
        if (digits > 0 && p < n && data[p] == '.') {
            for (++p; p < n && is_digit(data[p]); ++p, ++digits, ++fraction_digits) {
                mantissa = mantissa * 10 + uint64_t(data[p] - '0');
            }
        }
        if (digits == 0 || !ends_number(p)) {
            ok_ = false;
            return *this;
        }
        double value;
        if (digits <= 15) {
            // At most 15 digits divided by an exact power of ten: correctly rounded.
            value = static_cast<double>(mantissa);
            if (fraction_digits > 0) value /= kExactPowersOfTen[fraction_digits];
        } else if (!long_f64(first, p, value)) {
            ok_ = false;
            return *this;
        }
        out = negative ? -value : value;
        p_ = p;
        return *this;
    }
    template <std::integral T>
    CompactScan& integer(T& out) {
        if (!ok_) return *this;
        size_t p = p_;
        bool negative = false;
        if constexpr (std::numeric_limits<T>::is_signed) {
            if (at(p) == '-') {
                negative = true;
                ++p;
            }
        }
        const size_t first = p;
        uint64_t magnitude = 0;
        while (is_digit(at(p)) && p - first < 18)
            magnitude = magnitude * 10 + uint64_t(text_[p++] - '0');
        using L = std::numeric_limits<T>;
        const uint64_t limit = negative ? uint64_t(L::max()) + 1 : uint64_t(L::max());
        if (p == first || magnitude > limit || !ends_number(p)) {
            ok_ = false;
            return *this;
        }
        out = negative ? static_cast<T>(-static_cast<int64_t>(magnitude - 1) - 1)
                       : static_cast<T>(magnitude);
        p_ = p;
        return *this;
    }
    // Moves the reader past the value; false (the reader untouched) when the scan failed.
    inline bool commit();

private:
    static constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    static constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
    // Digits [first, end) too long for the short path, converted as the general path does.
    bool long_f64(size_t first, size_t end, double& value) const;
    char at(size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
    // Only a separator may follow a number here; anything else (a suffix, an exponent, an
    // underscore) is left to the general path.
    bool ends_number(size_t p) const { return at(p) == ',' || at(p) == ')'; }
    CompactScan& lit(char c) {
        if (ok_ && at(p_) == c) {
            ++p_;
        } else {
            ok_ = false;
        }
        return *this;
    }

    Reader& reader_;
    std::string_view text_;
    size_t p_;
    bool ok_;
};

// What the next token is, without consuming it.
enum class Token : uint8_t {
    End,
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    Comma,
    Colon,
    Number,      // a sign or digit; also a byte literal b'x'
    String,      // "..." or a raw text r"..." / r#"..."#
    Identifier,  // including true, false, Some, None, inf, NaN
    Other,
};

class Reader {
public:
    explicit Reader(std::string_view text, ReaderOptions options = {});

    // Reads the attributes #![enable(name, ...)] at the start of a text and switches the named
    // extensions on; an unknown name is an error.
    ReadResult<void> read_attributes();
    bool extension(Extension e) const { return (options_.extensions & uint8_t(e)) != 0; }
    bool fast_paths() const { return options_.paths == ReadPaths::Fast; }
    const ReaderOptions& options() const { return options_; }

    // The kind of the next token (blanks and comments skipped).
    ReadResult<Token> peek();
    // Succeeds when only blanks and comments remain.
    ReadResult<void> finish();

    // Scalars. Each tries the compact form inline first (the value right here, no blanks);
    // anything else, and every error, goes through the general path.
    ReadResult<bool> read_bool() {
        if (fast_paths()) {
            if (const int v = compact_bool(); v >= 0) return v == 1;
        }
        return read_bool_general();
    }
    ReadResult<int64_t> read_i64() { return read_int<int64_t>(); }
    ReadResult<uint64_t> read_u64() { return read_int<uint64_t>(); }
    ReadResult<int32_t> read_i32() { return read_int<int32_t>(); }
    ReadResult<uint32_t> read_u32() { return read_int<uint32_t>(); }
    ReadResult<int16_t> read_i16() { return read_int<int16_t>(); }
    ReadResult<uint16_t> read_u16() { return read_int<uint16_t>(); }
    ReadResult<int8_t> read_i8() { return read_int<int8_t>(); }
    ReadResult<uint8_t> read_u8() { return read_int<uint8_t>(); }
    template <std::integral T>
    ReadResult<T> read_int() {
        if (fast_paths()) {
            uint64_t magnitude = 0;
            const size_t end = compact_digits(magnitude);
            if (end != 0 && magnitude <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
                last_token_ = pos_;
                pos_ = end;
                return static_cast<T>(magnitude);
            }
        }
        const auto parsed = TAVRO_TRY(read_integer_token(std::numeric_limits<T>::is_signed));
        if (!fits<T>(parsed)) {
            return unexpected(out_of_bounds(parsed,
                                            static_cast<int64_t>(std::numeric_limits<T>::min()),
                                            static_cast<uint64_t>(std::numeric_limits<T>::max())));
        }
        if (!parsed.negative) return static_cast<T>(parsed.magnitude);
        // magnitude <= 2^63 here; negate without overflowing int64.
        return static_cast<T>(-static_cast<int64_t>(parsed.magnitude - 1) - 1);
    }
    ReadResult<double> read_f64() {
        double value;
        if (fast_paths() && compact_decimal(value)) return value;
        return read_float<double>();
    }
    ReadResult<float> read_f32() {
        float value;
        if (fast_paths() && compact_decimal(value)) return value;
        return read_float<float>();
    }
    ReadResult<std::string> read_string();
    ReadResult<std::string_view> read_identifier() {
        if (fast_paths() && pos_ < text_.size() && is_ident_start_char(text_[pos_])) {
            std::string_view name;
            scan_identifier(name);
            return name;
        }
        return read_identifier_general();
    }

    // A record: its optional type name (which must equal type_name; an empty type_name accepts
    // none), then "(".
    ReadResult<void> begin_record(std::string_view type_name = {}) {
        if (compact_open(Kind::Paren, '(', type_name)) return {};
        return begin_paren_general(type_name);
    }
    // True with the next field's name in `name` (its colon consumed); false once ")" is
    // consumed.
    ReadResult<bool> next_field(std::string_view& name) { return next_field(name, {}); }
    // The same, with the field that usually comes next: when it stands right here it is taken
    // without scanning, and `name` is `expected` itself (the same characters, the same data
    // pointer). `expected` is a field name, an identifier.
    ReadResult<bool> next_field(std::string_view& name, std::string_view expected) {
        if (fast_paths()) {
            if (const int step = compact_next_field(name, expected); step >= 0) return step == 1;
        }
        return next_field_general(name);
    }
    // A tuple or an enumeration payload: "(" then next_element() loops.
    ReadResult<void> begin_tuple(std::string_view type_name = {}) {
        if (compact_open(Kind::Paren, '(', type_name)) return {};
        return begin_paren_general(type_name);
    }
    ReadResult<void> begin_list() {
        if (compact_open(Kind::List, '[', {})) return {};
        return open(Kind::List, '[', ReadErrorKind::ExpectedOpeningBracket, {});
    }
    // True when an element follows; false once the closing token is consumed.
    ReadResult<bool> next_element() {
        if (fast_paths()) {
            if (const int step = compact_next_element(); step >= 0) return step == 1;
        }
        return next_element_general();
    }
    ReadResult<void> begin_map() {
        if (compact_open(Kind::Map, '{', {})) return {};
        return open(Kind::Map, '{', ReadErrorKind::ExpectedOpeningBrace, {});
    }
    // True when an entry follows: read its key, call map_value(), read its value.
    ReadResult<bool> next_entry() { return next_element(); }
    ReadResult<void> map_value();
    // A record that wraps one value: optional type name, "(", then the value, then
    // end_wrapper() takes an optional comma and ")".
    ReadResult<void> begin_wrapper(std::string_view type_name = {});
    ReadResult<void> end_wrapper();
    // An optional value: false for None; true after "Some(", then the value, then end_option().
    ReadResult<bool> begin_option() {
        if (fast_paths()) {
            if (const int step = compact_begin_option(); step >= 0) return step == 1;
        }
        return begin_option_general();
    }
    ReadResult<void> end_option() {
        if (fast_paths() && compact_close_paren()) return {};
        return end_option_general();
    }

    // Skips one well-formed value of any shape (the value of an unknown field).
    ReadResult<void> skip_value();

    // What stands inside the "(" that comes next: nothing, fields ("name:") or elements. Looks
    // ahead only; the "(" is not consumed.
    enum class ParenContent : uint8_t { Empty, Fields, Elements };
    ReadResult<ParenContent> peek_paren_content();
    // Holds one unit of the nesting budget for a value the caller reads itself (an enumeration
    // value); leave_value() gives it back.
    ReadResult<void> enter_value() { return acquire(1); }
    void leave_value() { release(1); }

    // Errors at the start of the last token read (or of the next one, for the _next form).
    ReadError error_at_last(ReadErrorKind kind) const { return error_at(last_token_, kind); }
    ReadError error_at_next(ReadErrorKind kind);
    ReadError error_at(size_t offset, ReadErrorKind kind) const;
    // A well-formed value that the field does not allow, at the last token: value is the
    // value found, expected says what the field takes.
    ReadError invalid_value(std::string_view value, std::string_view expected) const;

    size_t offset() const { return pos_; }
    size_t last_token_offset() const { return last_token_; }
    int depth() const { return depth_; }
    std::string_view text() const { return text_; }

    // The characters of identifiers (field names, variants, record names).
    static constexpr bool is_ident_start_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    }
    static constexpr bool is_ident_continue_char(char c) {
        return is_ident_start_char(c) || (c >= '0' && c <= '9');
    }

private:
    friend class CompactScan;
    struct ParsedInteger {
        bool negative = false;
        uint64_t magnitude = 0;
    };
    enum class Kind : uint8_t { Paren, List, Map };
    struct Level {
        Kind kind;
        bool element_held = false;
        bool implicit = false;  // an optional value or wrapper written without its parentheses
        uint32_t count = 0;
    };

    template <class T>
    static bool fits(const ParsedInteger& v) {
        using L = std::numeric_limits<T>;
        if (v.negative) {
            if (!L::is_signed) return v.magnitude == 0;
            return v.magnitude <= static_cast<uint64_t>(L::max()) + 1;
        }
        return v.magnitude <= static_cast<uint64_t>(L::max());
    }
    ReadError out_of_bounds(const ParsedInteger& v, int64_t min, uint64_t max) const;

    ReadResult<ParsedInteger> read_integer_token(bool target_signed);
    ReadResult<bool> read_bool_general();
    ReadResult<std::string_view> read_identifier_general();
    ReadResult<void> begin_paren_general(std::string_view type_name);
    ReadResult<bool> next_field_general(std::string_view& name);
    ReadResult<bool> next_element_general();
    ReadResult<bool> begin_option_general();
    ReadResult<void> end_option_general();

    // The compact form, read inline. Each either takes the token right here and leaves the
    // reader exactly as the general path would, or changes nothing and the general path runs
    // (which also gives every error).
    static constexpr bool is_digit_char(char c) { return c >= '0' && c <= '9'; }
    char char_at(size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
    // 1 true, 0 false, -1 not here.
    int compact_bool() {
        const char* d = text_.data() + pos_;
        const size_t rest = text_.size() - pos_;
        if (rest >= 4 && std::memcmp(d, "true", 4) == 0 &&
            !is_ident_continue_char(char_at(pos_ + 4))) {
            last_token_ = pos_;
            pos_ += 4;
            return 1;
        }
        if (rest >= 5 && std::memcmp(d, "false", 5) == 0 &&
            !is_ident_continue_char(char_at(pos_ + 5))) {
            last_token_ = pos_;
            pos_ += 5;
            return 0;
        }
        return -1;
    }
    // A short run of plain decimal digits ending the number: its end, or 0.
    size_t compact_digits(uint64_t& magnitude) const {
        const size_t n = text_.size();
        size_t p = pos_;
        while (p < n && is_digit_char(text_[p]) && p - pos_ < 18) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(text_[p] - '0');
            ++p;
        }
        const char next = char_at(p);
        return p > pos_ && !is_ident_continue_char(next) && next != '.' ? p : 0;
    }
    // A plain decimal ("-"? digits ("." digits)?) short enough to convert exactly: the digits
    // as an integer divided by an exact power of ten is correctly rounded.
    template <class F>
    bool compact_decimal(F& out) {
        static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        constexpr int kMaxDigits = std::is_same_v<F, float> ? 7 : 15;
        const char* d = text_.data();
        const size_t n = text_.size();
        size_t p = pos_;
        const bool negative = p < n && d[p] == '-';
        if (negative) ++p;
        uint64_t mantissa = 0;
        int digits = 0;
        int fraction_digits = 0;
        for (; p < n && is_digit_char(d[p]); ++p, ++digits)
            mantissa = mantissa * 10 + static_cast<uint64_t>(d[p] - '0');
        if (digits == 0) return false;
        if (p < n && d[p] == '.') {
            for (++p; p < n && is_digit_char(d[p]); ++p, ++digits, ++fraction_digits)
                mantissa = mantissa * 10 + static_cast<uint64_t>(d[p] - '0');
        }
        const char next = char_at(p);
        if (digits > kMaxDigits || is_ident_continue_char(next) || next == '.') return false;
        F value = static_cast<F>(mantissa);
        if (fraction_digits > 0) value /= static_cast<F>(kPowers[fraction_digits]);
        out = negative ? -value : value;
        last_token_ = pos_;
        pos_ = p;
        return true;
    }
    // An opening token right here (a record's without its type name).
    bool compact_open(Kind kind, char open_char, std::string_view type_name) {
        if (!fast_paths() || pos_ >= text_.size() || text_[pos_] != open_char ||
            depth_ >= options_.depth_limit ||
            (!type_name.empty() && extension(Extension::ExplicitStructNames))) {
            return false;
        }
        last_token_ = pos_;
        ++pos_;
        ++depth_;
        levels_.push_back(Level{kind});
        return true;
    }
    // The closing token of the innermost container, at p.
    void close_level_at(size_t p) {
        Level& level = levels_.back();
        if (level.element_held) release(1);
        last_token_ = p;
        pos_ = p + 1;
        levels_.pop_back();
        release(1);
    }
    // Takes the next element's place at p (after its separator).
    void hold_element_at(size_t p) {
        Level& level = levels_.back();
        if (!level.element_held) ++depth_;
        level.element_held = true;
        ++level.count;
        pos_ = p;
    }
    // 1 a field, 0 the record closed, -1 not compact.
    int compact_next_field(std::string_view& name, std::string_view expected) {
        const Level& level = levels_.back();
        const char* d = text_.data();
        const size_t n = text_.size();
        size_t p = pos_;
        if (p >= n) return -1;
        if (d[p] == ')') {
            close_level_at(p);
            return 0;
        }
        if (level.count > 0) {
            if (d[p] != ',') return -1;
            ++p;
        }
        if (!level.element_held && depth_ >= options_.depth_limit) return -1;
        const size_t k = expected.size();
        size_t end;
        if (k > 0 && p + k < n && d[p + k] == ':' && same_bytes(d + p, expected)) {
            name = expected;
            end = p + k;
        } else {
            if (p >= n || !is_ident_start_char(d[p])) return -1;
            end = p + 1;
            while (end < n && is_ident_continue_char(d[end])) ++end;
            if (end >= n || d[end] != ':') return -1;
            name = text_.substr(p, end - p);
        }
        hold_element_at(end + 1);
        last_token_ = p;  // errors about the field point at its name
        return 1;
    }
    static bool same_bytes(const char* p, std::string_view s) {
        for (size_t i = 0; i < s.size(); ++i) {
            if (p[i] != s[i]) return false;
        }
        return true;
    }
    // 1 an element, 0 the container closed, -1 not compact.
    int compact_next_element() {
        const Level& level = levels_.back();
        const char close = level.kind == Kind::List ? ']' : level.kind == Kind::Map ? '}' : ')';
        const size_t n = text_.size();
        size_t p = pos_;
        if (p >= n) return -1;
        if (text_[p] == close) {
            close_level_at(p);
            return 0;
        }
        if (level.count > 0) {
            if (text_[p] != ',') return -1;
            ++p;
        }
        if (p >= n) return -1;
        const char c = text_[p];
        if (c == close || c == ',' || c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '/' ||
            (!level.element_held && depth_ >= options_.depth_limit)) {
            return -1;
        }
        hold_element_at(p);
        return 1;
    }
    // 1 "Some(", 0 "None", -1 neither right here.
    int compact_begin_option() {
        const char* d = text_.data() + pos_;
        const size_t rest = text_.size() - pos_;
        if (rest >= 4 && std::memcmp(d, "None", 4) == 0 &&
            !is_ident_continue_char(char_at(pos_ + 4))) {
            last_token_ = pos_;
            pos_ += 4;
            return 0;
        }
        if (rest >= 5 && std::memcmp(d, "Some(", 5) == 0 && depth_ + 2 <= options_.depth_limit) {
            last_token_ = pos_;
            pos_ += 5;
            depth_ += 2;
            levels_.push_back(Level{Kind::Paren, true, false, 1});
            return 1;
        }
        return -1;
    }
    // The ")" of a wrapper or an optional value right after its one value.
    bool compact_close_paren() {
        const Level& level = levels_.back();
        if (level.implicit || level.count == 0 || pos_ >= text_.size() || text_[pos_] != ')') {
            return false;
        }
        close_level_at(pos_);
        return true;
    }
    // Blanks, line breaks and comments; the common case (a token right here) stays inline.
    ReadResult<void> skip_blanks() {
        if (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '/') return {};
        }
        return skip_blanks_slow();
    }
    ReadResult<void> skip_blanks_slow();
    ReadResult<void> read_type_name(std::string_view type_name);
    ReadResult<void> open(Kind kind, char open_char, ReadErrorKind missing,
                          std::string_view type_name);
    ReadResult<bool> separator_or_close(char close_char, ReadErrorKind unclosed) {
        int step = close_or_next(close_char, unclosed);
        if (step < 0) [[unlikely]]
            return unexpected(take_failure());
        return step == 1;
    }
    // The hot paths below return plain values and leave an error in failure_.
    // 1: the container closed; 0: an element follows; -1: failed.
    int close_or_next(char close_char, ReadErrorKind unclosed);
    bool fail(size_t offset, ReadErrorKind kind);
    ReadError take_failure();
    bool skip_blanks_fast() {
        if (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '/') return true;
        }
        auto r = skip_blanks_slow();
        if (!r) [[unlikely]] {
            failure_ = std::move(r).error();
            return false;
        }
        return true;
    }
    bool scan_identifier(std::string_view& name) {
        // (also the compact form of read_identifier)
        size_t start = pos_;
        const size_t n = text_.size();
        if (start >= n || !is_ident_start_char(text_[start])) return false;
        size_t p = start + 1;
        while (p < n && is_ident_continue_char(text_[p])) ++p;
        last_token_ = start;
        pos_ = p;
        name = text_.substr(start, p - start);
        return true;
    }
    ReadResult<void> acquire(int units) {
        if (depth_ + units > options_.depth_limit) [[unlikely]]
            return nesting_error();
        depth_ += units;
        return {};
    }
    ReadResult<void> nesting_error() const;
    void release(int units) { depth_ -= units; }
    bool at_field_name();
    ReadResult<std::string> read_quoted();
    ReadResult<std::string> read_raw_string();
    template <class F>
    ReadResult<F> read_float();

    std::string_view text_;
    ReaderOptions options_;
    size_t pos_ = 0;
    size_t last_token_ = 0;
    int depth_ = 0;
    std::vector<Level> levels_;
    std::optional<ReadError> failure_;
};

inline CompactScan::CompactScan(Reader& reader, int depth)
    : reader_(reader),
      text_(reader.text_),
      p_(reader.pos_),
      ok_(reader.fast_paths() && !reader.extension(Extension::ExplicitStructNames) &&
          reader.depth_ + depth <= reader.options_.depth_limit) {}

inline bool CompactScan::commit() {
    if (!ok_) return false;
    reader_.last_token_ = p_ - 1;  // the closing parenthesis, as the general path leaves it
    reader_.pos_ = p_;
    return true;
}

}  // namespace tavro::notation
