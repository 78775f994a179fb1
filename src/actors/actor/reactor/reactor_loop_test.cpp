#include "actor/reactor/reactor_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "testing/reactor/harness.h"
#include "posix/injectable_clock.h"
#include "posix/run_loop.h"
#include "model/spring.h"

namespace tavro::actor::reactor {
namespace {

using testing::Harness;
using Step = std::function<void()>;

// The reactor loop on the test's thread under a manual clock. Each step runs once the run loop has
// nothing left to do; when the steps run out every sender of the reactor's queue is dropped, and
// the loop must end.
class ReactorLoopTest : public ::testing::Test {
protected:
    void run(std::vector<Step> steps, bool saving = true) {
        SaveCheck check;
        if (saving) check = [this](Reactor&) { saves.push_back(clock.now() - kStart); };
        auto owned =
            std::make_unique<ReactorLoop>(std::move(h.reactor), std::move(rx), std::move(check));
        loop = owned.get();
        std::size_t next = 0;
        int after = 0;
        sys::executor::Executor::run_with_loop_fn(
            ReactorLoop::run_reactor_loop(std::move(owned)), [&] {
                auto run_loop = posix::RunLoop::current();
                while (true) {
                    auto r = run_loop->run_for(0, true);
                    if (r == posix::RunResult::Stopped) return;
                    if (r != posix::RunResult::HandledSource) break;
                }
                if (next < steps.size()) {
                    steps[next++]();
                } else if (after++ == 0) {
                    loop = nullptr;
                    tx.reset();
                } else if (after > 100) {
                    ADD_FAILURE() << "the reactor loop did not end after its queue closed";
                    throw std::runtime_error("stuck");
                }
            });
        EXPECT_EQ(next, steps.size()) << "the loop ended early";
    }

    // An event that changes nothing but passes through the whole frame.
    void event() { tx->send(Event::ApplicationDeactivated{42}); }
    // Moves the manual clock to this many seconds after the start.
    void at(double t) { clock.set(kStart + t); }

    static constexpr double kStart = 1000.0;
    posix::clock::ManualClock clock{kStart};
    Harness h;
    std::pair<Sender<Event>, Receiver<Event>> queue = actor::channel<Event>();
    std::optional<Sender<Event>> tx{std::move(queue.first)};
    Receiver<Event> rx{std::move(queue.second)};
    ReactorLoop* loop = nullptr;
    std::vector<double> saves;  // seconds after the start
};

TEST_F(ReactorLoopTest, SavesAtMostOnceASecondAndTheLastChangeOfABusySecondAtItsDeadline) {
    run({
        [&] { event(); },  // the first save is at once
        [&] {
            EXPECT_EQ(saves, (std::vector<double>{0.0}));
            at(2.0);
            event();  // two seconds later: at once again
        },
        [&] {
            at(2.3);
            event();  // 300 ms later: waits for a second after the last save
        },
        [&] {
            EXPECT_EQ(saves, (std::vector<double>{0.0, 2.0}));
            ASSERT_TRUE(loop->reactor().save_deadline);
            at(2.9999);
        },
        [&] {
            EXPECT_EQ(saves.size(), 2u);
            at(2.9999);
            event();  // one more inside the busy second: still the same deadline
        },
        [&] { at(3.0); },
        [&] {
            EXPECT_EQ(saves, (std::vector<double>{0.0, 2.0, 3.0}));
            EXPECT_FALSE(loop->reactor().save_deadline);
            at(10.0);
        },
        // Nothing more to save: the timer stays quiet.
        [&] { EXPECT_EQ(saves.size(), 3u); },
    });
    EXPECT_EQ(saves, (std::vector<double>{0.0, 2.0, 3.0}));
}

// During a mouse drag (a move, or a resize of one window) events request no save; a deadline set
// before the drag still saves, and the first event after it saves at once.
class ReactorLoopDragTest : public ReactorLoopTest, public ::testing::WithParamInterface<bool> {
protected:
    void drag(bool on) {
        if (GetParam()) {
            loop->reactor().dragging_window =
                on ? std::optional<WindowId>(WindowId{1, 1}) : std::nullopt;
        } else {
            loop->reactor().in_drag = on;
        }
    }
};

TEST_P(ReactorLoopDragTest, EventsDuringADragSaveNothingButAnEarlierDeadlineStillSaves) {
    run({
        [&] { event(); },
        [&] {
            at(0.5);
            event();  // deadline at 1.0
        },
        [&] {
            drag(true);
            at(0.7);
            event();
        },
        [&] { at(1.0); },  // the deadline set before the drag
        [&] {
            EXPECT_EQ(saves, (std::vector<double>{0.0, 1.0}));
            at(2.5);
            event();
        },
        [&] {
            EXPECT_EQ(saves.size(), 2u) << "saved during a drag";
            EXPECT_FALSE(loop->reactor().save_deadline);
            at(5.0);
            drag(false);
            event();  // the first event after the drag
        },
        [&] {
            EXPECT_EQ(saves, (std::vector<double>{0.0, 1.0, 5.0}));
        },
    });
}

INSTANTIATE_TEST_SUITE_P(MoveAndResize, ReactorLoopDragTest, ::testing::Bool());

TEST_F(ReactorLoopTest, MouseUpEndingADragSaves) {
    run({
        [&] {
            loop->reactor().in_drag = true;
            event();
        },
        [&] {
            EXPECT_TRUE(saves.empty());
            tx->send(Event::MouseUp{});
        },
        [&] {
            EXPECT_FALSE(loop->reactor().in_drag);
            EXPECT_EQ(saves, (std::vector<double>{0.0}));
        },
    });
}

TEST_F(ReactorLoopTest, WithoutASaverTheThrottleStaysIdle) {
    run({
            [&] { event(); },
            [&] {
                at(0.3);
                event();
            },
            [&] {
                EXPECT_FALSE(loop->reactor().last_save);
                EXPECT_FALSE(loop->reactor().save_deadline);
            },
        },
        /*saving=*/false);
}

TEST_F(ReactorLoopTest, AMovingSpringIsTickedEveryHundredTwentiethOfASecondUntilItSettles) {
    const double interval = 8'333'333e-9;
    model::spring::SpringAnimation spring;
    model::layout_tree::LayoutId layout{3, 1};
    double settled_at = 0;  // the first tick at or after the spring comes to rest
    int ticks = 0;
    std::vector<Step> steps;
    steps.push_back([&] {
        Reactor& r = loop->reactor();
        r.layout.scroll_gate = true;
        Instant start = platform_now();
        spring = model::spring::SpringAnimation::critically_damped(0, 600, start);
        auto& viewport = r.layout.viewports[layout];
        viewport.offset = model::scroll_viewport::ViewportOffset::Animating{spring};
        viewport.user_scrolling = true;
        // Ticks come at the start and every interval after it; the spring settles between two.
        double t = 0;
        while (!spring.is_complete(start + std::chrono::duration_cast<Instant::duration>(
                                               std::chrono::duration<double>(t)))) {
            t += interval;
            ++ticks;
        }
        settled_at = t;
        ASSERT_GT(ticks, 10);
        EXPECT_FALSE(loop->scrolling()) << "no spring moved before the event";
        event();
    });
    steps.push_back([&] { EXPECT_TRUE(loop->scrolling()); });
    // Every tick but the settling one leaves the spring running.
    for (int k = 1; k < 400; ++k) {
        steps.push_back([&, k] {
            if (k > ticks) return;
            clock.advance(interval);
        });
        steps.push_back([&, k] {
            if (k > ticks) return;
            const auto& viewport = loop->reactor().layout.viewports.at(layout);
            if (k < ticks) {
                ASSERT_TRUE(viewport.offset.as_animating()) << "settled early at tick " << k;
                ASSERT_TRUE(loop->scrolling());
                EXPECT_TRUE(viewport.user_scrolling);
            } else {
                ASSERT_TRUE(viewport.offset.as_static()) << "not settled at tick " << k;
                EXPECT_EQ(viewport.offset.as_static()->value, 600);
                EXPECT_FALSE(viewport.user_scrolling);
                EXPECT_FALSE(loop->scrolling());
                EXPECT_NEAR(clock.now() - kStart, settled_at, 1e-6);
            }
        });
    }
    run(std::move(steps));
}

TEST_F(ReactorLoopTest, ClosingTheQueueEndsTheLoopCancelsItsTimersAndDropsTheReactor) {
    auto [anim_tx, anim_rx] = actor::channel<animation::Message>();
    h.reactor.animation_tx = std::move(anim_tx);
    run({
        [&] { event(); },
        [&] {
            at(0.5);
            event();  // a save deadline is pending
            loop->reactor().layout.scroll_gate = true;
            loop->reactor().layout.viewports[model::layout_tree::LayoutId{1, 1}].offset =
                model::scroll_viewport::ViewportOffset::Animating{
                    model::spring::SpringAnimation::critically_damped(0, 600, platform_now())};
            event();
        },
        [&] {
            EXPECT_TRUE(loop->scrolling());
            EXPECT_TRUE(loop->reactor().save_deadline);
        },
    });
    // Once the queue closed the loop ended without waiting for either timer, and the reactor it
    // owned is gone with its end of the animation queue.
    EXPECT_EQ(saves, (std::vector<double>{0.0}));
    std::optional<Received<animation::Message>> out;
    EXPECT_EQ(anim_rx.try_recv(out), Receiver<animation::Message>::Status::Ended);
}

}  // namespace
}  // namespace tavro::actor::reactor
