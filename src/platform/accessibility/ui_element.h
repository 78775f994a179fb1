#pragma once

// An owned reference to an accessibility element (an application, a window or any other
// element), with typed attribute reads, writes and actions. Elements are used on the thread of
// the application they belong to.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "accessibility/action.h"
#include "accessibility/attribute.h"
#include "accessibility/cf.h"
#include "accessibility/error.h"
#include "common/result.h"

namespace tavro::accessibility::ui_element {

namespace detail {
// Copies an attribute's value; checks its type unless `untyped`.
Result<PlatformRef, Error> copy_attribute(const PlatformRef& element, const CFString& name,
                                          bool untyped, TypeId expected);
Result<void, Error> set_attribute(const PlatformRef& element, const CFString& name,
                                  const PlatformRef& value);
Result<void, Error> perform_action(const PlatformRef& element, std::string_view action);
}  // namespace detail

class AXUIElement : public CFType,
                    public attribute::AXUIElementAttributes<AXUIElement>,
                    public action::AXUIElementActions<AXUIElement> {
public:
    using CFType::CFType;
    static TypeId static_type_id() { return accessibility::detail::element_type_id(); }
    static constexpr bool kUntyped = false;

    // The application's element; the platform gives one for any pid.
    static AXUIElement application(int32_t pid);

    // Reads an attribute as T: an element, a geometry value, an array, a string, a boolean, or
    // an untyped object (no type check).
    template <class T>
    Result<T, Error> attribute(const AXAttribute<T>& attribute) const {
        auto value = TAVRO_TRY(detail::copy_attribute(ref_, attribute.name(), T::kUntyped,
                                                      T::kUntyped ? 0 : T::static_type_id()));
        return T(std::move(value));
    }

    template <class T>
    Result<void, Error> set_attribute(const AXAttribute<T>& attribute, const T& value) const {
        return detail::set_attribute(ref_, attribute.name(), value.ref());
    }

    Result<void, Error> perform_action(std::string_view action) const {
        return detail::perform_action(ref_, action);
    }
};

// The element's printed form spread over lines: its type name with the platform's description
// indented inside, as "AXUIElement(\n    <description>,\n)".
std::string multi_line_form(const AXUIElement& element);

}  // namespace tavro::accessibility::ui_element

namespace tavro::accessibility {
using ui_element::AXUIElement;
}

// "{}" is the platform's description on one line; "{:#}" is the multi-line form, for log lines
// that show an element on its own.
template <>
struct fmt::formatter<tavro::accessibility::AXUIElement> : fmt::formatter<std::string_view> {
    bool multi_line = false;
    template <class ParseContext>
    constexpr auto parse(ParseContext& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '#') {
            multi_line = true;
            ctx.advance_to(++it);
        }
        return fmt::formatter<std::string_view>::parse(ctx);
    }
    template <class Ctx>
    auto format(const tavro::accessibility::AXUIElement& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(
            multi_line ? tavro::accessibility::ui_element::multi_line_form(e) : e.description(),
            ctx);
    }
};
