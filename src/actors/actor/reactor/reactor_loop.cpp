#include "actor/reactor/reactor_loop.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "actor/raise/raise_manager.h"
#include "actor/reactor/animation/manager.h"
#include "actor/space_manager/space_manager.h"
#include "actor/window_server/window_server.h"
#include "common/fatal.h"
#include "common/thread_name.h"
#include "posix/injectable_clock.h"
#include "log/log.h"

namespace tavro::actor::reactor {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::reactor";

using sys::executor::Task;
using sys::timer::Timer;

// A branch of the loop's wait that can be switched off: never ready then, and it keeps no waker.
template <class F>
class Branch : public sys::executor::PollAwaiter<Branch<F>> {
public:
    using Output = typename F::Output;
    Branch(F future, bool enabled) : future_(std::move(future)), enabled_(enabled) {}
    bool poll(const sys::executor::Waker& waker) override {
        return enabled_ && future_.poll(waker);
    }
    Output take() { return future_.take(); }

private:
    F future_;
    bool enabled_;
};

// Arms the timer to fire that long from now (at once for a negative time), dropping a firing of an
// earlier arming that was not taken yet: it would run the branch early.
void rearm(Timer& timer, std::chrono::nanoseconds after) {
    (void)timer.poll_next(sys::executor::Waker());
    timer.set_next_fire(std::max(after, std::chrono::nanoseconds::zero()));
}

}  // namespace

Instant platform_now() {
    std::chrono::duration<double> seconds(posix::clock::absolute_now());
    return Instant(std::chrono::duration_cast<Instant::duration>(seconds));
}

double clock_seconds_of(Instant instant) {
    return std::chrono::duration<double>(instant.time_since_epoch()).count();
}

ReactorLoop::ReactorLoop(Reactor reactor, Receiver<Event> events, SaveCheck save_check)
    : reactor_(std::move(reactor)),
      events_(std::move(events)),
      save_check_(std::move(save_check)),
      save_timer_(Timer::disarmed()),
      scroll_timer_(Timer::disarmed()) {}

Task<void> ReactorLoop::run_reactor_loop(std::unique_ptr<ReactorLoop> loop) {
    while (true) {
        auto ready = co_await sys::executor::select(
            loop->events_.recv(),
            Branch(loop->save_timer_.next(), loop->reactor_->save_deadline.has_value()),
            Branch(loop->scroll_timer_.next(), loop->scrolling_));
        if (ready.index() == 0) {
            auto& received = std::get<0>(ready);
            if (!received) break;
            auto entered = std::move(received->span).enter();
            loop->on_event(std::move(received->message), platform_now());
        } else if (ready.index() == 1) {
            // Only this loop cancels the timers, after leaving the loop.
            TAVRO_CHECK(std::get<1>(ready), "save timer ended while in use");
            loop->on_save_timer(platform_now());
        } else {
            TAVRO_CHECK(std::get<2>(ready), "scroll timer ended while in use");
            loop->on_scroll_tick(platform_now());
        }
    }
    loop->save_timer_.cancel();
    loop->scroll_timer_.cancel();
    { Receiver<Event> closed = std::move(loop->events_); }
    // Closes the raise and animation queues, so that their managers end.
    loop->reactor_.reset();
}

void ReactorLoop::on_event(Event event, Instant now) {
    handle_event_at(std::move(event), now);
    if (!scrolling_ && spring_moving(now)) {
        rearm(scroll_timer_, std::chrono::nanoseconds::zero());
        scrolling_ = true;
    }
    if (reactor_->save_deadline) {
        // At the deadline itself: armed as "the time left from `now`", the time the event took
        // would come on top.
        (void)save_timer_.poll_next(sys::executor::Waker());
        save_timer_.set_next_fire_at(clock_seconds_of(*reactor_->save_deadline));
    }
}

void ReactorLoop::handle_event_at(Event event, Instant now) {
    Reactor& r = *reactor_;
    r.handle_event_inner(std::move(event), now);
    // No save while the user drags.
    if (!save_check_ || r.in_drag || r.dragging_window) return;
    if (r.last_save && now < *r.last_save + kSaveInterval) {
        r.save_deadline = *r.last_save + kSaveInterval;
        return;
    }
    r.save_deadline.reset();
    save(now);
}

void ReactorLoop::on_save_timer(Instant now) {
    reactor_->save_deadline.reset();
    save(now);
}

void ReactorLoop::save(Instant now) {
    // The check itself does nothing until the space state is known; the second still counts.
    reactor_->last_save = now;
    if (save_check_) save_check_(*reactor_);
}

void ReactorLoop::on_scroll_tick(Instant now) {
    Reactor& r = *reactor_;
    for (auto& [layout, viewport] : r.layout.viewports) {
        auto* animating = viewport.offset.as_animating();
        if (!animating || !animating->spring.is_complete(now)) continue;
        viewport.offset = model::scroll_viewport::ViewportOffset::Static{animating->spring.to};
        viewport.user_scrolling = false;
    }
    r.update_layout({}, true, now);
    if (spring_moving(now)) {
        rearm(scroll_timer_, kScrollInterval);
    } else {
        scrolling_ = false;
    }
}

bool ReactorLoop::spring_moving(Instant now) const {
    const Reactor& r = *reactor_;
    if (!r.layout.scroll_gate) return false;
    return std::any_of(r.layout.viewports.begin(), r.layout.viewports.end(),
                       [&](const auto& entry) {
                           const auto* animating = entry.second.offset.as_animating();
                           return animating && !animating->spring.is_complete(now);
                       });
}

SaveCheck Reactor::save_check_of(const Reactor& reactor) {
    if (!reactor.saver) return {};
    return [](Reactor& r) { r.save_state_if_changed(); };
}

Task<void> Reactor::run(Reactor reactor, Receiver<Event> events, Sender<Event> events_tx) {
    SaveCheck save_check = save_check_of(reactor);
    auto [animation_tx, animation_manager] = animation::AnimationManager::create();
    reactor.animation_tx = std::move(animation_tx);
    auto [raise_tx, raise_rx] = actor::channel<raise::Event>();
    reactor.raise_tx = std::move(raise_tx);
    // The raise manager keeps only a weak hold on the reactor's queue, so it may take this sender.
    raise::RaiseManager raise_manager(std::move(raise_rx), events_tx, reactor.mouse_tx);
    // No sender of the reactor's own queue may stay in this frame: the loop ends only when every
    // one is gone.
    { Sender<Event> unused = std::move(events_tx); }
    auto loop =
        std::make_unique<ReactorLoop>(std::move(reactor), std::move(events), std::move(save_check));
    co_await sys::executor::join(ReactorLoop::run_reactor_loop(std::move(loop)),
                                 raise::RaiseManager::run(std::move(raise_manager)),
                                 animation::AnimationManager::run(std::move(animation_manager)));
}

void Reactor::spawn(ReactorThreadInputs inputs) { start(std::move(inputs)).detach(); }

std::thread Reactor::start(ReactorThreadInputs inputs) {
    auto body = [inputs = std::move(inputs)]() mutable {
        set_current_thread_name("reactor");
        Reactor reactor(inputs.config, std::move(inputs.layout), std::move(inputs.record),
                        inputs.group_bars_tx);
        reactor.mouse_tx = inputs.mouse_tx;
        reactor.status_tx = inputs.status_tx;
        reactor.saver = std::move(inputs.saver);

        space_manager::SpaceManager space_manager(
            inputs.one, std::move(inputs.config),
            space_manager::Senders{
                .reactor = inputs.events_tx,
                .window_server = inputs.window_server_tx.downgrade(),
                .wm_controller = inputs.wm_controller_tx,
                .status = std::move(inputs.status_tx).value_or(Sender<status::Event>()),
                .group_bars = std::move(inputs.group_bars_tx),
                .mouse = std::move(inputs.mouse_tx).value_or(Sender<mouse::Request>()),
            },
            std::move(inputs.restored_spaces));
        window_server::WindowServer window_server(std::move(inputs.space_manager_tx),
                                                  std::move(inputs.wm_controller_tx),
                                                  std::move(inputs.skylight_tx));
        // Only the space manager's weak hold on the window-server actor's queue stays here.
        { Sender<window_server::Event> unused = std::move(inputs.window_server_tx); }

        sys::executor::Executor::run(sys::executor::join(
            Reactor::run(std::move(reactor), std::move(inputs.events), std::move(inputs.events_tx)),
            space_manager::SpaceManager::run(std::move(space_manager),
                                             std::move(inputs.space_manager_events)),
            window_server::WindowServer::run(std::move(window_server),
                                             std::move(inputs.window_server_events))));
        TAVRO_DEBUG("Reactor thread finished");
    };
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        fatal(fmt::format("Could not start the reactor thread: {}", e.what()));
    }
}

}  // namespace tavro::actor::reactor
