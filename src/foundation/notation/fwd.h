#pragma once

// The object-notation types that record headers name in their declarations.

#include "notation/error.h"

namespace tavro::notation {
class Reader;
class Writer;
}  // namespace tavro::notation
