/*
 * Checks capped() at and around the cap. Text up to kMaxOutsideBytes is shown whole, and longer
 * text keeps its head and counts the rest. A cut never splits a UTF-8 character, and bytes that
 * are not UTF-8 are cut at the cap.
 */
#include "log/capped.h"

#include <string>

#include <gtest/gtest.h>

namespace tavro::log {
namespace {

TEST(CappedText, KeepsWhatFitsAndCountsTheRestWithoutSplittingACharacter) {
    const std::string full(kMaxOutsideBytes, 'a');
    const std::string three_bytes = "\u20ac";  // a character of three bytes
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // Across the cap, 4094 'a's plus the character's first two bytes fill the head, so the
    // character is dropped whole: 4098 bytes less the 4094 kept gives 4 more. Ending at the cap,
    // 4093 + 3 bytes keep the character.
    const Case cases[] = {
        {"short", "Ping(\"x\")", "Ping(\"x\")"},
        {"exactly the cap", full, full},
        {"one byte over", full + "b", full + "... (1 more bytes)"},
        {"far over", full + std::string(1 << 20, 'b'),
         full + fmt::format("... ({} more bytes)", 1 << 20)},
        {"a character across the cap", full.substr(2) + three_bytes + "z",
         full.substr(2) + "... (4 more bytes)"},
        {"a character ending at the cap", full.substr(3) + three_bytes + "z",
         full.substr(3) + three_bytes + "... (1 more bytes)"},
        {"bytes that are no UTF-8", std::string(kMaxOutsideBytes + 1, '\x80'),
         std::string(kMaxOutsideBytes, '\x80') + "... (1 more bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fmt::format("{}", capped(c.text)), c.shown);
    }
}

}  // namespace
}  // namespace tavro::log
