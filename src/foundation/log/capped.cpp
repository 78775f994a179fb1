#include "log/capped.h"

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
    const auto lead = static_cast<unsigned char>(head[at - 1]);
    std::size_t length = 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
    } else {
        return head.size();  // ASCII, or continuation bytes without a lead: nothing to mend
    }
    return continuations + 1 < length ? at - 1 : head.size();
}

}  // namespace tavro::log
