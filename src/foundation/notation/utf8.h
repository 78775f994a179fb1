/*
 * decode reads the lead byte to choose a sequence length, folds six bits from each continuation
 * byte into the code point and returns it with a pointer just past the sequence, so a caller steps
 * through text by following next until end. encode appends the one-to-four-byte form of a code
 * point without checking it; is_scalar_value is the separate test for that range.
 */
#pragma once

// Strict UTF-8 decoding and encoding of single code points (no overlong forms, no surrogates,
// nothing above U+10FFFF).

#include <cstdint>
#include <optional>
#include <string>

namespace tavro::notation::utf8 {

struct Decoded {
    char32_t code_point;
    const char* next;
};

// Decodes the character starting at p (p < end).
inline std::optional<Decoded> decode(const char* p, const char* end) {
    auto byte = [&](int i) { return static_cast<unsigned char>(p[i]); };
    unsigned char b0 = byte(0);
    if (b0 < 0x80) return Decoded{b0, p + 1};
    int length;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before any continuation byte is read, so a sequence cut off at end fails instead of
    // reading past it.
    if (end - p < length) return std::nullopt;
    for (int i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        // For C3 A9: cp starts at 3, then (3 << 6) | 0x29 gives 0xE9.
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, p + length};
}

inline bool is_scalar_value(uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

inline void encode(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace tavro::notation::utf8
