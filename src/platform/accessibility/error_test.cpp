/*
 * Checks the code-to-variant mapping, the names and readable texts of AXError and Error, their
 * "{}" debug forms, and how an Error becomes a chained error with context.
 */
#include <gtest/gtest.h>

#include "accessibility/error.h"
#include "host/value.h"

namespace tavro::accessibility {
namespace {

TEST(AXError, MapsCodesInTableOrder) {
    EXPECT_EQ(AXError::from_code(-25200), AXError::Failure);
    EXPECT_EQ(AXError::from_code(-25204), AXError::CannotComplete);
    EXPECT_EQ(AXError::from_code(-25214), AXError::NotEnoughPrecision);
    // -25215 lies one past the last named code and -1 lies outside the range entirely; both become
    // Unknown carrying the code.
    EXPECT_EQ(AXError::from_code(-25215), AXError::Unknown(-25215));
    EXPECT_EQ(AXError::from_code(-1), AXError::Unknown(-1));
    EXPECT_EQ(AXError::from_code(-25211).kind(), AXError::Kind::APIDisabled);
}

TEST(AXError, NamesLookUpTheCode) {
    // Names go by code, so Unknown values built directly still resolve: 0 to success, -25204 to
    // CannotComplete's constant, and 7 to the fallback.
    EXPECT_EQ(AXError::Unknown(0).name(), "kAXErrorSuccess");
    EXPECT_EQ(AXError::Unknown(-25204).name(), "kAXErrorCannotComplete");
    EXPECT_EQ(AXError::Unknown(7).name(), "unknown error");
    EXPECT_EQ(AXError::NoValue.name(), "kAXErrorNoValue");
}

TEST(AXError, DisplayTexts) {
    EXPECT_EQ(Error(AXError::from_code(-25204)).to_string(),
              "accessibility error: the application is busy or unresponsive "
              "(kAXErrorCannotComplete)");
    // An unknown code prints its number instead of a description.
    EXPECT_EQ(Error(AXError::from_code(-1)).to_string(),
              "accessibility error: unknown accessibility error -1");
    EXPECT_EQ(Error(AXError::Failure).to_string(),
              "accessibility error: a system error occurred (kAXErrorFailure)");
    EXPECT_EQ(AXError::APIDisabled.to_string(),
              "the accessibility API is disabled; grant accessibility permission to this process "
              "(kAXErrorAPIDisabled)");
    EXPECT_EQ(Error(Error::NotFound{}).to_string(), "element not found");
    // Value-type numbers index the local name table: 3 is CGRect, 1 is CGPoint, and 9 is past its
    // end.
    EXPECT_EQ(Error(Error::UnexpectedValueType{3, 1}).to_string(),
              "expected attribute value type CGRect but got CGPoint");
    EXPECT_EQ(Error(Error::UnexpectedValueType{3, 9}).to_string(),
              "expected attribute value type CGRect but got <unknown>");
    EXPECT_EQ(
        Error(Error::UnexpectedType{host::type_ids::kString, host::type_ids::kNumber}).to_string(),
        "expected attribute type CFString but got CFNumber");
    // An id the host cannot describe, here 9999, falls back to "<unknown>".
    EXPECT_EQ(Error(Error::UnexpectedType{host::type_ids::kString, 9999}).to_string(),
              "expected attribute type CFString but got <unknown>");
}

TEST(AXError, PrintedForms) {
    // The debug form keeps numbers raw where to_string would name them.
    EXPECT_EQ(fmt::format("{}", Error(Error::UnexpectedValueType{3, 1})),
              "UnexpectedValueType { expected: AXValueType(3), received: AXValueType(1) }");
    EXPECT_EQ(fmt::format("{}", Error(AXError::CannotComplete)), "Ax(CannotComplete)");
    EXPECT_EQ(fmt::format("{}", AXError::Unknown(-1)), "Unknown(-1)");
    EXPECT_EQ(fmt::format("{}", Error(Error::UnexpectedType{7, 22})),
              "UnexpectedType { expected: 7, received: 22 }");
    EXPECT_EQ(fmt::format("{}", Error(Error::NotFound{})), "NotFound");
}

TEST(AXError, WrapsIntoTheChainedError) {
    // context puts the given message and a colon in front of the error's readable text.
    auto chained = Error(AXError::CannotComplete).to_error().context("Creating observer for x");
    EXPECT_EQ(chained.to_string(),
              "Creating observer for x: accessibility error: the application is busy or "
              "unresponsive (kAXErrorCannotComplete)");
}

}  // namespace
}  // namespace tavro::accessibility
