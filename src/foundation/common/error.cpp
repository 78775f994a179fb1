/*
 * Reads an Error's messages, which are stored innermost first, to give its root cause and its
 * one-line form.
 */
#include "common/error.h"

namespace tavro {

const std::string& Error::root_cause() const {
    // An error with no messages returns a reference to this shared empty string.
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
}

std::string Error::to_string() const {
    std::string out;
    // Walking backwards puts the outermost context first, and ": " goes only between messages.
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
        if (!out.empty()) out += ": ";
        out += *it;
    }
    return out;
}

}  // namespace tavro
