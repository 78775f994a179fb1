/*
 * Carries out the element operations declared for AXUIElement by calling the host accessibility
 * layer. Attribute reads and writes turn the name CFString into text, pass it with the element to
 * the host call, and map any nonzero status to an AXError. A name that is not a string is a broken
 * invariant rather than an error. multi_line_form builds the indented printed form that the
 * formatter's "{:#}" uses.
 */
#include "accessibility/ui_element.h"

#include "common/fatal.h"
#include "host/ax.h"

namespace tavro::accessibility::ui_element {

// Each newline in the description is followed by four spaces, so every line stays indented; a
// description "a\nb" becomes "AXUIElement(\n    a\n    b,\n)".
std::string multi_line_form(const AXUIElement& element) {
    std::string out = "AXUIElement(\n    ";
    for (char c : element.description()) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out + ",\n)";
}

AXUIElement AXUIElement::application(int32_t pid) {
    host::Value element = host::ax::create_application(pid);
    TAVRO_CHECK(element, "AXUIElementCreateApplication returned NULL");
    return AXUIElement(element.object());
}

namespace detail {

Result<PlatformRef, Error> copy_attribute(const PlatformRef& element, const CFString& name,
                                          bool untyped, TypeId expected) {
    host::Value out;
    auto name_text = host::Value::from_object(name.ref()).as_string();
    TAVRO_CHECK(name_text, "attribute name is not a string");
    int32_t code = host::ax::copy_attribute(host::Value::from_object(element), *name_text, &out);
    if (code != 0) return unexpected(Error(AXError::from_code(code)));
    // A zero status with nothing copied still fails, as Failure.
    if (!out) return unexpected(Error(AXError::Failure));
    // A mismatched value is released on the way out, with `out`.
    if (!untyped && out.type_id() != expected)
        return unexpected(Error(Error::UnexpectedType{expected, out.type_id()}));
    return out.object();
}

Result<void, Error> set_attribute(const PlatformRef& element, const CFString& name,
                                  const PlatformRef& value) {
    auto name_text = host::Value::from_object(name.ref()).as_string();
    TAVRO_CHECK(name_text, "attribute name is not a string");
    int32_t code = host::ax::set_attribute(host::Value::from_object(element), *name_text,
                                           host::Value::from_object(value));
    if (code != 0) return unexpected(Error(AXError::from_code(code)));
    return {};
}

Result<void, Error> perform_action(const PlatformRef& element, std::string_view action) {
    CFString name = CFString::from(action);
    auto name_text = host::Value::from_object(name.ref()).as_string();
    int32_t code = host::ax::perform_action(host::Value::from_object(element), *name_text);
    if (code != 0) return unexpected(Error(AXError::from_code(code)));
    return {};
}

}  // namespace detail
}  // namespace tavro::accessibility::ui_element
