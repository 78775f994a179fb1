#include "common/geometry.h"

#include <algorithm>
#include <string_view>

namespace tavro {
namespace {

char* put(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

}  // namespace

// Each number takes at most kDebugF64Size characters: the longest form, four numbers and the
// words around them stay well within kPrintedRectSize.
static_assert(4 * kDebugF64Size + 80 <= kPrintedRectSize);

char* print_point(char* out, const CGPoint& p) {
    out = debug_f64_to(put(out, "CGPoint { x: "), p.x);
    return put(debug_f64_to(put(out, ", y: "), p.y), " }");
}

char* print_size(char* out, const CGSize& s) {
    out = debug_f64_to(put(out, "CGSize { width: "), s.width);
    return put(debug_f64_to(put(out, ", height: "), s.height), " }");
}

// The point's and the size's forms run together: five pieces of text between the numbers, not
// nine (a frame request's line prints two rectangles).
char* print_rect(char* out, const CGRect& r) {
    out = debug_f64_to(put(out, "CGRect { origin: CGPoint { x: "), r.origin.x);
    out = debug_f64_to(put(out, ", y: "), r.origin.y);
    out = debug_f64_to(put(out, " }, size: CGSize { width: "), r.size.width);
    out = debug_f64_to(put(out, ", height: "), r.size.height);
    return put(out, " } }");
}

CGRect united(const CGRect& a, const CGRect& b) {
    double x0 = std::min(a.min_x(), b.min_x()), y0 = std::min(a.min_y(), b.min_y());
    double x1 = std::max(a.max_x(), b.max_x()), y1 = std::max(a.max_y(), b.max_y());
    return CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

}  // namespace tavro
