/*
 * Checks the writer's number and text forms and its container output against literal expected
 * strings. Float cases go through f64_to_string and f32_to_string, and escapes go through
 * append_quoted. Separators, nesting costs and the exact length of the output text are checked
 * through Writer itself. A rapidcheck property compares generated short decimals with fmt's
 * shortest formatting.
 */
#include "notation/writer.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

namespace tavro::notation {
namespace {

TEST(NotationWriter, F64ShortestPositionalDigits) {
    struct Case {
        double value;
        std::string_view written;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1e21, 1e23 and 123456.789 fail put_short_decimal (too large, or three fraction digits) and
    // go through the scientific form that put_expanded spreads out.
    const Case cases[] = {
        {1.0 / 3.0, "0.3333333333333333"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "0.0000001"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {1e21, "1000000000000000000000.0"},
        {1e23, "100000000000000000000000.0"},
        {123456.789, "123456.789"},
        {nan, "NaN"},
        {std::copysign(nan, -1.0), "-NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f64_to_string(c.value), c.written) << c.written;
    }
    // The smallest subnormal: every digit written out, still exact.
    std::string tiny = f64_to_string(5e-324);
    EXPECT_EQ(tiny.substr(0, 4), "0.00");
    // 5e-324 is one digit with exponent -324, so point is -323: "0.", then 323 zeros, then the
    // digit 5, 326 bytes in all.
    EXPECT_EQ(tiny.size(), 2 + 323 + 1u);
    EXPECT_EQ(tiny.back(), '5');
}

TEST(NotationWriter, F32HasItsOwnShortestDigits) {
    struct Case {
        float value;
        std::string_view written;
    };
    // 16777216.0f is 2^24, just outside the whole-float shortcut, so its case checks that the
    // scientific path gives the same "16777216.0".
    const Case cases[] = {
        {0.1f, "0.1"},                       // not 0.10000000149011612
        {1e20f, "100000000000000000000.0"},  // not 100000002004087734272
        {1.0f / 3.0f, "0.33333334"},
        {16777216.0f, "16777216.0"},
        {3.4028235e38f, "340282350000000000000000000000000000000.0"},
        {-0.0f, "-0.0"},
        {1e-7f, "0.0000001"},
        {std::copysign(std::numeric_limits<float>::quiet_NaN(), -1.0f), "-NaN"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f32_to_string(c.value), c.written) << c.written;
    }
}

TEST(NotationWriter, TextEscapesByCodePoint) {
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {std::string_view("\0\t\r\n", 4), "\"\\0\\t\\r\\n\""},
        {"\\\"'", "\"\\\\\\\"\\'\""},
        {"\x07\x1f\x7f", "\"\\u{7}\\u{1f}\\u{7f}\""},
        {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000",
         "\"\\u{85}\\u{a0}\\u{1680}\\u{2000}\\u{200a}\\u{2028}\\u{2029}\\u{202f}\\u{205f}"
         "\\u{3000}\""},
        {"a\u200bb", "\"a\\u{200b}b\""},   // format character, default ignorable
        {"\ue000", "\"\\u{e000}\""},       // private use
        {"\U000F0000", "\"\\u{f0000}\""},  // private use, plane 15
        {"\u0378", "\"\\u{378}\""},        // unassigned
        {"\U000E0001", "\"\\u{e0001}\""},  // language tag: format character
        {"日本語 é 😀", "\"日本語 é 😀\""},
        // Malformed bytes cannot be written as themselves.
        {"a\xff"
         "b",
         "\"a\uFFFDb\""},
    };
    for (const auto& c : cases) {
        std::string out;
        append_quoted(out, c.text);
        EXPECT_EQ(out, c.written) << c.written;
    }
}

TEST(NotationWriter, TitleExample) {
    std::string out;
    // The combining U+0301, the zero width joiners and the variation selector U+FE0F are escaped,
    // while the emoji they join are copied as bytes, so the visible characters stay readable.
    append_quoted(out,
                  "Line\n\tSay \"hi\" it's café e\u0301 👨\u200d👩\u200d👧 ❤\ufe0f no\u00a0break");
    EXPECT_EQ(out,
              "\"Line\\n\\tSay \\\"hi\\\" it\\'s café e\\u{301} 👨\\u{200d}👩\\u{200d}👧 "
              "❤\\u{fe0f} no\\u{a0}break\"");
}

TEST(NotationWriter, CompactContainers) {
    std::string out;
    Writer w(out);
    w.begin_record();
    w.field("list");
    w.begin_list();
    w.write_i64(-1);
    // 2147483649 is above the 32-bit signed range, so this exercises the unsigned path.
    w.write_u64(2147483649u);
    w.end_list();
    w.field("empty");
    w.begin_list();
    w.end_list();
    w.field("map");
    w.begin_map();
    // A record as a map key: the Map level puts ':' before the next value and ',' before the next
    // key.
    w.begin_record();
    w.field("pid");
    w.write_i64(1);
    w.field("idx");
    w.write_u64(2);
    w.end_record();
    w.write_str("v");
    w.write_identifier("k");
    w.write_bool(true);
    w.end_map();
    w.field("opt");
    w.begin_some();
    w.begin_tuple();
    w.write_u64(3);
    w.end_tuple();
    w.end_some();
    w.field("none");
    w.write_none();
    w.field("variant");
    w.begin_variant("WindowDestroyed");
    w.write_raw("(pid:1,idx:2)");
    w.end_variant();
    w.field("pair");
    w.begin_tuple();
    w.write_f32(0.1f);
    // The integer 2 as a double takes the whole-number path of put_short_decimal and gains ".0".
    w.write_f64(2);
    w.end_tuple();
    w.end_record();
    ASSERT_TRUE(w.status());
    EXPECT_EQ(out,
              "(list:[-1,2147483649],empty:[],map:{(pid:1,idx:2):\"v\",k:true},opt:Some((3)),"
              "none:None,variant:WindowDestroyed((pid:1,idx:2)),pair:(0.1,2.0))");
}

// Each container counts one level and each value inside a container one more, so n nested lists
// hold 2n - 1 levels and a value inside the innermost one more.
void write_nested(Writer& w, int lists, bool with_value) {
    for (int i = 0; i < lists; ++i) w.begin_list();
    if (with_value) w.write_i64(1);
    for (int i = 0; i < lists; ++i) w.end_list();
}

TEST(NotationWriter, NestingLimit) {
    {
        std::string out;
        Writer w(out);
        // One list costs 1, each of the 63 nested ones costs 2 and the value costs 1: 1 + 126 + 1
        // = 128. The text is 64 '[', the digit and 64 ']'.
        write_nested(w, 64, true);  // 128 levels
        EXPECT_TRUE(w.status());
        EXPECT_EQ(out.size(), 64u * 2 + 1);
    }
    {
        std::string out;
        Writer w(out);
        // Opening the 65th list would take depth from 127 to 129, so the writer fails there.
        write_nested(w, 65, false);  // 129 levels
        ASSERT_FALSE(w.status());
        EXPECT_EQ(w.status().error().kind, WriteErrorKind::ExceededRecursionLimit);
    }
    {
        std::string out;
        // With limit 4, depth reaches exactly 4 at the value, which still passes because only
        // going above the limit fails.
        Writer w(out, 4);
        w.begin_some();  // 1
        w.begin_list();  // 3
        w.write_i64(1);  // 4
        w.end_list();
        w.end_some();
        EXPECT_TRUE(w.status());
        EXPECT_EQ(out, "Some([1])");
    }
}

// The writer runs ahead into room at the end of the text while a value is open; between values,
// after a failure and once the writer is gone the text holds exactly what was written.
TEST(NotationWriter, TextIsExactOutsideAValue) {
    {
        std::string out = "x";
        Writer w(out);
        w.write_i64(1);
        // A top-level value settles at once, so out already holds its exact text, appended after
        // the existing x.
        EXPECT_EQ(out, "x1");
        const std::string long_text(10000, 'a');
        w.begin_list();
        // Quoting this text may take up to 2 + 6 * 10000 = 60002 bytes, more than the room open at
        // that point, so it is quoted aside and copied in.
        w.write_str(long_text);
        w.end_list();
        EXPECT_EQ(out, "x1[\"" + long_text + "\"]");
    }
    {
        std::string out;
        // grow picks min(256, 64) = 64 bytes of room here, within the reserved capacity, so the
        // text is resized in place.
        out.reserve(64);
        const char* reserved = out.data();
        {
            Writer w(out);
            w.begin_record();
            w.field("a");
            w.write_f64(0.5);
        }
        EXPECT_EQ(out, "(a:0.5");
        EXPECT_EQ(out.data(), reserved);  // a text reserved ahead is written in place
    }
    {
        std::string out;
        Writer w(out, 2);
        w.begin_list();
        // The nested list would cost 2 on top of depth 1, and 3 exceeds 2. fail settles out to the
        // one '[' already written.
        w.begin_list();  // 3 levels
        EXPECT_FALSE(w.status());
        EXPECT_EQ(out, "[");
    }
}

// Whole numbers and decimals with a digit or two after the point are written straight from their
// digits; the text must be the shortest form all the same.
RC_GTEST_PROP(NotationWriter, ShortDecimalsKeepTheirShortestForm, ()) {
    const auto m = *rc::gen::inRange<int64_t>(-999'999'999'999'999, 1'000'000'000'000'000);
    // inRange excludes its upper bound, so k runs from 0 to 3. k = 3 lies past put_short_decimal's
    // scales and tests the fallback.
    const int k = *rc::gen::inRange(0, 4);
    const double value = static_cast<double>(m) / std::pow(10.0, k);
    std::string shortest = fmt::format("{}", value);
    // fmt prints whole values without a point, so ".0" is added to match the writer. Texts with an
    // exponent are skipped below, since the writer never uses one.
    if (shortest.find_first_of(".e") == std::string::npos) shortest += ".0";
    if (shortest.find('e') == std::string::npos) RC_ASSERT(f64_to_string(value) == shortest);
    const float f = static_cast<float>(m % 20'000'000) / static_cast<float>(std::pow(10.0, k));
    std::string shortest_f = fmt::format("{}", f);
    if (shortest_f.find_first_of(".e") == std::string::npos) shortest_f += ".0";
    if (shortest_f.find('e') == std::string::npos) RC_ASSERT(f32_to_string(f) == shortest_f);
}

}  // namespace
}  // namespace tavro::notation
