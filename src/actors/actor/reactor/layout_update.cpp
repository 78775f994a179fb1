// The layout pass: the layout manager's picture turned into pixel-snapped frame requests with
// transaction numbers, the group bars, the frame budget, and the small operations around it.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "actor/reactor/printed.h"
#include "actor/reactor/reactor.h"
#include "common/debug.h"
#include "common/rounding.h"
#include "log/log.h"

namespace tavro::actor::reactor {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::reactor";

// Frame requests a window gets per burst of passes that find it away from its target.
constexpr uint32_t kFrameBudget = 5;
// A burst ends after this long without such a pass.
constexpr auto kFrameBudgetWindow = std::chrono::seconds(2);
constexpr auto kAnimationInterval = std::chrono::milliseconds(10);
constexpr uint32_t kAnimationFrames = 30;

// Rounded to the device pixels of the scale factor, halves away from zero; the far edges are
// snapped too, so neighbouring frames keep meeting.
CGRect snap_to_pixels(const CGRect& r, double s) {
    double x = round_half_away(r.origin.x * s) / s;
    double y = round_half_away(r.origin.y * s) / s;
    double right = round_half_away((r.origin.x + r.size.width) * s) / s;
    double bottom = round_half_away((r.origin.y + r.size.height) * s) / s;
    return CGRect{{x, y}, {right - x, bottom - y}};
}

// Two frames count as equal when every value differs by less than 0.1 (NaN never does).
bool frames_match(const CGRect& a, const CGRect& b) {
    auto close = [](double p, double q) { return std::fabs(p - q) < 0.1; };
    return close(a.origin.x, b.origin.x) && close(a.origin.y, b.origin.y) &&
           close(a.size.width, b.size.width) && close(a.size.height, b.size.height);
}

void send_frames_directly(const std::vector<animation::AnimatedWindow>& batch) {
    for (const animation::AnimatedWindow& w : batch) {
        // A thread that has ended needs no frame.
        (void)w.handle.send(app::Request::SetWindowFrame{w.wid, w.end_frame, w.txid});
    }
}

// The batch of a message the animation manager did not take.
const std::vector<animation::AnimatedWindow>& batch_of(const animation::Message& message) {
    static const std::vector<animation::AnimatedWindow> none;
    using M = animation::Message;
    if (const auto* animate = std::get_if<M::Animate>(&message.value)) return animate->windows;
    if (const auto* set = std::get_if<M::SetFrames>(&message.value)) return set->windows;
    return none;
}

}  // namespace

void Reactor::send_groups(SpaceId space, std::vector<model::size::GroupBarInfo> groups) {
    // An empty list after an empty one changes nothing on screen: every pass would otherwise wake
    // the main thread for each shown space, groups or not.
    if (groups.empty() && !spaces_without_groups.insert(space).second) return;
    if (!groups.empty()) spaces_without_groups.erase(space);
    group_bars_tx.send(group_bars::Event::GroupsUpdated{space, std::move(groups)});
}

void Reactor::warn_of_cramped_screens() {
    // The frames are made all the same: the gaps are the user's to change, and a line on every
    // pass would flood the log.
    for (const CrampedScreen& cramped : cramped_now_) {
        if (std::find(cramped_screens_.begin(), cramped_screens_.end(), cramped) !=
            cramped_screens_.end())
            continue;
        TAVRO_WARN(log::Fields{log::field("display", cramped.index + 1),
                               log::field("frame", cramped.frame),
                               log::field("outer_gap", cramped.outer_gap),
                               log::field("inner_gap", cramped.inner_gap)},
                   "The gaps leave the windows on display {} no room", cramped.index + 1);
    }
    std::swap(cramped_screens_, cramped_now_);
}

void Reactor::update_layout(const std::vector<WindowId>& new_wids, bool skip_anim, Instant now) {
    auto entered =
        TAVRO_INFO_SPAN("update_layout", log::field_ref("new_wids", debug_form(new_wids)),
                        log::field_ref("skip_anim", skip_anim),
                        log::field_ref("now", now.time_since_epoch().count()))
            .enter();
    if (expose_active) return;

    TAVRO_TRACE(log::field_refs(log::field_ref("main_window", debug_form(main_window()))), "");

    // Each window's last target, ordered by WindowId, so requests go out in the same order
    // whatever the screens. Gathered in a vector and sorted: a map made a node per window per pass.
    std::vector<LayoutTarget>& targets = layout_targets_;
    targets.clear();
    cramped_now_.clear();
    for (std::size_t index = 0; index < screens.size(); ++index) {
        const Screen& screen = screens[index];
        if (!screen.space) continue;
        if (!skip_anim) layout.update_viewport_for_focus(*screen.space, screen.frame, *config, now);
        layout.calculate_layout_and_groups_into(*screen.space, screen.frame, *config, now,
                                                layout_workspace_, layout_frames_, layout_groups_);
        if (layout_workspace_.gaps_leave_no_room) {
            const CrampedScreen cramped{index, screen.frame, config->settings.outer_gap,
                                        config->settings.inner_gap};
            // A display without windows has no one to squeeze yet, but one warned of stays so
            // while its last window is replaced.
            if (!layout_frames_.empty() || std::find(cramped_screens_.begin(),
                                                     cramped_screens_.end(),
                                                     cramped) != cramped_screens_.end())
                cramped_now_.push_back(cramped);
        }
        // The list goes with the message; an empty one holds nothing to keep.
        send_groups(*screen.space, std::move(layout_groups_));
        for (const auto& [wid, frame] : layout_frames_) {
            targets.push_back(LayoutTarget{wid, frame, screen.scale_factor, targets.size()});
        }
    }
    warn_of_cramped_screens();
    for (const auto& [wid, kept] : pending_restore_frames) {
        CGRect frame = kept;
        auto idx = best_screen_idx_for_window(screens, frame);
        if (!idx && !screens.empty()) {
            // Kept under screens that have changed since, it may lie where no screen is now: it
            // comes back within the screen that shows the window (else the main one).
            auto window = windows.find(wid);
            auto shown = window == windows.end()
                             ? std::nullopt
                             : best_screen_idx_for_window(screens, window->second.frame);
            idx = shown.value_or(0);
            frame = moved_inside(screens[*idx].frame, frame);
        }
        double scale = idx ? screens[*idx].scale_factor : 1.0;
        targets.push_back(LayoutTarget{wid, frame, scale, targets.size()});
    }
    pending_restore_frames.clear();
    // A window given a target twice keeps the one given last. Ties go by the order given, as a
    // stable sort would have it, without the buffer a stable sort takes on every pass.
    std::sort(targets.begin(), targets.end(), [](const LayoutTarget& a, const LayoutTarget& b) {
        return a.wid != b.wid ? a.wid < b.wid : a.order < b.order;
    });
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i + 1 < targets.size() && targets[i + 1].wid == targets[i].wid) continue;
        targets[distinct++] = targets[i];
    }
    targets.resize(distinct);

    // Sized at the first request: most passes of focus moves request nothing.
    std::vector<animation::AnimatedWindow> batch;
    for (const LayoutTarget& target : targets) {
        const WindowId wid = target.wid;
        if (dragging_window == wid) continue;
        auto window = windows.find(wid);
        if (window == windows.end()) continue;
        WindowState& state = window->second;
        CGRect snapped = snap_to_pixels(target.frame, target.scale);
        if (frames_match(state.frame, snapped)) continue;

        auto [it, fresh] = frame_attempts.try_emplace(wid, FrameAttempt{snapped, now, 0});
        FrameAttempt& attempt = it->second;
        if (!fresh && (!frames_match(attempt.target, snapped) ||
                       now - attempt.last_attempt > kFrameBudgetWindow)) {
            attempt = FrameAttempt{snapped, now, 0};
        }
        attempt.last_attempt = now;
        if (attempt.count < std::numeric_limits<uint32_t>::max()) ++attempt.count;

        if (attempt.count <= kFrameBudget) {
            auto app = apps.find(wid.pid);
            if (app == apps.end()) continue;  // the attempt still counts
            state.last_sent_txid = state.last_sent_txid.next();
            TAVRO_TRACE(log::field_refs(log::field_ref("wid", wid),
                                        log::field_ref("current_frame", state.frame),
                                        log::field_ref("target_frame", snapped)),
                        "");
            if (batch.empty()) batch.reserve(targets.size());
            batch.push_back(animation::AnimatedWindow{
                .handle = app->second.handle,
                .wid = wid,
                .start_frame = state.frame,
                .end_frame = snapped,
                .txid = state.last_sent_txid,
                .is_new = std::find(new_wids.begin(), new_wids.end(), wid) != new_wids.end(),
            });
            // Assumed reached; the application's report confirms or corrects it.
            state.frame = snapped;
        } else if (attempt.count == kFrameBudget + 1) {
            TAVRO_WARN(log::Fields{log::field("wid", wid), log::field("current_frame", state.frame),
                                   log::field("target_frame", snapped)},
                       "Giving up on window frame");
        }
    }

    bool at_once = skip_anim || !config->settings.animate;
    if (!at_once && layout.scroll_gate) {
        for (const auto& [id, viewport] : layout.viewports) {
            const auto* animating = viewport.offset.as_animating();
            if (animating && !animating->spring.is_complete(now)) {
                at_once = true;
                break;
            }
        }
    }

    if (!animation_tx) {
        send_frames_directly(batch);
        return;
    }
    if (batch.empty()) return;
    std::optional<animation::Message> unsent =
        at_once ? animation_tx->send_or_return(animation::Message::SetFrames{std::move(batch)})
                : animation_tx->send_or_return(animation::Message::Animate{
                      std::move(batch), kAnimationInterval, kAnimationFrames});
    if (unsent) {
        TAVRO_ERROR("Animation manager exited unexpectedly");
        send_frames_directly(batch_of(*unsent));
    }
}

void Reactor::send_layout_event(layout::LayoutEvent event) {
    send_layout_event_with_context(std::move(event), ResponseContext{});
}

void Reactor::send_layout_event_with_context(layout::LayoutEvent event, ResponseContext context) {
    handle_layout_response_with_context(layout.handle_event(std::move(event)), std::move(context));
    log_shown_trees("after event");
}

void Reactor::log_shown_trees(std::string_view caption) const {
    for (const Screen& screen : screens) {
        if (screen.space) layout.debug_tree_desc(*screen.space, caption, false);
    }
}

void Reactor::update_active_screen() {
    auto main = main_window();
    if (!main) return;
    auto window = windows.find(*main);
    if (window == windows.end()) return;
    auto idx = best_screen_idx_for_window(screens, window->second.frame);
    if (!idx || *idx > std::numeric_limits<uint16_t>::max()) return;
    auto index = static_cast<uint16_t>(*idx);
    if (active_screen == index) return;
    active_screen = index;
    if (status_tx) status_tx->send(status::Event::FocusedScreenChanged{});
}

void Reactor::finish_animation(const std::optional<animation::Sender>& animation_tx) {
    if (!animation_tx) return;
    if (animation_tx->send_or_return(animation::Message::Finish{})) {
        TAVRO_ERROR("Animation manager exited unexpectedly");
    }
}

}  // namespace tavro::actor::reactor
