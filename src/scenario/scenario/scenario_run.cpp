#include "scenario/scenario_run.h"
#include "host/workspace.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/overloaded.h"
#include "posix/clock.h"
#include "host/desktop.h"
#include "host/hotkey_hook.h"
#include "scenario/check.h"
#include "scenario/picture.h"
#include "host/status_bar.h"
#include "log/exit_status.h"
#include "log/log.h"

namespace tavro::host::scenario {
namespace {

constexpr std::string_view kLogTarget = "tavro::host::scenario";

// Windows opened without a frame cascade from the first display's top-left corner.
CGRect cascade(const Desktop& d, size_t index) {
    CGPoint origin = d.displays.empty() ? CGPoint{0, 0} : d.displays.front().bounds.origin;
    double offset = 60 + 40 * static_cast<double>(index % 8);
    return CGRect{{origin.x + offset, origin.y + offset}, {800, 600}};
}

}  // namespace

void install_displays(const std::vector<DisplaySpec>& specs) {
    auto d = Desktop::instance().lock();
    d->displays.clear();
    d->active_space = 0;
    for (const auto& spec : specs) {
        Display display;
        display.cg_id = d->next_display_id++;
        display.bounds = spec.bounds;
        display.uuid = fmt::format("37D8832A-2D66-02CA-B9F7-8F30A301B2{:02X}", display.cg_id);
        display.name = fmt::format("Display {}", display.cg_id);
        for (int i = 0; i < spec.spaces; ++i)
            display.spaces.push_back(Space{d->next_space_id++, 0});
        if (d->active_space == 0 && !display.spaces.empty()) d->active_space = display.spaces[0].id;
        d->displays.push_back(std::move(display));
    }
}

Run::Run(Private, Scenario scenario, std::filesystem::path output, std::shared_ptr<RunLoop> loop)
    : scenario_(std::move(scenario)), output_(std::move(output)), loop_(std::move(loop)) {}

Run::~Run() {
    if (timer_) timer_->invalidate();
}

Result<std::shared_ptr<Run>, Error> Run::start(Scenario scenario, std::filesystem::path output,
                                               std::shared_ptr<RunLoop> loop) {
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
    timer_ = std::make_shared<Timer>(clock::absolute_now() + delay, 0, [weak, next] {
        if (auto run = weak.lock()) ((*run).*next)();
    });
    loop_->add_timer(timer_);
}

void Run::perform_step() {
    const Step& step = scenario_.steps[next_step_];
    TAVRO_INFO(log::Fields{log::field("step", next_step_ + 1), log::field("line", step.line)},
               "Scenario step {} of {}: {}", next_step_ + 1, scenario_.steps.size(), step.caption);
    // Listed before it runs: the step may end the process.
    entries_.push_back(PageEntry{step.caption, std::nullopt});
    write_file("index.html", render_page(scenario_.title, entries_));
    if (std::holds_alternative<Check>(step.action)) {
        start_check();
        return;
    }
    perform(step);
    const auto* wait = std::get_if<Wait>(&step.action);
    schedule(wait ? wait->seconds : scenario_.settle, &Run::draw_step);
}

void Run::draw_step() {
    std::string name = fmt::format("step-{:02}.svg", next_step_ + 1);
    write_file(name, picture::render_svg(picture::take()));
    std::weak_ptr<Run> weak = weak_from_this();
    bool asked = managed::ask([weak, loop = loop_](managed::Picture server) {
        loop->post([weak, server = std::move(server)] {
            if (auto run = weak.lock()) run->write_frames(server);
        });
    });
    if (!asked) write_frames({});
    entries_.back().picture = name;
    write_file("index.html", render_page(scenario_.title, entries_));
    if (++next_step_ < scenario_.steps.size()) {
        schedule(0, &Run::perform_step);
        return;
    }
    TAVRO_INFO(log::Fields{log::field("page", page_path().string())},
               "Scenario finished; its page is {}", page_path().string());
    finished_.store(true, std::memory_order_release);
}

void Run::perform(const Step& step) {
    std::visit(Overloaded{
                   [&](const Launch& launch) {
                       auto d = Desktop::instance().lock();
                       // Simulated processes never share the server's own process id.
                       while (next_pid_ == getpid() || d->apps.contains(next_pid_)) ++next_pid_;
                       App app;
                       app.pid = next_pid_++;
                       app.name = launch.name;
                       app.bundle_id = launch.bundle_id;
                       pids_[launch.name] = app.pid;
                       int32_t pid = app.pid;
                       d->apps[pid] = std::move(app);
                       d->notify_workspace_app(workspace::kDidLaunch, d->apps[pid]);
                   },
                   [&](const OpenWindow& open) {
                       auto d = Desktop::instance().lock();
                       App* app = d->live_app(pids_.at(open.app));
                       if (!app) {
                           TAVRO_WARN("{} is not running; no window opens", open.app);
                           return;
                       }
                       host::Window w;
                       w.pid = app->pid;
                       w.number = d->next_window_number++;
                       w.frame = open.frame.value_or(cascade(*d, windows_opened_++));
                       w.title = open.title;
                       w.spaces = d->home_spaces(w.frame);
                       uint64_t key = d->add_window(std::move(w));
                       // The user opened it: its application comes to the front with it focused.
                       d->raise_window(*app, *d->window(key));
                       d->key_window = d->window(key)->number;
                       d->activate(*app);
                   },
                   [&](const PressKey& press) { hotkey::press_key(press.key); },
                   [&](const ClickMenuItem& click) {
                       for (const auto& item : status_bar::items())
                           if (status_bar::click(item.id, click.title)) return;
                       TAVRO_WARN("The status menu has no enabled item \"{}\"", click.title);
                   },
                   [&](const Wait&) {},
                   [&](const Check&) {},  // asynchronous: start_check
               },
               step.action);
}

void Run::start_check() {
    uint64_t serial = ++check_serial_;
    awaiting_check_ = true;
    std::weak_ptr<Run> weak = weak_from_this();
    // Answered on the window manager's thread; compared on this loop, where the steps run.
    bool asked = managed::ask([weak, serial, loop = loop_](managed::Picture server) {
        loop->post([weak, serial, server = std::move(server)]() mutable {
            if (auto run = weak.lock()) run->finish_check(serial, std::move(server));
        });
    });
    if (!asked) {
        awaiting_check_ = false;
        end_check({"no window manager answers checks"});
        return;
    }
    schedule(kCheckTimeout, &Run::check_timed_out);
}

void Run::finish_check(uint64_t serial, managed::Picture server) {
    if (!awaiting_check_ || serial != check_serial_) return;  // late: the check timed out
    awaiting_check_ = false;
    std::vector<std::string> failures;
    {
        auto d = Desktop::instance().lock();
        failures = check_failures(server, *d);
    }
    end_check(failures);
}

void Run::check_timed_out() {
    awaiting_check_ = false;
    end_check({fmt::format("the window manager did not answer within {} s", kCheckTimeout)});
}

void Run::end_check(const std::vector<std::string>& failures) {
    if (timer_) timer_->invalidate();
    size_t step = next_step_ + 1;
    if (failures.empty()) {
        ++checks_passed_;
        TAVRO_INFO(log::Fields{log::field("step", step)}, "Check passed");
    } else {
        ++checks_failed_;
        log::set_failure_status(kCheckFailedStatus);
        TAVRO_ERROR(log::Fields{log::field("step", step), log::field("failures", failures.size())},
                    "Check failed: {}", fmt::join(failures, "; "));
    }
    schedule(0, &Run::draw_step);
}

void Run::write_frames(const managed::Picture& server) {
    std::string text;
    {
        auto d = Desktop::instance().lock();
        text = frames_text(server, *d);
    }
    write_file("frames.txt", text);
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

Result<std::shared_ptr<Run>, Error> start_from_environment() {
    const char* file = std::getenv(kScenarioVariable);
    if (!file || !*file) return std::shared_ptr<Run>();
    Scenario scenario = TAVRO_TRY(read_file(file));
    install_displays(scenario.displays);
    const char* output = std::getenv(kOutputVariable);
    return Run::start(std::move(scenario), output && *output ? output : "scenario-output",
                      RunLoop::current());
}

}  // namespace tavro::host::scenario
