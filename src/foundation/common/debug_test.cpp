#include "common/debug.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/geometry.h"

namespace tavro {
namespace {

// Texts are quoted, and no control character reaches a terminal as it is: C0, DEL and C1 (two
// bytes in UTF-8) are escaped alike, and a byte that is not UTF-8 (a lone 0x9B is a C1 control to a
// terminal reading bytes) shows as U+FFFD, as in configuration errors; other characters pass.
TEST(DebugForm, TextsEscapeEveryControlCharacter) {
    struct Case {
        std::string_view text;
        std::string_view shown;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"a\nb\r\t\0"sv, R"("a\nb\r\t\0")"},
        {"\x1b[31m\x7f", R"("\u{1b}[31m\u{7f}")"},
        {"\xc2\x80\xc2\x9b" "31m\xc2\x9f", R"("\u{80}\u{9b}31m\u{9f}")"},
        {"\xc2\xa0\xc3\xa9\xe2\x82\xac", "\"\xc2\xa0\xc3\xa9\xe2\x82\xac\""},
        {"\xc2", "\"\xef\xbf\xbd\""},
        {"\xc2" "A\x9b", "\"\xef\xbf\xbd" "A\xef\xbf\xbd\""},
        {"\x80\x9b" "31m\x9f", "\"\xef\xbf\xbd\xef\xbf\xbd" "31m\xef\xbf\xbd\""},
        {"\x1b\x80\xc2\x85\x80 \xa0\xff\xe2\x82",
         "\"\\u{1b}\xef\xbf\xbd\\u{85}\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(debug_str(c.text), c.shown);
    }
}

// Floating-point numbers always show a fractional part or an exponent, whole or not, however
// large, and keep the sign of a negative zero.
TEST(DebugForm, FloatingPointNumbers) {
    const struct {
        double value;
        const char* form;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1440.0, "1440.0"},
        {-12.0, "-12.0"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "1e-07"},
        {999'999'999'999'999.0, "999999999999999.0"},
        {1e15, "1000000000000000.0"},
        {-1e15, "-1000000000000000.0"},
        {4'503'599'627'370'497.0, "4503599627370497.0"},
        {1e16, "1e+16"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_f64(c.value), c.form) << c.form;
        EXPECT_EQ(fmt::format("{}", dbg(c.value)), c.form) << c.form;
    }
    EXPECT_EQ(fmt::format("{}", CGRect{{-0.0, 10}, {1440.5, 900}}),
              "CGRect { origin: CGPoint { x: -0.0, y: 10.0 }, size: CGSize { width: 1440.5, "
              "height: 900.0 } }");
}

// Whole numbers on a screen's scale and numbers of a few decimals are written without the general
// search for the shortest form: they read exactly as that form, on both sides of every bound the
// quicker ways keep to.
TEST(DebugForm, QuickFormsReadAsTheShortestForm) {
    auto shortest = [](double value) {
        std::string form = fmt::format("{}", value);
        if (form.find_first_of(".en") == std::string::npos) form += ".0";
        return form;
    };
    std::vector<double> values = {0.001,        0.005,        0.01,          0.1,
                                  0.999,        28.8,         479.6666666666667, 1440.0 / 7,
                                  0.1 + 0.2,    1.0005,       0.0001,        2.675,
                                  4'294'967'295.5, 4'294'967'295.125, 4'294'967'296.5,
                                  4'294'967'295.001, 1e9 + 0.001, 123456.789,  1.0 / 3};
    for (std::int64_t n = -3000; n <= 3000; ++n) values.push_back(static_cast<double>(n) / 1000);
    for (std::int64_t n = 0; n <= 10'001; ++n) values.push_back(static_cast<double>(n));
    for (double near : {9999.5, 9999.999, 10'000.0, 10'000.5, 0.5, 1e-300}) values.push_back(near);
    for (std::int64_t n = 1; n < 100'000'000'000; n = n * 7 + 3) {
        for (double scale : {10.0, 100.0, 1000.0, 3.0, 10000.0}) {
            values.push_back(static_cast<double>(n) / scale);
            values.push_back(std::nextafter(static_cast<double>(n) / scale, 0.0));
        }
    }
    for (double value : values) {
        for (double signed_value : {value, -value}) {
            EXPECT_EQ(debug_f64(signed_value), shortest(signed_value))
                << fmt::format("{:.17g}", signed_value);
        }
    }
}

// Integers written by hand read as fmt writes them, at every length and at both ends of the range.
TEST(DebugForm, Integers) {
    const std::int64_t signed_cases[] = {0,
                                         7,
                                         -7,
                                         10,
                                         99,
                                         -100,
                                         1440,
                                         123'456'789,
                                         std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min()};
    for (std::int64_t value : signed_cases) {
        char text[kDecimalSize];
        EXPECT_EQ(std::string(text, print_decimal(text, value)), fmt::format("{}", value));
    }
    const std::uint64_t unsigned_cases[] = {0, 9, 10'000'000'000'000'000'000u,
                                            std::numeric_limits<std::uint64_t>::max()};
    for (std::uint64_t value : unsigned_cases) {
        char text[kDecimalSize];
        EXPECT_EQ(std::string(text, print_decimal(text, value)), fmt::format("{}", value));
    }
    // Ids and coordinates below 10000 take a quicker way: every one of them, and either side.
    for (std::int64_t value = -10'001; value <= 10'001; ++value) {
        char text[kDecimalSize];
        ASSERT_EQ(std::string(text, print_decimal(text, value)), fmt::format("{}", value));
        if (value < 0) continue;
        const auto unsigned_value = static_cast<std::uint64_t>(value);
        ASSERT_EQ(std::string(text, print_decimal(text, unsigned_value)), fmt::format("{}", value));
    }
}

}  // namespace
}  // namespace tavro
