#pragma once

// The platform's rectangles, points and sizes (double precision). Unless said otherwise they are
// in global coordinates: origin at the top-left corner of the main screen, y growing downwards.
// Plain records at the bottom, so that the simulated host and the platform layer share them
// without the host depending on the typed platform layer (sys/geometry.h adds their written
// forms and the platform's names for them).

#include <fmt/format.h>

#include "common/debug.h"
#include "common/printed_form.h"

namespace tavro {

struct CGPoint {
    double x = 0;
    double y = 0;
    bool operator==(const CGPoint&) const = default;
};

struct CGSize {
    double width = 0;
    double height = 0;
    bool operator==(const CGSize&) const = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
    bool operator==(const CGRect&) const = default;

    double min_x() const { return origin.x; }
    double min_y() const { return origin.y; }
    double max_x() const { return origin.x + size.width; }
    double max_y() const { return origin.y + size.height; }
    double mid_x() const { return origin.x + size.width / 2; }
    double mid_y() const { return origin.y + size.height / 2; }
};

// The smallest rectangle holding both.
CGRect united(const CGRect& a, const CGRect& b);

// The printed forms ("CGRect { origin: CGPoint { x: 0.0, y: 0.0 }, size: .. }"), written into
// `out`, which has room for kPrintedRectSize characters; each returns the end. Frames go into log
// lines by the hundred on every layout pass, so they are written in one go, without format strings.
inline constexpr std::size_t kPrintedRectSize = 256;
char* print_point(char* out, const CGPoint& p);
char* print_size(char* out, const CGSize& s);
char* print_rect(char* out, const CGRect& r);

}  // namespace tavro

template <>
struct fmt::formatter<tavro::CGPoint>
    : tavro::PrintedFormatter<tavro::CGPoint, tavro::kPrintedRectSize, tavro::print_point> {
    static constexpr bool kRenderedLater = true;  // its form depends on its bytes alone
};

template <>
struct fmt::formatter<tavro::CGSize>
    : tavro::PrintedFormatter<tavro::CGSize, tavro::kPrintedRectSize, tavro::print_size> {
    static constexpr bool kRenderedLater = true;  // its form depends on its bytes alone
};

template <>
struct fmt::formatter<tavro::CGRect>
    : tavro::PrintedFormatter<tavro::CGRect, tavro::kPrintedRectSize, tavro::print_rect> {
    static constexpr bool kRenderedLater = true;  // its form depends on its bytes alone
};
