#pragma once

// A reactor driven by hand: the test calls its event handler with an explicit instant and reads
// what it sent on queues the test holds (the application threads, the animation manager, the
// raise manager, the group bars and the status icon). Fake applications answer frame requests as
// real ones do: an echo of the last applied request with Requested(true), or a user's move with
// Requested(false) and the mouse button's state.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "actor/reactor/reactor.h"
#include "config/config.h"

namespace tavro::sys::geometry {
// Readable rectangles in test failures.
inline void PrintTo(const CGRect& r, std::ostream* os) { *os << fmt::format("{}", r); }
}  // namespace tavro::sys::geometry

namespace tavro::actor::reactor::testing {

inline CGRect rect(double x, double y, double w, double h) { return CGRect{{x, y}, {w, h}}; }

// A standard, resizable window as an application thread reads it.
inline WindowInfo window_info(CGRect frame, std::optional<uint32_t> sys_id = std::nullopt) {
    WindowInfo info;
    info.is_standard = true;
    info.title = std::string("Notes \"draft\"");
    info.frame = frame;
    if (sys_id) info.sys_id = WindowServerId(*sys_id);
    info.is_resizable = true;
    info.ax_role = "AXWindow";
    info.ax_subrole = "AXStandardWindow";
    return info;
}

inline WindowServerInfo server_info(WindowId wid, CGRect frame, int32_t layer = 0,
                                    std::vector<SpaceId> spaces = {}) {
    return WindowServerInfo{WindowServerId(wid.idx), wid.pid, layer, frame, std::move(spaces)};
}

template <class T>
std::vector<T> drain(Receiver<T>& rx) {
    std::vector<T> out;
    while (auto item = rx.try_recv()) out.push_back(std::move(item->message));
    return out;
}

// One application thread as the reactor sees it.
struct FakeApp {
    int32_t pid = 0;
    app::AppThreadHandle handle;
    Receiver<app::Request> requests;
    // The transaction number of the last frame the application applied, per window.
    std::map<WindowId, TransactionId> applied;
};

// The queues a harness holds the receiving ends of.
struct HarnessQueues {
    std::pair<Sender<group_bars::Event>, Receiver<group_bars::Event>> bars =
        actor::channel<group_bars::Event>();
    std::pair<Sender<raise::Event>, Receiver<raise::Event>> raise = actor::channel<raise::Event>();
    std::pair<Sender<animation::Message>, Receiver<animation::Message>> anim =
        actor::channel<animation::Message>();
    std::pair<Sender<status::Event>, Receiver<status::Event>> stat =
        actor::channel<status::Event>();
};

class Harness : private HarnessQueues {
public:
    explicit Harness(config::Config base = {})
        : Harness(std::make_shared<const config::Config>(std::move(base))) {}

    explicit Harness(std::shared_ptr<const config::Config> config)
        : reactor(config, layout::LayoutManager(config), replay::Record(), bars.first) {
        reactor.layout.tree.clone_drawing_sink = nullptr;
        reactor.raise_tx = raise.first;
        reactor.animation_tx = anim.first;
        reactor.status_tx = stat.first;
    }

    Reactor reactor;
    Receiver<group_bars::Event>& group_bars = bars.second;
    Receiver<raise::Event>& raises = raise.second;
    Receiver<animation::Message>& animation = anim.second;
    Receiver<status::Event>& status = stat.second;
    std::map<int32_t, FakeApp> apps;
    Instant now = Instant{} + std::chrono::hours(1);

    void handle(Event event) { reactor.handle_event_inner(std::move(event), now); }
    void advance(std::chrono::nanoseconds dt) { now += dt; }

    // A screen report with the given windows on screen, front-most first.
    void screens(std::vector<Screen> screens, std::vector<WindowServerInfo> on_screen = {}) {
        Event::ScreenParametersChanged e;
        for (const Screen& s : screens) {
            e.frames.push_back(s.frame);
            e.spaces.push_back(s.space);
            e.scale_factors.push_back(s.scale_factor);
        }
        e.converter = CoordinateConverter{screens.empty() ? 0.0 : screens[0].frame.max_y()};
        e.on_screen = windows_on_screen(std::move(on_screen));
        handle(std::move(e));
    }

    static WindowsOnScreen windows_on_screen(std::vector<WindowServerInfo> infos) {
        WindowsOnScreen on_screen;
        for (const WindowServerInfo& info : infos) on_screen.visible.push_back(info.id);
        on_screen.info = std::move(infos);
        return on_screen;
    }

    // A new application thread's handle; the reactor learns of it with launch().
    FakeApp& app(int32_t pid) {
        auto [tx, rx] = actor::channel<app::Request>();
        auto [it, fresh] =
            apps.insert_or_assign(pid, FakeApp{pid, app::AppThreadHandle(tx), std::move(rx), {}});
        return it->second;
    }

    void launch(int32_t pid, std::vector<std::pair<WindowId, WindowInfo>> windows = {},
                bool is_frontmost = false, std::optional<WindowId> main_window = std::nullopt) {
        FakeApp& fake = app(pid);
        handle(Event::ApplicationLaunched{
            pid, AppInfo{std::string("com.example.app"), std::string("Example")}, fake.handle,
            is_frontmost, main_window, std::move(windows)});
    }

    // The application becomes frontmost and active with this main window.
    void focus(WindowId wid) {
        handle(Event::ApplicationGloballyActivated{wid.pid});
        handle(Event::ApplicationActivated{wid.pid, app::Quiet::No});
        handle(Event::ApplicationMainWindowChanged{wid.pid, wid, app::Quiet::No});
    }

    // A window as an application thread announces it: created, then visible.
    void create_window(WindowId wid, CGRect frame, MouseState mouse = MouseState::Up) {
        handle(
            Event::WindowCreated{wid, window_info(frame, wid.idx), mouse, server_info(wid, frame)});
        handle(Event::WindowBecameVisible{wid});
    }

    std::vector<animation::Message> take_animation() { return drain(animation); }
    std::vector<raise::Event> take_raises() { return drain(raises); }
    std::vector<group_bars::Event> take_group_bars() { return drain(group_bars); }
    std::vector<app::Request> take_requests(int32_t pid) { return drain(apps.at(pid).requests); }

    // Layout passes are seen by what they send (only a pass sends frames to the animation
    // manager). Drops what was sent so far and leaves the tiled window a frame to restore beside
    // its place: the next pass asks for that frame and the one after it for the place again, so
    // each of the next two passes sends a batch naming the window.
    void probe_passes(WindowId tiled) {
        take_animation();
        CGRect aside = reactor.windows.at(tiled).frame;
        aside.origin.x += 7;
        reactor.pending_restore_frames.insert_or_assign(tiled, aside);
    }
    // The passes run since probe_passes (up to two), from the batches sent since.
    size_t take_probed_passes(WindowId tiled) {
        size_t passes = 0;
        for (animation::Message& m : take_animation()) {
            for (const animation::AnimatedWindow& w : batch(m)) passes += w.wid == tiled ? 1 : 0;
        }
        return passes;
    }

    // The windows of every batch sent to the animation manager, in order.
    std::vector<animation::AnimatedWindow> take_batches() {
        std::vector<animation::AnimatedWindow> out;
        for (animation::Message& m : take_animation()) {
            for (animation::AnimatedWindow& w : batch(m)) out.push_back(std::move(w));
        }
        return out;
    }

    static std::vector<animation::AnimatedWindow> batch(animation::Message& m) {
        if (auto* a = std::get_if<animation::Message::Animate>(&m.value)) return a->windows;
        if (auto* s = std::get_if<animation::Message::SetFrames>(&m.value)) return s->windows;
        return {};
    }

    // Each application applies its frames and reports them as answers to the requests.
    void echo(const std::vector<animation::AnimatedWindow>& windows) {
        for (const animation::AnimatedWindow& w : windows) {
            apps.at(w.wid.pid).applied[w.wid] = w.txid;
            handle(Event::WindowFrameChanged{w.wid, w.end_frame, w.txid, Requested(true),
                                             std::nullopt});
        }
    }

    // The user (or the application itself) gave the window a frame.
    void user_frame(WindowId wid, CGRect frame, MouseState mouse = MouseState::Up) {
        TransactionId txid = apps.count(wid.pid) ? apps.at(wid.pid).applied[wid] : TransactionId{};
        handle(Event::WindowFrameChanged{wid, frame, txid, Requested(false), mouse});
    }

    const WindowState& window(WindowId wid) const { return reactor.windows.at(wid); }
};

}  // namespace tavro::actor::reactor::testing
