// The layout manager's answers turned into the reactor's next steps: restore frames wait for the
// next layout pass, and the raise part becomes one raise order for the raise manager, unless the
// windows to raise are already in front.

#include <algorithm>
#include <utility>

#include "actor/raise/raise_manager.h"
#include "actor/reactor/reactor.h"

namespace tavro::actor::reactor {

namespace {

// Overlap needs a positive width and height of the intersection, so frames that only share an edge
// do not count: a frame spanning x 0 to 1000 and a screen spanning x 1000 to 2000 give w = 0 and
// false.
bool overlaps(const CGRect& a, const CGRect& b) {
    double w = std::fmin(a.max_x(), b.max_x()) - std::fmax(a.min_x(), b.min_x());
    double h = std::fmin(a.max_y(), b.max_y()) - std::fmax(a.min_y(), b.min_y());
    return w > 0 && h > 0;
}

}  // namespace

// Runs in a fixed order: the front test may empty the raise part, restore frames are stored
// whatever the outcome, and only then is one raise order built, recorded for the focus window,
// counted and sent.
void Reactor::handle_layout_response_with_context(layout::EventResponse response,
                                                  ResponseContext context) {
    if (context.windows_on_screen) {
        // Skip the raise when the windows to raise already stand at the front of the screen.
        std::span<const WindowServerId> list = *context.windows_on_screen;
        bool test = true;
        if (response.focus_window) {
            WindowId focus = *response.focus_window;
            // The test can go on only when the focus is a non-synthetic window whose idx equals
            // the frontmost id in the list. A synthetic focus or an empty list fails it, so the
            // raise is sent. When it passes, the rest of the list is checked against the other
            // windows.
            test = !focus.is_synthetic() && !list.empty() && list.front().value == focus.idx;
            if (test) list = list.subspan(1);
        }
        if (test) {
            std::vector<WindowServerId> wanted;
            // Windows that are unknown or have no sys_id are dropped and duplicates are kept once.
            // A raise list made only of such windows leaves wanted empty, which always counts as
            // in front.
            for (WindowId wid : response.raise_windows) {
                auto window = windows.find(wid);
                if (window == windows.end() || !window->second.sys_id) continue;
                if (std::find(wanted.begin(), wanted.end(), *window->second.sys_id) ==
                    wanted.end()) {
                    wanted.push_back(*window->second.sys_id);
                }
            }
            std::vector<WindowServerId> front;
            // Unknown ids, windows on a layer other than 0 and windows over no screen showing a
            // space are passed over without counting. The walk stops once as many windows are
            // gathered as are wanted.
            for (WindowServerId id : list) {
                if (front.size() >= wanted.size()) break;
                auto info = window_server_info.find(id);
                if (info == window_server_info.end() || info->second.layer != 0) continue;
                bool on_shown = std::any_of(screens.begin(), screens.end(), [&](const Screen& s) {
                    return s.space && overlaps(info->second.frame, s.frame);
                });
                if (on_shown) front.push_back(id);
            }
            // The first qualifying windows must be exactly the wanted set, in any order. With
            // wanted {9, 3}, the list {9, 25, 3} gives front {9, 3} and the raise is dropped. The
            // list {9, 5, 3} gives front {9, 5} and the raise goes ahead.
            bool in_front = front.size() == wanted.size() &&
                            std::all_of(wanted.begin(), wanted.end(), [&](WindowServerId id) {
                                return std::find(front.begin(), front.end(), id) != front.end();
                            });
            if (in_front) {
                response.raise_windows.clear();
                response.focus_window.reset();
            }
        }
    }

    // A later frame for the same window replaces an earlier one; the next layout pass applies
    // them.
    for (auto& [wid, frame] : response.restore_frames)
        pending_restore_frames.insert_or_assign(wid, frame);

    // Returning here sends no order and leaves raise_orders_sent unchanged.
    if (response.raise_windows.empty() && !response.focus_window) return;

    raise::RaiseRequest request;
    // There is one handle per pid. A pid missing from apps gets no handle, but its windows still
    // join the groups below.
    auto add_handle = [&](WindowId wid) {
        if (request.app_handles.contains(wid.pid)) return;
        if (auto app = apps.find(wid.pid); app != apps.end()) {
            request.app_handles.emplace(wid.pid, app->second.handle);
        }
    };
    for (WindowId wid : response.raise_windows) add_handle(wid);
    if (response.focus_window) add_handle(*response.focus_window);

    // Groups of one application on one space, in first-seen order.
    std::vector<std::pair<std::pair<int32_t, std::optional<SpaceId>>, size_t>> group_index;
    for (WindowId wid : response.raise_windows) {
        auto window = windows.find(wid);
        if (window == windows.end()) continue;
        std::pair<int32_t, std::optional<SpaceId>> key{
            wid.pid, best_space_for_window(screens, window->second.frame)};
        auto found = std::find_if(group_index.begin(), group_index.end(),
                                  [&](const auto& entry) { return entry.first == key; });
        if (found == group_index.end()) {
            group_index.emplace_back(key, request.raise_windows.size());
            request.raise_windows.emplace_back();
            request.raise_windows.back().push_back(wid);
        } else {
            request.raise_windows[found->second].push_back(wid);
        }
    }

    if (response.focus_window) {
        WindowId focus = *response.focus_window;
        std::optional<CGPoint> warp;
        auto window = windows.find(focus);
        // The warp point is the centre of the focus window's frame, for example (160, 160) for a
        // frame at (10, 10) sized 300 by 300.
        if (!context.focus_from_mouse && config->settings.mouse_follows_focus &&
            window != windows.end()) {
            const CGRect& f = window->second.frame;
            warp = CGPoint{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
        }
        request.focus_window.emplace(focus, warp);
        // What the raise manager sends before the focus group; a raise it cannot send it reports
        // as failed.
        const std::optional<size_t> held = raise::focus_group_index(request);
        // raised_first holds the windows of every group except the one focus_group_index picks. It
        // goes to focus_raises with the number this order will carry, one past the current count,
        // because the count rises just before the send.
        std::vector<WindowId> raised_first;
        for (size_t i = 0; i < request.raise_windows.size(); ++i) {
            if (i == held) continue;
            const std::vector<WindowId>& group = request.raise_windows[i];
            raised_first.insert(raised_first.end(), group.begin(), group.end());
        }
        focus_raises.asked(focus, raise_orders_sent + 1, std::move(raised_first), event_now);
    }
    ++raise_orders_sent;
    raise_tx.send(raise::Event::RaiseRequest{std::move(request)});
}

}  // namespace tavro::actor::reactor
