/*
 * Implements the object-notation reader: a cursor, pos_, moves through a borrowed string_view,
 * skipping blanks and nested comments, and each read call consumes one token or reports why it
 * cannot. Scalar readers record the token start in last_token_ and, on most failures, put pos_
 * back there, so errors point at the token and a caller may try another form. Containers push a
 * Level on levels_ when opened and pop it when closed. acquire and release count nesting against
 * options_.depth_limit: one unit for each open container and one for the element it holds. Errors
 * carry only an offset until error_at turns it into a line and column.
 */
#include "notation/reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "notation/utf8.h"

namespace tavro::notation {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Maps a hexadecimal digit of either case to 0..15. Any other character gives 99, which fails
// every base check (>= base, > 15).
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Exact powers of ten: a mantissa of at most 15 digits divided by one of them is correctly rounded.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Local short names for the identifier character classes that Reader exposes.
constexpr bool is_ident_start(char c) { return Reader::is_ident_start_char(c); }
constexpr bool is_ident_char(char c) { return Reader::is_ident_continue_char(c); }

}  // namespace

Reader::Reader(std::string_view text, ReaderOptions options) : text_(text), options_(options) {
    // Reserves room for 16 nesting levels up front, so documents nested no deeper than that never
    // reallocate the level stack.
    levels_.reserve(16);
}

// ---------------------------------------------------------------------------------------------
// The compact form in one pass

bool CompactScan::long_f64(size_t first, size_t end, double& value) const {
    // Parses [first, end) as a double in place. It succeeds only if from_chars consumed the whole
    // range without error, so "1.5x" or an out-of-range value returns false.
    const char* data = text_.data();
    auto result = std::from_chars(data + first, data + end, value);
    return result.ec == std::errc() && result.ptr == data + end;
}

// ---------------------------------------------------------------------------------------------
// Positions and errors

ReadError Reader::error_at(size_t offset, ReadErrorKind kind) const {
    // Computes the position by rescanning from the start of the text, so the cost grows with the
    // offset and is paid only when an error is built. Offsets past the end are clamped. A newline
    // starts a new line at column 1. Every byte that is not a UTF-8 continuation byte (10xxxxxx)
    // advances the column, so "é" (two bytes) counts as one column.
    ReadError error;
    error.kind = kind;
    error.line = 1;
    error.column = 1;
    size_t end = std::min(offset, text_.size());
    for (size_t i = 0; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(text_[i]);
        if (c == '\n') {
            ++error.line;
            error.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++error.column;  // count characters, not continuation bytes
        }
    }
    return error;
}

ReadError Reader::invalid_value(std::string_view value, std::string_view expected) const {
    // Points at the start of the last token read. name holds the rejected text and detail what
    // would have been accepted, giving "invalid value X, expected Y".
    ReadError error = error_at_last(ReadErrorKind::InvalidValue);
    error.name = std::string(value);
    error.detail = std::string(expected);
    return error;
}

ReadError Reader::error_at_next(ReadErrorKind kind) {
    (void)skip_blanks();
    return error_at(pos_, kind);
}

ReadError Reader::out_of_bounds(const ParsedInteger& v, int64_t min, uint64_t max) const {
    ReadError error = error_at_last(ReadErrorKind::OutOfBounds);
    // The magnitude is unsigned, so the sign is prepended by hand, and "-0" prints as "0". detail
    // gives the target range, such as "-128..=127".
    error.name = std::to_string(v.magnitude);
    if (v.negative && v.magnitude != 0) error.name.insert(error.name.begin(), '-');
    error.detail = fmt::format("{}..={}", min, max);
    return error;
}

// ---------------------------------------------------------------------------------------------
// Blanks and comments

ReadResult<void> Reader::skip_blanks_slow() {
    const char* data = text_.data();
    size_t n = text_.size();
    while (pos_ < n) {
        char c = data[pos_];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++pos_;
        } else if (c == '/' && pos_ + 1 < n && data[pos_ + 1] == '/') {
            const void* nl = std::memchr(data + pos_, '\n', n - pos_);
            pos_ = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) + 1 : n;
        } else if (c == '/' && pos_ + 1 < n && data[pos_ + 1] == '*') {
            size_t start = pos_;
            pos_ += 2;
            int open = 1;  // block comments nest
            while (open > 0) {
                if (pos_ + 1 >= n) {
                    pos_ = n;
                    return unexpected(error_at(start, ReadErrorKind::UnclosedBlockComment));
                }
                if (data[pos_] == '/' && data[pos_ + 1] == '*') {
                    ++open;
                    pos_ += 2;
                } else if (data[pos_] == '*' && data[pos_ + 1] == '/') {
                    --open;
                    pos_ += 2;
                } else {
                    ++pos_;
                }
            }
        } else {
            break;
        }
    }
    return {};
}

ReadResult<Token> Reader::peek() {
    // Classifies the next token by its first one or two characters without consuming it; only
    // blanks and comments are skipped. A sign or a point counts as a number, r" or r# as a raw
    // string, and b' as a byte literal, which reads as an integer.
    TAVRO_TRY(skip_blanks());
    if (pos_ >= text_.size()) return Token::End;
    char c = text_[pos_];
    switch (c) {
    case '(': return Token::LParen;
    case ')': return Token::RParen;
    case '[': return Token::LBracket;
    case ']': return Token::RBracket;
    case '{': return Token::LBrace;
    case '}': return Token::RBrace;
    case ',': return Token::Comma;
    case ':': return Token::Colon;
    case '"': return Token::String;
    case '+':
    case '-':
    case '.': return Token::Number;
    default: break;
    }
    if (is_digit(c)) return Token::Number;
    char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    if (c == 'r' && (next == '"' || next == '#')) return Token::String;
    if (c == 'b' && next == '\'') return Token::Number;
    if (is_ident_start(c)) return Token::Identifier;
    return Token::Other;
}

ReadResult<void> Reader::finish() {
    // After the top-level value only blanks and comments may remain; anything else is reported
    // where it starts.
    TAVRO_TRY(skip_blanks());
    if (pos_ < text_.size()) return unexpected(error_at(pos_, ReadErrorKind::TrailingCharacters));
    return {};
}

ReadResult<void> Reader::read_attributes() {
    // Reads any number of leading "#![enable(name, ...)]" attributes and sets the matching
    // extension bits in options_. Text that starts with "#![" but not with "#![enable(" fails with
    // ExpectedValue. An unknown name fails with UnknownExtension at that name.
    static constexpr std::string_view kOpen = "#![enable(";
    while (true) {
        TAVRO_TRY(skip_blanks());
        if (text_.substr(pos_, 3) != "#![") return {};
        last_token_ = pos_;
        if (text_.substr(pos_, kOpen.size()) != kOpen) {
            return unexpected(error_at(pos_, ReadErrorKind::ExpectedValue));
        }
        pos_ += kOpen.size();
        do {
            auto name = TAVRO_TRY(read_identifier());
            if (name == "unwrap_newtypes") {
                options_.extensions |= uint8_t(Extension::UnwrapNewtypes);
            } else if (name == "implicit_some") {
                options_.extensions |= uint8_t(Extension::ImplicitSome);
            } else if (name == "unwrap_variant_newtypes") {
                options_.extensions |= uint8_t(Extension::UnwrapVariantNewtypes);
            } else if (name == "explicit_struct_names") {
                options_.extensions |= uint8_t(Extension::ExplicitStructNames);
            } else {
                ReadError error = error_at_last(ReadErrorKind::UnknownExtension);
                error.name = std::string(name);
                return unexpected(std::move(error));
            }
            TAVRO_TRY(skip_blanks());
        } while (pos_ < text_.size() && text_[pos_] == ',' && ++pos_);
        TAVRO_TRY(skip_blanks());
        if (text_.substr(pos_, 2) != ")]") {
            return unexpected(error_at(pos_, ReadErrorKind::ExpectedClosingParen));
        }
        pos_ += 2;
    }
}

// ---------------------------------------------------------------------------------------------
// Scalars

ReadResult<std::string_view> Reader::read_identifier_general() {
    // Consumes the longest run of identifier characters after an identifier start and returns it
    // as a view into the text, valid as long as the text is.
    TAVRO_TRY(skip_blanks());
    last_token_ = pos_;
    if (pos_ >= text_.size()) return unexpected(error_at(pos_, ReadErrorKind::UnexpectedEnd));
    if (!is_ident_start(text_[pos_])) {
        return unexpected(error_at(pos_, ReadErrorKind::ExpectedIdentifier));
    }
    size_t start = pos_;
    while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
}

ReadResult<bool> Reader::read_bool_general() {
    TAVRO_TRY(skip_blanks());
    // true and false are read as whole identifiers, so "trueish" is not a boolean. On any other
    // input the cursor returns to the token start and the error points there.
    size_t start = pos_;
    if (pos_ < text_.size() && is_ident_start(text_[pos_])) {
        auto name = read_identifier();
        if (*name == "true") return true;
        if (*name == "false") return false;
    }
    pos_ = start;
    last_token_ = start;
    if (pos_ >= text_.size()) return unexpected(error_at(pos_, ReadErrorKind::UnexpectedEnd));
    return unexpected(error_at(start, ReadErrorKind::ExpectedBool));
}

ReadResult<Reader::ParsedInteger> Reader::read_integer_token(bool target_signed) {
    (void)target_signed;
    // Reads an integer token into a sign and an unsigned 64-bit magnitude; the caller checks the
    // range of its own type. Accepted forms are decimal, 0x/0o/0b radix, underscores between
    // digits, an optional i8..u64 suffix, and byte literals such as b'a' (97).
    TAVRO_TRY(skip_blanks());
    const size_t start = pos_;
    last_token_ = start;
    const size_t n = text_.size();
    if (pos_ >= n) return unexpected(error_at(pos_, ReadErrorKind::UnexpectedEnd));
    auto at = [&](size_t i) { return i < n ? text_[i] : '\0'; };
    // Failures restore pos_ to the token start, so the caller can try another reading.
    auto fail = [&](ReadErrorKind kind, size_t where) -> ReadResult<ParsedInteger> {
        pos_ = start;
        return unexpected(error_at(where, kind));
    };

    // Fast path: a short run of plain decimal digits.
    if (fast_paths()) {
        // Up to 18 digits stay below 10^18 and cannot overflow 64 bits, so no check is needed.
        // This path is taken only when the digits end the token: "42," gives 42 here, while "-5",
        // "1.5", "0x1F" or a 19th digit fall through to the general path.
        size_t p = pos_;
        uint64_t magnitude = 0;
        while (p < n && is_digit(text_[p]) && p - pos_ < 18) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(text_[p] - '0');
            ++p;
        }
        char next = p < n ? text_[p] : '\0';
        if (p > pos_ && !is_ident_char(next) && next != '.' && !is_digit(next)) {
            pos_ = p;
            return ParsedInteger{false, magnitude};
        }
    }

    ParsedInteger value;
    // A byte literal: b'x', the character's ASCII code.
    if (at(pos_) == 'b' && at(pos_ + 1) == '\'') {
        // Escapes are limited to ASCII: \x41 gives 65, while \x80 and above fail, as does a raw
        // non-ASCII byte or an unescaped quote.
        size_t p = pos_ + 2;
        unsigned char c = static_cast<unsigned char>(at(p));
        if (c == '\\') {
            char e = at(p + 1);
            switch (e) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case '0': c = '\0'; break;
            case '\\': c = '\\'; break;
            case '\'': c = '\''; break;
            case '"': c = '"'; break;
            case 'x': {
                int hi = digit_value(at(p + 2)), lo = digit_value(at(p + 3));
                if (hi > 15 || lo > 15 || hi * 16 + lo > 0x7f) {
                    return fail(ReadErrorKind::InvalidEscape, p);
                }
                c = static_cast<unsigned char>(hi * 16 + lo);
                p += 2;
                break;
            }
            default: return fail(ReadErrorKind::InvalidEscape, p);
            }
            p += 2;
        } else if (c == 0 && p >= n) {
            return fail(ReadErrorKind::UnexpectedEnd, p);
        } else if (c >= 0x80 || c == '\'') {
            return fail(ReadErrorKind::InvalidNumber, p);
        } else {
            p += 1;
        }
        if (at(p) != '\'') return fail(ReadErrorKind::InvalidNumber, p);
        pos_ = p + 1;
        value.magnitude = c;
        return value;
    }

    size_t p = pos_;
    // The sign is kept apart from the magnitude. A negative value is checked against a range only
    // later, by the suffix or by the caller.
    if (at(p) == '+' || at(p) == '-') {
        value.negative = at(p) == '-';
        ++p;
    }
    int base = 10;
    // A radix prefix needs a valid digit straight after it: "0x_1" is a malformed number and "0xg"
    // is no integer at all.
    if (at(p) == '0' && (at(p + 1) == 'x' || at(p + 1) == 'o' || at(p + 1) == 'b')) {
        base = at(p + 1) == 'x' ? 16 : at(p + 1) == 'o' ? 8 : 2;
        p += 2;
        if (digit_value(at(p)) >= base) {
            return fail(
                at(p) == '_' ? ReadErrorKind::InvalidNumber : ReadErrorKind::ExpectedInteger, p);
        }
    } else if (!is_digit(at(p))) {
        if (p >= n) return fail(ReadErrorKind::UnexpectedEnd, p);
        // "_5" is not a number, but "-_5" is a malformed one, since the sign already started it.
        return fail(at(p) == '_' && p > start ? ReadErrorKind::InvalidNumber
                                              : ReadErrorKind::ExpectedInteger,
                    start);
    }
    bool overflow = false;
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    for (;; ++p) {
        char c = at(p);
        if (c == '_') continue;
        int d = digit_value(c);
        if (d >= base) break;
        // magnitude > (max - d) / base holds exactly when magnitude * base + d would exceed 2^64 -
        // 1. After an overflow the loop keeps consuming digits, so the error names the whole
        // literal and pos_ ends after it.
        if (value.magnitude > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
            overflow = true;
        } else {
            value.magnitude =
                value.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
    }
    // A point or exponent after decimal digits means a float. In hex, e and E are digits and were
    // consumed above, hence the base test.
    if (base == 10 && (at(p) == '.' || at(p) == 'e' || at(p) == 'E')) {
        return fail(ReadErrorKind::ExpectedInteger, start);  // a floating-point number
    }
    if (overflow) {
        pos_ = p;
        ReadError error = error_at(start, ReadErrorKind::OutOfBounds);
        error.name = std::string(text_.substr(start, p - start));
        error.detail = "the integer does not fit 64 bits";
        return unexpected(std::move(error));
    }
    // A type suffix: i8 ... u64, whose type must hold the value.
    if (at(p) == 'i' || at(p) == 'u') {
        // Signed limits are 2^(bits-1) - 1, with one more allowed for negatives. Unsigned limits
        // are 2^bits - 1, and a negative value fits only as -0. So "-128i8" passes, and "300u8"
        // fails with the detail "the value does not fit its suffix u8". The bits < 1000 bound
        // keeps a long digit run from overflowing bits; such a suffix then fails as an invalid
        // number.
        bool is_signed = at(p) == 'i';
        size_t q = p + 1;
        int bits = 0;
        while (is_digit(at(q)) && bits < 1000) bits = bits * 10 + (at(q++) - '0');
        if (bits != 8 && bits != 16 && bits != 32 && bits != 64) {
            return fail(ReadErrorKind::InvalidNumber, p);
        }
        uint64_t limit = is_signed ? (uint64_t{1} << (bits - 1)) - 1
                                   : (bits == 64 ? max : (uint64_t{1} << bits) - 1);
        bool ok = value.negative ? (is_signed ? value.magnitude <= limit + 1 : value.magnitude == 0)
                                 : value.magnitude <= limit;
        if (!ok) {
            pos_ = q;
            ReadError error = error_at(start, ReadErrorKind::OutOfBounds);
            error.name = std::string(text_.substr(start, q - start));
            error.detail =
                fmt::format("the value does not fit its suffix {}{}", is_signed ? 'i' : 'u', bits);
            return unexpected(std::move(error));
        }
        p = q;
    }
    // Identifier characters glued to the number, as in "12abc", make it malformed rather than two
    // tokens.
    if (is_ident_char(at(p))) return fail(ReadErrorKind::InvalidNumber, p);
    pos_ = p;
    return value;
}

template <class F>
ReadResult<F> Reader::read_float() {
    // Reads a float of type F: an optional sign, digits with underscores, a fraction, an exponent
    // and an f32 or f64 suffix, or else inf or NaN. A digit must lead after the sign, so ".5"
    // fails with ExpectedFloat.
    TAVRO_TRY(skip_blanks());
    const size_t start = pos_;
    last_token_ = start;
    const size_t n = text_.size();
    auto at = [&](size_t i) { return i < n ? text_[i] : '\0'; };
    auto fail = [&](ReadErrorKind kind, size_t where) -> ReadResult<F> {
        pos_ = start;
        return unexpected(error_at(where, kind));
    };
    if (start >= n) return fail(ReadErrorKind::UnexpectedEnd, start);

    size_t p = start;
    bool negative = false;
    if (at(p) == '+' || at(p) == '-') {
        negative = at(p) == '-';
        ++p;
    }
    if (!is_digit(at(p))) [[unlikely]] {
        // inf and NaN, like every number, may carry a type suffix.
        auto word = [&](std::string_view w) -> size_t {
            if (text_.substr(p, w.size()) != w) return 0;
            size_t end = p + w.size();
            if (text_.substr(end, 3) == "f32" || text_.substr(end, 3) == "f64") end += 3;
            return is_ident_char(at(end)) ? 0 : end;
        };
        if (size_t end = word("inf")) {
            pos_ = end;
            return negative ? -std::numeric_limits<F>::infinity()
                            : std::numeric_limits<F>::infinity();
        }
        if (size_t end = word("NaN")) {
            pos_ = end;
            F nan = std::numeric_limits<F>::quiet_NaN();
            // copysign keeps the written sign on the NaN, so "-NaN" gives a NaN with its sign bit
            // set.
            return negative ? std::copysign(nan, F(-1)) : std::copysign(nan, F(1));
        }
        return fail(p >= n ? ReadErrorKind::UnexpectedEnd : ReadErrorKind::ExpectedFloat, start);
    }

    // Find the end of the number; from_chars reads it in place unless it has underscores.
    bool underscores = false;
    // Counts the digits in a run. An underscore is accepted only after a digit of the same run, so
    // "1_0" reads, but "1._5" stops at the underscore and then fails as malformed.
    auto digits = [&]() {
        size_t count = 0;
        while (is_digit(at(p)) || (at(p) == '_' && count > 0)) {
            if (at(p) == '_') {
                underscores = true;
            } else {
                ++count;
            }
            ++p;
        }
        return count;
    };
    const size_t number_start = p;
    digits();
    if (at(p) == '.') {
        ++p;
        digits();
    }
    if (at(p) == 'e' || at(p) == 'E') {
        ++p;
        if (at(p) == '+' || at(p) == '-') ++p;
        // An exponent must have digits, so "1e" and "1e+" are malformed.
        if (digits() == 0) return fail(ReadErrorKind::InvalidNumber, p);
    }
    const size_t number_end = p;
    if (at(p) == 'f' && (text_.substr(p, 3) == "f32" || text_.substr(p, 3) == "f64")) p += 3;
    if (is_ident_char(at(p))) return fail(ReadErrorKind::InvalidNumber, p);

    // Fast path for short plain decimals (most coordinates): the digits as an exact integer
    // divided by an exact power of ten is correctly rounded.
    if (fast_paths() && !underscores && number_end - number_start <= 16) {
        uint64_t mantissa = 0;
        int digit_count = 0;
        int fraction_digits = 0;
        bool in_fraction = false;
        bool plain = true;
        for (size_t i = number_start; i < number_end; ++i) {
            char c = text_[i];
            if (c == '.') {
                in_fraction = true;
            } else if (is_digit(c)) {
                mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
                ++digit_count;
                fraction_digits += in_fraction ? 1 : 0;
            } else {
                plain = false;  // an exponent
                break;
            }
        }
        // For double, 15 digits and powers up to 1e22 are exact; for float, 7 digits and powers up
        // to 1e10. Numbers outside these bounds, or with an exponent, go to from_chars. For
        // example, "12.375" gives mantissa 12375 with 3 fraction digits, so the result is 12375 /
        // 1e3.
        constexpr int kMaxDigits = std::is_same_v<F, float> ? 7 : 15;
        constexpr int kMaxPower = std::is_same_v<F, float> ? 10 : 22;
        if (plain && digit_count <= kMaxDigits && fraction_digits <= kMaxPower) {
            F value = static_cast<F>(mantissa);
            if (fraction_digits > 0) value /= static_cast<F>(kPowersOfTen[fraction_digits]);
            pos_ = p;
            return negative ? -value : value;
        }
    }

    std::string stripped;
    const char* first = text_.data() + number_start;
    size_t len = number_end - number_start;
    // from_chars does not accept underscores, so they are removed into a copy first.
    if (underscores) {
        for (size_t i = number_start; i < number_end; ++i) {
            if (text_[i] != '_') stripped += text_[i];
        }
        first = stripped.data();
        len = stripped.size();
    }
    F value{};
    auto result = std::from_chars(first, first + len, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the type's range: rounds to infinity or zero, as decimal-to-binary conversion
        // does everywhere else.
        std::string copy(first, len);
        // from_chars leaves value untouched on out-of-range input, so a null-terminated copy is
        // handed to strtof or strtod.
        if constexpr (std::is_same_v<F, float>) {
            value = std::strtof(copy.c_str(), nullptr);
        } else {
            value = std::strtod(copy.c_str(), nullptr);
        }
    } else if (result.ec != std::errc() || result.ptr != first + len) {
        return fail(ReadErrorKind::InvalidNumber, start);
    }
    pos_ = p;
    // The sign was read apart from the digits and is applied last, so "-0.0" gives negative zero.
    return negative ? -value : value;
}

// Explicit instantiations for the two float types, since the template body is defined only in this
// file.
template ReadResult<double> Reader::read_float<double>();
template ReadResult<float> Reader::read_float<float>();

// ---------------------------------------------------------------------------------------------
// Texts

ReadResult<std::string> Reader::read_string() {
    // Dispatches on the first character: a quote starts an escaped string, and r followed by a
    // quote or # starts a raw one. Any other token fails with ExpectedString.
    TAVRO_TRY(skip_blanks());
    last_token_ = pos_;
    if (pos_ >= text_.size()) return unexpected(error_at(pos_, ReadErrorKind::UnexpectedEnd));
    char c = text_[pos_];
    if (c == '"') return read_quoted();
    if (c == 'r' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '"' || text_[pos_ + 1] == '#')) {
        return read_raw_string();
    }
    return unexpected(error_at(pos_, ReadErrorKind::ExpectedString));
}

ReadResult<std::string> Reader::read_quoted() {
    const size_t start = pos_;
    const char* data = text_.data();
    const size_t n = text_.size();
    size_t p = start + 1;
    // Fast path: a text without escapes up to the closing quote, its UTF-8 checked on the way.
    while (fast_paths() && p < n) {
        unsigned char c = static_cast<unsigned char>(data[p]);
        if (c == '"' || c == '\\') break;
        if (c < 0x80) {
            ++p;
            continue;
        }
        auto decoded = utf8::decode(data + p, data + n);
        if (!decoded) break;  // the general path below reports it
        p = static_cast<size_t>(decoded->next - data);
    }
    // The fast path reached the closing quote, so the text between the quotes is returned as is.
    if (p < n && data[p] == '"') {
        pos_ = p + 1;
        return std::string(data + start + 1, p - start - 1);
    }

    // Otherwise the general loop resumes at p with the part already scanned in out. When fast
    // paths are off, p is just past the opening quote and out starts empty.
    std::string out(data + start + 1, p - start - 1);
    std::string pending_bytes;  // consecutive \x escapes, which together form UTF-8 characters
    size_t pending_at = 0;
    // Appends the pending \x bytes only if they form whole UTF-8 characters: "\xC3\xA9" gives é,
    // while a lone "\xC3" fails.
    auto flush = [&]() -> bool {
        const char* q = pending_bytes.data();
        const char* e = q + pending_bytes.size();
        while (q != e) {
            auto decoded = utf8::decode(q, e);
            if (!decoded) return false;
            q = decoded->next;
        }
        out += pending_bytes;
        pending_bytes.clear();
        return true;
    };
    auto fail = [&](ReadErrorKind kind, size_t where) -> ReadResult<std::string> {
        pos_ = start;
        return unexpected(error_at(where, kind));
    };
    while (true) {
        if (p >= n) return fail(ReadErrorKind::UnclosedString, start);
        unsigned char c = static_cast<unsigned char>(data[p]);
        bool hex_escape = c == '\\' && p + 1 < n && data[p + 1] == 'x';
        // Pending \x bytes are checked as soon as anything other than another \x escape follows,
        // the closing quote included. A failure points at the first escape of the run.
        if (!pending_bytes.empty() && !hex_escape && !flush()) {
            return fail(ReadErrorKind::InvalidEscape, pending_at);
        }
        if (c == '"') {
            pos_ = p + 1;
            return out;
        }
        if (c == '\\') {
            if (p + 1 >= n) return fail(ReadErrorKind::UnclosedString, start);
            char e = data[p + 1];
            switch (e) {
            case '"':
                out += '"';
                p += 2;
                break;
            case '\'':
                out += '\'';
                p += 2;
                break;
            case '\\':
                out += '\\';
                p += 2;
                break;
            case 'n':
                out += '\n';
                p += 2;
                break;
            case 'r':
                out += '\r';
                p += 2;
                break;
            case 't':
                out += '\t';
                p += 2;
                break;
            case '0':
                out += '\0';
                p += 2;
                break;
            case 'x': {
                // Two hex digits are required, and past the end 99 makes the check fail. Unlike in
                // byte literals, any byte 00..FF is allowed here, subject to the UTF-8 check on
                // flush.
                int hi = p + 2 < n ? digit_value(data[p + 2]) : 99;
                int lo = p + 3 < n ? digit_value(data[p + 3]) : 99;
                if (hi > 15 || lo > 15) return fail(ReadErrorKind::InvalidEscape, p);
                if (pending_bytes.empty()) pending_at = p;
                pending_bytes += static_cast<char>(hi * 16 + lo);
                p += 4;
                break;
            }
            case 'u': {
                size_t q = p + 2;
                if (q >= n || data[q] != '{') return fail(ReadErrorKind::InvalidEscape, p);
                ++q;
                uint32_t cp = 0;
                int count = 0;
                while (q < n && digit_value(data[q]) < 16 && count < 7) {
                    cp = cp * 16 + static_cast<uint32_t>(digit_value(data[q]));
                    ++q;
                    ++count;
                }
                if (count < 1 || count > 6 || q >= n || data[q] != '}' ||
                    !utf8::is_scalar_value(cp)) {
                    return fail(ReadErrorKind::InvalidEscape, p);
                }
                utf8::encode(out, cp);
                p = q + 1;
                break;
            }
            default: return fail(ReadErrorKind::InvalidEscape, p);
            }
            continue;
        }
        // A raw non-ASCII character is copied after its UTF-8 sequence is validated.
        if (c >= 0x80) {
            auto decoded = utf8::decode(data + p, data + n);
            if (!decoded) return fail(ReadErrorKind::InvalidUtf8, p);
            size_t next = static_cast<size_t>(decoded->next - data);
            out.append(data + p, next - p);
            p = next;
            continue;
        }
        // A run of plain characters.
        size_t run = p;
        while (p < n) {
            unsigned char d = static_cast<unsigned char>(data[p]);
            if (d == '"' || d == '\\' || d >= 0x80) break;
            ++p;
        }
        out.append(data + run, p - run);
    }
}

ReadResult<std::string> Reader::read_raw_string() {
    // Reads r"..." or r#"..."#. The body ends at the first quote followed by as many hashes as
    // opened it and is taken without escapes, so r##"a"#b"## gives a"#b. The body must be valid
    // UTF-8, and an error points at the bad byte.
    const size_t start = pos_;
    size_t p = start + 1;  // past the r
    size_t hashes = 0;
    while (p < text_.size() && text_[p] == '#') {
        ++hashes;
        ++p;
    }
    if (p >= text_.size() || text_[p] != '"') {
        return unexpected(error_at(start, ReadErrorKind::ExpectedString));
    }
    ++p;
    std::string closing = "\"" + std::string(hashes, '#');
    size_t end = text_.find(closing, p);
    if (end == std::string_view::npos) {
        return unexpected(error_at(start, ReadErrorKind::UnclosedString));
    }
    std::string_view body = text_.substr(p, end - p);
    for (const char* q = body.data(); q != body.data() + body.size();) {
        auto decoded = utf8::decode(q, body.data() + body.size());
        if (!decoded) {
            return unexpected(
                error_at(static_cast<size_t>(q - text_.data()), ReadErrorKind::InvalidUtf8));
        }
        q = decoded->next;
    }
    pos_ = end + closing.size();
    return std::string(body);
}

// ---------------------------------------------------------------------------------------------
// Containers

ReadResult<void> Reader::nesting_error() const {
    // detail carries the limit, which message() renders as "exceeded the nesting limit of N
    // levels".
    ReadError error = error_at(pos_, ReadErrorKind::ExceededRecursionLimit);
    error.detail = std::to_string(options_.depth_limit);
    return unexpected(std::move(error));
}

ReadResult<void> Reader::read_type_name(std::string_view type_name) {
    // An optional record name before the parenthesis. When present it must equal type_name, and
    // with an empty type_name every name is a mismatch. When absent it is an error only if
    // explicit_struct_names is on and a name is expected.
    TAVRO_TRY(skip_blanks());
    if (pos_ < text_.size() && is_ident_start(text_[pos_])) {
        auto name = read_identifier();
        if (type_name.empty() || *name != type_name) {
            ReadError error = error_at_last(ReadErrorKind::TypeNameMismatch);
            error.name = std::string(*name);
            error.type_name = std::string(type_name);
            return unexpected(std::move(error));
        }
    } else if (!type_name.empty() && extension(Extension::ExplicitStructNames)) {
        ReadError error = error_at(pos_, ReadErrorKind::MissingTypeName);
        error.type_name = std::string(type_name);
        return unexpected(std::move(error));
    }
    return {};
}

ReadResult<void> Reader::open(Kind kind, char open_char, ReadErrorKind missing,
                              std::string_view type_name) {
    // Opens a container at open_char. The depth unit is taken before the character is consumed, so
    // if acquire fails, pos_ is still on the bracket. type_name goes into a missing-bracket error
    // for messages such as "expected opening `(` of `X`".
    TAVRO_TRY(skip_blanks());
    last_token_ = pos_;
    if (pos_ >= text_.size()) return unexpected(error_at(pos_, ReadErrorKind::UnexpectedEnd));
    if (text_[pos_] != open_char) {
        ReadError error = error_at(pos_, missing);
        error.type_name = std::string(type_name);
        return unexpected(std::move(error));
    }
    TAVRO_TRY(acquire(1));
    ++pos_;
    levels_.push_back(Level{kind});
    return {};
}

bool Reader::fail(size_t offset, ReadErrorKind kind) {
    // Records an error for helpers that report failure with a bool or int; callers turn it into a
    // result with take_failure(). Returning false lets a failing check read as a plain condition.
    failure_ = error_at(offset, kind);
    return false;
}

ReadError Reader::take_failure() {
    // Must be called only after a failure has been stored in failure_.
    ReadError error = std::move(*failure_);
    failure_.reset();
    return error;
}

int Reader::close_or_next(char close_char, ReadErrorKind unclosed) {
    // The step between elements of the innermost container. It releases the depth unit of the
    // element just read, then expects a comma (after the first element) or the closing character.
    // It returns 1 when it closed the container, popping its level and releasing its unit; 0 when
    // another element follows; and -1 with failure_ set otherwise. A trailing comma is accepted:
    // in "[1,]" the comma is consumed and ] then closes.
    Level& level = levels_.back();
    if (level.element_held) {
        release(1);
        level.element_held = false;
    }
    if (!skip_blanks_fast()) return -1;
    const size_t n = text_.size();
    if (level.count > 0) {
        if (pos_ < n && text_[pos_] == ',') {
            ++pos_;
            if (!skip_blanks_fast()) return -1;
        } else if (pos_ >= n) {
            // fail() returns false, so these branches return -1.
            return fail(pos_, unclosed) ? 0 : -1;
        } else if (text_[pos_] != close_char) {
            return fail(pos_, ReadErrorKind::ExpectedComma) ? 0 : -1;
        }
    }
    if (pos_ < n && text_[pos_] == close_char) {
        last_token_ = pos_;
        ++pos_;
        levels_.pop_back();
        release(1);
        return 1;
    }
    if (pos_ >= n) return fail(pos_, unclosed) ? 0 : -1;
    return 0;
}

ReadResult<void> Reader::begin_paren_general(std::string_view type_name) {
    TAVRO_TRY(read_type_name(type_name));
    return open(Kind::Paren, '(', ReadErrorKind::ExpectedOpeningParen, type_name);
}

ReadResult<bool> Reader::next_field_general(std::string_view& field) {
    // Reads one "name:" inside a record, or returns false at its closing parenthesis. The returned
    // view points into the text. depth_ is counted against the limit for the field's value, and
    // the level is marked as holding an element, so close_or_next releases it on the next step.
    int step = close_or_next(')', ReadErrorKind::ExpectedClosingParen);
    if (step < 0) return unexpected(take_failure());
    if (step == 1) return false;
    std::string_view name;
    if (!scan_identifier(name)) {
        last_token_ = pos_;
        return unexpected(error_at(pos_, ReadErrorKind::ExpectedIdentifier));
    }
    size_t name_at = last_token_;
    if (!skip_blanks_fast()) return unexpected(take_failure());
    if (pos_ >= text_.size() || text_[pos_] != ':') {
        return unexpected(error_at(pos_, ReadErrorKind::ExpectedColon));
    }
    ++pos_;
    last_token_ = name_at;  // errors about the field point at its name
    if (depth_ + 1 > options_.depth_limit) return unexpected(nesting_error().error());
    ++depth_;
    Level& level = levels_.back();
    level.element_held = true;
    ++level.count;
    field = name;
    return true;
}

ReadResult<bool> Reader::next_element_general() {
    Level& level = levels_.back();
    // The closing character and its error follow the kind of the innermost level, so lists, maps
    // and tuples share this step.
    char close = level.kind == Kind::List ? ']' : level.kind == Kind::Map ? '}' : ')';
    ReadErrorKind unclosed = level.kind == Kind::List  ? ReadErrorKind::ExpectedClosingBracket
                             : level.kind == Kind::Map ? ReadErrorKind::ExpectedClosingBrace
                                                       : ReadErrorKind::ExpectedClosingParen;
    auto closed = TAVRO_TRY(separator_or_close(close, unclosed));
    if (closed) return false;
    // Each element holds one depth unit until the level's next step releases it.
    TAVRO_TRY(acquire(1));
    Level& current = levels_.back();
    current.element_held = true;
    ++current.count;
    return true;
}

ReadResult<void> Reader::map_value() {
    TAVRO_TRY(skip_blanks());
    // The colon between a map key and its value.
    if (pos_ >= text_.size() || text_[pos_] != ':') {
        return unexpected(error_at(pos_, ReadErrorKind::ExpectedColon));
    }
    ++pos_;
    return {};
}

ReadResult<void> Reader::begin_wrapper(std::string_view type_name) {
    // A one-element wrapper around a value. With unwrap_newtypes and no '(' next, an implicit
    // level is pushed without consuming anything or taking depth, and end_wrapper pops it.
    // Otherwise the parenthesis is opened and its single element is held at once, with count 1.
    TAVRO_TRY(read_type_name(type_name));
    if (extension(Extension::UnwrapNewtypes)) {
        if (TAVRO_TRY(peek()) != Token::LParen) {
            // Written without parentheses: the value stands alone.
            levels_.push_back(Level{Kind::Paren, false, true, 0});
            return {};
        }
    }
    TAVRO_TRY(open(Kind::Paren, '(', ReadErrorKind::ExpectedOpeningParen, type_name));
    TAVRO_TRY(acquire(1));
    levels_.back().element_held = true;
    levels_.back().count = 1;
    return {};
}

ReadResult<void> Reader::end_wrapper() {
    // A wrapper holds exactly one element, so the step after it must close. If that step reports
    // another element instead, reading fails with ExpectedClosingParen.
    Level level = levels_.back();
    if (level.implicit) {
        levels_.pop_back();
        return {};
    }
    auto closed = TAVRO_TRY(separator_or_close(')', ReadErrorKind::ExpectedClosingParen));
    if (!closed) return unexpected(error_at(pos_, ReadErrorKind::ExpectedClosingParen));
    return {};
}

ReadResult<bool> Reader::begin_option_general() {
    // "None" gives false without pushing a level. "Some" must be followed by '('; the new level
    // already holds its element with count 1, hence two depth units, one for the level and one for
    // the element. Any other identifier is put back. With implicit_some a bare value such as 5
    // reads as present through an implicit level; without it the error is ExpectedOption.
    auto token = TAVRO_TRY(peek());
    last_token_ = pos_;
    if (token == Token::Identifier) {
        size_t start = pos_;
        auto name = read_identifier();
        if (*name == "None") return false;
        if (*name == "Some") {
            TAVRO_TRY(skip_blanks());
            if (pos_ >= text_.size() || text_[pos_] != '(') {
                ReadError error = error_at(pos_, ReadErrorKind::ExpectedOpeningParen);
                error.type_name = "Some";
                return unexpected(std::move(error));
            }
            TAVRO_TRY(acquire(2));
            ++pos_;
            levels_.push_back(Level{Kind::Paren, true, false, 1});
            return true;
        }
        pos_ = start;
    }
    if (token == Token::End) return unexpected(error_at(pos_, ReadErrorKind::UnexpectedEnd));
    if (extension(Extension::ImplicitSome)) {
        levels_.push_back(Level{Kind::Paren, false, true, 0});
        return true;
    }
    return unexpected(error_at(pos_, ReadErrorKind::ExpectedOption));
}

ReadResult<void> Reader::end_option_general() {
    // An implicit Some has no parenthesis, so its level is just dropped; otherwise the single
    // value must be followed by ')'.
    Level level = levels_.back();
    if (level.implicit) {
        levels_.pop_back();
        return {};
    }
    auto closed = TAVRO_TRY(separator_or_close(')', ReadErrorKind::ExpectedOptionEnd));
    if (!closed) return unexpected(error_at(pos_, ReadErrorKind::ExpectedOptionEnd));
    return {};
}

// ---------------------------------------------------------------------------------------------
// Skipping

bool Reader::at_field_name() {
    // Looks ahead for an identifier followed, past blanks and comments, by a colon, and always
    // restores pos_. A failing blank skip counts as no field name.
    size_t saved = pos_;
    size_t p = pos_;
    while (p < text_.size() && is_ident_char(text_[p])) ++p;
    pos_ = p;
    bool blanks_ok = static_cast<bool>(skip_blanks());
    bool is_field = blanks_ok && pos_ < text_.size() && text_[pos_] == ':';
    pos_ = saved;
    return is_field;
}

ReadResult<Reader::ParenContent> Reader::peek_paren_content() {
    // Classifies the contents of the next '(' without consuming it: "()" is Empty, "(x: ..." is
    // Fields, and anything else is Elements. pos_ is put back on the '(' on every path past it.
    TAVRO_TRY(skip_blanks());
    if (pos_ >= text_.size() || text_[pos_] != '(') {
        return unexpected(error_at(pos_, ReadErrorKind::ExpectedOpeningParen));
    }
    const size_t saved = pos_;
    ++pos_;
    auto blanks = skip_blanks();
    ParenContent content = ParenContent::Elements;
    if (!blanks) {
        pos_ = saved;
        return unexpected(std::move(blanks).error());
    }
    if (pos_ < text_.size() && text_[pos_] == ')') {
        content = ParenContent::Empty;
    } else if (pos_ < text_.size() && is_ident_start(text_[pos_]) && at_field_name()) {
        content = ParenContent::Fields;
    }
    pos_ = saved;
    return content;
}

ReadResult<void> Reader::skip_value() {
    // Consumes one value of any shape without building it, dispatching on peek(). Containers
    // recurse through the same begin and next steps, so the depth limit applies while skipping.
    auto token = TAVRO_TRY(peek());
    switch (token) {
    case Token::Number: {
        // Skipping accepts exactly what reading accepts: a float has a point, an exponent or
        // a float suffix after its leading digits, or is inf or NaN; a plain decimal too
        // large for 64 bits still reads as a float; anything else is read as an integer (hex
        // digits may contain an e or an f).
        const size_t start = pos_;
        const size_t n = text_.size();
        size_t p = pos_;
        if (text_[p] == '+' || text_[p] == '-') ++p;
        // For example, "1_000.5", "2e3", "1f32" and "-inf" go to read_f64. "0x1e" and "b'a'" stay
        // integers, since radix digits are not scanned for a point and b starts a byte literal.
        bool is_float = p < n && !is_digit(text_[p]) && text_[p] != 'b';
        const bool radix =
            text_.substr(p, 2) == "0x" || text_.substr(p, 2) == "0o" || text_.substr(p, 2) == "0b";
        if (!radix) {
            while (p < n && (is_digit(text_[p]) || text_[p] == '_')) ++p;
            is_float = is_float || (p < n && (text_[p] == '.' || text_[p] == 'e' ||
                                              text_[p] == 'E' || text_[p] == 'f'));
        }
        if (is_float) {
            TAVRO_TRY(read_f64());
            return {};
        }
        auto integer = read_integer_token(true);
        if (integer) return {};
        // A decimal too big for 64 bits, such as 99999999999999999999, is retried as a float. If
        // that fails too, pos_ and the error come from the integer attempt.
        if (!radix && integer.error().kind == ReadErrorKind::OutOfBounds) {
            const size_t after_integer = pos_;
            pos_ = start;
            if (read_f64()) return {};
            pos_ = after_integer;
        }
        return unexpected(std::move(integer).error());
    }
    case Token::String: {
        TAVRO_TRY(read_string());
        return {};
    }
    case Token::Identifier: {
        (void)read_identifier();
        if (TAVRO_TRY(peek()) != Token::LParen) {
            return {};  // a bare name: true, None, a variant, inf ...
        }
        [[fallthrough]];  // a variant or named record with its payload
    }
    case Token::LParen: {
        TAVRO_TRY(open(Kind::Paren, '(', ReadErrorKind::ExpectedOpeningParen, {}));
        while (true) {
            auto closed = TAVRO_TRY(separator_or_close(')', ReadErrorKind::ExpectedClosingParen));
            if (closed) return {};
            // Record fields and tuple elements may mix. A "name:" prefix is stepped over before
            // the value, the colon having been confirmed by at_field_name.
            if (at_field_name()) {
                (void)read_identifier();
                (void)skip_blanks();
                ++pos_;  // the colon
            }
            // The element's depth unit and held flag mirror next_element_general, so the level's
            // next step releases them.
            TAVRO_TRY(acquire(1));
            levels_.back().element_held = true;
            ++levels_.back().count;
            TAVRO_TRY(skip_value());
        }
    }
    case Token::LBracket: {
        TAVRO_TRY(begin_list());
        while (true) {
            auto more = TAVRO_TRY(next_element());
            if (!more) return {};
            TAVRO_TRY(skip_value());
        }
    }
    case Token::LBrace: {
        TAVRO_TRY(begin_map());
        while (true) {
            auto more = TAVRO_TRY(next_entry());
            if (!more) return {};
            // A key may be any value; skipping reads the key, the colon and then the value.
            TAVRO_TRY(skip_value());
            TAVRO_TRY(map_value());
            TAVRO_TRY(skip_value());
        }
    }
    case Token::End: return unexpected(error_at(pos_, ReadErrorKind::UnexpectedEnd));
    default: return unexpected(error_at(pos_, ReadErrorKind::ExpectedValue));
    }
}

}  // namespace tavro::notation
