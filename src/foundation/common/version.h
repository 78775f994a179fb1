#pragma once

// The program's version, as it stands in the saved state and wherever the program names itself.

#include <string_view>

namespace tavro {

inline constexpr std::string_view kVersion = "0.2.18";

}  // namespace tavro
