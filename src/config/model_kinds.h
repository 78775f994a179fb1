#pragma once

// The layout model's small enumerations that the configuration and the command vocabulary name.
// TEMPORARY: until the layout model provides model/layout_tree.h, the layout kind is declared
// here; once that header exists it is used instead.

#include "model/size.h"

#if __has_include("model/layout_tree.h")
#include "model/layout_tree.h"
#else
#include <cstdint>

#include <fmt/format.h>

namespace tavro::model::layout_tree {

enum class LayoutKind : std::uint8_t { Tree = 0, Scroll = 1 };

}  // namespace tavro::model::layout_tree

template <>
struct fmt::formatter<tavro::model::layout_tree::LayoutKind> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::model::layout_tree::LayoutKind k, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(
            k == tavro::model::layout_tree::LayoutKind::Tree ? "Tree" : "Scroll", ctx);
    }
};
#endif
