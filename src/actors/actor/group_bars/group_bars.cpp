/*
 * Keeps one floating bar window per tabbed or stacked group, keyed by space and then by group
 * node. run moves the actor into run_loop, which takes events from the queue in their spans until
 * it closes. handle_event dispatches each event. groups_updated creates, moves, restyles and
 * deletes bars, using the screens and converter saved by the last ScreenParametersChanged.
 * Deleting an Indicator clears its view and closes its window.
 */
#include "actor/group_bars/group_bars.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "common/overloaded.h"
#include "log/log.h"

namespace tavro::actor::group_bars {
namespace {
constexpr std::string_view kLogTarget = "tavro::actor::group_bars";

namespace scene = host::scene;
using model::size::ContainerKind;
using ui::group_bar::Orientation;

// Window levels: the floating level keeps a bar above normal windows.
constexpr std::int64_t kFloatingLevel = 3;
constexpr std::int64_t kNormalLevel = 0;

// Only tabbed and stacked containers get a bar; any other kind yields nullopt, and the caller
// skips that group with a warning.
std::optional<Orientation> orientation_of(ContainerKind kind) {
    switch (kind) {
    case ContainerKind::Tabbed: return Orientation::Horizontal;
    case ContainerKind::Stacked: return Orientation::Vertical;
    default: return std::nullopt;
    }
}

}  // namespace

Indicator::Indicator(const config::GroupBars& settings, model::tree::NodeId node_id) {
    // The window and view start at a zero rect; groups_updated sets the real frame once the screen
    // height is known.
    const CGRect zero{};
    view_ = std::make_unique<ui::group_bar::GroupIndicatorNSView>(zero, settings);
    // A click only logs the node and segment index the view reports.
    view_->set_on_click([node_id](std::uint64_t segment_index) {
        TAVRO_DEBUG(
            log::Fields{log::field("node_id", node_id), log::field("segment_index", segment_index)},
            "Group indicator clicked");
    });
    // A style mask of 0 gives a borderless window, and defer puts off creating the window server's
    // copy.
    window_ =
        scene::new_window({.content_rect = zero, .style_mask = 0, .backing = 2, .defer = true});
    // The Indicator releases the window itself in its destructor.
    scene::set_released_when_closed(window_, false);
    scene::set_level(window_, kFloatingLevel);
    scene::set_window_background_color(window_, scene::Rgba{0, 0, 0, 0});
    scene::set_opaque(window_, false);
    // Clicks pass through the window; the mouse handling in the tests goes straight to the view.
    scene::set_ignores_mouse_events(window_, true);
    scene::set_content_view(window_, view_->view());
}

Indicator::~Indicator() {
    // The view is cleared and its layers removed before the window that hosts them is closed and
    // released.
    view_->update(std::nullopt);
    view_->clear_layers();
    scene::close(window_);
    scene::release_window(window_);
}

GroupBars::GroupBars(std::shared_ptr<const config::Config> config, Receiver<Event> events_rx)
    : config_(std::move(config)), events_rx_(std::move(events_rx)) {}

// The rvalue qualifier makes the caller give up the actor. The coroutine parameter then owns it,
// and its bars go when run_loop returns.
sys::executor::Task<void> GroupBars::run() && { return run_loop(std::move(*this)); }

sys::executor::Task<void> GroupBars::run_loop(GroupBars self) {
    while (true) {
        auto received = co_await self.events_rx_.recv();
        // An empty receive means the queue has closed; leaving the loop destroys self and closes
        // every bar.
        if (!received) break;
        auto entered = std::move(received->span).enter();
        TAVRO_DEBUG(log::Fields{log::field("event", received->message)}, "Handling event");
        self.handle_event(std::move(received->message));
    }
}

void GroupBars::handle_event(Event event) {
    std::visit(Overloaded{
                   [&](Event::GroupsUpdated& e) { groups_updated(e.space_id, e.groups); },
                   [&](Event::ScreenParametersChanged& e) {
                       // Windows move with the next groups of their space.
                       active_spaces_ = std::move(e.spaces);
                       converter_ = e.converter;
                   },
                   [&](Event::SpaceDisabled& e) { indicators_.erase(e.space_id); },
                   [&](Event::GlobalDisabled&) { indicators_.clear(); },
                   [&](Event::ConfigChanged& e) { config_changed(std::move(e.config)); },
               },
               event.value);
}

void GroupBars::groups_updated(SpaceId space_id,
                               const std::vector<model::size::GroupBarInfo>& groups) {
    // Bars whose node is absent from this list are removed, so an empty list closes every bar of
    // the space. Other spaces are untouched.
    std::set<model::tree::NodeId> present;
    for (const auto& g : groups) present.insert(g.node_id);
    // operator[] creates an empty entry for a space seen for the first time, even when its list is
    // empty.
    auto& space = indicators_[space_id];
    std::erase_if(space, [&](const auto& entry) { return !present.contains(entry.first); });

    // A space is shown when some screen lists it; a hidden space's bars are set visible but never
    // ordered front.
    const bool shown = std::find(active_spaces_.begin(), active_spaces_.end(),
                                 std::optional(space_id)) != active_spaces_.end();
    for (const auto& g : groups) {
        auto orientation = orientation_of(g.container_kind);
        if (!orientation) {
            TAVRO_WARN(log::Fields{log::field("group.container_kind", g.container_kind)},
                       "Unexpected container kind for group");
            continue;
        }
        // The same node keeps its Indicator and window across updates, and a new node gets a new
        // one.
        auto& indicator = space[g.node_id];
        if (!indicator)
            indicator = std::make_unique<Indicator>(config_->settings.group_bars, g.node_id);
        // The converter's height is NaN until the first screens arrive, and until then the window
        // keeps its zero frame.
        if (!std::isnan(converter_.screen_height)) {
            const CGRect& f = g.indicator_frame;
            // The window server's origin is at the bottom-left.
            CGRect flipped{{f.origin.x, converter_.screen_height - (f.origin.y + f.size.height)},
                           f.size};
            scene::set_window_frame(indicator->window(), flipped, /*display=*/false);
        }
        indicator->view().update(
            ui::group_bar::Group{g.total_count, g.selected_index, *orientation, g.is_selected});
        scene::set_visible(indicator->window(), g.is_visible);
        // Each update sets the level, so a group can move between the floating level and the
        // normal level.
        scene::set_level(indicator->window(), g.is_on_top ? kFloatingLevel : kNormalLevel);
        if (g.is_visible && shown) scene::make_key_and_order_front(indicator->window());
    }
}

void GroupBars::config_changed(std::shared_ptr<const config::Config> config) {
    const auto& settings = config->settings.group_bars;
    // Bars are restyled only when the group-bar settings differ; a change elsewhere in the config
    // leaves them alone. Frames are never touched here.
    if (settings != config_->settings.group_bars) {
        for (auto& [space, map] : indicators_) {
            for (auto& [node, indicator] : map) {
                indicator->view().set_settings(settings);
                indicator->view().update_layers();
            }
        }
    }
    // The new config is kept in every case and is used for the settings of bars created later.
    config_ = std::move(config);
}

}  // namespace tavro::actor::group_bars
