#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavro {
namespace {

Result<std::unique_ptr<int>, std::string> make(bool ok) {
    if (!ok) return unexpected(std::string("no value"));
    return std::make_unique<int>(7);
}

Result<void, std::string> check(bool ok) {
    if (!ok) return unexpected(std::string("check failed"));
    return {};
}

// The error type of the caller only needs to be constructible from the callee's.
struct Wrapped {
    Wrapped(std::string m) : message(std::move(m)) {}
    std::string message;
};

Result<int, Wrapped> use(bool make_ok, bool check_ok) {
    TAVRO_TRY(check(check_ok));
    auto value = TAVRO_TRY(make(make_ok));  // move-only values pass through
    return *value + 1;
}

TEST(TavroTry, YieldsTheValueOrReturnsTheFirstError) {
    EXPECT_EQ(use(true, true).value(), 8);
    EXPECT_EQ(use(true, false).error().message, "check failed");
    EXPECT_EQ(use(false, true).error().message, "no value");
}

}  // namespace
}  // namespace tavro
