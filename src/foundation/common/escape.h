#pragma once

// Texts shown where a terminal may read them (log lines, error messages): nothing taken from
// outside reaches the terminal as a control sequence.

#include <string>
#include <string_view>

namespace tavro {

// Appends `text` with every control character escaped as the object notation writes it (\t, \n,
// \r, \0, else \u{1b}; C1 controls alike, \u{9b}) and every byte that is not UTF-8 replaced by
// U+FFFD: a terminal reading bytes takes a lone 0x80 to 0x9F for a C1 control. Quoted::Yes
// escapes `"` and `\` too, for a text between double quotes.
enum class Quoted { No, Yes };
void append_escaped(std::string& out, std::string_view text, Quoted quoted);

}  // namespace tavro
