#pragma once

// Typed attribute names, and the typed attributes of an element.

#include <string_view>

#include "accessibility/cf.h"
#include "accessibility/error.h"
#include "accessibility/value.h"
#include "common/result.h"
#include "common/geometry.h"

namespace tavro::accessibility::attribute {

// An attribute's name, typed by the value type a read of it yields.
template <class T>
class AXAttribute {
public:
    // Keeps (retains) the given name.
    static AXAttribute create(CFString name) { return AXAttribute(std::move(name)); }
    // Makes the name from a literal.
    static AXAttribute named(std::string_view name) { return AXAttribute(CFString::from(name)); }
    // "AXSize" and "AXPosition", made afresh on each call.
    static AXAttribute<AXValue<CGSize>> size() {
        return AXAttribute<AXValue<CGSize>>::named("AXSize");
    }
    static AXAttribute<AXValue<CGPoint>> position() {
        return AXAttribute<AXValue<CGPoint>>::named("AXPosition");
    }

    const CFString& name() const { return name_; }

private:
    explicit AXAttribute(CFString name) : name_(std::move(name)) {}
    CFString name_;
};

// The typed attributes every element offers; Element provides `attribute` and `set_attribute`.
template <class Element>
class AXUIElementAttributes {
public:
    Result<Element, Error> main_window() const {
        return self().attribute(AXAttribute<Element>::named("AXMainWindow"));
    }
    Result<CFString, Error> role() const {
        return self().attribute(AXAttribute<CFString>::named("AXRole"));
    }
    // The frame, from a geometry value of type CGRect.
    Result<CGRect, Error> frame() const {
        auto value = TAVRO_TRY(self().attribute(AXAttribute<AXValue<CGRect>>::named("AXFrame")));
        return value.value();
    }
    Result<CFString, Error> title() const {
        return self().attribute(AXAttribute<CFString>::named("AXTitle"));
    }
    Result<CFString, Error> subrole() const {
        return self().attribute(AXAttribute<CFString>::named("AXSubrole"));
    }
    Result<CFArray<Element>, Error> windows() const {
        return self().attribute(AXAttribute<CFArray<Element>>::named("AXWindows"));
    }
    Result<CFBoolean, Error> frontmost() const {
        return self().attribute(AXAttribute<CFBoolean>::named("AXFrontmost"));
    }
    Result<void, Error> set_position(CGPoint point) const {
        return self().set_attribute(AXAttribute<AXValue<CGPoint>>::position(),
                                    AXValue<CGPoint>::create(point));
    }
    Result<void, Error> set_size(CGSize size) const {
        return self().set_attribute(AXAttribute<AXValue<CGSize>>::size(),
                                    AXValue<CGSize>::create(size));
    }

private:
    const Element& self() const { return static_cast<const Element&>(*this); }
};

}  // namespace tavro::accessibility::attribute

namespace tavro::accessibility {
using attribute::AXAttribute;
}
