#include "actor/reactor/animation/manager.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "posix/injectable_clock.h"
#include "posix/run_loop.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "sys/executor.h"

namespace tavro::actor::reactor::animation {
namespace {

using app::Request;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "tavro::actor::reactor::animation::test";
constexpr int32_t kPid = 501;
constexpr Duration kInterval = 10ms;

WindowId wid(uint32_t idx) { return {kPid, idx}; }

CGRect rect(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

// What a fake application thread received, in a form tests compare exactly.
struct Sent {
    std::string kind;  // begin, frame, end, set
    uint32_t idx = 0;
    CGRect frame;
    bool set_size = false;
    uint32_t txid = 0;

    // "frame 1 (0,0,100,100) size tx7"; frames and transaction ids only where the request has them.
    std::string text() const {
        if (kind == "begin" || kind == "end") return fmt::format("{} {}", kind, idx);
        return fmt::format("{} {} ({},{},{},{}){} tx{}", kind, idx, frame.origin.x, frame.origin.y,
                           frame.size.width, frame.size.height, set_size ? " size" : "", txid);
    }
};

// One application thread's queue, read by the test.
class FakeApp {
public:
    FakeApp() {
        auto [tx, rx] = actor::channel<Request>();
        handle_.emplace(std::move(tx));
        rx_.emplace(std::move(rx));
    }

    AnimatedWindow window(uint32_t idx, CGRect from, CGRect to, uint32_t txid,
                          bool is_new = false) const {
        return AnimatedWindow{*handle_, wid(idx), from, to, TransactionId(txid), is_new};
    }

    // Everything received since the last call.
    std::vector<Sent> take() {
        std::vector<Sent> out;
        if (!rx_) return out;
        while (auto received = rx_->try_recv()) {
            const Request& r = received->message;
            if (const auto* b = r.get<Request::BeginWindowAnimation>()) {
                out.push_back({"begin", b->wid.idx, {}, false, 0});
            } else if (const auto* e = r.get<Request::EndWindowAnimation>()) {
                out.push_back({"end", e->wid.idx, {}, false, 0});
            } else if (const auto* f = r.get<Request::AnimationFrame>()) {
                EXPECT_EQ(f->wid.pid, kPid);
                out.push_back({"frame", f->wid.idx, f->frame, f->set_size, f->txid.value});
            } else if (const auto* s = r.get<Request::SetWindowFrame>()) {
                out.push_back({"set", s->wid.idx, s->frame, false, s->txid.value});
            } else {
                ADD_FAILURE() << "unexpected request " << fmt::format("{}", r);
            }
        }
        return out;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& s : take()) out.push_back(s.text());
        return out;
    }

    // The application thread ends: its queue's receiving end is dropped.
    void end() { rx_.reset(); }

private:
    std::optional<app::AppThreadHandle> handle_;
    std::optional<Receiver<Request>> rx_;
};

using Texts = std::vector<std::string>;

Message animate(std::vector<AnimatedWindow> windows, uint32_t frames = 30) {
    return Message::Animate{std::move(windows), kInterval, frames};
}

// The manager driven directly, one message or step at a time, on a run loop whose clock stands.
class AnimationManagerTest : public ::testing::Test {
protected:
    posix::clock::ManualClock clock{1000.0};
    AnimationManager manager = AnimationManager::create().second;

    // Ticks until the animation is over; returns how many frames were shown.
    int run_out() {
        int ticks = 0;
        while (manager.animation()) {
            manager.tick();
            if (++ticks > 1000) break;
        }
        return ticks;
    }
};

TEST(Easing, FollowsTheCircularInOutCurve) {
    struct Case {
        double p;
        double e;
    };
    // Values worked out by hand from the curve's two halves.
    for (auto c :
         {Case{0, 0}, Case{0.1, 0.010102051443364}, Case{0.25, 0.066987298107781}, Case{0.5, 0.5},
          Case{0.75, 0.933012701892219}, Case{0.9, 0.989897948556636}, Case{1, 1}}) {
        EXPECT_NEAR(ease_in_out(c.p), c.e, 1e-12) << c.p;
    }
    EXPECT_EQ(ease_in_out(0.5), 0.5);
    EXPECT_EQ(ease_in_out(1.0), 1.0);
    // Symmetric about the middle and rising throughout.
    double last = -1;
    for (int i = 0; i <= 60; ++i) {
        double p = i / 60.0;
        EXPECT_NEAR(ease_in_out(p) + ease_in_out(1 - p), 1.0, 1e-12) << p;
        EXPECT_GT(ease_in_out(p), last) << p;
        last = ease_in_out(p);
    }
}

TEST_F(AnimationManagerTest, NewWindowTakesItsFinalSizeAtOnceAtItsStartPosition) {
    FakeApp app;
    auto next = manager.handle_message(animate({
        app.window(1, rect(0, 0, 100, 100), rect(100, 0, 200, 100), 4),
        app.window(2, rect(10, 20, 30, 40), rect(50, 60, 70, 80), 5, /*is_new=*/true),
    }));
    EXPECT_EQ(next, kInterval);
    EXPECT_EQ(app.texts(), (Texts{"begin 1", "begin 2", "frame 2 (10,20,70,80) size tx5"}));
    ASSERT_TRUE(manager.animation());
    EXPECT_EQ(manager.animation()->frame, 1u);
    EXPECT_EQ(manager.animation()->frames, 30u);

    // Its first step keeps the final size but sends the blended one as a move only.
    manager.tick();
    auto first = app.take();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_FALSE(first[1].set_size);
    EXPECT_EQ(run_out(), 29);
    auto rest = app.take();
    ASSERT_EQ(rest.size(), 29u * 2 + 2);
    EXPECT_EQ(rest[rest.size() - 3].text(), "frame 2 (50,60,70,80) size tx5");
    EXPECT_EQ(rest[rest.size() - 1].text(), "end 2");
}

// A closed window leaves the running animation at once with its end (which balances its begin);
// the other windows go on to their targets. A window that is not animated causes nothing.
TEST_F(AnimationManagerTest, DestroyedWindowLeavesTheRunningAnimation) {
    FakeApp app;
    EXPECT_EQ(manager.handle_message(Message::WindowDestroyed{wid(1)}), std::nullopt);
    manager.handle_message(animate({
        app.window(1, rect(0, 0, 100, 100), rect(300, 0, 100, 100), 1),
        app.window(2, rect(0, 200, 100, 100), rect(0, 500, 100, 100), 2),
    }));
    for (int i = 0; i < 3; ++i) manager.tick();
    app.take();

    EXPECT_EQ(manager.handle_message(Message::WindowDestroyed{wid(1)}), std::nullopt);
    EXPECT_EQ(app.texts(), Texts{"end 1"});
    EXPECT_EQ(manager.handle_message(Message::WindowDestroyed{wid(7)}), std::nullopt);
    EXPECT_EQ(manager.handle_message(Message::WindowDestroyed{wid(1)}), std::nullopt);
    EXPECT_TRUE(app.texts().empty());
    ASSERT_TRUE(manager.animation());
    EXPECT_EQ(manager.animation()->frame, 4u);

    EXPECT_EQ(run_out(), 27);
    auto rest = app.take();
    ASSERT_EQ(rest.size(), 27u + 1);
    for (const Sent& s : rest) EXPECT_EQ(s.idx, 2u) << s.text();
    EXPECT_EQ(rest[rest.size() - 2].text(), "frame 2 (0,500,100,100) size tx2");
    EXPECT_EQ(rest.back().text(), "end 2");
}

TEST_F(AnimationManagerTest, FrameCountsAtTheEdges) {
    struct Case {
        uint32_t frames;
        Texts expected;
    };
    // Zero frames would divide by zero: it shows the end at once, like one frame. With two frames
    // the first is the halfway frame.
    for (const auto& c : std::vector<Case>{
             {0, {"begin 1", "frame 1 (100,0,200,100) size tx3", "end 1"}},
             {1, {"begin 1", "frame 1 (100,0,200,100) size tx3", "end 1"}},
             {2,
              {"begin 1", "frame 1 (50,0,200,100) size tx3", "frame 1 (100,0,200,100) size tx3",
               "end 1"}},
         }) {
        FakeApp app;
        manager.handle_message(
            animate({app.window(1, rect(0, 0, 100, 100), rect(100, 0, 200, 100), 3)}, c.frames));
        run_out();
        EXPECT_EQ(app.texts(), c.expected) << c.frames;
    }
}

// A new batch at frame 10 of an animation of A and B: A turns towards its new target from where
// it is, B goes on towards its old one, both over a fresh count of frames, and neither is begun
// again. A window only the new batch names starts as usual.
TEST_F(AnimationManagerTest, NewBatchTakesOverFromThePositionsShown) {
    FakeApp app;
    manager.handle_message(animate({
        app.window(1, rect(0, 0, 100, 100), rect(300, 0, 100, 100), 1),
        app.window(2, rect(0, 200, 100, 100), rect(0, 500, 200, 100), 2),
    }));
    for (int i = 0; i < 9; ++i) manager.tick();
    auto shown = app.take();
    ASSERT_EQ(shown.size(), 2u + 9 * 2);
    Sent a9 = shown[shown.size() - 2], b9 = shown[shown.size() - 1];
    ASSERT_EQ(a9.idx, 1u);

    auto next = manager.handle_message(animate({
        app.window(3, rect(0, 0, 10, 10), rect(600, 0, 10, 10), 9),
        app.window(1, rect(0, 0, 100, 100), rect(0, 400, 100, 100), 7),
    }));
    EXPECT_EQ(next, kInterval);
    EXPECT_EQ(app.texts(), Texts{"begin 3"});
    const auto& anim = *manager.animation();
    EXPECT_EQ(anim.frame, 1u);
    EXPECT_EQ(anim.frames, 30u);
    ASSERT_EQ(anim.windows.size(), 3u);
    // New batch first, in its order, then the carried-over window.
    EXPECT_EQ(anim.windows[0].wid, wid(3));
    EXPECT_EQ(anim.windows[1].wid, wid(1));
    EXPECT_EQ(anim.windows[2].wid, wid(2));
    // Frame 9 is before the halfway frame: the start size is still shown.
    EXPECT_EQ(anim.windows[1].start_frame, (CGRect{a9.frame.origin, {100, 100}}));
    EXPECT_EQ(anim.windows[1].end_frame, rect(0, 400, 100, 100));
    EXPECT_EQ(anim.windows[1].txid, TransactionId(7));
    EXPECT_EQ(anim.windows[2].start_frame, (CGRect{b9.frame.origin, {100, 100}}));
    EXPECT_EQ(anim.windows[2].end_frame, rect(0, 500, 200, 100));
    EXPECT_EQ(anim.windows[2].txid, TransactionId(2));
    EXPECT_GT(a9.frame.origin.x, 0);
    EXPECT_LT(a9.frame.origin.x, 150);

    // The first new frame moves on from there, not back to the old start.
    manager.tick();
    auto step = app.take();
    ASSERT_EQ(step.size(), 3u);
    EXPECT_GE(step[1].frame.origin.x, 0);
    EXPECT_LE(step[1].frame.origin.x, a9.frame.origin.x);
    EXPECT_GE(step[1].frame.origin.y, 0);
    EXPECT_GE(step[2].frame.origin.y, b9.frame.origin.y);

    EXPECT_EQ(run_out(), 29);
    auto rest = app.take();
    Texts tail;
    for (auto it = rest.end() - 6; it != rest.end(); ++it) tail.push_back(it->text());
    EXPECT_EQ(tail, (Texts{"frame 3 (600,0,10,10) size tx9", "frame 1 (0,400,100,100) size tx7",
                           "frame 2 (0,500,200,100) size tx2", "end 3", "end 1", "end 2"}));
}

TEST_F(AnimationManagerTest, ShownFrameOfAWindowTakenOverDependsOnHowFarItGot) {
    struct Case {
        int ticks;  // frames shown before the new batch
        bool is_new;
        bool end_size;  // whether the frame shown has the final size
    };
    for (auto c : {Case{0, false, false}, Case{0, true, true}, Case{14, false, false},
                   Case{15, false, true}, Case{20, false, true}, Case{29, true, true}}) {
        FakeApp app;
        FakeApp other;
        manager.handle_message(Message::Finish{});
        manager.handle_message(
            animate({app.window(1, rect(0, 0, 100, 100), rect(300, 60, 200, 50), 1, c.is_new)}));
        for (int i = 0; i < c.ticks; ++i) manager.tick();
        auto sent = app.take();
        CGPoint last_origin =
            sent.back().kind == "frame" && c.ticks > 0 ? sent.back().frame.origin : CGPoint{0, 0};
        // Another window's batch carries this one over from the frame it shows.
        manager.handle_message(animate({other.window(2, rect(0, 0, 1, 1), rect(1, 1, 1, 1), 2)}));
        const auto& carried = manager.animation()->windows.back();
        ASSERT_EQ(carried.wid, wid(1));
        EXPECT_EQ(carried.start_frame.origin, last_origin) << c.ticks;
        EXPECT_EQ(carried.start_frame.size, c.end_size ? (CGSize{200, 50}) : (CGSize{100, 100}))
            << c.ticks;
        EXPECT_TRUE(app.take().empty()) << "not begun again";
    }
}

TEST_F(AnimationManagerTest, SetFramesAndFinishEndTheRunningAnimationFirst) {
    FakeApp app;
    manager.handle_message(animate({
        app.window(1, rect(0, 0, 100, 100), rect(300, 0, 100, 100), 1),
        app.window(2, rect(0, 200, 100, 100), rect(0, 500, 200, 100), 2, true),
    }));
    manager.tick();
    manager.tick();
    app.take();
    auto next = manager.handle_message(Message::SetFrames{{
        app.window(2, rect(0, 0, 1, 1), rect(5, 6, 7, 8), 3),
        app.window(4, rect(0, 0, 1, 1), rect(9, 9, 9, 9), 11),
    }});
    EXPECT_EQ(next, std::nullopt);
    EXPECT_FALSE(manager.animation());
    EXPECT_EQ(app.texts(), (Texts{"frame 1 (300,0,100,100) size tx1", "end 1",
                                  "frame 2 (0,500,200,100) size tx2", "end 2",
                                  "set 2 (5,6,7,8) tx3", "set 4 (9,9,9,9) tx11"}));
    EXPECT_EQ(manager.tick(), std::nullopt);
    EXPECT_TRUE(app.take().empty());

    // Finish does the same without new frames; with nothing running neither sends more than the
    // plain frames, and an empty batch stays idle.
    manager.handle_message(
        animate({app.window(1, rect(0, 0, 100, 100), rect(300, 0, 100, 100), 5)}));
    manager.tick();
    app.take();
    EXPECT_EQ(manager.handle_message(Message::Finish{}), std::nullopt);
    EXPECT_EQ(app.texts(), (Texts{"frame 1 (300,0,100,100) size tx5", "end 1"}));
    EXPECT_EQ(manager.handle_message(Message::Finish{}), std::nullopt);
    manager.handle_message(
        Message::SetFrames{{app.window(1, rect(0, 0, 1, 1), rect(1, 2, 3, 4), 6)}});
    EXPECT_EQ(app.texts(), Texts{"set 1 (1,2,3,4) tx6"});
    EXPECT_EQ(manager.handle_message(animate({})), std::nullopt);
    EXPECT_FALSE(manager.animation());
    EXPECT_TRUE(app.take().empty());
}

TEST_F(AnimationManagerTest, WindowWhoseApplicationThreadEndedMissesItsRequestsOnly) {
    FakeApp gone;
    FakeApp alive;
    gone.end();
    manager.handle_message(animate({
        gone.window(1, rect(0, 0, 100, 100), rect(300, 0, 100, 100), 1, true),
        alive.window(2, rect(0, 0, 100, 100), rect(0, 300, 100, 100), 2),
    }));
    EXPECT_EQ(run_out(), 30);
    auto sent = alive.texts();
    ASSERT_EQ(sent.size(), 32u);
    EXPECT_EQ(sent.front(), "begin 2");
    EXPECT_EQ(sent[30], "frame 2 (0,300,100,100) size tx2");
    EXPECT_EQ(sent.back(), "end 2");
    manager.handle_message(
        Message::SetFrames{{gone.window(1, rect(0, 0, 1, 1), rect(1, 1, 1, 1), 3)}});
}

// The manager on a real run loop with a manual clock.
class AnimationRunTest : public ::testing::Test {
protected:
    using Step = std::function<void()>;

    AnimationRunTest() {
        auto [tx, m] = AnimationManager::create();
        sender.emplace(std::move(tx));
        manager.emplace(std::move(m));
    }

    // Runs the manager; each step runs once the run loop has nothing left to do. When the steps
    // run out the queue is closed, and the manager must end.
    void run(std::vector<Step> steps) {
        std::size_t next = 0;
        int after = 0;
        sys::executor::Executor::run_with_loop_fn(AnimationManager::run(std::move(*manager)), [&] {
            auto loop = posix::RunLoop::current();
            while (true) {
                auto r = loop->run_for(0, true);
                if (r == posix::RunResult::Stopped) return;
                if (r != posix::RunResult::HandledSource) break;
            }
            if (next < steps.size()) {
                steps[next++]();
            } else if (after++ == 0) {
                sender.reset();
            } else if (after > 100) {
                ADD_FAILURE() << "the manager did not end after its queue closed";
                throw std::runtime_error("stuck");
            }
        });
        EXPECT_EQ(next, steps.size()) << "the manager ended early";
    }

    void send(Message m) { sender->send(std::move(m)); }

    posix::clock::ManualClock clock{1000.0};
    std::optional<Sender> sender;
    std::optional<AnimationManager> manager;
};

TEST_F(AnimationRunTest, OneWindowMovesInThirtyEasedFramesTenMillisecondsApart) {
    FakeApp app;
    std::vector<Sent> frames;
    std::vector<Step> steps;
    double armed = 0;
    steps.push_back([&] {
        armed = clock.now();
        send(animate({app.window(1, rect(0, 0, 100, 100), rect(100, 0, 200, 100), 7)}));
    });
    steps.push_back([&] { EXPECT_EQ(app.texts(), Texts{"begin 1"}); });
    for (int i = 1; i <= 30; ++i) {
        steps.push_back([&] { clock.set(armed + 0.0099); });
        steps.push_back([&, i] {
            EXPECT_TRUE(app.take().empty()) << "frame " << i << " came early";
            clock.set(armed + 0.01);
        });
        steps.push_back([&, i] {
            armed = clock.now();
            auto sent = app.take();
            ASSERT_EQ(sent.size(), i == 30 ? 2u : 1u) << "frame " << i;
            frames.push_back(sent[0]);
            if (i == 30) {
                EXPECT_EQ(sent[1].text(), "end 1");
            }
        });
    }
    steps.push_back([&] { clock.advance(1.0); });
    steps.push_back([&] { EXPECT_TRUE(app.take().empty()); });
    run(std::move(steps));

    ASSERT_EQ(frames.size(), 30u);
    double last_x = 0;
    for (int i = 1; i <= 30; ++i) {
        const Sent& f = frames[i - 1];
        EXPECT_EQ(f.kind, "frame");
        EXPECT_EQ(f.txid, 7u);
        EXPECT_EQ(f.set_size, i == 15 || i == 30) << i;
        EXPECT_GT(f.frame.origin.x, last_x) << i;
        last_x = f.frame.origin.x;
        // The size is blended on the move-only frames, final on the others.
        double width = f.set_size ? 200 : 100 + f.frame.origin.x;
        EXPECT_NEAR(f.frame.size.width, width, 1e-9) << i;
        EXPECT_EQ(f.frame.origin.y, 0);
        EXPECT_NEAR(f.frame.size.height, 100, 1e-9);
        // Eased: symmetric about the halfway frame.
        if (i < 15) {
            EXPECT_NEAR(f.frame.origin.x + frames[29 - i].frame.origin.x, 100, 1e-9) << i;
        }
    }
    EXPECT_EQ(frames[14].text(), "frame 1 (50,0,200,100) size tx7");
    EXPECT_EQ(frames[29].text(), "frame 1 (100,0,200,100) size tx7");
    // Slow at the ends, fast in the middle.
    EXPECT_LT(frames[0].frame.origin.x, 0.2);
    EXPECT_GT(frames[15].frame.origin.x - frames[14].frame.origin.x, 10);
}

TEST_F(AnimationRunTest, ClosingTheQueueMidAnimationSendsTheFinalFramesFirst) {
    FakeApp app;
    run({
        [&] {
            send(animate({app.window(1, rect(0, 0, 100, 100), rect(100, 0, 200, 100), 7),
                          app.window(2, rect(0, 0, 100, 100), rect(0, 100, 100, 100), 8, true)}));
        },
        [&] { clock.advance(0.01); },
        [&] { clock.advance(0.01); },
        [&] { EXPECT_EQ(app.take().size(), 3u + 2 * 2); },
    });
    EXPECT_EQ(app.texts(), (Texts{"frame 1 (100,0,200,100) size tx7", "end 1",
                                  "frame 2 (0,100,100,100) size tx8", "end 2"}));
}

// A firing left over from an animation that was finished early does not show the next
// animation's first frame before its interval has passed.
TEST_F(AnimationRunTest, FinishingEarlyLeavesNoStaleFrameBehind) {
    FakeApp app;
    double start = 0;
    run({
        [&] { send(animate({app.window(1, rect(0, 0, 100, 100), rect(100, 0, 100, 100), 1)})); },
        [&] { send(Message::Finish{}); },
        [&] {
            EXPECT_EQ(app.texts(), (Texts{"begin 1", "frame 1 (100,0,100,100) size tx1", "end 1"}));
            clock.advance(0.05);  // the old arming fires with nothing running
        },
        [&] {
            EXPECT_TRUE(app.take().empty());
            start = clock.now();
            send(animate({app.window(1, rect(100, 0, 100, 100), rect(0, 0, 100, 100), 2)}));
        },
        [&] {
            EXPECT_EQ(app.texts(), Texts{"begin 1"});
            clock.set(start + 0.005);
        },
        [&] {
            EXPECT_TRUE(app.take().empty());
            clock.set(start + 0.01);
        },
        [&] { EXPECT_EQ(app.take().size(), 1u); },
        // A new batch mid-way re-arms from its own arrival too.
        [&] { clock.advance(0.005); },
        [&] {
            start = clock.now();
            send(animate({app.window(1, rect(0, 0, 100, 100), rect(50, 0, 100, 100), 3)}));
        },
        [&] { clock.set(start + 0.009); },
        [&] {
            EXPECT_TRUE(app.take().empty());
            clock.set(start + 0.01);
        },
        [&] {
            auto sent = app.take();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].txid, 3u);
        },
    });
}

TEST_F(AnimationRunTest, RequestsAnswerTheMessageInItsSpan) {
    log::testing::Capture capture;  // makes spans recordable
    auto [tx, rx] = actor::channel<Request>();
    app::AppThreadHandle handle(std::move(tx));
    run({[&] {
        auto span = TAVRO_INFO_SPAN("layout");
        auto entered = span.enter();
        send(Message::SetFrames{{AnimatedWindow{handle, wid(1), rect(0, 0, 1, 1), rect(1, 1, 1, 1),
                                                TransactionId(1), false}}});
    }});
    auto received = rx.try_recv();
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->message.get<Request::SetWindowFrame>());
    EXPECT_EQ(tavro::log::testing::span_names(received->span), std::vector<std::string>{"layout"});
}

}  // namespace
}  // namespace tavro::actor::reactor::animation
