#pragma once

// Errors of the object notation. A read error names the kind of fault and where reading stopped
// (1-based line and column, the column counted in characters); some kinds carry names (the field,
// the record, the expected and found names) so that callers can report them.

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/result.h"

namespace tavro::notation {

// Deepest nesting a reader or writer accepts unless told otherwise.
inline constexpr int kDefaultDepthLimit = 128;

enum class ReadErrorKind {
    UnexpectedEnd,         // the text ends inside a value
    TrailingCharacters,    // something follows the value where nothing may
    ExpectedValue,         // no well-formed value starts here
    ExpectedOpeningParen,  // a record, tuple or wrapper must start with "("
    ExpectedClosingParen,  // unclosed record, tuple or wrapper
    ExpectedOpeningBracket,
    ExpectedClosingBracket,
    ExpectedOpeningBrace,
    ExpectedClosingBrace,
    ExpectedComma,
    ExpectedColon,
    ExpectedInteger,
    ExpectedFloat,
    ExpectedBool,
    ExpectedString,
    ExpectedIdentifier,
    ExpectedOption,     // neither Some(..) nor None
    ExpectedOptionEnd,  // Some( without its ")"
    TypeNameMismatch,   // a record name other than the expected one
    MissingTypeName,    // a record name is required but absent
    DuplicateField,
    MissingField,
    UnknownField,
    UnknownVariant,
    ExpectedLength,  // a tuple with the wrong number of elements
    InvalidValue,    // well formed, but not a value the field allows (an idx of 0)
    OutOfBounds,     // an integer that does not fit its field or its suffix
    InvalidNumber,   // a malformed number (bad digit, suffix, underscore)
    InvalidEscape,
    InvalidUtf8,
    UnclosedString,
    UnclosedBlockComment,
    ExceededRecursionLimit,
    UnknownExtension,
    Message,  // a caller's own message about a value it could not accept
};

std::string_view kind_name(ReadErrorKind kind);

struct ReadError {
    ReadErrorKind kind = ReadErrorKind::Message;
    size_t line = 0;    // 1-based
    size_t column = 0;  // 1-based, in characters
    // Names the fault concerns, by kind: the field (Duplicate/Missing/UnknownField), the found
    // name (TypeNameMismatch, UnknownVariant), the missing token, the offending value.
    std::string name;
    // The record the fault is in, or the expected type name; may be empty.
    std::string type_name;
    // Accepted names (UnknownField, UnknownVariant) or the expected length text.
    std::vector<std::string> expected;
    // Free text for Message and extra detail for the other kinds.
    std::string detail;

    // One line: "3:14: duplicate field `pid` in WindowId".
    std::string to_string() const;
    // The message without the position.
    std::string message() const;

    bool operator==(const ReadError&) const = default;
};

enum class WriteErrorKind { ExceededRecursionLimit };

struct WriteError {
    WriteErrorKind kind = WriteErrorKind::ExceededRecursionLimit;
    std::string to_string() const;
    bool operator==(const WriteError&) const = default;
};

template <class T>
using ReadResult = Result<T, ReadError>;
using WriteResult = Result<void, WriteError>;

}  // namespace tavro::notation

template <>
struct fmt::formatter<tavro::notation::ReadError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::notation::ReadError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};

template <>
struct fmt::formatter<tavro::notation::WriteError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::notation::WriteError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
