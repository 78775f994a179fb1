/*
 * Turns numbers and text into the notation's written forms and drives Writer, which appends values
 * to a caller's string while tracking open containers. Floats first try an integer path for short
 * decimals, then fall back to shortest scientific digits from to_chars, expanded to positional
 * form. Quoted text copies plain ASCII runs in bulk and escapes the rest, asking ICU through a
 * lazily built bit table for the basic plane. Writer keeps a stack of Level records: before_value
 * places commas and colons and charges depth, begin and end push and pop containers, and the first
 * depth overflow sets a sticky failure that silences later calls.
 */
#include "notation/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include <unicode/uchar.h>

#include "common/fatal.h"
#include "notation/utf8.h"

namespace tavro::notation {

// ---------------------------------------------------------------------------------------------
// Numbers

namespace {

// Expands the shortest scientific form ("d.ddde±x") into positional notation. Fixed-mode
// to_chars would give the exact decimal expansion of large values (1e20f as
// 100000002004087734272), not their shortest digits.
void append_expanded(std::string& out, const char* first, const char* last) {
    // A leading minus is copied and skipped so the digit scan below sees only the mantissa.
    if (*first == '-') {
        out += '-';
        ++first;
    }
    // Scientific output always holds an 'e'; the mantissa digits before it are gathered with the
    // point dropped, so "1.25e+01" gives digits 125 and exponent 1.
    const char* e = static_cast<const char*>(std::memchr(first, 'e', last - first));
    char digits[32];
    size_t n = 0;
    for (const char* p = first; p != e; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    int exponent = 0;
    // from_chars does not accept a '+' sign, so it is skipped when present.
    std::from_chars(e + 1 + (e[1] == '+'), last, exponent);
    // With exponent 1, point is 2 and digits 125 become 12.5 through the last branch.
    int point = exponent + 1;  // digits before the decimal point
    // Values below one: 1.5e-03 has point -2, giving "0.", two zeros, then 15, that is 0.0015.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out.append(digits, n);
    } else if (static_cast<size_t>(point) >= n) {
        out.append(digits, n);
        out.append(static_cast<size_t>(point) - n, '0');
        out += ".0";
    } else {
        out.append(digits, static_cast<size_t>(point));
        out += '.';
        out.append(digits + point, n - static_cast<size_t>(point));
    }
}

// Most coordinates and sizes are whole or have a digit or two after the point. A decimal m / 10^k
// with at most 15 significant digits that reads back as the same double is its shortest form
// (no two such decimals share a double), so it is written from the integer m directly.
bool append_short_decimal(std::string& out, double value) {
    // Tries zero, one and two decimals in turn; the first scale that makes the value whole wins,
    // so the fewest fraction digits are written.
    static constexpr double kScale[] = {1.0, 10.0, 100.0};
    for (int k = 0; k < 3; ++k) {
        const double scaled = value * kScale[k];
        // Rejects a scale when the product is not finite and below 1e15 (NaN fails the negated
        // test), has a fraction, or does not divide back to the same double.
        if (!(std::fabs(scaled) < 1e15) || scaled != std::trunc(scaled) ||
            scaled / kScale[k] != value) {
            continue;
        }
        // signbit rather than a comparison, so negative zero is written as -0.0.
        if (std::signbit(value)) out += '-';
        char buf[24];
        auto end =
            std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(std::fabs(scaled))).ptr;
        const auto digits = static_cast<int>(end - buf);
        // Whole values: 3 becomes "3.0".
        if (k == 0) {
            out.append(buf, end);
            out += ".0";
            return true;
        }
        // The last k digits of m follow the point: m 25 at k 1 gives 2.5; when m has no more than
        // k digits the integer part is 0.
        if (digits > k) {
            out.append(buf, end - k);
        } else {
            out += '0';
        }
        out += '.';
        // Pads leading fraction zeros: m 5 at k 2 gives 0.05.
        if (digits < k) out.append(static_cast<size_t>(k - digits), '0');
        // The fraction starts at its first digit; the loop below trims trailing zeros but keeps at
        // least one.
        char* fraction = digits > k ? end - k : buf;
        while (end > fraction + 1 && end[-1] == '0') --end;
        out.append(fraction, end);
        return true;
    }
    return false;
}

template <class F>
void append_float(std::string& out, F value) {
    // Doubles try the short-decimal path; floats use only the whole-number shortcut below.
    if constexpr (std::is_same_v<F, double>) {
        if (append_short_decimal(out, value)) return;
    } else {
        // Whole floats below 2^24 are exact and distinct: their digits are the shortest form.
        if (value == std::trunc(value) && std::fabs(value) < 16777216.0f) {
            if (std::signbit(value)) out += '-';
            char buf[16];
            auto end =
                std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(std::fabs(value))).ptr;
            out.append(buf, end);
            out += ".0";
            return;
        }
    }
    // NaN and infinities reach here because both shortcuts reject them, and are written by name
    // with their sign.
    if (std::isnan(value)) {
        out += std::signbit(value) ? "-NaN" : "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    // Scientific format without a precision gives the shortest digits that read back as the same
    // value; append_expanded then places the point.
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    append_expanded(out, buf, result.ptr);
}

// ---------------------------------------------------------------------------------------------
// Text

// Whether a code point outside ASCII is written as \u{..}: white space, format characters,
// private use, unassigned code points, default ignorables and grapheme extenders.
bool needs_escape_icu(char32_t c) {
    int8_t type = u_charType(static_cast<UChar32>(c));
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_PRIVATE_USE_CHAR ||
        type == U_UNASSIGNED || type == U_SURROGATE) {
        return true;
    }
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

// The basic multilingual plane, where nearly every character of a title lies, looked up in a bit
// table built once from the same properties.
class BmpEscapeTable {
public:
    // Precomputes needs_escape_icu for 0x80 to 0xFFFF into 1024 words of 64 bits; ASCII slots stay
    // zero because append_quoted decides ASCII itself.
    BmpEscapeTable() {
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            if (needs_escape_icu(c)) bits_[c / 64] |= uint64_t{1} << (c % 64);
        }
    }
    // Word c / 64, bit c % 64: U+00A0 lands in word 2, bit 32.
    bool test(char32_t c) const { return (bits_[c / 64] >> (c % 64)) & 1; }

private:
    std::array<uint64_t, 0x10000 / 64> bits_{};
};

bool needs_escape(char32_t c) {
    // Built once on the first call as a function-local static; code points above the plane go to
    // ICU each time.
    static const BmpEscapeTable table;
    if (c < 0x10000) return table.test(c);
    return needs_escape_icu(c);
}

// ASCII characters written as they stand: printable, except the quotes and the backslash.
constexpr std::array<bool, 128> kPlainAscii = [] {
    std::array<bool, 128> plain{};
    for (int c = 0x20; c < 0x7f; ++c) plain[c] = true;
    plain['"'] = plain['\''] = plain['\\'] = false;
    return plain;
}();

void append_code_point_escape(std::string& out, char32_t c) {
    char buf[16];
    auto result = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(c), 16);
    out += "\\u{";
    out.append(buf, result.ptr);
    out += '}';
}

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value); }
void append_f32(std::string& out, float value) { append_float(out, value); }

std::string f64_to_string(double value) {
    std::string out;
    append_f64(out, value);
    return out;
}

std::string f32_to_string(float value) {
    std::string out;
    append_f32(out, value);
    return out;
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end) {
        // Copy the longest run of plain ASCII in one go.
        const char* run = p;
        while (p != end && static_cast<unsigned char>(*p) < 0x80 &&
               kPlainAscii[static_cast<unsigned char>(*p)]) {
            ++p;
        }
        out.append(run, p);
        if (p == end) break;
        unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            switch (byte) {
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\'': out += "\\'"; break;
            default: append_code_point_escape(out, byte); break;
            }
            ++p;
            continue;
        }
        const char* start = p;
        // A multi-byte sequence is copied as its original bytes unless its code point needs an
        // escape.
        auto decoded = utf8::decode(p, end);
        if (!decoded) {
            // A malformed byte cannot be written as itself without making the text unreadable;
            // it stands as the replacement character, like any lossy decoder shows it.
            out += "\uFFFD";
            // Only the first byte is consumed, so the following bytes are tried again as the start
            // of a new sequence.
            ++p;
            continue;
        }
        p = decoded->next;
        if (needs_escape(decoded->code_point)) {
            append_code_point_escape(out, decoded->code_point);
        } else {
            out.append(start, p);
        }
    }
    out += '"';
}

// ---------------------------------------------------------------------------------------------
// Writer

Writer::Writer(std::string& out, int depth_limit) : out_(out), depth_limit_(depth_limit) {
    levels_.reserve(16);
}

WriteResult Writer::status() const {
    // fail() is only reached from the depth checks, so the one error kind reported is the
    // recursion limit.
    if (failed_) return unexpected(WriteError{WriteErrorKind::ExceededRecursionLimit});
    return {};
}

void Writer::fail() { failed_ = true; }

bool Writer::before_value() {
    if (failed_) return false;
    // A top-level value takes no separator and costs no depth.
    if (levels_.empty()) return true;
    if (depth_ + 1 > depth_limit_) {
        fail();
        return false;
    }
    Level& level = levels_.back();
    switch (level.kind) {
    case Kind::Paren:
        // field() already wrote the comma and name and advanced count, so the value adds nothing.
        if (level.expect_value) {
            level.expect_value = false;  // after field()
        } else {
            if (level.count > 0) out_ += ',';
            ++level.count;
        }
        break;
    case Kind::List:
        if (level.count > 0) out_ += ',';
        ++level.count;
        break;
    case Kind::Map:
        // A key gets the comma and sets expect_value, its value gets the colon and clears it;
        // count therefore counts entries.
        if (level.expect_value) {
            out_ += ':';
            level.expect_value = false;
        } else {
            if (level.count > 0) out_ += ',';
            ++level.count;
            level.expect_value = true;
        }
        break;
    }
    return true;
}

bool Writer::begin(Kind kind, std::string_view prefix, char open) {
    // Read before before_value; a nested container pays two units, one for its place in the
    // parent, a top-level one pays one.
    bool nested = !levels_.empty();
    if (!before_value()) return false;
    // With limit 3, an outer list takes depth 1 and a list inside it 2 more, reaching 3; any value
    // inside the inner list then fails in before_value.
    int cost = 1 + (nested ? 1 : 0);  // the container, and its place as a value in its parent
    if (depth_ + cost > depth_limit_) {
        fail();
        return false;
    }
    depth_ += cost;
    // The cost is stored so end() gives back exactly what begin() took.
    levels_.push_back(Level{kind, static_cast<uint8_t>(cost), false, 0});
    out_ += prefix;
    out_ += open;
    return true;
}

void Writer::end(Kind kind, char close) {
    // After a failure the stack is left as it was, so unmatched closes are ignored rather than
    // checked.
    if (failed_) return;
    TAVRO_CHECK(!levels_.empty() && levels_.back().kind == kind,
                "object-notation writer: closing a container that is not open");
    TAVRO_CHECK(!levels_.back().expect_value,
                "object-notation writer: closing a container before its last value");
    depth_ -= levels_.back().cost;
    levels_.pop_back();
    out_ += close;
}

void Writer::write_bool(bool value) {
    if (before_value()) out_ += value ? "true" : "false";
}

void Writer::write_i64(int64_t value) {
    if (!before_value()) return;
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, result.ptr);
}

void Writer::write_u64(uint64_t value) {
    if (!before_value()) return;
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, result.ptr);
}

void Writer::write_f64(double value) {
    if (before_value()) append_f64(out_, value);
}

void Writer::write_f32(float value) {
    if (before_value()) append_f32(out_, value);
}

void Writer::write_str(std::string_view text) {
    if (before_value()) append_quoted(out_, text);
}

void Writer::write_identifier(std::string_view name) {
    if (before_value()) out_ += name;
}

void Writer::write_none() { write_identifier("None"); }

void Writer::write_raw(std::string_view value) {
    if (before_value()) out_ += value;
}

void Writer::begin_record() { begin(Kind::Paren, {}, '('); }

// Writes the comma and "name:" itself and leaves the value's separator to before_value through
// expect_value; it charges no depth.
void Writer::field(std::string_view name) {
    if (failed_) return;
    TAVRO_CHECK(!levels_.empty() && levels_.back().kind == Kind::Paren,
                "object-notation writer: field `{}` outside a record", name);
    Level& level = levels_.back();
    TAVRO_CHECK(!level.expect_value,
                "object-notation writer: field `{}` follows a field "
                "without its value",
                name);
    if (level.count > 0) out_ += ',';
    ++level.count;
    out_ += name;
    out_ += ':';
    level.expect_value = true;
}

void Writer::end_record() { end(Kind::Paren, ')'); }
void Writer::begin_tuple() { begin(Kind::Paren, {}, '('); }
void Writer::end_tuple() { end(Kind::Paren, ')'); }
void Writer::begin_list() { begin(Kind::List, {}, '['); }
void Writer::end_list() { end(Kind::List, ']'); }
void Writer::begin_map() { begin(Kind::Map, {}, '{'); }
void Writer::end_map() { end(Kind::Map, '}'); }

// Some, variants, records and tuples share the Paren kind, so any of their end calls closes any of
// them.
void Writer::begin_some() { begin(Kind::Paren, "Some", '('); }
void Writer::end_some() { end(Kind::Paren, ')'); }

void Writer::begin_variant(std::string_view name) { begin(Kind::Paren, name, '('); }

void Writer::end_variant() { end(Kind::Paren, ')'); }

}  // namespace tavro::notation
