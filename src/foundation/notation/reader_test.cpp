/*
 * Tests for the notation Reader: numbers, floats, quoted and raw strings, comments, records,
 * options, lists, maps, nesting limits and extension attributes. Each failure case checks the
 * error kind and the 1-based line and column, which mostly point at the first character of the
 * offending token; a few cases point just past the last character read. expect_error carries the
 * input text into every assertion message, so a failing row names itself. read_pair drives
 * read_record from record.h the way production readers do, so the record cases also cover field
 * lookup, skipping and duplicate detection.
 */
#include "notation/reader.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "notation/containers.h"
#include "notation/record.h"

namespace tavro::notation {
namespace {

// Error kind plus the 1-based line and column where the reader reports it.
struct Expected {
    ReadErrorKind kind;
    size_t line;
    size_t column;
};

// ASSERT_FALSE returns early, so error() is only touched when the result really failed.
template <class T>
void expect_error(const ReadResult<T>& result, Expected expected, std::string_view input) {
    ASSERT_FALSE(result) << input;
    EXPECT_EQ(result.error().kind, expected.kind) << input << " -> " << result.error().to_string();
    EXPECT_EQ(result.error().line, expected.line) << input << " -> " << result.error().to_string();
    EXPECT_EQ(result.error().column, expected.column)
        << input << " -> " << result.error().to_string();
}

TEST(NotationReader, Integers) {
    struct Case {
        std::string_view text;
        int64_t value;
    };
    // The value -99 is a marker for rows that must fail to read rather than a value to compare;
    // the other rows show prefixes, underscores after the first digit, type suffixes, byte
    // literals and comments on both sides.
    const Case cases[] = {
        {"0", 0},
        {"412", 412},
        {"-1", -1},
        {"+7", 7},
        {"0x10", 16},
        {"0xfF", 255},
        {"0o17", 15},
        {"0b101", 5},
        {"1_000", 1000},
        {"1__0", 10},
        {"0x_1", -99},
        {"5i32", 5},
        {"5u8", 5},
        {"-128i8", -128},
        {"b'A'", 65},
        {"b'\\n'", 10},
        {" /* c */ 3 // x\n", 3},
    };
    for (const auto& c : cases) {
        Reader r(c.text);
        auto v = r.read_i64();
        if (c.value == -99) {
            EXPECT_FALSE(v) << c.text;  // an underscore may not come first
            continue;
        }
        ASSERT_TRUE(v) << c.text << ": " << v.error().to_string();
        EXPECT_EQ(*v, c.value) << c.text;
        // finish confirms the trailing comment and newline after the value were consumed without
        // complaint.
        EXPECT_TRUE(r.finish()) << c.text;
    }
}

TEST(NotationReader, IntegerRangesAndMalformedNumbers) {
    // 4294967296 is 2^32, one past the u32 maximum; the error points at the start of the number.
    expect_error(Reader("4294967296").read_u32(), {ReadErrorKind::OutOfBounds, 1, 1}, "u32");
    expect_error(Reader("-1").read_u32(), {ReadErrorKind::OutOfBounds, 1, 1}, "neg u32");
    // The leading space is skipped, so the column is 2, where the digits begin.
    expect_error(Reader(" 2147483648").read_i32(), {ReadErrorKind::OutOfBounds, 1, 2}, "i32");
    // The u8 suffix bounds the literal even when read as u64, so 256u8 fails.
    expect_error(Reader("256u8").read_u64(), {ReadErrorKind::OutOfBounds, 1, 1}, "suffix");
    expect_error(Reader("-1u32").read_i64(), {ReadErrorKind::OutOfBounds, 1, 1}, "neg suffix");
    expect_error(Reader("18446744073709551616").read_u64(), {ReadErrorKind::OutOfBounds, 1, 1},
                 "u64 overflow");
    // The column points at the bad suffix, not the digits; in "12ab" it points at the first
    // letter.
    expect_error(Reader("5i7").read_i64(), {ReadErrorKind::InvalidNumber, 1, 2}, "bad suffix");
    expect_error(Reader("12ab").read_i64(), {ReadErrorKind::InvalidNumber, 1, 3}, "letters");
    expect_error(Reader("1.5").read_i64(), {ReadErrorKind::ExpectedInteger, 1, 1}, "float");
    expect_error(Reader("\"3\"").read_i64(), {ReadErrorKind::ExpectedInteger, 1, 1}, "string");
    // Two spaces and then nothing: the end is reported at column 3, just past the whitespace.
    expect_error(Reader("  ").read_i64(), {ReadErrorKind::UnexpectedEnd, 1, 3}, "end");
    // 9223372036854775808 alone exceeds the i64 maximum, yet with the minus sign it must read as
    // the exact minimum.
    EXPECT_EQ(*Reader("-9223372036854775808").read_i64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(*Reader("18446744073709551615").read_u64(), std::numeric_limits<uint64_t>::max());
    // A negative zero is accepted by an unsigned read.
    EXPECT_EQ(*Reader("-0").read_u32(), 0u);
}

TEST(NotationReader, Floats) {
    struct Case {
        std::string_view text;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 1e400 overflows double and reads as infinity rather than failing; "1." with no fraction
    // digits is accepted.
    const Case cases[] = {
        {"0.5", 0.5},   {"100", 100.0},  {"-2.5e3", -2500.0}, {"1_000.5", 1000.5}, {"+1.0", 1.0},
        {"1e-7", 1e-7}, {"2.0f64", 2.0}, {"3f32", 3.0},       {"inf", inf},        {"-inf", -inf},
        {"+inf", inf},  {"1.", 1.0},     {"1e400", inf},      {"-0.0", -0.0},
    };
    for (const auto& c : cases) {
        Reader r(c.text);
        auto v = r.read_f64();
        ASSERT_TRUE(v) << c.text << ": " << v.error().to_string();
        EXPECT_EQ(*v, c.value) << c.text;
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is compared separately.
        EXPECT_EQ(std::signbit(*v), std::signbit(c.value)) << c.text;
        EXPECT_TRUE(r.finish()) << c.text;
    }
    // NaN keeps the sign written in front of it.
    auto nan = Reader("NaN").read_f64();
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan) && !std::signbit(*nan));
    auto negative_nan = Reader("-NaN").read_f64();
    ASSERT_TRUE(negative_nan);
    EXPECT_TRUE(std::isnan(*negative_nan) && std::signbit(*negative_nan));
    // f32 reads the digits directly, without a detour through double.
    EXPECT_EQ(*Reader("0.1").read_f32(), 0.1f);
    // 16777217 is 2^24 + 1, which float's 24-bit significand cannot hold; it rounds to 16777216.
    EXPECT_EQ(*Reader("16777217").read_f32(), 16777216.0f);

    expect_error(Reader("x").read_f64(), {ReadErrorKind::ExpectedFloat, 1, 1}, "ident");
    // An exponent marker with no digits fails at column 3, just past the end of the text.
    expect_error(Reader("1e").read_f64(), {ReadErrorKind::InvalidNumber, 1, 3}, "exponent");
    expect_error(Reader("1.5x").read_f64(), {ReadErrorKind::InvalidNumber, 1, 4}, "letters");
}

TEST(NotationReader, Texts) {
    struct Case {
        std::string_view text;
        std::string_view value;
    };
    // Raw strings need as many # after the closing quote as after the r, so "# inside r##"…"## is
    // plain text.
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("a\"b\'c\\d")", "a\"b'c\\d"},
        {R"("\n\r\t\0")", std::string_view("\n\r\t\0", 4)},
        {R"("\u{e9}\u{1F600}\u{301}")", "é😀\u0301"},
        {R"("\x41\xc3\xa9")", "Aé"},  // x escapes in a row form one UTF-8 character
        {"\"é日\"", "é日"},
        {"\"line\nbreak\"", "line\nbreak"},
        {R"(r"no \escapes")", "no \\escapes"},
        {R"(r#"a "quoted" text"#)", "a \"quoted\" text"},
        {R"(r##"x"#y"##)", "x\"#y"},
    };
    for (const auto& c : cases) {
        Reader r(c.text);
        auto v = r.read_string();
        ASSERT_TRUE(v) << c.text << ": " << v.error().to_string();
        EXPECT_EQ(*v, c.value) << c.text;
        EXPECT_TRUE(r.finish()) << c.text;
    }
    // The column is that of the backslash starting the bad escape, not of the letter after it.
    expect_error(Reader(R"("a\qb")").read_string(), {ReadErrorKind::InvalidEscape, 1, 3}, "\\q");
    expect_error(Reader(R"("\u{d800}")").read_string(), {ReadErrorKind::InvalidEscape, 1, 2},
                 "surrogate");
    expect_error(Reader(R"("\u{110000}")").read_string(), {ReadErrorKind::InvalidEscape, 1, 2},
                 "too large");
    expect_error(Reader(R"("\u{}")").read_string(), {ReadErrorKind::InvalidEscape, 1, 2}, "empty");
    // A lone \xc3 is only the first byte of a two-byte UTF-8 character, so it is refused.
    expect_error(Reader(R"("\xc3")").read_string(), {ReadErrorKind::InvalidEscape, 1, 2},
                 "half a character");
    expect_error(Reader("\n  \"open").read_string(), {ReadErrorKind::UnclosedString, 2, 3},
                 "unclosed");
    // A raw 0xff byte inside quotes is not valid UTF-8; the column is that of the byte.
    expect_error(Reader("\"\xff\"").read_string(), {ReadErrorKind::InvalidUtf8, 1, 2}, "utf8");
    expect_error(Reader("name").read_string(), {ReadErrorKind::ExpectedString, 1, 1}, "ident");
}

TEST(NotationReader, CommentsNestAndPositionsCountCharacters) {
    Reader r("/* a /* nested */ still comment */ // line\n  é 7");
    EXPECT_EQ(*r.peek(), Token::Other);
    auto e = r.read_i64();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().line, 2u);
    EXPECT_EQ(e.error().column, 3u);
    expect_error(Reader("/* a /* b */ 5").read_i64(), {ReadErrorKind::UnclosedBlockComment, 1, 1},
                 "unclosed comment");
}

struct Pair {
    int32_t a = 0;
    std::string b;
};

// Field index 0 is a and any other index is b, matching the order of kFields.
ReadResult<Pair> read_pair(Reader& r) {
    static constexpr FieldSpec kFields[] = {{"a"}, {"b"}};
    Pair p;
    auto done = read_record(r, "Pair", kFields, [&](size_t field) -> ReadResult<void> {
        if (field == 0) return read_into(p.a, r.read_i32());
        return read_into(p.b, r.read_string());
    });
    if (!done) return unexpected(std::move(done).error());
    return p;
}

TEST(NotationReader, Records) {
    // Accepted forms include an optional type name, a trailing comma, fields in any order, and
    // unknown fields z, y and n, whose arbitrary values are skipped.
    const std::string_view good[] = {
        "(a:1,b:\"x\")",
        "(b:\"x\",a:1)",
        "Pair(a:1,b:\"x\",)",
        " ( a : 1 , b : \"x\" , ) // trailing\n",
        "(a:1,z:[1,(2,3),{k:Some(V(1))}],b:\"x\",y:Named(q:r#\"s\"#))",
        "(a:1,/* c /* d */ */b:\"x\")",
        "(n:[0x1e,1e5,-inf,b'a',5u8,NaN,+1.5,-0b1_0,2.5e-3f32],a:1,b:\"x\")",
    };
    for (auto text : good) {
        Reader r(text);
        auto p = read_pair(r);
        ASSERT_TRUE(p) << text << ": " << p.error().to_string();
        EXPECT_EQ(p->a, 1);
        EXPECT_EQ(p->b, "x");
        EXPECT_TRUE(r.finish()) << text;
    }
    struct Bad {
        std::string_view text;
        Expected error;
        std::string_view message;
    };
    // A missing field is reported at the closing parenthesis, a duplicate at its second name; a
    // bare identifier in front is taken as a type name and mismatches.
    const Bad bad[] = {
        {"(a:1)", {ReadErrorKind::MissingField, 1, 5}, "missing field `b` in Pair"},
        {"(a:1,a:2,b:\"\")", {ReadErrorKind::DuplicateField, 1, 6}, "duplicate field `a` in Pair"},
        {"Other(a:1,b:\"\")",
         {ReadErrorKind::TypeNameMismatch, 1, 1},
         "expected type name `Pair`, found `Other`"},
        {"a:1,b:\"\")", {ReadErrorKind::TypeNameMismatch, 1, 1}, ""},
        {"[a:1]", {ReadErrorKind::ExpectedOpeningParen, 1, 1}, "expected opening `(` of `Pair`"},
        {"(a:1,b:\"\"", {ReadErrorKind::ExpectedClosingParen, 1, 10}, ""},
        {"(a:1 b:\"\")", {ReadErrorKind::ExpectedComma, 1, 6}, ""},
        {"(a 1,b:\"\")", {ReadErrorKind::ExpectedColon, 1, 4}, ""},
        {"(a:\"1\",b:\"\")", {ReadErrorKind::ExpectedInteger, 1, 4}, ""},
        {"(a:1,,b:\"\")", {ReadErrorKind::ExpectedIdentifier, 1, 6}, ""},
        {"(a:1,b:\"\",c:[1 2])", {ReadErrorKind::ExpectedComma, 1, 16}, ""},
        {"(a:1,\nb:\"x\\y\")", {ReadErrorKind::InvalidEscape, 2, 5}, ""},
        {"(a:", {ReadErrorKind::UnexpectedEnd, 1, 4}, ""},
        {"", {ReadErrorKind::UnexpectedEnd, 1, 1}, ""},
    };
    for (const auto& c : bad) {
        Reader r(c.text);
        auto p = read_pair(r);
        expect_error(p, c.error, c.text);
        // Only rows with a non-empty message also check the rendered text.
        if (!c.message.empty() && !p) {
            EXPECT_EQ(p.error().message(), c.message);
        }
    }
}

TEST(NotationReader, UnknownFieldsCanBeRefused) {
    // b is optional here, so leaving it out is not an error.
    static constexpr FieldSpec kFields[] = {{"a"}, {"b", false}};
    Reader r("(a:1,c:2)");
    int32_t a = 0;
    auto done = read_record(
        r, "Rec", kFields, [&](size_t) { return read_into(a, r.read_i32()); },
        UnknownFields::Refuse);
    ASSERT_FALSE(done);
    // The refusal names the unknown field at its own column and lists every declared field as an
    // alternative.
    EXPECT_EQ(done.error().to_string(), "1:6: unknown field `c` in Rec, expected `a` or `b`");
    Reader optional_missing("(a:1)");
    EXPECT_TRUE(read_record(optional_missing, "Rec", kFields,
                            [&](size_t) { return read_into(a, optional_missing.read_i32()); }));
}

TEST(NotationReader, ContainersAndOptions) {
    // begin_wrapper and end_wrapper handle the extra parentheses; "( 5 ,)" shows a trailing comma
    // is allowed inside them.
    Reader r("[Some(( 5 ,)),None,Some((7))]");
    auto list = read_list<std::optional<uint64_t>>(r, [&] {
        return read_optional<uint64_t>(r, [&]() -> ReadResult<uint64_t> {
            if (auto b = r.begin_wrapper(); !b) return unexpected(std::move(b).error());
            auto v = r.read_u64();
            if (auto e = r.end_wrapper(); !e) return unexpected(std::move(e).error());
            return v;
        });
    });
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_EQ(*list, (std::vector<std::optional<uint64_t>>{5, std::nullopt, 7}));

    // Some must be followed by a parenthesis; the error lands on the 5 at column 6.
    expect_error(Reader("Some 5").begin_option(), {ReadErrorKind::ExpectedOpeningParen, 1, 6},
                 "Some without parenthesis");
    expect_error(Reader("5").begin_option(), {ReadErrorKind::ExpectedOption, 1, 1}, "bare");
    Reader unclosed("Some(1 2)");
    // begin_option yields true when it found Some and stands the reader at the inner value.
    ASSERT_TRUE(*unclosed.begin_option());
    ASSERT_TRUE(unclosed.read_i64());
    // A second value where ")" or a comma should follow fails at the 2, column 8.
    expect_error(unclosed.end_option(), {ReadErrorKind::ExpectedComma, 1, 8}, "two values");

    Reader map("{1:\"a\",2:\"b\",}");
    std::vector<std::pair<int64_t, std::string>> entries;
    auto done = read_map(
        map, [&] { return map.read_i64(); }, [&] { return map.read_string(); },
        [&](int64_t k, std::string v) { entries.emplace_back(k, std::move(v)); });
    ASSERT_TRUE(done);
    EXPECT_EQ(entries.size(), 2u);
    expect_error(Reader("{1 \"a\"}").skip_value(), {ReadErrorKind::ExpectedColon, 1, 4}, "map");
    expect_error(Reader("[1,2").skip_value(), {ReadErrorKind::ExpectedClosingBracket, 1, 5},
                 "list");
    expect_error(Reader("{1:2").skip_value(), {ReadErrorKind::ExpectedClosingBrace, 1, 5}, "map");
    // finish on a fresh reader sees the whole list still unread and reports trailing characters at
    // 1:1.
    expect_error(Reader("[1,]]").finish(), {ReadErrorKind::TrailingCharacters, 1, 1}, "trailing");
}

// Builds `lists` opening brackets, an optional 1, then as many closing brackets.
std::string nested(int lists, bool with_value) {
    return std::string(lists, '[') + (with_value ? "1" : "") + std::string(lists, ']');
}

TEST(NotationReader, NestingLimit) {
    {
        std::string text = nested(64, true);  // 128 levels
        Reader r(text);
        EXPECT_TRUE(r.skip_value());
        EXPECT_TRUE(r.finish());
        // Depth returns to zero once the outermost list is closed.
        EXPECT_EQ(r.depth(), 0);
    }
    {
        std::string text = nested(65, false);  // 129 levels
        Reader r(text);
        auto e = r.skip_value();
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().kind, ReadErrorKind::ExceededRecursionLimit);
        // The error points at the bracket that crosses the limit, column 65.
        EXPECT_EQ(e.error().column, 65u);
    }
    {
        // Skipping an unknown field counts its nesting too.
        std::string text = "(a:1,deep:" + nested(200, false) + ",b:\"\")";
        Reader r(text);
        auto p = read_pair(r);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().kind, ReadErrorKind::ExceededRecursionLimit);
    }
    {
        // A limit of 3 already refuses two nested lists.
        Reader r("[[1]]", ReaderOptions{.depth_limit = 3});
        EXPECT_FALSE(r.skip_value());
    }
}

TEST(NotationReader, Extensions) {
    // Attributes in several #![enable(...)] lines add up; with implicit_some a bare 5 counts as
    // Some(5).
    Reader r("#![enable(implicit_some)] #![enable(unwrap_newtypes, explicit_struct_names)] 5");
    ASSERT_TRUE(r.read_attributes());
    EXPECT_TRUE(r.extension(Extension::ImplicitSome));
    EXPECT_TRUE(r.extension(Extension::UnwrapNewtypes));
    EXPECT_TRUE(r.extension(Extension::ExplicitStructNames));
    EXPECT_FALSE(r.extension(Extension::UnwrapVariantNewtypes));
    ASSERT_TRUE(*r.begin_option());
    EXPECT_EQ(*r.read_i64(), 5);
    EXPECT_TRUE(r.end_option());

    Reader unknown("#![enable(implicit_some, shouting)] 1");
    auto e = unknown.read_attributes();
    ASSERT_FALSE(e);
    // Column 26 is where the unknown name begins, after "implicit_some, ".
    EXPECT_EQ(e.error().to_string(), "1:26: unknown extension `shouting`");

    Reader names("#![enable(explicit_struct_names)] (a:1,b:\"\")");
    ASSERT_TRUE(names.read_attributes());
    // explicit_struct_names makes the type name mandatory; the error points at the "(" at column
    // 35.
    expect_error(read_pair(names), {ReadErrorKind::MissingTypeName, 1, 35}, "explicit names");
}

}  // namespace
}  // namespace tavro::notation
