#include "actor/reactor/reactor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tavro::actor::reactor {

namespace {

// Overlap of [a_lo, a_hi] with [b_lo, b_hi]. fmax/fmin skip a NaN edge of the window, so the
// screen's own edge counts there.
double overlap(double a_lo, double a_hi, double b_lo, double b_hi) {
    double lo = std::fmax(a_lo, b_lo);
    double hi = std::fmin(a_hi, b_hi);
    return std::fmax(hi - lo, 0.0);
}

// The area as a whole number for ranking: truncated, saturating, NaN as 0.
uint64_t area_key(double area) {
    if (!(area > 0)) return 0;
    if (area >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(area);
}

}  // namespace

WindowState WindowState::from(const WindowInfo& info) {
    return WindowState{
        .title = info.title,
        .is_standard = info.is_standard,
        .is_resizable = info.is_resizable,
        .ax_role = info.ax_role,
        .ax_subrole = info.ax_subrole,
        .sys_id = info.sys_id,
        .frame = info.frame,
        .last_sent_txid = TransactionId{},
    };
}

CGRect moved_inside(const CGRect& area, const CGRect& frame) {
    CGSize size{std::min(frame.size.width, area.size.width),
                std::min(frame.size.height, area.size.height)};
    CGPoint origin{std::clamp(frame.origin.x, area.origin.x, area.max_x() - size.width),
                   std::clamp(frame.origin.y, area.origin.y, area.max_y() - size.height)};
    return CGRect{origin, size};
}

std::optional<size_t> best_screen_idx_for_window(std::span<const Screen> screens,
                                                 const CGRect& frame) {
    std::optional<size_t> best;
    uint64_t best_key = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
        const CGRect& s = screens[i].frame;
        double area = overlap(frame.min_x(), frame.max_x(), s.min_x(), s.max_x()) *
                      overlap(frame.min_y(), frame.max_y(), s.min_y(), s.max_y());
        if (!(area > 0)) continue;
        uint64_t key = area_key(area);
        if (!best || key >= best_key) {  // a tie goes to the later screen
            best = i;
            best_key = key;
        }
    }
    if (best) return best;

    double cx = frame.origin.x + frame.size.width / 2;
    double cy = frame.origin.y + frame.size.height / 2;
    for (size_t i = 0; i < screens.size(); ++i) {
        const CGRect& s = screens[i].frame;
        if (s.min_x() <= cx && cx <= s.max_x() && s.min_y() <= cy && cy <= s.max_y()) return i;
    }
    return std::nullopt;
}

std::optional<SpaceId> best_space_for_window(std::span<const Screen> screens, const CGRect& frame) {
    auto idx = best_screen_idx_for_window(screens, frame);
    if (!idx) return std::nullopt;
    return screens[*idx].space;
}

Reactor::Reactor(SharedConfig config_, layout::LayoutManager layout_, replay::Record record_,
                 Sender<group_bars::Event> group_bars_tx_)
    : layout(std::move(layout_)),
      config(std::move(config_)),
      record(std::move(record_)),
      // Its receiving end is dropped at once: raise requests made before the reactor runs are
      // discarded; the running reactor installs the raise manager's queue.
      raise_tx(actor::channel<raise::Event>().first),
      group_bars_tx(std::move(group_bars_tx_)) {
    // The recording starts from the layout manager as it was handed over, before the
    // configuration is applied to it.
    record.write_header(*config, layout);
    layout.set_config(config);
}

Reactor::~Reactor() = default;

std::optional<WindowId> Reactor::main_window() const { return main_window_tracker.main_window(); }

std::optional<SpaceId> Reactor::main_window_space() const {
    auto wid = main_window();
    if (!wid) return std::nullopt;
    auto it = windows.find(*wid);
    if (it == windows.end()) return std::nullopt;
    return best_space_for_window(screens, it->second.frame);
}

// A frame on no screen tells nothing of where the window is: its display went, or a frame asked
// for the old arrangement landed after the system had moved the window onto a display left. The
// window server's list names the space; a window left out of every layout would stay off screen
// for good, since only the layout brings it back.
std::optional<SpaceId> Reactor::listed_shown_space(const WindowState& window) const {
    if (!window.sys_id) return std::nullopt;
    auto info = window_server_info.find(*window.sys_id);
    if (info == window_server_info.end()) return std::nullopt;
    for (SpaceId space : info->second.spaces) {
        if (is_shown_space(space)) return space;
    }
    return std::nullopt;
}

std::optional<SpaceId> Reactor::layout_space_for_window(WindowId wid) const {
    auto it = windows.find(wid);
    if (it == windows.end()) return std::nullopt;
    const WindowState& window = it->second;
    auto candidate = best_space_for_window(screens, window.frame);
    if (!candidate) return listed_shown_space(window);
    if (window.sys_id) {
        auto info = window_server_info.find(*window.sys_id);
        if (info != window_server_info.end() && !info->second.spaces.empty()) {
            // The server's list keeps out windows of hidden spaces. One naming a shown space lags
            // behind a move to another screen (ours or the user's), and its frame tells where it
            // is: going by the list would leave the window in no layout at all.
            for (SpaceId space : info->second.spaces) {
                if (space == *candidate || is_shown_space(space)) return candidate;
            }
            return std::nullopt;
        }
    }
    return candidate;
}

std::optional<layout::LayoutWindowInfo> Reactor::layout_window_info(WindowId wid) const {
    auto it = windows.find(wid);
    if (it == windows.end()) return std::nullopt;
    const WindowState& window = it->second;
    layout::LayoutWindowInfo info{
        .frame = window.frame,
        .bundle_id = std::nullopt,
        .app_name = std::nullopt,
        .title = window.title,
        .layer = std::nullopt,
        .is_standard = window.is_standard,
        .is_resizable = window.is_resizable,
        .ax_role = window.ax_role,
        .ax_subrole = window.ax_subrole,
    };
    if (auto app = apps.find(wid.pid); app != apps.end()) {
        info.bundle_id = app->second.info.bundle_id;
        info.app_name = app->second.info.localized_name;
    }
    if (window.sys_id) {
        if (auto server = window_server_info.find(*window.sys_id);
            server != window_server_info.end()) {
            info.layer = server->second.layer;
        }
    }
    return info;
}

const Screen* Reactor::active_screen_record() const {
    size_t idx = active_screen.value_or(0);
    if (idx >= screens.size()) return nullptr;
    return &screens[idx];
}

bool Reactor::is_shown_space(SpaceId space) const {
    return std::ranges::any_of(screens,
                               [&](const Screen& screen) { return screen.space == space; });
}

std::vector<SpaceId> Reactor::shown_spaces() const {
    std::vector<SpaceId> shown;
    shown_spaces_into(shown);
    return shown;
}

void Reactor::shown_spaces_into(std::vector<SpaceId>& out) const {
    out.clear();
    for (const Screen& screen : screens) {
        if (screen.space) out.push_back(*screen.space);
    }
}

}  // namespace tavro::actor::reactor
