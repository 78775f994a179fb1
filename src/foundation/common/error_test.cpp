/*
 * Tests how Error chains and prints its messages, that with_context changes only failures, how
 * Result handles void and move-only values, and that fatal() throws under a FatalTrap and aborts
 * without one.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"

namespace tavro {
namespace {

// Fails on empty text and otherwise returns the text's length, so "abc" gives 3.
Result<int, Error> parse_port(std::string_view text) {
    if (text.empty()) return unexpected(Error("empty text"));
    return static_cast<int>(text.size());
}

TEST(Error, ChainShowsOutermostFirstOnOneLine) {
    // Each context call adds an outer layer, so "loading", added last, prints first.
    Error e = Error("permission denied").context("reading config").context("loading");
    EXPECT_EQ(e.to_string(), "loading: reading config: permission denied");
    EXPECT_EQ(e.root_cause(), "permission denied");
    EXPECT_EQ(fmt::format("{}", e), "loading: reading config: permission denied");
}

TEST(Error, WithContextTouchesOnlyFailures) {
    auto ok = with_context(parse_port("abc"), "port");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 3);
    auto bad = with_context(parse_port(""), "port");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "port: empty text");
}

TEST(Result, VoidResultCarriesOnlyTheError) {
    Result<void, std::string> ok;
    EXPECT_TRUE(ok);
    Result<void, std::string> bad = unexpected(std::string("no"));
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), "no");
}

TEST(Result, ValueOrAndMoveOnlyValues) {
    Result<std::unique_ptr<int>, int> r = std::make_unique<int>(4);
    EXPECT_EQ(**r, 4);
    auto taken = std::move(r).value();
    EXPECT_EQ(*taken, 4);
    Result<int, int> bad = unexpected(1);
    EXPECT_EQ(bad.value_or(9), 9);
}

TEST(Fatal, TrapTurnsBrokenInvariantIntoException) {
    tavro::testing::FatalTrap trap;
    // With the trap in place fatal() is expected to throw FatalError, so reaching FAIL means it
    // returned; the message is formatted only because the check fails.
    try {
        TAVRO_CHECK(1 + 1 == 3, "arithmetic broke: {}", 2);
        FAIL() << "fatal returned";
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_EQ(e.info.message, "arithmetic broke: 2");
        // The location is fatal's default source_location argument, taken where the macro expands
        // in this file.
        EXPECT_NE(std::string(e.info.location.file_name()).find("error_test.cpp"),
                  std::string::npos);
    }
}

// No thrower is set here, so fatal prints its report and aborts, and the death output must contain
// the message.
TEST(FatalDeathTest, WithoutTrapTheProcessAborts) { EXPECT_DEATH(fatal("stale key"), "stale key"); }

}  // namespace
}  // namespace tavro
