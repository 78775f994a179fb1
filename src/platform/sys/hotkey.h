#pragma once

// Key combinations under the platform layer's names; the records live in common/hotkey.h, where
// the simulated host's hook reaches them too.

#include "common/hotkey.h"

namespace tavro::sys::hotkey {

using tavro::hotkey::Code;
using tavro::hotkey::HotKey;
using tavro::hotkey::Modifier;
using tavro::hotkey::Modifiers;

}  // namespace tavro::sys::hotkey
