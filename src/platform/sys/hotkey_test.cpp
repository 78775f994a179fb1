/*
 * Tests parsing and printing of key combinations: texts that differ only in aliases, spacing,
 * modifier order or repeats parse to equal values, to_string gives one fixed form, and malformed
 * texts give no value.
 */
#include "sys/hotkey.h"

#include <gtest/gtest.h>

namespace tavro::sys::hotkey {
namespace {

TEST(HotKey, EquivalentTextsDenoteOneCombination) {
    auto alt_h = HotKey::parse("Alt + H");
    ASSERT_TRUE(alt_h.has_value());
    // Option and Alt name one modifier, H and KeyH one key, and a repeated modifier counts once.
    for (auto text : {"Alt+H", "Option + KeyH", "Alt + Alt + H", " Alt+ H", "Option+KeyH"}) {
        auto other = HotKey::parse(text);
        ASSERT_TRUE(other.has_value()) << text;
        EXPECT_EQ(*other, *alt_h) << text;
    }
    EXPECT_EQ(alt_h->to_string(), "Alt + KeyH");
    // Modifiers always print as Ctrl, Alt, Meta, Shift, whatever order they were written in.
    EXPECT_EQ(HotKey::parse("Shift + Meta + Alt + Ctrl + ArrowLeft")->to_string(),
              "Ctrl + Alt + Meta + Shift + ArrowLeft");
    // A bare digit is the same key as its Digit name.
    EXPECT_EQ(HotKey::parse("Alt + Ctrl + 0"), HotKey::parse("Ctrl+Alt+Digit0"));
    EXPECT_EQ(HotKey::parse("F13")->to_string(), "F13");
    EXPECT_NE(HotKey::parse("Alt + Equal"), HotKey::parse("Alt + Ctrl + Equal"));
}

TEST(HotKey, RefusesMalformedTexts) {
    // Refused: unknown or lowercase names, a trailing or leading space around a lone key, empty
    // parts, modifiers alone, Super, and F25.
    for (auto text : {"Alt + Foo", "alt + h", "Alt + h", "Alt + H ", "Alt++H", "+H", "Alt + ", "",
                      " H", "H ", "Alt + Shift", "Super + H", "Alt + F25"}) {
        EXPECT_FALSE(HotKey::parse(text).has_value()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace tavro::sys::hotkey
