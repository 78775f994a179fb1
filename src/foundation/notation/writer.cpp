#include "notation/writer.h"

#include <algorithm>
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

char* put(char* out, std::string_view text) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Expands the shortest scientific form ("d.ddde±x") into positional notation. Fixed-mode
// to_chars would give the exact decimal expansion of large values (1e20f as
// 100000002004087734272), not their shortest digits.
char* put_expanded(char* out, const char* first, const char* last) {
    if (*first == '-') {
        *out++ = '-';
        ++first;
    }
    const char* e = static_cast<const char*>(std::memchr(first, 'e', last - first));
    char digits[32];
    size_t n = 0;
    for (const char* p = first; p != e; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+'), last, exponent);
    int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out = put(out, "0.");
        out = std::fill_n(out, -point, '0');
        out = put(out, {digits, n});
    } else if (static_cast<size_t>(point) >= n) {
        out = put(out, {digits, n});
        out = std::fill_n(out, static_cast<size_t>(point) - n, '0');
        out = put(out, ".0");
    } else {
        out = put(out, {digits, static_cast<size_t>(point)});
        *out++ = '.';
        out = put(out, {digits + point, n - static_cast<size_t>(point)});
    }
    return out;
}

// Most coordinates and sizes are whole or have a digit or two after the point. A decimal m / 10^k
// with at most 15 significant digits that reads back as the same double is its shortest form
// (no two such decimals share a double), so it is written from the integer m directly.
char* put_short_decimal(char* out, double value) {
    static constexpr double kScale[] = {1.0, 10.0, 100.0};
    for (int k = 0; k < 3; ++k) {
        const double scaled = value * kScale[k];
        if (!(std::fabs(scaled) < 1e15) || scaled != std::trunc(scaled) ||
            scaled / kScale[k] != value) {
            continue;
        }
        if (std::signbit(value)) *out++ = '-';
        const auto m = static_cast<uint64_t>(std::fabs(scaled));
        if (k == 0) {
            out = std::to_chars(out, out + 24, m).ptr;
            return put(out, ".0");
        }
        // The whole part, then k fraction digits without trailing zeros (one is always kept).
        const uint64_t fraction = k == 1 ? m % 10 : m % 100;
        out = std::to_chars(out, out + 24, k == 1 ? m / 10 : m / 100).ptr;
        *out++ = '.';
        if (k == 1) {
            *out++ = static_cast<char>('0' + fraction);
            return out;
        }
        *out++ = static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0) *out++ = static_cast<char>('0' + fraction % 10);
        return out;
    }
    return nullptr;
}

// The longest written number: a sign, "0.", 323 zeros and 17 digits.
constexpr size_t kMaxFloatText = 400;

// Writes at most kMaxFloatText bytes.
template <class F>
char* put_float(char* out, F value) {
    if constexpr (std::is_same_v<F, double>) {
        if (char* end = put_short_decimal(out, value)) return end;
    } else {
        // Whole floats below 2^24 are exact and distinct: their digits are the shortest form.
        if (value == std::trunc(value) && std::fabs(value) < 16777216.0f) {
            if (std::signbit(value)) *out++ = '-';
            out = std::to_chars(out, out + 16, static_cast<uint32_t>(std::fabs(value))).ptr;
            return put(out, ".0");
        }
    }
    if (std::isnan(value)) return put(out, std::signbit(value) ? "-NaN" : "NaN");
    if (std::isinf(value)) return put(out, value < 0 ? "-inf" : "inf");
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return put_expanded(out, buf, result.ptr);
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
    BmpEscapeTable() {
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            if (needs_escape_icu(c)) bits_[c / 64] |= uint64_t{1} << (c % 64);
        }
    }
    bool test(char32_t c) const { return (bits_[c / 64] >> (c % 64)) & 1; }

private:
    std::array<uint64_t, 0x10000 / 64> bits_{};
};

bool needs_escape(char32_t c) {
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

// Writes at most 10 bytes.
char* put_code_point_escape(char* out, char32_t c) {
    out = put(out, "\\u{");
    out = std::to_chars(out, out + 6, static_cast<uint32_t>(c), 16).ptr;
    *out++ = '}';
    return out;
}

// A text in quotes: at most 2 + 6 bytes for each byte of it (a control character as \u{1f}).
size_t max_quoted_size(std::string_view text) { return 2 + 6 * text.size(); }

char* put_quoted(char* out, std::string_view text) {
    *out++ = '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end) {
        // Copy the longest run of plain ASCII in one go.
        const char* run = p;
        while (p != end && static_cast<unsigned char>(*p) < 0x80 &&
               kPlainAscii[static_cast<unsigned char>(*p)]) {
            ++p;
        }
        out = put(out, {run, p});
        if (p == end) break;
        unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            switch (byte) {
            case '\0': out = put(out, "\\0"); break;
            case '\t': out = put(out, "\\t"); break;
            case '\r': out = put(out, "\\r"); break;
            case '\n': out = put(out, "\\n"); break;
            case '\\': out = put(out, "\\\\"); break;
            case '"': out = put(out, "\\\""); break;
            case '\'': out = put(out, "\\'"); break;
            default: out = put_code_point_escape(out, byte); break;
            }
            ++p;
            continue;
        }
        const char* start = p;
        auto decoded = utf8::decode(p, end);
        if (!decoded) {
            // A malformed byte cannot be written as itself without making the text unreadable;
            // it stands as the replacement character, like any lossy decoder shows it.
            out = put(out, "\uFFFD");
            ++p;
            continue;
        }
        p = decoded->next;
        if (needs_escape(decoded->code_point)) {
            out = put_code_point_escape(out, decoded->code_point);
        } else {
            out = put(out, {start, p});
        }
    }
    *out++ = '"';
    return out;
}

}  // namespace

void append_f64(std::string& out, double value) {
    char buf[kMaxFloatText];
    out.append(buf, put_float(buf, value));
}

void append_f32(std::string& out, float value) {
    char buf[kMaxFloatText];
    out.append(buf, put_float(buf, value));
}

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
    const size_t size = out.size();
    out.resize(size + max_quoted_size(text));
    char* end = put_quoted(out.data() + size, text);
    out.resize(static_cast<size_t>(end - out.data()));
}

// ---------------------------------------------------------------------------------------------
// Writer

Writer::Writer(std::string& out, int depth_limit) : out_(out), depth_limit_(depth_limit) {
    levels_.reserve(16);
}

void Writer::grow(size_t bytes) {
    settle();
    const size_t used = out_.size();
    // Room for at least as much again as is written, within what out_ already holds when
    // that is enough, so a text reserved ahead is not moved.
    size_t room = std::max({bytes, used, size_t{256}});
    if (out_.capacity() - used >= bytes)
        room = std::max(bytes, std::min(room, out_.capacity() - used));
    out_.resize(used + room);
    base_ = out_.data();
    cur_ = base_ + used;
    end_ = base_ + out_.size();
}

void Writer::settle() {
    if (cur_ == nullptr) return;
    // A text moved away meanwhile (only after a failed value) is left as it is.
    if (out_.data() == base_) out_.resize(static_cast<size_t>(cur_ - base_));
    base_ = cur_ = end_ = nullptr;
}

WriteResult Writer::failure() const {
    return unexpected(WriteError{WriteErrorKind::ExceededRecursionLimit});
}

void Writer::fail() {
    failed_ = true;
    settle();
}

void Writer::field_outside_record(std::string_view name) {
    fatal(fmt::format("object-notation writer: field `{}` outside a record", name));
}

void Writer::field_without_value(std::string_view name) {
    fatal(
        fmt::format("object-notation writer: field `{}` follows a field without its value", name));
}

void Writer::closing_not_open() {
    fatal("object-notation writer: closing a container that is not open");
}

void Writer::closing_before_value() {
    fatal("object-notation writer: closing a container before its last value");
}

// Near the end of the room a value is formatted aside first: the room grows by what it takes,
// not by the most it could take.
template <class F>
void Writer::write_float(F value) {
    if (!before_value()) return;
    if (static_cast<size_t>(end_ - cur_) >= kMaxFloatText) {
        cur_ = put_float(cur_, value);
    } else {
        char buf[kMaxFloatText];
        put(std::string_view(buf, static_cast<size_t>(put_float(buf, value) - buf)));
    }
    after_value();
}

void Writer::write_f64(double value) { write_float(value); }
void Writer::write_f32(float value) { write_float(value); }

void Writer::write_str(std::string_view text) {
    if (!before_value()) return;
    if (static_cast<size_t>(end_ - cur_) >= max_quoted_size(text)) {
        cur_ = put_quoted(cur_, text);
    } else {
        std::string quoted;
        append_quoted(quoted, text);
        put(quoted);
    }
    after_value();
}

}  // namespace tavro::notation
