/*
 * Exercises the host's dynamic values through their public surface: lossless numeric conversion,
 * type ids and their platform descriptions, content equality with the opaque-object exception, and
 * the rectangle dictionary round trip. Each test builds values only through the static
 * constructors and reads them back through the accessors.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "host/value.h"

namespace tavro::host {
namespace {

// Each case states the only integer conversions that must succeed; a float 2^63
// (9223372036854775808.0) is one past the signed maximum but fits unsigned, while 1e30 fits
// neither.
TEST(HostNumber, ConvertsOnlyWithoutLoss) {
    struct Case {
        Value value;
        std::optional<int64_t> i64;
        std::optional<uint64_t> u64;
    };
    const Case cases[] = {
        {Value::number(-3), -3, std::nullopt},
        {Value::number_f64(3.0), 3, 3},
        {Value::number_f64(3.5), std::nullopt, std::nullopt},
        {Value::number_f64(std::nan("")), std::nullopt, std::nullopt},
        {Value::number_f64(9223372036854775808.0), std::nullopt, 9223372036854775808ull},
        {Value::number_f64(1e30), std::nullopt, std::nullopt},
        {Value::number_u64(18446744073709551615ull), std::nullopt, 18446744073709551615ull},
        {Value::number_u64(5), 5, 5},
    };
    for (const auto& c : cases) {
        // Tags any failing expectation with the value's description, so the failing row of the
        // table can be identified.
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(c.value.as_number()->to_i64(), c.i64);
        EXPECT_EQ(c.value.as_number()->to_u64(), c.u64);
    }
}

TEST(HostValue, TypeIdsAndDescriptions) {
    EXPECT_EQ(type_description(Value::string("a").type_id()), "CFString");
    EXPECT_EQ(type_description(Value::number(1).type_id()), "CFNumber");
    EXPECT_EQ(type_description(Value::boolean(true).type_id()), "CFBoolean");
    EXPECT_EQ(type_description(Value::array({}).type_id()), "CFArray");
    EXPECT_EQ(type_description(Value::element({5, 0}).type_id()), "AXUIElement");
    EXPECT_EQ(type_description(Value::ax_value(AxValue::point({1, 2})).type_id()), "AXValue");
    // An id the platform does not know yields no description rather than an empty string.
    EXPECT_EQ(type_description(12345), std::nullopt);
    EXPECT_EQ(Value().type_id(), type_ids::kNull);
}

TEST(HostValue, EqualityIsByContentExceptOpaqueObjects) {
    EXPECT_EQ(Value::element({5, 2}), Value::element({5, 2}));
    EXPECT_NE(Value::element({5, 2}), Value::element({5, 0}));
    // Equality compares numeric value across representations: integer 3 equals float 3.0.
    EXPECT_EQ(Value::number(3), Value::number_f64(3.0));
    EXPECT_EQ(Value::array({Value::string("x")}), Value::array({Value::string("x")}));
    auto state = std::make_shared<int>(1);
    // Two opaque values sharing one state pointer compare equal even with different descriptions,
    // while equal contents in separate state do not.
    EXPECT_EQ(Value::opaque(type_ids::kObserver, state, "a"),
              Value::opaque(type_ids::kObserver, state, "b"));
    EXPECT_NE(Value::opaque(type_ids::kObserver, state, "a"),
              Value::opaque(type_ids::kObserver, std::make_shared<int>(1), "a"));
}

TEST(HostValue, RectDictionaryRoundTripAndRefusal) {
    CGRect r{{10, 20}, {300, 400}};
    EXPECT_EQ(rect_from_dictionary(rect_dictionary(r)), r);
    // A dictionary holding only "X" is refused, because all four keys must be numbers.
    EXPECT_EQ(rect_from_dictionary(Value::dictionary({{"X", Value::number(1)}})), std::nullopt);
    EXPECT_EQ(rect_from_dictionary(Value::string("X")), std::nullopt);
}

}  // namespace
}  // namespace tavro::host
