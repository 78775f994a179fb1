#include "log/capped.h"

#include <bit>

namespace tavro::log {

std::size_t whole_characters(std::string_view head) {
    // Step back over continuation bytes to the last lead byte; keep it only when its character is
    // complete. Bytes that are not UTF-8 at all are kept as they are.
    std::size_t at = head.size();
    std::size_t continuations = 0;
    while (at > 0 && continuations < 3 &&
           (static_cast<unsigned char>(head[at - 1]) & 0xC0) == 0x80) {
        --at;
        ++continuations;
    }
    if (at == 0) return head.size();
    // The length of the character the lead byte begins: 2 to 4 in UTF-8.
    const int length = std::countl_one(static_cast<unsigned char>(head[at - 1]));
    if (length < 2 || length > 4) return head.size();  // ASCII, or not UTF-8: nothing to mend
    return continuations + 1 < static_cast<std::size_t>(length) ? at - 1 : head.size();
}

}  // namespace tavro::log
