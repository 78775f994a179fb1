/*
 * Mirrors y about screen_height to flip points and rectangles between vertical origins; a NaN
 * height gives no result.
 */
#include "sys/screen.h"

namespace tavro::sys::screen {

std::optional<CGPoint> CoordinateConverter::convert_point(CGPoint point) const {
    if (std::isnan(screen_height)) return std::nullopt;
    return CGPoint{point.x, screen_height - point.y};
}

std::optional<CGRect> CoordinateConverter::convert_rect(CGRect rect) const {
    if (std::isnan(screen_height)) return std::nullopt;
    // The rectangle's far edge becomes its new origin: with height 900, origin y 25 and height 875
    // give 900 - 900 = 0.
    return CGRect{{rect.origin.x, screen_height - (rect.origin.y + rect.size.height)}, rect.size};
}

}  // namespace tavro::sys::screen
