#pragma once

// The group-bars actor: one borderless, transparent window per tabbed or stacked container of a
// space, kept while the group exists and moved to the bar rectangle that each layout update
// sends. Main thread only.
//
//   auto bars = GroupBars(config, std::move(events_rx));
//   ... join(std::move(bars).run(), ...)   // among the main-thread actors

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "actor/actor.h"
#include "actor/group_bars/event.h"
#include "config/config.h"
#include "model/tree.h"
#include "sys/executor.h"
#include "sys/screen.h"
#include "ui/group_bar.h"

namespace tavro::actor::group_bars {

// A group's view and its window; dropping it clears the view and closes the window.
class Indicator {
public:
    Indicator(const config::GroupBars& settings, model::tree::NodeId node_id);
    ~Indicator();
    Indicator(const Indicator&) = delete;
    Indicator& operator=(const Indicator&) = delete;

    ui::group_bar::GroupIndicatorNSView& view() { return *view_; }
    host::scene::WindowId window() const { return window_; }

private:
    std::unique_ptr<ui::group_bar::GroupIndicatorNSView> view_;
    host::scene::WindowId window_ = 0;
};

class GroupBars {
public:
    GroupBars(std::shared_ptr<const config::Config> config, Receiver<Event> events_rx);
    GroupBars(GroupBars&&) noexcept = default;
    GroupBars& operator=(GroupBars&&) noexcept = default;

    // Handles each event in its span until the queue is closed; every bar then goes away.
    sys::executor::Task<void> run() &&;
    void handle_event(Event event);

    using SpaceIndicators = std::map<model::tree::NodeId, std::unique_ptr<Indicator>>;
    const std::map<SpaceId, SpaceIndicators>& indicators() const { return indicators_; }

private:
    static sys::executor::Task<void> run_loop(GroupBars self);
    void groups_updated(SpaceId space_id, const std::vector<model::size::GroupBarInfo>& groups);
    void config_changed(std::shared_ptr<const config::Config> config);

    std::vector<std::optional<SpaceId>> active_spaces_;
    std::shared_ptr<const config::Config> config_;
    Receiver<Event> events_rx_;
    std::map<SpaceId, SpaceIndicators> indicators_;
    sys::screen::CoordinateConverter converter_;  // height unknown until the first screens
};

}  // namespace tavro::actor::group_bars
