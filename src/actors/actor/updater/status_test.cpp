/*
 * Tests Version ordering, its printed form (including the largest 64-bit value), the forms parse
 * accepts and rejects, and that UpdateStatus prints as Name(version) and compares by case as well
 * as version.
 */
#include "actor/updater/status.h"

#include <gtest/gtest.h>

namespace tavro::actor::updater {
namespace {

TEST(Version, OrdersByMajorThenMinorThenPatch) {
    // In each pair an earlier field decides the order even though later fields are larger, for
    // example 0.9.99 < 1.0.0.
    const std::pair<Version, Version> earlier_later[] = {
        {{0, 9, 99}, {1, 0, 0}},  {{0, 9, 0}, {0, 10, 0}}, {{0, 2, 18}, {0, 2, 19}},
        {{0, 99, 99}, {1, 0, 0}}, {{1, 2, 3}, {1, 3, 0}},
    };
    for (const auto& [a, b] : earlier_later) {
        EXPECT_LT(a, b) << fmt::format("{} < {}", a, b);
        EXPECT_GT(b, a);
        EXPECT_NE(a, b);
    }
    EXPECT_EQ((Version{0, 2, 18}), (Version{0, 2, 18}));
}

TEST(Version, DisplayedAsThreeNumbers) {
    EXPECT_EQ(fmt::format("{}", Version{0, 2, 18}), "0.2.18");
    // 18446744073709551615 is the largest 64-bit value, and it is printed in full.
    EXPECT_EQ(fmt::format("{}", Version{18446744073709551615u, 0, 7}), "18446744073709551615.0.7");
}

TEST(Version, ParsesThreeNumbersAfterAnOptionalV) {
    // Among the rejected forms: "1.2." has an empty third part, "V" is not the lowercase prefix,
    // and 18446744073709551616 is one past the 64-bit maximum.
    const std::pair<std::string_view, std::optional<Version>> cases[] = {
        {"1.2.3", Version{1, 2, 3}},
        {"v1.2.3", Version{1, 2, 3}},
        {"1.2.3-beta.1", Version{1, 2, 3}},
        {"v0.3.0+build.7", Version{0, 3, 0}},
        {"18446744073709551615.0.1", Version{18446744073709551615u, 0, 1}},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"V1.2.3", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.", std::nullopt},
        {"1.2.x", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"1.-2.3", std::nullopt},
        {"18446744073709551616.0.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, version] : cases) EXPECT_EQ(Version::parse(text), version) << text;
}

TEST(UpdateStatus, CarriesItsVersionAndPrintsIt) {
    const std::pair<UpdateStatus, std::string_view> cases[] = {
        {UpdateStatus::Available{{0, 3, 0}}, "Available(0.3.0)"},
        {UpdateStatus::Installing{{0, 3, 1}}, "Installing(0.3.1)"},
        {UpdateStatus::Failed{{1, 0, 0}}, "Failed(1.0.0)"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(fmt::format("{}", status), text);
    EXPECT_EQ(UpdateStatus(UpdateStatus::Failed{{1, 0, 0}}).version(), (Version{1, 0, 0}));
    // The same version in a different case makes the two statuses unequal.
    EXPECT_NE(UpdateStatus(UpdateStatus::Failed{{1, 0, 0}}),
              UpdateStatus(UpdateStatus::Available{{1, 0, 0}}));
}

}  // namespace
}  // namespace tavro::actor::updater
