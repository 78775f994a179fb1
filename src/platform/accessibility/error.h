#pragma once

// The one error of every accessibility operation, and the platform's accessibility error codes
// with their names and readable texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "common/error.h"

namespace tavro::accessibility {

// The platform's type identifiers (unsigned machine words).
using TypeId = unsigned long;

// The platform's description of a type id, or "<unknown>" when it has none.
std::string type_name(TypeId id);

namespace error {

class AXError {
public:
    enum class Kind : uint8_t {
        Failure,
        IllegalArgument,
        InvalidUIElement,
        InvalidUIElementObserver,
        CannotComplete,
        AttributeUnsupported,
        ActionUnsupported,
        NotificationUnsupported,
        NotImplemented,
        NotificationAlreadyRegistered,
        NotificationNotRegistered,
        APIDisabled,
        NoValue,
        ParameterizedAttributeUnsupported,
        NotEnoughPrecision,
        Unknown,
    };

    // The named variants, one per platform code -25200 .. -25214.
    static const AXError Failure;
    static const AXError IllegalArgument;
    static const AXError InvalidUIElement;
    static const AXError InvalidUIElementObserver;
    static const AXError CannotComplete;
    static const AXError AttributeUnsupported;
    static const AXError ActionUnsupported;
    static const AXError NotificationUnsupported;
    static const AXError NotImplemented;
    static const AXError NotificationAlreadyRegistered;
    static const AXError NotificationNotRegistered;
    static const AXError APIDisabled;
    static const AXError NoValue;
    static const AXError ParameterizedAttributeUnsupported;
    static const AXError NotEnoughPrecision;
    // Any other code.
    static constexpr AXError Unknown(int32_t code) { return AXError(Kind::Unknown, code); }

    // Maps a non-zero platform result code: -25200 .. -25214 to the named variants, any other
    // code to Unknown(code).
    static constexpr AXError from_code(int32_t code) {
        if (code <= -25200 && code >= -25214)
            return AXError(static_cast<Kind>(-25200 - code), code);
        return Unknown(code);
    }

    constexpr Kind kind() const { return kind_; }
    constexpr int32_t code() const { return code_; }
    // The platform constant's name; for Unknown looked up again by the code.
    std::string_view name() const;
    // The readable text: "<description> (<name>)", or "unknown accessibility error <code>".
    std::string to_string() const;

    constexpr bool operator==(const AXError&) const = default;

private:
    constexpr AXError(Kind kind, int32_t code) : kind_(kind), code_(code) {}
    Kind kind_;
    int32_t code_;
};

inline constexpr AXError AXError::Failure = AXError::from_code(-25200);
inline constexpr AXError AXError::IllegalArgument = AXError::from_code(-25201);
inline constexpr AXError AXError::InvalidUIElement = AXError::from_code(-25202);
inline constexpr AXError AXError::InvalidUIElementObserver = AXError::from_code(-25203);
inline constexpr AXError AXError::CannotComplete = AXError::from_code(-25204);
inline constexpr AXError AXError::AttributeUnsupported = AXError::from_code(-25205);
inline constexpr AXError AXError::ActionUnsupported = AXError::from_code(-25206);
inline constexpr AXError AXError::NotificationUnsupported = AXError::from_code(-25207);
inline constexpr AXError AXError::NotImplemented = AXError::from_code(-25208);
inline constexpr AXError AXError::NotificationAlreadyRegistered = AXError::from_code(-25209);
inline constexpr AXError AXError::NotificationNotRegistered = AXError::from_code(-25210);
inline constexpr AXError AXError::APIDisabled = AXError::from_code(-25211);
inline constexpr AXError AXError::NoValue = AXError::from_code(-25212);
inline constexpr AXError AXError::ParameterizedAttributeUnsupported = AXError::from_code(-25213);
inline constexpr AXError AXError::NotEnoughPrecision = AXError::from_code(-25214);

}  // namespace error

using error::AXError;

// The error of every accessibility operation.
class Error {
public:
    // An element that was looked for does not exist.
    struct NotFound {
        bool operator==(const NotFound&) const = default;
    };
    // The attribute's value had another type than the read asked for (platform type ids).
    struct UnexpectedType {
        TypeId expected = 0;
        TypeId received = 0;
        bool operator==(const UnexpectedType&) const = default;
    };
    // A geometry value held another value type than asked for (value-type numbers).
    struct UnexpectedValueType {
        uint32_t expected = 0;
        uint32_t received = 0;
        bool operator==(const UnexpectedValueType&) const = default;
    };
    // The platform call returned an error code.
    struct Ax {
        AXError error;
        bool operator==(const Ax&) const = default;
    };
    using Variant = std::variant<NotFound, UnexpectedType, UnexpectedValueType, Ax>;

    Error() = default;                       // NotFound; lets results hold an error slot
    Error(NotFound v) : v_(v) {}             // NOLINT: a variant converts
    Error(UnexpectedType v) : v_(v) {}       // NOLINT
    Error(UnexpectedValueType v) : v_(v) {}  // NOLINT
    Error(Ax v) : v_(v) {}                   // NOLINT
    Error(AXError e) : v_(Ax{e}) {}          // NOLINT

    const Variant& variant() const { return v_; }
    // The platform error, when this is one.
    std::optional<AXError> ax() const;
    bool is_ax(AXError e) const { return ax() == e; }

    // The readable text.
    std::string to_string() const;
    // As the chained error value, ready for context.
    tavro::Error to_error() const { return tavro::Error(to_string()); }

    bool operator==(const Error&) const = default;

private:
    Variant v_;
};

}  // namespace tavro::accessibility

// Printed forms: variant names, fields as the record rule gives them.
template <>
struct fmt::formatter<tavro::accessibility::AXError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::accessibility::AXError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(debug_form(e), ctx);
    }
    static std::string debug_form(const tavro::accessibility::AXError& e);
};

template <>
struct fmt::formatter<tavro::accessibility::Error> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::accessibility::Error& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(debug_form(e), ctx);
    }
    static std::string debug_form(const tavro::accessibility::Error& e);
};
