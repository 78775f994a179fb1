// The whole server in one process, as a user meets it: the window manager wired as the server
// starts it, on the simulated desktop, with the log file attached as in a real run. 50 windows of 5
// applications are tiled side by side on one screen, animation off, with the default key bindings
// and one more for orientation changes ("Alt + O"), which has none by default. Each iteration is
// one key press at the hotkey hook, in a row of 10,000 (focus moves, swaps and orientation
// changes); it lasts until every frame the press causes has been set by its application thread (a
// focus move causes no frame: it lasts until the window is raised). Counters, in microseconds:
// first_* from the press until an application thread handles its first request (a frame, or the
// raise of a focus move), also by kind of press, last_* until its last frame is applied; cpu_us_per_press, the whole
// process's CPU time over the presses (user and system apart too); complete, the presses whose
// effects all arrived, and frames, the frames they set; focus_at_end and swap_at_end, the focus
// moves and swaps that found the selection at the end of the row and rightly did nothing (they
// count as complete, with no time). A press whose frames do not all arrive within seconds fails
// the benchmark, and so does a raise that no focus move asked for.
//
// The control, Server/eventfd_control: the same four hops a press makes before its first frame
// (the benchmark's thread to the hook thread, to the main thread, to the reactor thread, to an
// application thread) as bare eventfd hand-offs between threads of its own. Run both with
// interleaved repetitions, so that a loaded machine shows as their ratio:
//   server_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// On an idle machine, read the first frame's p99 itself. The ratio is for a machine whose cores
// other work keeps busy, where both rows wait for a core at every hop. To load the two cores the
// benchmark runs on, pin a busy loop to each beside it:
//   taskset -c 2-3 server_bench ...   and twice   taskset -c 2-3 sh -c 'while :; do :; done'

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "actor/actor.h"
#include "bin/tavro_server/start.h"
#include "config/config.h"
#include "host/desktop.h"
#include "host/hotkey_hook.h"
#include "log/log.h"
#include "sys/executor.h"
#include "testing/actor/main_thread.h"
#include "testing/host/driver.h"
#include "testing/host/temp_dir.h"

namespace {

using namespace tavro;
using host::testing::AppRef;
using host::testing::Driver;
using host::testing::WindowRef;
using Clock = std::chrono::steady_clock;

constexpr int kApps = 5;
constexpr int kWindowsPerApp = 10;
constexpr int kWindows = kApps * kWindowsPerApp;
constexpr int64_t kPresses = 10'000;
constexpr int kHops = 4;
constexpr auto kPressTimeout = std::chrono::seconds(5);
// A focus move raises its window within milliseconds; one that has raised nothing by then may
// have found the selection at the end of the row (see Plan::back_from_end).
constexpr auto kRaiseWait = std::chrono::milliseconds(500);

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

double cpu_seconds(const rusage& r) {
    auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return s(r.ru_utime) + s(r.ru_stime);
}

struct Stats {
    double p50 = 0, p99 = 0, max = 0;
};

Stats stats_us(std::vector<int64_t> ns) {
    if (ns.empty()) return {};
    std::sort(ns.begin(), ns.end());
    auto us = [](int64_t v) { return static_cast<double>(v) / 1000.0; };
    return {us(ns[ns.size() / 2]), us(ns[ns.size() * 99 / 100]), us(ns.back())};
}

void report(benchmark::State& state, const std::string& prefix, const Stats& s) {
    state.counters[prefix + "p50_us"] = s.p50;
    state.counters[prefix + "p99_us"] = s.p99;
    state.counters[prefix + "max_us"] = s.max;
}

// A blocking wake-up between two threads; wait gives up at the deadline.
class Signal {
public:
    Signal() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
    ~Signal() { ::close(fd_); }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void notify() const {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
    }
    // Blocks until notified; false at the timeout or when the descriptor is gone.
    bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
        std::uint64_t n = 0;
        return ::read(fd_, &n, sizeof n) == sizeof n;
    }

private:
    int fd_;
};

// ---- The whole server ----

// The process-wide set-up that a real run makes once: a home of its own with the configuration
// file, and the log file writer attached.
struct Process {
    host::testing::TempDir home;
    std::optional<host::testing::ScopedEnv> home_env;
    std::shared_ptr<const config::Config> config;

    Process() {
        home_env.emplace("HOME", home.path().string());
        // The default bindings, and one more for orientation changes, which has none by default.
        host::testing::write_file(home / ".tavro.toml", R"toml(
[settings]
animate = false
default_disable = false
default_keys = true

[keys]
"Alt + O" = "toggle_orientation"
)toml");
        auto loaded = config::Config::load(std::nullopt);
        if (!loaded) {
            fmt::print(stderr, "configuration: {}\n", loaded.error());
            std::abort();
        }
        config = std::make_shared<const config::Config>(std::move(*loaded));
        if (!std::getenv("NOLOG")) log::init_logging();
    }
    // The log file and the files it was rotated into.
    ~Process() {
        const std::filesystem::path file = log::log_file_path();
        const std::string name = file.filename().string();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
            if (entry.path().filename().string().starts_with(name))
                std::filesystem::remove(entry.path(), ec);
        }
    }

    static Process& get() {
        static Process p;
        return p;
    }
};

enum class PressKind { Focus, Swap, Orientation };

// What one press is waited for: a raise, or frames of so many windows. Which windows is not
// predicted: a press that follows another at once may find the selection where an application's
// late report of the previous raise put it, one window off.
struct Expected {
    PressKind kind = PressKind::Focus;
    size_t frames = 0;
};

struct Outcome {
    int64_t first_ns = 0;
    int64_t last_ns = 0;
    uint64_t raised = 0;
    std::vector<uint64_t> framed;  // in the order their frames were applied
};

// Watches the desktop's effects for the press under way.
class PressWatch {
public:
    void start(Expected expected) {
        std::lock_guard lock(mutex_);
        expected_ = expected;
        outcome_ = {};
        active_ = true;
        done_.wait(std::chrono::milliseconds(0));  // a completion that came after a timeout
    }
    // Waits until the press is complete; false at the timeout.
    bool wait(std::chrono::milliseconds timeout) const { return done_.wait(timeout); }
    Outcome finish() {
        std::lock_guard lock(mutex_);
        active_ = false;
        return std::move(outcome_);
    }
    // Whether the press under way has had an effect yet.
    bool began() const {
        std::lock_guard lock(mutex_);
        return outcome_.first_ns != 0;
    }
    // Every raise seen so far, a press's or not.
    uint64_t raises() const {
        std::lock_guard lock(mutex_);
        return raises_;
    }

    void on_effect(const host::Effect& e) {
        const bool frame = e.kind == host::EffectKind::SetAttribute &&
                           (e.name == "AXSize" || e.name == "AXPosition");
        const bool raise = e.kind == host::EffectKind::Action && e.name == "AXRaise";
        if (!frame && !raise) return;
        const int64_t t = now_ns();
        std::lock_guard lock(mutex_);
        if (raise) ++raises_;
        if (!active_) return;
        if (expected_.kind == PressKind::Focus) {
            if (!raise) return;
            outcome_.first_ns = outcome_.last_ns = t;
            outcome_.raised = e.window_key;
            complete();
            return;
        }
        if (!frame) return;
        if (outcome_.first_ns == 0) outcome_.first_ns = t;
        // A frame is applied once its position is set (after its size).
        if (e.name != "AXPosition") return;
        auto& framed = outcome_.framed;
        if (std::find(framed.begin(), framed.end(), e.window_key) == framed.end())
            framed.push_back(e.window_key);
        if (framed.size() == expected_.frames) {
            outcome_.last_ns = t;
            complete();
        }
    }

private:
    void complete() {
        active_ = false;
        done_.notify();
    }

    mutable std::mutex mutex_;
    Expected expected_;
    Outcome outcome_;
    bool active_ = false;
    uint64_t raises_ = 0;
    Signal done_;
};

// The server's main thread: it builds the desktop (the thread that makes the driver is the main
// thread), starts the window manager as the server does and runs the main-thread actors until
// stopped; then every application quits and every thread of the window manager ends.
class Server {
public:
    explicit Server(PressWatch& watch) : watch_(watch) {
        auto [stop_tx, stop_rx] = actor::channel<int>();
        stop_tx_.emplace(std::move(stop_tx));
        main_ =
            std::thread([this, rx = std::make_shared<actor::Receiver<int>>(std::move(stop_rx))] {
                run(std::move(*rx));
            });
        ready_.wait();
    }
    ~Server() {
        stop_tx_->send(1);
        main_.join();
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    Driver& desktop() { return *driver_; }
    const std::vector<WindowRef>& windows() const { return windows_; }

private:
    void run(actor::Receiver<int> stop) {
        Driver d;
        driver_ = &d;
        {
            // As the server sets the desktop up: no journal of effects (the watch takes them as
            // they happen) and no records of ended applications and closed windows.
            auto desktop = host::Desktop::instance().lock();
            desktop->keep_journal = false;
            desktop->keep_ended = false;
        }
        d.add_display({{0, 0}, {1440, 900}});
        std::vector<AppRef> apps;
        for (int a = 0; a < kApps; ++a) {
            std::string id = fmt::format("com.example.app{}", a);
            apps.push_back(d.launch_app({.pid = 500 + a, .bundle_id = id, .name = id}));
            for (int w = 0; w < kWindowsPerApp; ++w) {
                windows_.push_back(d.create_window(
                    apps.back(),
                    {.frame = {{100, 100}, {500, 400}}, .title = fmt::format("Doc {}", w)}));
            }
        }
        // The user works in the last one: it is the active application at start.
        d.activate_app(apps.back());
        d.set_effect_listener([this](const host::Effect& e) { watch_.on_effect(e); });

        host::testing::TempDir port_dir;
        sys::message_port::PortOptions port;
        port.directory = port_dir.path();
        const auto& config = Process::get().config;
        std::vector<std::thread> threads;
        auto task = tavro_server::start_window_manager(tavro_server::WindowManagerInputs{
            .config = config,
            .layout = actor::layout::LayoutManager(config),
            .restored_spaces = std::nullopt,
            .record = actor::reactor::replay::Record(),
            .saver = std::nullopt,
            .updater_config_path = std::nullopt,
            .port_options = std::move(port),
            .keep_thread = [&](std::thread t) { threads.push_back(std::move(t)); },
            .reactor_queue = nullptr,
        });
        if (!task) {
            error_ = fmt::format("the window manager did not start: {}", task.error());
            ok_ = false;
            ready_.notify();
            return;
        }
        const size_t watcher_observers = d.installed_observer_sources();
        auto tiled = [&] {
            for (auto w : windows_) {
                // Whole points: some windows are a point wider than others.
                if (std::abs(d.frame(w).size.width - 1440.0 / kWindows) > 1.0) return false;
            }
            return true;
        };
        bool started = false;
        bool quit_done = false;
        // Runs until the windows are tiled, then tells the benchmark; runs on until stopped.
        auto serve = [&](actor::Receiver<int> stop_rx) -> sys::executor::Task<void> {
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (!tiled() && Clock::now() < deadline) co_await actor::testing::NextPass();
            started = tiled();
            if (!started) error_ = "the windows were not tiled at start";
            ok_ = started;
            ready_.notify();
            if (started) co_await stop_rx.recv();
            for (auto app : apps) d.quit_app(app);
            const auto quit_deadline = Clock::now() + std::chrono::seconds(10);
            while (d.installed_observer_sources() != watcher_observers &&
                   Clock::now() < quit_deadline)
                co_await actor::testing::NextPass();
            quit_done = d.installed_observer_sources() == watcher_observers;
        };
        sys::executor::Executor::run(sys::executor::race(std::move(*task), serve(std::move(stop))));
        d.set_effect_listener(nullptr);
        // Threads still busy would outlive the desktop they use.
        if (!quit_done) {
            fmt::print(stderr, "the applications did not quit\n");
            std::abort();
        }
        for (auto& t : threads) t.join();
        driver_ = nullptr;
    }

    PressWatch& watch_;
    std::optional<actor::Sender<int>> stop_tx_;
    std::thread main_;
    Signal ready_;
    Driver* driver_ = nullptr;
    std::vector<WindowRef> windows_;
    bool ok_ = false;
    std::string error_;
};

hotkey::HotKey key(std::string_view text) { return *hotkey::HotKey::parse(text); }

// The windows of the one container in order, and where the focus is, as the presses' effects
// show them. Focus moves and swaps go back and forth across the row, turning well before either
// end; every tenth press turns the container between horizontal and vertical.
class Plan {
public:
    Plan(std::vector<uint64_t> order, size_t focus) : order_(std::move(order)), focus_(focus) {
        turn();
    }

    struct Press {
        hotkey::HotKey key;
        Expected expected;
    };

    Press next(int64_t i) const {
        static const std::array<PressKind, 10> cycle = {
            PressKind::Focus, PressKind::Focus,      PressKind::Swap,  PressKind::Focus,
            PressKind::Focus, PressKind::Swap,       PressKind::Focus, PressKind::Swap,
            PressKind::Focus, PressKind::Orientation};
        Press p{key("Alt + O"), {}};
        p.expected.kind = cycle[static_cast<size_t>(i) % cycle.size()];
        switch (p.expected.kind) {
        case PressKind::Focus: p.key = direction_key("Alt + "); break;
        case PressKind::Swap:
            p.key = direction_key("Alt + Shift + ");
            p.expected.frames = 2;
            break;
        case PressKind::Orientation: p.expected.frames = order_.size(); break;
        }
        return p;
    }

    // Takes in what the press did.
    void update(PressKind kind, const Outcome& got) {
        switch (kind) {
        case PressKind::Focus: {
            const size_t to = index(got.raised);
            if (last_ == PressKind::Focus && to != (forward_ ? focus_ + 1 : focus_ - 1))
                ++focus_elsewhere_;
            focus_ = to;
            break;
        }
        case PressKind::Swap: {
            // The selected window is one of the two, as far as the margin is concerned.
            const size_t a = index(got.framed[0]), b = index(got.framed[1]);
            std::swap(order_[a], order_[b]);
            focus_ = forward_ ? std::max(a, b) : std::min(a, b);
            break;
        }
        case PressKind::Orientation: horizontal_ = !horizontal_; break;
        }
        last_ = kind;
        turn();
    }

    // A raise that activates another application is followed by two reports of its main
    // window: the one it had when last active, then the raised one. A press between the two
    // starts from the first, which may be the window at the end of the row, where a focus move
    // raises nothing. After a focus move that raised nothing, the move back must raise the
    // window next to that end: then the selection was there, and the plan goes on from the
    // window raised. The key of that move back, and the window it must raise.
    Press back_from_end() const {
        return Press{direction_key("Alt + ", !forward_), {PressKind::Focus, 0}};
    }
    uint64_t next_to_end() const { return forward_ ? order_[order_.size() - 2] : order_[1]; }
    // The second report may also come between the focus move and its move back, which then starts
    // from the window the plan has: the one next to it the other way is raised.
    std::optional<uint64_t> back_from_focus() const {
        if (forward_ ? focus_ == 0 : focus_ + 1 >= order_.size()) return std::nullopt;
        return forward_ ? order_[focus_ - 1] : order_[focus_ + 1];
    }
    // The same for a swap that moved nothing: the swap back moves the selected window, from
    // wherever it was, and the plan goes on from the two windows it framed.
    Press swap_back_from_end() const {
        return Press{direction_key("Alt + Shift + ", !forward_), {PressKind::Swap, 2}};
    }
    void moved_back_from_end(uint64_t raised) {
        focus_ = index(raised);
        last_ = PressKind::Focus;
        turn();
    }

    // Focus moves right after a focus move that did not land next to the window it raised: the
    // selection had gone back to a window raised earlier, whose application's report came late.
    int64_t focus_elsewhere() const { return focus_elsewhere_; }

private:
    static constexpr size_t kMargin = 3;

    void turn() {
        if (focus_ < kMargin) forward_ = true;
        if (focus_ + kMargin >= order_.size()) forward_ = false;
    }

    hotkey::HotKey direction_key(std::string_view modifiers) const {
        return direction_key(modifiers, forward_);
    }
    hotkey::HotKey direction_key(std::string_view modifiers, bool forward) const {
        const char* k = horizontal_ ? (forward ? "L" : "H") : (forward ? "J" : "K");
        return key(fmt::format("{}{}", modifiers, k));
    }
    size_t index(uint64_t window) const {
        return static_cast<size_t>(std::find(order_.begin(), order_.end(), window) -
                                   order_.begin());
    }

    std::vector<uint64_t> order_;
    size_t focus_;
    bool forward_ = true;
    bool horizontal_ = true;
    PressKind last_ = PressKind::Orientation;
    int64_t focus_elsewhere_ = 0;
};

// The windows left to right, and the selection found by a first focus move (to the left, or to
// the right when nothing is left of it).
std::optional<Plan> initial_plan(Server& server, PressWatch& watch) {
    Driver& d = server.desktop();
    std::vector<WindowRef> sorted = server.windows();
    std::sort(sorted.begin(), sorted.end(),
              [&](WindowRef a, WindowRef b) { return d.frame(a).origin.x < d.frame(b).origin.x; });
    std::vector<uint64_t> order;
    for (auto w : sorted) order.push_back(w.key);
    // The bindings go on once the space manager has found the space active: until then presses
    // pass on to the applications.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (true) {
        watch.start({});
        auto press = host::hotkey::press_key(key("Alt + H"));
        if (press->wait_handled(std::chrono::seconds(2)) && press->consumed()) break;
        watch.finish();
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const char* text : {"", "Alt + L"}) {
        if (*text != 0) {
            watch.start({});
            host::hotkey::press_key(key(text));
        }
        const bool raised = watch.wait(std::chrono::seconds(2));
        const Outcome got = watch.finish();
        if (!raised) continue;
        const auto at = std::find(order.begin(), order.end(), got.raised);
        if (at == order.end()) return std::nullopt;
        return Plan(order, static_cast<size_t>(at - order.begin()));
    }
    return std::nullopt;
}

void BM_ServerKeyPress(benchmark::State& state) {
    Process::get();
    PressWatch watch;
    Server server(watch);
    if (!server.ok()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    auto plan = initial_plan(server, watch);
    if (!plan) {
        state.SkipWithError("no window was raised by the first focus moves");
        return;
    }
    std::vector<int64_t> first, last;
    first.reserve(kPresses);
    last.reserve(kPresses);
    std::array<std::vector<int64_t>, 3> first_by_kind;  // indexed by PressKind
    int64_t presses = 0, complete = 0;
    int64_t frames = 0, focus_moves = 0, focus_at_end = 0, swap_at_end = 0;
    const uint64_t raises_before = watch.raises();
    std::string missing;
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        const Plan::Press p = plan->next(presses++);
        watch.start(p.expected);
        const int64_t pressed_ns = now_ns();
        auto press = host::hotkey::press_key(p.key);
        const bool focus = p.expected.kind == PressKind::Focus;
        const bool swap = p.expected.kind == PressKind::Swap;
        bool arrived = watch.wait(focus || swap ? kRaiseWait : kPressTimeout);
        // A swap that has begun to frame is only slow.
        if (!arrived && swap && watch.began()) arrived = watch.wait(kPressTimeout);
        const Outcome got = watch.finish();
        if (!arrived && swap && got.framed.empty() && press->wait_handled(kPressTimeout) &&
            press->consumed()) {
            const Plan::Press back = plan->swap_back_from_end();
            watch.start(back.expected);
            host::hotkey::press_key(back.key);
            const bool swapped = watch.wait(kPressTimeout);
            const Outcome moved = watch.finish();
            if (!swapped) {
                missing = fmt::format("press {} ({}) framed nothing, and its swap back {} of 2",
                                      presses, p.key.to_string(), moved.framed.size());
                break;
            }
            plan->update(PressKind::Swap, moved);
            ++complete;
            ++swap_at_end;
            frames += static_cast<int64_t>(moved.framed.size());
            continue;
        }
        if (!arrived && focus && press->wait_handled(kPressTimeout) && press->consumed()) {
            const Plan::Press back = plan->back_from_end();
            watch.start(back.expected);
            host::hotkey::press_key(back.key);
            const bool raised = watch.wait(kPressTimeout);
            const Outcome moved = watch.finish();
            if (raised &&
                (moved.raised == plan->next_to_end() || moved.raised == plan->back_from_focus())) {
                // Handled, and nothing to do: the press is complete, with no time to count.
                plan->moved_back_from_end(moved.raised);
                ++complete;
                ++focus_moves;
                ++focus_at_end;
                continue;
            }
            missing = fmt::format("press {} ({}) raised nothing, and its move back raised {:#x}",
                                  presses, p.key.to_string(), moved.raised);
            break;
        }
        if (!arrived || !press->wait_handled(kPressTimeout) || !press->consumed()) {
            missing = fmt::format("press {} ({}) incomplete: {} of {} frames", presses,
                                  p.key.to_string(), got.framed.size(), p.expected.frames);
            break;
        }
        plan->update(p.expected.kind, got);
        ++complete;
        if (p.expected.kind == PressKind::Focus) ++focus_moves;
        frames += static_cast<int64_t>(got.framed.size());
        first.push_back(got.first_ns - pressed_ns);
        first_by_kind[static_cast<size_t>(p.expected.kind)].push_back(first.back());
        last.push_back(got.last_ns - pressed_ns);
    }
    ::getrusage(RUSAGE_SELF, &after);
    // Each focus move raises one window (one at the end of the row, by its move back) and nothing
    // else does: an extra raise would have ended a focus move early.
    const int64_t stray = static_cast<int64_t>(watch.raises() - raises_before) - focus_moves;
    if (missing.empty() && stray != 0)
        missing = fmt::format("{} raises that no focus move asked for", stray);
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    report(state, "first_", stats_us(std::move(first)));
    const char* kinds[] = {"focus_", "swap_", "orientation_"};
    for (size_t k = 0; k < first_by_kind.size(); ++k) {
        const Stats s = stats_us(std::move(first_by_kind[k]));
        state.counters[fmt::format("first_{}p50_us", kinds[k])] = s.p50;
        state.counters[fmt::format("first_{}p99_us", kinds[k])] = s.p99;
    }
    report(state, "last_", stats_us(std::move(last)));
    const double n = static_cast<double>(std::max<int64_t>(presses, 1));
    auto us = [](const timeval& a, const timeval& b) {
        return static_cast<double>(b.tv_sec - a.tv_sec) * 1e6 +
               static_cast<double>(b.tv_usec - a.tv_usec);
    };
    state.counters["cpu_us_per_press"] = (cpu_seconds(after) - cpu_seconds(before)) * 1e6 / n;
    state.counters["user_us_per_press"] = us(before.ru_utime, after.ru_utime) / n;
    state.counters["sys_us_per_press"] = us(before.ru_stime, after.ru_stime) / n;
    state.counters["complete"] = static_cast<double>(complete);
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["focus_elsewhere"] = static_cast<double>(plan->focus_elsewhere());
    state.counters["focus_at_end"] = static_cast<double>(focus_at_end);
    state.counters["swap_at_end"] = static_cast<double>(swap_at_end);
}
BENCHMARK(BM_ServerKeyPress)
    ->Name("Server/key_press")
    ->Iterations(kPresses)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// ---- The control: the same hops as bare eventfd hand-offs ----

// Threads in a row, each blocked in read() on its eventfd and waking the next; the last one stamps
// the arrival and wakes the sender.
class EventfdChain {
public:
    EventfdChain() {
        for (int i = 0; i < kHops; ++i) fds_[static_cast<size_t>(i)] = ::eventfd(0, EFD_CLOEXEC);
        for (int i = 0; i < kHops; ++i) {
            threads_.emplace_back([this, i] {
                std::uint64_t n = 0;
                const int fd = fds_[static_cast<size_t>(i)];
                while (::read(fd, &n, sizeof n) == sizeof n) {
                    if (closed_.load(std::memory_order_acquire)) break;
                    if (i + 1 < kHops) {
                        wake(fds_[static_cast<size_t>(i) + 1]);
                    } else {
                        arrived_ns_ = now_ns();
                        reply_.notify();
                    }
                }
                if (i + 1 < kHops) wake(fds_[static_cast<size_t>(i) + 1]);
            });
        }
    }
    ~EventfdChain() {
        closed_.store(true, std::memory_order_release);
        wake(fds_[0]);
        for (auto& t : threads_) t.join();
        for (int fd : fds_) ::close(fd);
    }
    EventfdChain(const EventfdChain&) = delete;
    EventfdChain& operator=(const EventfdChain&) = delete;

    // The time from the send until the last thread has it.
    int64_t send() {
        const int64_t sent = now_ns();
        wake(fds_[0]);
        reply_.wait();
        return arrived_ns_ - sent;
    }

private:
    static void wake(int fd) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }

    std::array<int, kHops> fds_{};
    std::vector<std::thread> threads_;
    std::atomic<bool> closed_{false};
    int64_t arrived_ns_ = 0;  // written by the last thread before it notifies
    Signal reply_;
};

void BM_EventfdHops(benchmark::State& state) {
    std::vector<int64_t> latencies;
    latencies.reserve(kPresses);
    rusage before{}, after{};
    {
        EventfdChain chain;
        ::getrusage(RUSAGE_SELF, &before);
        for (auto _ : state) latencies.push_back(chain.send());
        ::getrusage(RUSAGE_SELF, &after);
    }
    report(state, "first_", stats_us(std::move(latencies)));
    state.counters["cpu_us_per_press"] =
        (cpu_seconds(after) - cpu_seconds(before)) * 1e6 / static_cast<double>(kPresses);
}
BENCHMARK(BM_EventfdHops)
    ->Name("Server/eventfd_control")
    ->Iterations(kPresses)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
