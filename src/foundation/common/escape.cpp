/*
 * Copies text into an output string so that no control character reaches a terminal. Plain ASCII
 * is copied in runs. Every other byte sequence is decoded as UTF-8 and is then escaped, replaced
 * by U+FFFD or copied through unchanged.
 */
#include "common/escape.h"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "notation/utf8.h"

namespace tavro {

void append_escaped(std::string& out, std::string_view text, Quoted quoted) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        // Plain ASCII, most texts whole, goes in one run.
        const char* run = p;
        while (p != end) {
            const auto b = static_cast<unsigned char>(*p);
            // The run stops at C0 controls, DEL and every byte from 0x80 up, because any of them
            // may begin a multi-byte character that must be checked; quotes and backslashes stop
            // it only when quoted.
            if (b < 0x20 || b >= 0x7F || (quoted == Quoted::Yes && (b == '"' || b == '\\'))) break;
            ++p;
        }
        out.append(run, p);
        if (p == end) break;
        const auto decoded = notation::utf8::decode(p, end);
        // An undecodable sequence gives one U+FFFD and moves on by a single byte, so what follows
        // is decoded afresh: the bytes C2 41 9B give U+FFFD, A, U+FFFD.
        if (!decoded) {
            out += "\xEF\xBF\xBD";
            ++p;
            continue;
        }
        const char32_t c = decoded->code_point;
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(c));
            } else {
                out.append(p, decoded->next);
            }
        }
        p = decoded->next;
    }
}

}  // namespace tavro
