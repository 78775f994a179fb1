/*
 * Checks the text form of SpaceState both ways. serialize writes the fields in a fixed order.
 * deserialize accepts fields in any order, skips unknown fields, and allows an optional type name
 * and free layout. It refuses missing, repeated and malformed fields, each with its own error
 * kind. The two helpers wrap the writer and reader so that each case is a single call.
 */
#include "actor/space_manager/space_state.h"

#include <gtest/gtest.h>

#include "notation/notation.h"

namespace tavro::actor::space_manager {
namespace {

using sys::screen::SpaceId;

// Fails the test if serialize reports failure, but still returns whatever was written so the
// comparison shows it.
std::string written(const SpaceState& state) {
    std::string out;
    notation::Writer writer(out);
    EXPECT_TRUE(state.serialize(writer));
    return out;
}

// Requires reader.finish() after a successful read, so text left over after the record becomes an
// error instead of passing.
notation::ReadResult<SpaceState> read(std::string_view text) {
    notation::Reader reader(text);
    auto state = SpaceState::deserialize(reader);
    if (state) {
        if (auto end = reader.finish(); !end) return unexpected(std::move(end).error());
    }
    return state;
}

TEST(SpaceState, WrittenForms) {
    // The second state gives enabled as 9 then 3, but it is written as (3),(9), so the written
    // form is sorted; reading it back must still compare equal.
    const std::pair<SpaceState, std::string_view> cases[] = {
        {SpaceState{}, "(enabled:[],disabled:[],globally_enabled:true)"},
        {SpaceState{{SpaceId(9), SpaceId(3)}, {SpaceId(12)}, false},
         "(enabled:[(3),(9)],disabled:[(12)],globally_enabled:false)"},
    };
    for (const auto& [state, text] : cases) {
        EXPECT_EQ(written(state), text);
        auto back = read(text);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, state);
    }
}

TEST(SpaceState, ReadsFieldsInAnyOrderAndSkipsUnknownOnes) {
    const SpaceState expected{{SpaceId(3)}, {}, false};
    // The first text reorders the fields. The second carries an unknown focused field, which is
    // skipped. The third has a type name, newlines, a trailing comma and a repeated (3), which
    // still yields the single entry expected.
    const std::string_view texts[] = {
        "(globally_enabled:false,disabled:[],enabled:[(3)])",
        "(enabled:[(3)],focused:Some((4)),disabled:[],globally_enabled:false)",
        "SpaceState(\n  enabled: [(3), (3)],\n  disabled: [],\n  globally_enabled: false,\n)",
    };
    for (auto text : texts) {
        auto state = read(text);
        ASSERT_TRUE(state) << text << ": " << state.error().to_string();
        EXPECT_EQ(*state, expected) << text;
    }
}

TEST(SpaceState, RefusesMissingRepeatedAndMalformedFields) {
    // SpaceId(0) is refused as InvalidValue, and the integer 1 where a bool belongs gives
    // ExpectedBool rather than a conversion.
    const std::pair<std::string_view, notation::ReadErrorKind> cases[] = {
        {"(enabled:[],disabled:[])", notation::ReadErrorKind::MissingField},
        {"(disabled:[],globally_enabled:true)", notation::ReadErrorKind::MissingField},
        {"(enabled:[],enabled:[],disabled:[],globally_enabled:true)",
         notation::ReadErrorKind::DuplicateField},
        {"(enabled:[(0)],disabled:[],globally_enabled:true)",
         notation::ReadErrorKind::InvalidValue},
        {"(enabled:[],disabled:[],globally_enabled:1)", notation::ReadErrorKind::ExpectedBool},
        {"Spaces(enabled:[],disabled:[],globally_enabled:true)",
         notation::ReadErrorKind::TypeNameMismatch},
    };
    for (const auto& [text, kind] : cases) {
        auto state = read(text);
        ASSERT_FALSE(state) << text;
        EXPECT_EQ(state.error().kind, kind) << text << ": " << state.error().to_string();
    }
    // The missing-field error also names the field; globally_enabled is the only one absent here.
    auto missing = read("(enabled:[],disabled:[])");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().name, "globally_enabled");
}

// The printed form wraps each entry as SpaceId(3), unlike the bare (3) of the written form.
TEST(SpaceState, PrintedForm) {
    EXPECT_EQ(fmt::format("{}", SpaceState{{SpaceId(3)}, {}, true}),
              "SpaceState { enabled: [SpaceId(3)], disabled: [], globally_enabled: true }");
}

}  // namespace
}  // namespace tavro::actor::space_manager
