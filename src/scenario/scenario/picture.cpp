/*
 * Takes a plain-data snapshot of the simulated desktop and draws it as an SVG document. take()
 * copies the displays and the on-screen, layer-0 windows under the desktop's lock, then adds group
 * bars from the scene once the lock is released. render_svg frames the picture with a margin and
 * paints, in order, the background, the displays with their menu bars, the windows back to front,
 * the group bars, and last a focus outline. Every coordinate passes through num and every piece of
 * text through escape_xml, so the output is stable to compare and well-formed.
 */
#include "scenario/picture.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "host/desktop.h"
#include "host/scene.h"
#include "notation/utf8.h"

namespace tavro::host::picture {
namespace {

// Height of the drawn title strip; the application's name is placed below it.
constexpr double kTitleBarHeight = 22;
// Added on each side of the view, so edges touching the bounds stay visible.
constexpr double kMargin = 20;

// Coordinates to a hundredth of a point: enough to see, stable to compare.
std::string num(double value) {
    // For example 12.3456 becomes 1234.56, rounds to 1235 and gives 12.35; -0.004 becomes -0.0,
    // which compares equal to 0 and is printed as 0.
    double rounded = std::round(value * 100) / 100;
    return fmt::format("{}", rounded == 0 ? 0.0 : rounded);  // never "-0"
}

// With empty attributes a space is left before "/>"; every element ends in a line break, which
// draw_window relies on.
std::string rect(const CGRect& r, std::string_view attributes) {
    return fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" {}/>\n", num(r.origin.x),
                       num(r.origin.y), num(r.size.width), num(r.size.height), attributes);
}

// The area the picture shows: every display, and any window reaching past them.
CGRect view_of(const Picture& picture) {
    std::optional<CGRect> area;
    auto add = [&](const CGRect& r) { area = area ? united(*area, r) : r; };
    for (const auto& d : picture.displays) add(d.bounds);
    for (const auto& w : picture.windows) add(w.frame);
    // With neither displays nor windows the area is empty, so the view comes out as a 40 by 40
    // square at (-20, -20).
    CGRect view = area.value_or(CGRect{{0, 0}, {0, 0}});
    return CGRect{{view.origin.x - kMargin, view.origin.y - kMargin},
                  {view.size.width + 2 * kMargin, view.size.height + 2 * kMargin}};
}

// The index makes each clip-path id unique, so a window's title and name are cut off at its own
// frame and never at another window's.
void draw_window(std::string& out, const Window& w, size_t index) {
    const CGRect& f = w.frame;
    out += fmt::format("<g>\n<clipPath id=\"clip-{}\">", index);
    out += rect(f, "");
    // Keeps the clip rectangle on the same line as its clipPath tags.
    out.pop_back();  // the clip rectangle's line break
    out += "</clipPath>\n";
    out += rect(f, "rx=\"6\" fill=\"#eceff4\" stroke=\"#4c566a\" stroke-width=\"1\"");
    // A window shorter than the strip gets a strip only as tall as itself: a 10-point-tall window
    // gets a 10-point strip.
    out += rect(CGRect{f.origin, {f.size.width, std::min(kTitleBarHeight, f.size.height)}},
                "fill=\"#d8dee9\" clip-path=\"url(#clip-" + std::to_string(index) + ")\"");
    out += fmt::format(
        "<text x=\"{}\" y=\"{}\" font-size=\"13\" fill=\"#2e3440\" "
        "clip-path=\"url(#clip-{})\">{}</text>\n",
        num(f.origin.x + 8), num(f.origin.y + 15), index, escape_xml(w.title));
    if (!w.app.empty())
        out += fmt::format(
            "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#4c566a\" "
            "clip-path=\"url(#clip-{})\">{}</text>\n",
            num(f.origin.x + 8), num(f.origin.y + kTitleBarHeight + 18), index, escape_xml(w.app));
    out += "</g>\n";
}

void draw_group_bar(std::string& out, const GroupBar& bar) {
    const CGRect& f = bar.frame;
    out += rect(f, "fill=\"#4c566a\" stroke=\"#2e3440\" stroke-width=\"1\"");
    // With no members only the frame is drawn, which also keeps n from being zero below.
    if (bar.count == 0) return;
    double n = static_cast<double>(bar.count);
    // An out-of-range selection marks the last segment: count 3 with selected 5 highlights segment
    // 2.
    double s = static_cast<double>(std::min(bar.selected, bar.count - 1));
    // Segment 0 is the left one of a tabbed bar and the top one of a stacked bar.
    CGRect selected = bar.vertical ? CGRect{{f.origin.x, f.origin.y + s * f.size.height / n},
                                            {f.size.width, f.size.height / n}}
                                   : CGRect{{f.origin.x + s * f.size.width / n, f.origin.y},
                                            {f.size.width / n, f.size.height}};
    out += rect(selected, "fill=\"#88c0d0\"");
    // One-point dividers centred on each inner boundary: count 3 across width 90 puts lines at x +
    // 29.5 and x + 59.5.
    for (size_t i = 1; i < bar.count; ++i) {
        double k = static_cast<double>(i);
        CGRect line =
            bar.vertical
                ? CGRect{{f.origin.x, f.origin.y + k * f.size.height / n - 0.5}, {f.size.width, 1}}
                : CGRect{{f.origin.x + k * f.size.width / n - 0.5, f.origin.y}, {1, f.size.height}};
        out += rect(line, "fill=\"#2e3440\"");
    }
}

}  // namespace

std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // Titles come from applications: malformed UTF-8 (a byte at a time) and the control
        // characters that XML cannot hold even escaped become U+FFFD instead of breaking the
        // document.
        auto decoded = notation::utf8::decode(p, end);
        char32_t c = decoded ? decoded->code_point : 0xFFFD;
        // A byte that does not decode is consumed alone and becomes U+FFFD, so decoding always
        // moves forward.
        p = decoded ? decoded->next : p + 1;
        // Tab, newline and carriage return stay; every other code point below 0x20, and U+FFFE and
        // U+FFFF, are replaced.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
            c = 0xFFFD;
        // Both quote marks are escaped so the result is also fit for attribute values.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: notation::utf8::encode(out, c);
        }
    }
    return out;
}

Picture take() {
    Picture picture;
    {
        auto desktop = Desktop::instance().lock();
        picture = take(*desktop);
    }
    // The scene takes the desktop's lock itself, for the main display's height.
    for (const auto& bar : scene::group_bars())
        picture.group_bars.push_back(
            GroupBar{bar.frame, bar.total_count, bar.selected_index, !bar.horizontal});
    return picture;
}

Picture take(Desktop& d) {
    Picture picture;
    for (const auto& display : d.displays)
        picture.displays.push_back(Display{display.bounds, display.menu_bar_height});
    uint64_t focused = 0;
    // Without a live front application no window is marked focused unless its key equals 0.
    if (const App* front = d.live_app(d.front_pid)) focused = front->focused_window;
    // The z-order runs front to back; a picture paints back to front.
    for (auto it = d.z_order.rbegin(); it != d.z_order.rend(); ++it) {
        const host::Window* w = d.window(*it);
        // Missing windows, those not on screen and those outside layer 0 are left out.
        if (!w || !d.on_screen(*w) || w->layer != 0) continue;
        const App* app = d.app(w->pid);
        picture.windows.push_back(Window{w->title, app && app->name ? *app->name : std::string(),
                                         w->frame, w->key == focused});
    }
    return picture;
}

std::string render_svg(const Picture& picture) {
    // The viewBox and the size use the same numbers, so one SVG unit is one point.
    CGRect view = view_of(picture);
    std::string out = fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"{} {} {} {}\" width=\"{}\" "
        "height=\"{}\" font-family=\"sans-serif\">\n",
        num(view.origin.x), num(view.origin.y), num(view.size.width), num(view.size.height),
        num(view.size.width), num(view.size.height));
    out += rect(view, "fill=\"#1f232b\"");
    for (const auto& d : picture.displays) {
        out += rect(d.bounds, "fill=\"#5e81ac\"");
        if (d.menu_bar_height > 0)
            out += rect(CGRect{d.bounds.origin, {d.bounds.size.width, d.menu_bar_height}},
                        "fill=\"#e5e9f0\"");
    }
    // The index passed here is what keeps each window's clip id distinct.
    for (size_t i = 0; i < picture.windows.size(); ++i) draw_window(out, picture.windows[i], i);
    // Group bars are painted after every window, so they show over the windows.
    for (const auto& bar : picture.group_bars) draw_group_bar(out, bar);
    // The focus mark goes over everything, so a covered focused window still shows where it is.
    for (const auto& w : picture.windows)
        if (w.focused) out += rect(w.frame, "fill=\"none\" stroke=\"#d08770\" stroke-width=\"4\"");
    out += "</svg>\n";
    return out;
}

}  // namespace tavro::host::picture
