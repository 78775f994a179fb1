/*
 * Supplies the readable texts behind the accessibility errors from a table of the fifteen platform
 * codes, each row holding a variant name, constant name and description. AXError::name and
 * to_string look rows up by code, and Error::to_string builds sentences per variant. The two fmt
 * formatters give the shorter forms used by "{}". Type ids are named through the host, and
 * geometry value types through a small local table.
 */
#include "accessibility/error.h"

#include <array>

#include "host/value.h"

namespace tavro::accessibility {
namespace {

struct CodeText {
    std::string_view variant;
    std::string_view name;
    std::string_view description;
};

// Row i holds code -25200 - i and must stay in the order of AXError::Kind, because the debug form
// indexes it by Kind while text_of indexes it by code.
constexpr std::array<CodeText, 15> kCodes{{
    {"Failure", "kAXErrorFailure", "a system error occurred"},
    {"IllegalArgument", "kAXErrorIllegalArgument", "an illegal argument was passed"},
    {"InvalidUIElement", "kAXErrorInvalidUIElement", "the element is invalid"},
    {"InvalidUIElementObserver", "kAXErrorInvalidUIElementObserver", "the observer is invalid"},
    {"CannotComplete", "kAXErrorCannotComplete", "the application is busy or unresponsive"},
    {"AttributeUnsupported", "kAXErrorAttributeUnsupported",
     "the element does not support this attribute"},
    {"ActionUnsupported", "kAXErrorActionUnsupported", "the element does not support this action"},
    {"NotificationUnsupported", "kAXErrorNotificationUnsupported",
     "the element does not support this notification"},
    {"NotImplemented", "kAXErrorNotImplemented",
     "the application does not implement the accessibility API"},
    {"NotificationAlreadyRegistered", "kAXErrorNotificationAlreadyRegistered",
     "the notification is already registered"},
    {"NotificationNotRegistered", "kAXErrorNotificationNotRegistered",
     "the notification is not registered"},
    {"APIDisabled", "kAXErrorAPIDisabled",
     "the accessibility API is disabled; grant accessibility permission to this process"},
    {"NoValue", "kAXErrorNoValue", "the requested value does not exist"},
    {"ParameterizedAttributeUnsupported", "kAXErrorParameterizedAttributeUnsupported",
     "the element does not support this parameterized attribute"},
    {"NotEnoughPrecision", "kAXErrorNotEnoughPrecision", "not enough precision"},
}};

const CodeText* text_of(int32_t code) {
    // Codes count down, so the index is -25200 minus the code: -25204 gives 4, CannotComplete.
    // Codes outside -25214..-25200, including 0, give null.
    if (code <= -25200 && code >= -25214) return &kCodes[static_cast<size_t>(-25200 - code)];
    return nullptr;
}

std::string_view value_type_name(uint32_t type) {
    static constexpr std::array<std::string_view, 6> kNames{"Illegal", "CGPoint", "CGSize",
                                                            "CGRect",  "CFRange", "AXError"};
    // Value-type numbers index the names directly, 3 being CGRect; 6 and above print "<unknown>"
    // rather than failing.
    return type < kNames.size() ? kNames[type] : std::string_view("<unknown>");
}

}  // namespace

std::string type_name(TypeId id) { return host::type_description(id).value_or("<unknown>"); }

namespace error {

std::string_view AXError::name() const {
    // from_code never maps 0 to a named kind, so zero only arrives as Unknown(0), and it is named
    // as success.
    if (code_ == 0) return "kAXErrorSuccess";
    // Looks up by code, not kind, so Unknown(-25204) is still named kAXErrorCannotComplete.
    if (auto text = text_of(code_)) return text->name;
    return "unknown error";
}

std::string AXError::to_string() const {
    // Unlike name(), this goes by kind: Unknown(-25204) prints as an unknown error with its
    // number.
    if (kind_ == Kind::Unknown) return fmt::format("unknown accessibility error {}", code_);
    // Named kinds are only built by from_code with a code inside the table's range, so this lookup
    // is not null.
    const CodeText* text = text_of(code_);
    return fmt::format("{} ({})", text->description, text->name);
}

}  // namespace error

std::optional<AXError> Error::ax() const {
    // Every other variant yields nullopt, so is_ax is false for them.
    if (auto ax = std::get_if<Ax>(&v_)) return ax->error;
    return std::nullopt;
}

std::string Error::to_string() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, NotFound>) {
                return "element not found";
            } else if constexpr (std::is_same_v<T, UnexpectedType>) {
                // Both ids go through type_name, so an id the host cannot describe prints as
                // "<unknown>".
                return fmt::format("expected attribute type {} but got {}", type_name(v.expected),
                                   type_name(v.received));
            } else if constexpr (std::is_same_v<T, UnexpectedValueType>) {
                return fmt::format("expected attribute value type {} but got {}",
                                   value_type_name(v.expected), value_type_name(v.received));
            } else {
                return fmt::format("accessibility error: {}", v.error.to_string());
            }
        },
        v_);
}

}  // namespace tavro::accessibility

std::string fmt::formatter<tavro::accessibility::AXError>::debug_form(
    const tavro::accessibility::AXError& e) {
    using Kind = tavro::accessibility::AXError::Kind;
    if (e.kind() == Kind::Unknown) return fmt::format("Unknown({})", e.code());
    // Kind values index kCodes directly, so Kind::CannotComplete prints CannotComplete; Unknown
    // has no row and is handled above.
    return std::string(tavro::accessibility::kCodes[static_cast<size_t>(e.kind())].variant);
}

std::string fmt::formatter<tavro::accessibility::Error>::debug_form(
    const tavro::accessibility::Error& e) {
    using E = tavro::accessibility::Error;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, E::NotFound>) {
                return "NotFound";
            } else if constexpr (std::is_same_v<T, E::UnexpectedType>) {
                // Type ids print as raw numbers here, while to_string names them.
                return fmt::format("UnexpectedType {{ expected: {}, received: {} }}", v.expected,
                                   v.received);
            } else if constexpr (std::is_same_v<T, E::UnexpectedValueType>) {
                return fmt::format(
                    "UnexpectedValueType {{ expected: AXValueType({}), received: AXValueType({}) "
                    "}}",
                    v.expected, v.received);
            } else {
                // Nests the AXError formatter, giving e.g. "Ax(CannotComplete)".
                return fmt::format("Ax({})", v.error);
            }
        },
        e.variant());
}
