/*
 * Turns read and write errors into one-line English messages. kind_name gives a fixed phrase for
 * each kind. ReadError::message builds a fuller text from the name, type_name, expected and detail
 * fields for the kinds that carry them, and falls back to the phrase plus detail for the rest.
 * to_string puts the 1-based line and column in front of the message.
 */
#include "notation/error.h"

#include <fmt/ranges.h>

namespace tavro::notation {

std::string_view kind_name(ReadErrorKind kind) {
    switch (kind) {
    case ReadErrorKind::UnexpectedEnd: return "unexpected end of text";
    case ReadErrorKind::TrailingCharacters: return "trailing characters";
    case ReadErrorKind::ExpectedValue: return "expected a value";
    case ReadErrorKind::ExpectedOpeningParen: return "expected opening `(`";
    case ReadErrorKind::ExpectedClosingParen: return "expected closing `)`";
    case ReadErrorKind::ExpectedOpeningBracket: return "expected opening `[`";
    case ReadErrorKind::ExpectedClosingBracket: return "expected closing `]`";
    case ReadErrorKind::ExpectedOpeningBrace: return "expected opening `{`";
    case ReadErrorKind::ExpectedClosingBrace: return "expected closing `}`";
    case ReadErrorKind::ExpectedComma: return "expected a comma";
    case ReadErrorKind::ExpectedColon: return "expected a colon";
    case ReadErrorKind::ExpectedInteger: return "expected an integer";
    case ReadErrorKind::ExpectedFloat: return "expected a floating-point number";
    case ReadErrorKind::ExpectedBool: return "expected a boolean";
    case ReadErrorKind::ExpectedString: return "expected a string";
    case ReadErrorKind::ExpectedIdentifier: return "expected an identifier";
    case ReadErrorKind::ExpectedOption: return "expected an optional value (Some or None)";
    case ReadErrorKind::ExpectedOptionEnd: return "expected closing `)` of an optional value";
    case ReadErrorKind::TypeNameMismatch: return "type name mismatch";
    case ReadErrorKind::MissingTypeName: return "missing type name";
    case ReadErrorKind::DuplicateField: return "duplicate field";
    case ReadErrorKind::MissingField: return "missing field";
    case ReadErrorKind::UnknownField: return "unknown field";
    case ReadErrorKind::UnknownVariant: return "unknown variant";
    case ReadErrorKind::ExpectedLength: return "wrong length";
    case ReadErrorKind::InvalidValue: return "invalid value";
    case ReadErrorKind::OutOfBounds: return "integer out of bounds";
    case ReadErrorKind::InvalidNumber: return "invalid number";
    case ReadErrorKind::InvalidEscape: return "invalid escape";
    case ReadErrorKind::InvalidUtf8: return "invalid UTF-8";
    case ReadErrorKind::UnclosedString: return "unclosed string";
    case ReadErrorKind::UnclosedBlockComment: return "unclosed block comment";
    case ReadErrorKind::ExceededRecursionLimit: return "exceeded the nesting limit";
    case ReadErrorKind::UnknownExtension: return "unknown extension";
    case ReadErrorKind::Message: return "invalid value";
    }
    // Reached only for a value outside the enumerators, since the switch returns for every listed
    // kind.
    return "error";
}

namespace {
// Joins names in backticks as an English list: {a} gives `a`, {a, b} gives `a` or `b`, and {a, b,
// c} gives `a`, `b`, or `c`. An empty vector gives an empty string, which is why the field and
// variant messages substitute "no fields" or "no variants" first.
std::string backticked(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? (names.size() > 2 ? ", or " : " or ") : ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}
}  // namespace

std::string ReadError::message() const {
    // Suffix naming the enclosing record, such as " in WindowId"; it is left out when no record is
    // known.
    std::string in = type_name.empty() ? "" : " in " + type_name;
    switch (kind) {
    case ReadErrorKind::DuplicateField: return fmt::format("duplicate field `{}`{}", name, in);
    case ReadErrorKind::MissingField: return fmt::format("missing field `{}`{}", name, in);
    case ReadErrorKind::UnknownField:
        return fmt::format("unknown field `{}`{}, expected {}", name, in,
                           expected.empty() ? "no fields" : backticked(expected));
    case ReadErrorKind::UnknownVariant:
        return fmt::format("unknown variant `{}`{}, expected {}", name, in,
                           expected.empty() ? "no variants" : backticked(expected));
    case ReadErrorKind::TypeNameMismatch:
        // With no expected name, any record name was unwanted, so only the found name is shown.
        return type_name.empty()
                   ? fmt::format("unexpected type name `{}`", name)
                   : fmt::format("expected type name `{}`, found `{}`", type_name, name);
    case ReadErrorKind::MissingTypeName: return fmt::format("missing type name `{}`", type_name);
    case ReadErrorKind::ExpectedOpeningParen:
        return type_name.empty() ? "expected opening `(`"
                                 : fmt::format("expected opening `(` of `{}`", type_name);
    case ReadErrorKind::ExpectedLength:
        // Here expected holds the accepted length text and name holds the length found.
        return fmt::format("expected {}, found {}", backticked(expected), name);
    case ReadErrorKind::InvalidValue:
        return fmt::format("invalid value {}{}", name,
                           detail.empty() ? "" : ", expected " + detail);
    case ReadErrorKind::OutOfBounds:
        return fmt::format("integer {} out of bounds{}", name,
                           detail.empty() ? "" : " (" + detail + ")");
    case ReadErrorKind::ExceededRecursionLimit:
        return fmt::format("exceeded the nesting limit of {} levels", detail);
    case ReadErrorKind::UnknownExtension: return fmt::format("unknown extension `{}`", name);
    // A caller's own text is returned as is, without the kind phrase.
    case ReadErrorKind::Message: return detail;
    // Kinds without named parts get the fixed phrase, such as "invalid escape", with ": detail"
    // appended when detail is set.
    default: {
        std::string text(kind_name(kind));
        if (!detail.empty()) text += ": " + detail;
        return text;
    }
    }
}

std::string ReadError::to_string() const {
    return fmt::format("{}:{}: {}", line, column, message());
}

std::string WriteError::to_string() const {
    // Write errors have one kind, and the text always names kDefaultDepthLimit (128) as the limit.
    return fmt::format("exceeded the nesting limit of {} levels", kDefaultDepthLimit);
}

}  // namespace tavro::notation
