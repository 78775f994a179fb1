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

char* print_rect(char* out, const CGRect& r) {
    out = print_point(put(out, "CGRect { origin: "), r.origin);
    return put(print_size(put(out, ", size: "), r.size), " }");
}

}  // namespace tavro
