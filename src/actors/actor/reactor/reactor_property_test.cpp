// Random but well-ordered desktops drive the reactor: applications launch and end, windows appear,
// move and go, frame requests are answered (on time, late, or by the user), commands run, screens
// and spaces change and Mission Control comes and goes. Whatever the order, the reactor never ends
// the process, the layout manager keeps hanging together, and every frame request names a window
// the reactor knows with the transaction number it last sent. Runs come from fixed seeds.

#include <array>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include "testing/layout/random_driver.h"
#include "testing/reactor/harness.h"
#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "testing/common/seeded_property.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::reactor {
namespace {

namespace rt = tavro::actor::reactor::testing;
using PropertyStep = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;
using Direction = layout::LayoutCommand::Direction;
using Orientation = layout::LayoutCommand::Orientation;

const std::vector<layout::LayoutCommand> kCommands{
    layout::LayoutCommand::MoveFocus{Direction::Left},
    layout::LayoutCommand::MoveFocus{Direction::Right},
    layout::LayoutCommand::MoveNode{Direction::Left},
    layout::LayoutCommand::MoveNode{Direction::Up},
    layout::LayoutCommand::Split{Orientation::Vertical},
    layout::LayoutCommand::ToggleOrientation{},
    layout::LayoutCommand::Group{Orientation::Horizontal},
    layout::LayoutCommand::Ungroup{},
    layout::LayoutCommand::Balance{},
    layout::LayoutCommand::ToggleWindowFloating{},
    layout::LayoutCommand::ToggleFocusFloating{},
    layout::LayoutCommand::ToggleFullscreen{},
    layout::LayoutCommand::Resize{Direction::Right, 10},
    layout::LayoutCommand::NextLayout{},
    layout::LayoutCommand::Ascend{},
    layout::LayoutCommand::FocusNext{},
};

// What the desktop has announced so far, so that every event keeps the order real actors keep:
// windows are announced before their reports, destroyed once, and only by applications that run.
class RandomDesktop {
public:
    rt::Harness h;
    std::map<int32_t, std::set<WindowId>> running;  // launched applications and their windows
    std::vector<animation::AnimatedWindow> unanswered;
    uint32_t next_idx = 1;

    // Starts with two screens: screens(2, 1) gives screen 0 at x 0 with SpaceId(2) and screen 1 at
    // x 1000 with SpaceId(3), each 999.7 wide and at scale 2.0.
    RandomDesktop() { h.screens(screens(2, 1)); }

    // count % 3 gives zero to two screens side by side, 1000 points apart; a screen shows no space
    // when (variant + i) % 4 == 3; otherwise its space id lies in 1..5, so neighbouring screens
    // can share one. For example, variant 2 gives screen 0 SpaceId(3) and leaves screen 1 with
    // none. Width shrinks by 0.3 per variant, and the scale alternates between 1.0 and 2.0 with
    // the variant's parity.
    static std::vector<Screen> screens(uint8_t count, uint8_t variant) {
        std::vector<Screen> out;
        for (uint8_t i = 0; i < count % 3; ++i) {
            std::optional<SpaceId> space;
            if ((variant + i) % 4 != 3) space = SpaceId(1 + (variant + i) % 5);
            out.push_back(Screen{rt::rect(1000.0 * i, 0, 1000 - 0.3 * variant, 800), space,
                                 1.0 + (variant % 2)});
        }
        return out;
    }

    // Frames may begin left of every screen: (0, 0) gives rect(-100, 0, 50, 40), while a = 255
    // reaches x 2373.5, beyond two screens.
    CGRect frame(uint8_t a, uint8_t b) const {
        return rt::rect(a * 9.7 - 100, b * 3.1, 50 + b * 4.3, 40 + a * 2.9);
    }

    // Flattens the windows in pid order, then in set order, and picks n modulo their count, so
    // every byte names some window; with no windows it gives nullopt, and callers report the step
    // as "(none)".
    std::optional<WindowId> pick_window(uint8_t n) const {
        std::vector<WindowId> all;
        for (const auto& [pid, windows] : running)
            all.insert(all.end(), windows.begin(), windows.end());
        if (all.empty()) return std::nullopt;
        return all[n % all.size()];
    }

    // Reports only non-synthetic windows, each at the frame the reactor currently holds for it, so
    // screen and space events agree with the reactor's own view.
    std::vector<WindowServerInfo> on_screen() const {
        std::vector<WindowServerInfo> out;
        for (const auto& [pid, windows] : running) {
            for (WindowId w : windows) {
                if (!w.is_synthetic())
                    out.push_back(rt::server_info(w, h.reactor.windows.at(w).frame));
            }
        }
        return out;
    }

    // Applies one step; its description for the failure report.
    std::string apply(const PropertyStep& step) {
        auto [kind, a, b, c] = step;
        // Only three pids (10 to 12), so launches, ends and relaunches of the same application
        // collide often.
        int32_t pid = 10 + a % 3;
        // Cases 0 to 14 each take one kind; the default takes kind 15.
        switch (kind % 16) {
        case 0: {
            if (running.contains(pid)) return "launch (already running)";
            std::vector<std::pair<WindowId, WindowInfo>> windows;
            // Zero to two initial windows, each taking a fresh index from new_window.
            for (int i = 0; i < b % 3; ++i)
                windows.emplace_back(new_window(pid, c + i),
                                     rt::window_info(frame(c, b + i), next_idx - 1));
            for (const auto& [w, info] : windows) running[pid].insert(w);
            // Ensures the pid counts as running even when it launched with no windows.
            running[pid];
            h.launch(pid, windows, c % 2 == 0,
                     windows.empty() ? std::nullopt : std::optional(windows[0].first));
            return fmt::format("launch {} with {} windows", pid, windows.size());
        }
        case 1: {
            if (!running.contains(pid)) return "create (not running)";
            WindowId w = new_window(pid, c);
            running[pid].insert(w);
            h.create_window(w, frame(b, c), c % 5 == 0 ? MouseState::Down : MouseState::Up);
            return fmt::format("create {}", w);
        }
        case 2: {
            auto w = pick_window(b);
            if (!w) return "destroy (none)";
            // Removed from the desktop before the event goes out, so no later step destroys or
            // reports it again.
            running[w->pid].erase(*w);
            h.handle(Event::WindowDestroyed{*w});
            return fmt::format("destroy {}", *w);
        }
        case 3: {
            // Collects requests sent since the last check before answering, so the oldest are
            // answered first.
            for (auto& m : h.take_animation()) {
                for (auto& w : rt::Harness::batch(m)) unanswered.push_back(w);
            }
            // Answers one to eight of the oldest pending requests: with 5 pending and b = 10, 1 +
            // 10 % 8 = 3 are answered and two stay pending.
            size_t n = std::min<size_t>(unanswered.size(), 1 + b % 8);
            std::vector<animation::AnimatedWindow> answer(unanswered.begin(),
                                                          unanswered.begin() + n);
            unanswered.erase(unanswered.begin(), unanswered.begin() + n);
            // Requests whose window has since gone from the desktop are dropped unanswered, as a
            // vanished window would give no reply.
            std::erase_if(answer,
                          [&](const auto& w) { return !running[w.wid.pid].contains(w.wid); });
            h.echo(answer);
            return fmt::format("answer {} requests", answer.size());
        }
        case 4: {
            auto w = pick_window(b);
            if (!w) return "user frame (none)";
            MouseState mouse = c % 3 == 0 ? MouseState::Down : MouseState::Up;
            h.user_frame(*w, frame(a + c, b), mouse);
            return fmt::format("user frame {} button {}", *w, c % 3 == 0 ? "down" : "up");
        }
        case 5: {
            auto w = pick_window(b);
            if (!w) return "late report (none)";
            // A report with txid 0 to 3 may match the last one sent or be stale, and the Requested
            // flag is set at random, so both paths get exercised.
            h.handle(Event::WindowFrameChanged{*w, frame(c, a), TransactionId(c % 4),
                                               Requested(c % 2 == 0), std::nullopt});
            return fmt::format("late report {} txid {}", *w, c % 4);
        }
        case 6:
            h.handle(Event::Command{kCommands[b % kCommands.size()]});
            return fmt::format("command {}", kCommands[b % kCommands.size()]);
        case 7:
            // Passes the desktop's current windows so the new screens come with an up-to-date
            // on-screen list.
            h.screens(screens(b, c), on_screen());
            return fmt::format("screens {} variant {}", b % 3, c);
        case 8: {
            std::vector<std::optional<SpaceId>> spaces;
            // Zero to two spaces with ids 1 to 5; Mission Control counts as active when a % 4 ==
            // 0.
            for (int i = 0; i < b % 3; ++i) spaces.push_back(SpaceId(1 + (c + i) % 5));
            h.handle(Event::SpaceChanged{spaces, rt::Harness::windows_on_screen(on_screen()),
                                         ExposeActive(a % 4 == 0)});
            return fmt::format("space change to {} spaces, expose {}", spaces.size(), a % 4 == 0);
        }
        case 9: {
            auto w = pick_window(b);
            if (!w) return "focus (none)";
            h.focus(*w);
            return fmt::format("focus {}", *w);
        }
        case 10:
            if (!running.contains(pid)) return "thread end (not running)";
            running.erase(pid);
            // Both ends are sent, application first, then its thread, matching the order the
            // application actor reports them.
            h.handle(Event::ApplicationTerminated{pid});
            h.handle(Event::ApplicationThreadTerminated{pid});
            return fmt::format("thread end {}", pid);
        case 11: h.handle(Event::StartupComplete{}); return "startup complete";
        case 12:
            h.handle(Event::LeftMouseDown{CGPoint{a * 8.0, b * 4.0}});
            h.handle(Event::LeftMouseDragged{CGPoint{a * 8.0 + c, b * 4.0}});
            return "mouse down and drag";
        case 13: h.handle(Event::MouseUp{}); return "mouse up";
        case 14: {
            auto w = pick_window(b);
            if (!w) return "mouse over (none)";
            h.handle(Event::MouseMovedOverWindow{WindowServerId(w->idx),
                                                 c % 2 ? std::optional(w->pid) : std::nullopt});
            return fmt::format("mouse over {}", *w);
        }
        default:
            // Advances the harness clock by 10 to 2560 ms, which can let pending time-outs fire
            // before the raise failure arrives.
            h.advance(std::chrono::milliseconds(10 * (1 + b)));
            h.handle(Event::RaiseRequestFailed{{}, c, c % 2 ? app::Quiet::Yes : app::Quiet::No});
            return "time passes; a raise fails";
        }
    }

    // Every frame request sent so far names a known window of a running application with the
    // transaction number it was last sent.
    std::optional<std::string> check() {
        // Every request sent since the last check is validated once, then moved to unanswered for
        // later answering.
        for (auto& m : h.take_animation()) {
            for (auto& w : rt::Harness::batch(m)) {
                auto it = h.reactor.windows.find(w.wid);
                if (it == h.reactor.windows.end())
                    return fmt::format("request for unknown {}", w.wid);
                // A request carrying any txid other than the latest recorded for the window breaks
                // the property.
                if (!(it->second.last_sent_txid == w.txid))
                    return fmt::format("request for {} with an old txid", w.wid);
                if (!h.reactor.apps.contains(w.wid.pid))
                    return fmt::format("request for {} of no application", w.wid);
                unanswered.push_back(w);
            }
        }
        // Raises, group bar events, application requests and status updates are drained, not
        // checked, so queues do not grow over a long run.
        h.take_raises();
        h.take_group_bars();
        for (auto& [pid, app] : h.apps) rt::drain(app.requests);
        rt::drain(h.status);
        // Runs after every step, since a broken tree could otherwise be hidden by later steps.
        if (auto problem = layout::testing::check_layout_manager(h.reactor.layout)) return problem;
        return std::nullopt;
    }

private:
    WindowId new_window(int32_t pid, uint8_t variant) {
        uint32_t idx = next_idx++;
        // Roughly one window in seven is marked synthetic; on_screen leaves these out of
        // window-server reports.
        if (variant % 7 == 6) idx |= WindowId::kSyntheticBit;
        return WindowId{pid, idx};
    }
};

std::optional<std::string> run(const std::vector<PropertyStep>& steps) {
    // Fatal errors raised inside the reactor become FatalError exceptions caught below, so a
    // failed invariant fails the property instead of ending the process.
    tavro::testing::FatalTrap trap;
    log::testing::Capture quiet;  // warnings are part of the game; keep them off the console
    std::vector<std::string> done;
    // The report lists every step applied so far, numbered from 0 and ending with the one that
    // failed.
    auto report = [&](const std::string& problem) {
        std::string out = fmt::format("after step {}: {}\n", done.size(), problem);
        for (size_t k = 0; k < done.size(); ++k) out += fmt::format("  {}: {}\n", k, done[k]);
        return out;
    };
    try {
        RandomDesktop desktop;
        for (const PropertyStep& step : steps) {
            done.push_back(desktop.apply(step));
            // Checked after each step, so the report names the first step that broke the property.
            if (auto problem = desktop.check()) return report(*problem);
        }
    } catch (const tavro::testing::FatalError& e) {
        // Steps up to and including the one that raised are listed, since apply pushes its
        // description only after returning.
        return report(fmt::format("broken invariant: {}", e.what()));
    }
    return std::nullopt;
}

TEST(ReactorProperty, RandomDesktopsNeverEndTheProcessAndKeepTheLayoutsConsistent) {
    tavro::testing::check_seeded(
        [] {
            // Each step is four random bytes: the kind, then three parameters that apply reads
            // differently per kind.
            const auto steps = *rc::gen::arbitrary<std::vector<PropertyStep>>();
            if (auto problem = run(steps)) RC_FAIL(*problem);
        },
        0x5eac7042, 150, 120);
}

}  // namespace
}  // namespace tavro::actor::reactor
