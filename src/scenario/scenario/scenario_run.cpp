#include "scenario/scenario_run.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/overloaded.h"
#include "posix/injectable_clock.h"
#include "host/desktop.h"
#include "host/hotkey_hook.h"
#include "scenario/check.h"
#include "scenario/picture.h"
#include "host/status_bar.h"
#include "host/user.h"
#include "host/workspace.h"
#include "log/log.h"

namespace tavro::host::scenario {
namespace {

constexpr std::string_view kLogTarget = "tavro::host::scenario";

// Mouse gestures move in this many moments, this far apart (seconds).
constexpr int kGestureMoments = 4;
constexpr double kGestureInterval = 1.0 / 16;
constexpr double kTitleBarMiddle = 11;
// A picture or a check asks again this often while the server's windows are on their way.
constexpr double kSettleInterval = 1.0 / 16;

// Windows opened without a frame cascade from the first display's top-left corner, by how many
// windows were made before.
CGRect cascade(const Desktop& d) {
    CGPoint origin = d.displays.empty() ? CGPoint{0, 0} : d.displays.front().bounds.origin;
    double offset = 60 + 40 * static_cast<double>((d.next_window_key - 1) % 8);
    return CGRect{{origin.x + offset, origin.y + offset}, {800, 600}};
}

// Simulated processes get numbers from 5001 on, never the server's own process id, in the order
// they start: the same desktop gets the same numbers in every run. A number is not given twice,
// also once the record of its application has gone.
int32_t next_pid(Desktop& d) {
    int32_t pid = std::max(d.next_pid, 5001);
    while (pid == getpid() || d.apps.contains(pid)) ++pid;
    d.next_pid = pid + 1;
    return pid;
}

App& add_app(Desktop& d, const std::string& name, const std::optional<std::string>& bundle_id) {
    d.drop_ended_apps();
    App app;
    app.pid = next_pid(d);
    app.name = name;
    app.bundle_id = bundle_id;
    int32_t pid = app.pid;
    d.apps[pid] = std::move(app);
    return d.apps[pid];
}

// The running application of that name (a name runs once at a time).
App* running_app(Desktop& d, const std::string& name) {
    for (auto& [pid, app] : d.apps)
        if (!app.terminated && app.name == name) return &app;
    return nullptr;
}

// The front window of the running application with that title.
Window* find_window(Desktop& d, const WindowName& name) {
    App* app = running_app(d, name.app);
    if (!app) {
        TAVRO_WARN("{} is not running", name.app);
        return nullptr;
    }
    for (uint64_t key : d.z_order) {
        Window* w = d.window(key);
        if (w && !w->destroyed && w->pid == app->pid && w->title == name.title) return w;
    }
    for (auto& [key, w] : d.windows)
        if (!w.destroyed && w.pid == app->pid && w.title == name.title) return &w;
    TAVRO_WARN("{} has no window \"{}\"", name.app, name.title);
    return nullptr;
}

uint64_t open_window(Desktop& d, App& app, std::string title, std::optional<CGRect> frame) {
    host::Window w;
    w.pid = app.pid;
    w.number = d.next_window_number++;
    w.frame = frame.value_or(cascade(d));
    w.title = std::move(title);
    w.spaces = d.home_spaces(w.frame);
    return d.add_window(std::move(w));
}

// The space with this number (1-based) of the display that holds the frame's centre.
std::vector<uint64_t> spaces_of(const Desktop& d, const CGRect& frame, int number) {
    std::vector<uint64_t> home = d.home_spaces(frame);
    for (const auto& display : d.displays) {
        bool holds = std::any_of(display.spaces.begin(), display.spaces.end(), [&](const Space& s) {
            return !home.empty() && s.id == home.front();
        });
        if (!holds) continue;
        if (static_cast<size_t>(number) <= display.spaces.size())
            return {display.spaces[static_cast<size_t>(number) - 1].id};
        TAVRO_WARN("The display has no space {}; the window goes to its current one", number);
    }
    return home;
}

// A mouse gesture: the button goes down at `from` and the pointer moves by `by` in even
// moments; at each, `follow` moves the window along by the pointer's travel since the last one.
// The window goes on from where it is then, as the window server moves it: the server may have
// moved it since the gesture began (an animation ending), and a frame reckoned from where it
// stood at the start would move every edge at once.
std::vector<std::function<void()>> gesture(uint64_t key, CGPoint from, CGPoint by,
                                           std::function<CGRect(CGRect, CGPoint)> follow) {
    {
        auto d = Desktop::instance().lock();
        user::left_mouse_down(*d, from);
    }
    const CGPoint step{by.x / kGestureMoments, by.y / kGestureMoments};
    std::vector<std::function<void()>> moments;
    for (int i = 1; i <= kGestureMoments; ++i) {
        double part = static_cast<double>(i) / kGestureMoments;
        moments.push_back([=] {
            auto d = Desktop::instance().lock();
            user::left_mouse_dragged(*d, CGPoint{from.x + by.x * part, from.y + by.y * part});
            Window* w = d->window(key);
            if (w && !w->destroyed) d->apply_frame(*w, follow(w->frame, step));
        });
    }
    moments.push_back([=] {
        auto d = Desktop::instance().lock();
        user::left_mouse_up(*d, CGPoint{from.x + by.x, from.y + by.y});
    });
    return moments;
}

// Where the mouse takes an edge, and the frame whose edge follows it `by` further.
CGPoint edge_point(const CGRect& f, Edge edge) {
    switch (edge) {
    case Edge::Left: return {f.min_x(), f.mid_y()};
    case Edge::Right: return {f.max_x(), f.mid_y()};
    case Edge::Top: return {f.mid_x(), f.min_y()};
    case Edge::Bottom: return {f.mid_x(), f.max_y()};
    }
    return {f.max_x(), f.mid_y()};
}
CGRect moved_edge(CGRect f, Edge edge, double by) {
    switch (edge) {
    case Edge::Left:
        f.origin.x += by;
        f.size.width -= by;
        break;
    case Edge::Right: f.size.width += by; break;
    case Edge::Top:
        f.origin.y += by;
        f.size.height -= by;
        break;
    case Edge::Bottom: f.size.height += by; break;
    }
    f.size.width = std::max(f.size.width, 1.0);
    f.size.height = std::max(f.size.height, 1.0);
    return f;
}

std::string number_text(double value) {
    double rounded = std::round(value * 100) / 100;
    return fmt::format("{}", rounded == 0 ? 0.0 : rounded);  // never "-0"
}

// How the server holds the window: a window it leaves out, or holds in no layout, is "unknown".
std::string_view held_text(
    const std::map<std::pair<int32_t, uint32_t>, const managed::Window*>& held, int32_t pid,
    std::optional<uint32_t> number) {
    auto it = number ? held.find({pid, *number}) : held.end();
    if (it == held.end()) return "unknown";
    if (it->second->floating) return "floating";
    return it->second->laid_out || it->second->tiled > 0 ? "tiled" : "unknown";
}

}  // namespace

void install_displays(const std::vector<DisplaySpec>& specs) {
    auto d = Desktop::instance().lock();
    d->displays.clear();
    d->unplugged_displays.clear();
    d->next_display_id = 1;  // the displays listed are 1, 2, ...: an add_display's id names them
    d->active_space = 0;
    for (const auto& spec : specs) {
        Display display;
        display.cg_id = d->next_display_id++;
        display.bounds = spec.bounds;
        display.uuid = fmt::format("37D8832A-2D66-02CA-B9F7-8F30A301B2{:02X}", display.cg_id);
        display.name = fmt::format("Display {}", display.cg_id);
        display.comes_back = true;  // plugged in again by its id
        for (int i = 0; i < spec.spaces; ++i)
            display.spaces.push_back(Space{d->next_space_id++, 0});
        if (d->active_space == 0 && !display.spaces.empty()) d->active_space = display.spaces[0].id;
        d->displays.push_back(std::move(display));
    }
}

void install_desktop(const Scenario& scenario) {
    install_displays(scenario.displays);
    auto d = Desktop::instance().lock();
    bool mission_control = std::any_of(scenario.steps.begin(), scenario.steps.end(), [](auto& s) {
        return std::holds_alternative<MissionControl>(s.action);
    });
    if (mission_control) {
        App& dock = add_app(*d, "Dock", std::string(user::kDockBundleId));
        dock.activation_policy = 1;  // no menu bar, no windows of its own to manage
    }
    for (const AppSpec& spec : scenario.apps) {
        App& app = add_app(*d, spec.name, spec.bundle_id);
        for (const WindowSpec& window : spec.windows) {
            uint64_t key = open_window(*d, app, window.title, window.frame);
            Window& w = *d->window(key);
            w.spaces = spaces_of(*d, w.frame, window.space);
            d->raise_window(app, w);
        }
        d->front_pid = app.pid;
        Window* main = d->window(app.main_window);
        d->key_window = main ? main->number : std::nullopt;
    }
}

Run::Run(Private, Scenario scenario, std::filesystem::path output,
         std::shared_ptr<posix::RunLoop> loop)
    : scenario_(std::move(scenario)), output_(std::move(output)), loop_(std::move(loop)) {}

Run::~Run() {
    if (timer_) timer_->invalidate();
}

Result<std::shared_ptr<Run>, Error> Run::start(Scenario scenario, std::filesystem::path output,
                                               std::shared_ptr<posix::RunLoop> loop) {
    std::error_code ec;
    std::filesystem::create_directories(output, ec);
    if (ec)
        return unexpected(
            Error(fmt::format("cannot create {}: {}", output.string(), ec.message())));
    double settle = scenario.settle;
    auto run =
        std::make_shared<Run>(Private{}, std::move(scenario), std::move(output), std::move(loop));
    run->schedule(settle, &Run::perform_step);
    return run;
}

void Run::schedule(double delay, void (Run::*next)()) {
    std::weak_ptr<Run> weak = weak_from_this();
    timer_ = std::make_shared<posix::Timer>(posix::clock::absolute_now() + delay, 0, [weak, next] {
        if (auto run = weak.lock()) ((*run).*next)();
    });
    loop_->add_timer(timer_);
}

void Run::perform_step() {
    const Step& step = scenario_.steps[next_step_];
    TAVRO_INFO(log::Fields{log::field("step", next_step_ + 1), log::field("line", step.line)},
               "Scenario step {} of {}: {}", next_step_ + 1, scenario_.steps.size(), step.caption);
    // Listed before it runs: the step may end the process.
    caption_ = step.caption;
    write_page_entry(PageEntry{caption_, std::nullopt}, false);
    if (std::holds_alternative<Check>(step.action)) {
        ask_until_rest(&Run::finish_check);
        return;
    }
    press_.reset();
    moments_ = perform(step);
    next_moment_ = 0;
    if (!moments_.empty()) {
        schedule(kGestureInterval, &Run::next_moment);
        return;
    }
    const auto* wait = std::get_if<Wait>(&step.action);
    schedule(wait ? wait->seconds : scenario_.settle, &Run::draw_step);
}

void Run::next_moment() {
    moments_[next_moment_++]();
    if (next_moment_ < moments_.size()) {
        schedule(kGestureInterval, &Run::next_moment);
        return;
    }
    moments_.clear();
    schedule(scenario_.settle, &Run::draw_step);
}

void Run::draw_step() { ask_until_rest(&Run::finish_step); }

void Run::finish_step(std::optional<managed::Picture> server) {
    const std::string file = fmt::format("step-{:02}.svg", next_step_ + 1);
    write_file(file, picture::render_svg(picture::take()));
    std::map<std::pair<int32_t, uint32_t>, const managed::Window*> held;
    if (server)
        for (const auto& w : server->windows) held.emplace(std::pair(w.pid, w.number), &w);
    std::string frames;
    {
        auto d = Desktop::instance().lock();
        for (const auto& [key, w] : d->windows) {
            const App* app = d->app(w.pid);
            if (w.destroyed || !app || app->terminated) continue;
            frames += fmt::format("{}\t{}\t{} {} {} {}\t{}\n", app->name.value_or(""), w.title,
                                  number_text(w.frame.origin.x), number_text(w.frame.origin.y),
                                  number_text(w.frame.size.width), number_text(w.frame.size.height),
                                  held_text(held, w.pid, w.number));
        }
    }
    write_file("frames.txt", frames);
    write_page_entry(PageEntry{caption_, file}, true);
    if (++next_step_ < scenario_.steps.size()) {
        schedule(0, &Run::perform_step);
        return;
    }
    TAVRO_INFO(log::Fields{log::field("page", page_path().string())},
               "Scenario finished; its page is {}", page_path().string());
    finished_.store(true, std::memory_order_release);
}

std::vector<std::function<void()>> Run::perform(const Step& step) {
    using Moments = std::vector<std::function<void()>>;
    return std::visit(
        Overloaded{
            [&](const Launch& launch) -> Moments {
                auto d = Desktop::instance().lock();
                App& app = add_app(*d, launch.name, launch.bundle_id);
                d->notify_workspace_app(workspace::kDidLaunch, app);
                return {};
            },
            [&](const OpenWindow& open) -> Moments {
                auto d = Desktop::instance().lock();
                App* app = running_app(*d, open.app);
                if (!app) {
                    TAVRO_WARN("{} is not running; no window opens", open.app);
                    return {};
                }
                uint64_t key = open_window(*d, *app, open.title, open.frame);
                // The user opened it: its application comes to the front with it focused.
                d->raise_window(*app, *d->window(key));
                d->key_window = d->window(key)->number;
                d->activate(*app);
                return {};
            },
            [&](const PressKey& press) -> Moments {
                press_ = hotkey::press_key(press.key);
                return {};
            },
            [&](const ClickMenuItem& click) -> Moments {
                for (const auto& item : status_bar::items())
                    if (status_bar::click(item.id, click.title)) return {};
                TAVRO_WARN("The status menu has no enabled item \"{}\"", click.title);
                return {};
            },
            [&](const Wait&) -> Moments {
                // A quiet moment: a server's desktop lets the records of closed windows and ended
                // applications go now, not only at the next window or launch, so that the soak's
                // rests hold none, whatever their round closed last.
                auto d = Desktop::instance().lock();
                d->drop_closed_windows();
                d->drop_ended_apps();
                return {};
            },
            [&](const Check&) -> Moments { return {}; },  // asynchronous: ask_server
            [&](const CloseWindow& close) -> Moments {
                auto d = Desktop::instance().lock();
                if (Window* w = find_window(*d, close.window)) user::close_window(*d, *w);
                return {};
            },
            [&](const Quit& quit) -> Moments { return end(quit.app, user::Ending::Quit); },
            [&](const Crash& crash) -> Moments { return end(crash.app, user::Ending::Crash); },
            [&](const Drag& drag) -> Moments {
                CGRect frame;
                uint64_t key = 0;
                {
                    auto d = Desktop::instance().lock();
                    Window* w = find_window(*d, drag.window);
                    if (!w) return {};
                    frame = w->frame;
                    key = w->key;
                }
                CGPoint grab{frame.mid_x(), frame.min_y() + kTitleBarMiddle};
                return gesture(key, grab, drag.by, [](CGRect now, CGPoint step) {
                    return CGRect{{now.origin.x + step.x, now.origin.y + step.y}, now.size};
                });
            },
            [&](const Resize& resize) -> Moments {
                CGRect frame;
                uint64_t key = 0;
                {
                    auto d = Desktop::instance().lock();
                    Window* w = find_window(*d, resize.window);
                    if (!w) return {};
                    frame = w->frame;
                    key = w->key;
                }
                bool across = resize.edge == Edge::Left || resize.edge == Edge::Right;
                CGPoint by = across ? CGPoint{resize.by, 0} : CGPoint{0, resize.by};
                return gesture(key, edge_point(frame, resize.edge), by,
                               [edge = resize.edge, across](CGRect now, CGPoint step) {
                                   return moved_edge(now, edge, across ? step.x : step.y);
                               });
            },
            [&](const AddDisplay& add) -> Moments {
                auto d = Desktop::instance().lock();
                CGPoint origin{0, 0};
                for (const auto& display : d->displays)
                    origin.x = std::max(origin.x, display.bounds.max_x());
                if (!user::add_display(*d, CGRect{add.origin.value_or(origin), add.size},
                                       add.spaces, add.id))
                    TAVRO_WARN("Display {} is plugged in already", *add.id);
                return {};
            },
            [&](const RemoveDisplay& remove) -> Moments {
                auto d = Desktop::instance().lock();
                if (!user::remove_display(*d, static_cast<size_t>(remove.number) - 1))
                    TAVRO_WARN("There is no display {} to unplug but the only one", remove.number);
                return {};
            },
            [&](const SwitchSpace& space) -> Moments {
                auto d = Desktop::instance().lock();
                Display* display = user::focused_display(*d);
                if (!display ||
                    !user::switch_space(*d, *display, static_cast<size_t>(space.number) - 1))
                    TAVRO_WARN("The focused display has no space {}", space.number);
                return {};
            },
            [&](const MissionControl& mission) -> Moments {
                auto d = Desktop::instance().lock();
                if (!user::mission_control(*d, mission.open))
                    TAVRO_WARN("No Dock runs; Mission Control cannot open or close");
                return {};
            },
        },
        step.action);
}

std::vector<std::function<void()>> Run::end(const std::string& name, user::Ending ending) {
    auto d = Desktop::instance().lock();
    if (App* app = running_app(*d, name))
        user::end_application(*d, *app, ending);
    else
        TAVRO_WARN("{} is not running", name);
    return {};
}

void Run::ask_server(Then then) {
    uint64_t serial = ++answer_serial_;
    awaiting_ = then;
    std::weak_ptr<Run> weak = weak_from_this();
    // Answered on the window manager's thread; taken on this loop, where the steps run.
    bool asked = managed::ask([weak, serial, loop = loop_](managed::Picture server) {
        loop->post([weak, serial, server = std::move(server)]() mutable {
            if (auto run = weak.lock()) run->take_answer(serial, std::move(server));
        });
    });
    if (!asked) {
        awaiting_ = nullptr;
        no_answer_ = "no window manager answers checks";
        (this->*then)(std::nullopt);
        return;
    }
    schedule(scenario_.patience, &Run::answer_timed_out);
}

void Run::take_answer(uint64_t serial, managed::Picture server) {
    if (!awaiting_ || serial != answer_serial_) return;  // late: the question timed out
    if (timer_) timer_->invalidate();
    (this->*std::exchange(awaiting_, nullptr))(std::move(server));
}

void Run::answer_timed_out() {
    no_answer_ = fmt::format("the window manager did not answer within {} s", scenario_.patience);
    (this->*std::exchange(awaiting_, nullptr))(std::nullopt);
}

void Run::ask_until_rest(Then then) {
    rested_ = then;
    rest_deadline_ = posix::clock::absolute_now() + scenario_.patience;
    ask_again();
}

void Run::ask_again() {
    // Read before asking: an answer asked before the hook let the press through is of the desktop
    // before it, even if the press has passed by the time the answer comes.
    press_passed_ = !press_ || press_->wait_handled(std::chrono::milliseconds(0));
    ask_server(&Run::take_rest_answer);
}

void Run::take_rest_answer(std::optional<managed::Picture> server) {
    // While the windows move the answer is of one instant and the desktop is on its way: an
    // animation's frames land one by one, and in a sliding view's last fraction of a point the
    // server counts a column shown that the desktop, snapped to pixels, has off its screen.
    if (server && !at_rest(*server) && posix::clock::absolute_now() < rest_deadline_) {
        schedule(kSettleInterval, &Run::ask_again);
        return;
    }
    (this->*rested_)(std::move(server));
}

bool Run::at_rest(const managed::Picture& server) {
    if (server.settling) return false;
    // Until the step has reached the server (the key press through the hook, a window, a space
    // switch or an ending through their notifications) the answer is of the desktop before it,
    // and a busy machine can keep it so for seconds.
    if (!press_passed_) return false;
    auto d = Desktop::instance().lock();
    return caught_up(server, *d);
}

void Run::finish_check(std::optional<managed::Picture> server) {
    if (!server) {
        end_check({no_answer_});
        return;
    }
    std::vector<std::string> failures;
    {
        auto d = Desktop::instance().lock();
        failures = check_failures(*server, *d);
    }
    end_check(failures);
}

void Run::end_check(const std::vector<std::string>& failures) {
    size_t step = next_step_ + 1;
    if (failures.empty()) {
        ++checks_passed_;
        TAVRO_INFO(log::Fields{log::field("step", step)}, "Check passed");
    } else {
        checks_failed_.fetch_add(1, std::memory_order_release);
        TAVRO_ERROR(log::Fields{log::field("step", step), log::field("failures", failures.size())},
                    "Check failed: {}", fmt::join(failures, "; "));
    }
    schedule(0, &Run::draw_step);
}

void Run::write_file(const std::string& name, const std::string& text) {
    // Written aside and renamed, so a reader never sees half a file.
    std::filesystem::path path = output_ / name;
    std::filesystem::path temporary = output_ / (name + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            TAVRO_WARN("Could not write {}", temporary.string());
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) TAVRO_WARN("Could not write {}: {}", path.string(), ec.message());
}

void Run::write_page_entry(const PageEntry& entry, bool finished) {
    std::string tail = page_entry(entry);
    const std::size_t entry_bytes = tail.size();
    tail += page_foot();
    if (page_kept_ == 0) {
        std::string head = page_head(scenario_.title);
        write_file("index.html", head + tail);
        page_kept_ = head.size();
    } else {
        // Written in place after what stays: renaming a fresh copy of the whole page, as the
        // other files are written, would cost every step the steps before it. A reader may
        // catch the last entry half written; the earlier ones never change.
        std::filesystem::path path = page_path();
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(page_kept_));
        out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
        std::error_code ec;
        if (out.flush()) std::filesystem::resize_file(path, page_kept_ + tail.size(), ec);
        if (!out || ec) TAVRO_WARN("Could not write {}", path.string());
    }
    if (finished) page_kept_ += entry_bytes;
}

Result<std::shared_ptr<Run>, Error> start_from_environment() {
    const char* file = std::getenv(kScenarioVariable);
    if (!file || !*file) return std::shared_ptr<Run>();
    Scenario scenario = TAVRO_TRY(read_file(file));
    install_desktop(scenario);
    const char* output = std::getenv(kOutputVariable);
    return Run::start(std::move(scenario), output && *output ? output : "scenario-output",
                      posix::RunLoop::current());
}

}  // namespace tavro::host::scenario
