#pragma once

// Turns a TOML value into the neutral value tree that commands are read from.

#include <toml++/toml.h>

#include "command/value.h"

namespace tavro::config {

Value from_toml(const toml::node& node);

}  // namespace tavro::config
