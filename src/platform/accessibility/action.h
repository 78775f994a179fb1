#pragma once

// The actions every element offers; Element provides `perform_action`.

#include "accessibility/error.h"
#include "common/result.h"

namespace tavro::accessibility::action {

template <class Element>
class AXUIElementActions {
public:
    Result<void, Error> raise() const {
        return static_cast<const Element&>(*this).perform_action("AXRaise");
    }
};

}  // namespace tavro::accessibility::action
