#pragma once

// Plays a scenario on the simulated desktop: each step runs from a timer of the given run loop
// (the main thread's in the server), so the server meets it as it meets the user's own actions.
// After each step, once `settle` has passed (a wait step: its own time) and the window manager
// says its windows rest and has taken in the step (asked again until it does, for at most the
// scenario's `patience`), the desktop is drawn into "step-NN.svg" in the output folder and
// "index.html" there lists every step so far. A step whose picture was never taken (the server
// quit during it) is listed without one. The page grows by one entry a step: the entries of
// finished steps stay as written and only the step under way and the page's end are written
// again, so neither the memory nor the work a step costs grows with the steps before it (a soak
// plays thousands).
// With every picture "frames.txt" there is rewritten too: one line per window of a running
// application, in the order the windows were made,
//
//   Editor<TAB>notes.txt<TAB>0 25 720 875<TAB>tiled
//
// (application, title, frame as x y width height, and "tiled" in the layout of a space, shown or
// not, "floating" or "unknown" as the window manager answered that its windows rest), so that two
// runs can be compared.
//
// A check step asks the window manager what it manages (host/managed.h), the same way once its
// windows rest, and holds the answer against the desktop: a pass logs one INFO line, a failure one
// ERROR line naming every fault and makes the process's exit status a failure (exit_status). Its
// picture follows the answer, or the time limit for one.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/result.h"
#include "host/managed.h"
#include "posix/run_loop.h"
#include "scenario/scenario.h"
#include "scenario/scenario_page.h"
#include "host/hotkey_hook.h"
#include "host/user.h"

namespace tavro::host::scenario {

// The environment variables the server's host reads: a scenario file, and where its pictures
// and page go (default: "scenario-output" in the working directory).
inline constexpr const char* kScenarioVariable = "TAVRO_HOST_SCENARIO";
inline constexpr const char* kOutputVariable = "TAVRO_HOST_OUTPUT";

// Replaces the desktop's displays with these, each on its first space; the first space of the
// first display becomes the active one.
void install_displays(const std::vector<DisplaySpec>& displays);
// The scenario's desktop before the server starts: its displays, the Dock when a step uses
// Mission Control, and the applications that already run with their windows (the last
// application listed is the active one, its front window the key window). Nothing is announced:
// nobody listens yet.
void install_desktop(const Scenario& scenario);

class Run : public std::enable_shared_from_this<Run> {
public:
    // Creates the output folder and schedules the first step one `settle` from now.
    static Result<std::shared_ptr<Run>, Error> start(Scenario scenario,
                                                     std::filesystem::path output,
                                                     std::shared_ptr<posix::RunLoop> loop);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The exit status that a failed check leaves.
    static constexpr int kCheckFailedStatus = 1;

    // Every step has run and its picture is drawn.
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    size_t checks_passed() const { return checks_passed_; }
    size_t checks_failed() const { return checks_failed_.load(std::memory_order_acquire); }
    // The status the process ends with, given the one it was ending with: once a check has
    // failed, a success becomes kCheckFailedStatus. From any thread.
    int exit_status(int status) const {
        return status == 0 && checks_failed() > 0 ? kCheckFailedStatus : status;
    }
    const std::filesystem::path& output() const { return output_; }
    std::filesystem::path page_path() const { return output_ / "index.html"; }

    struct Private {};
    Run(Private, Scenario scenario, std::filesystem::path output,
        std::shared_ptr<posix::RunLoop> loop);

private:
    void schedule(double delay, void (Run::*next)());
    void perform_step();
    // Draws the step once the window manager's windows rest.
    void draw_step();
    // A step's action; a gesture of the mouse returns its later moments, run one
    // `kGestureInterval` apart before the step settles.
    std::vector<std::function<void()>> perform(const Step& step);
    void next_moment();
    std::vector<std::function<void()>> end(const std::string& app, user::Ending ending);
    // Asks the window manager what it manages; `then` runs on the loop with its answer, or with
    // none (`no_answer_` says why) when none is installed or it does not answer in time.
    using Then = void (Run::*)(std::optional<host::managed::Picture>);
    void ask_server(Then then);
    void take_answer(uint64_t serial, host::managed::Picture server);
    void answer_timed_out();
    // Asks until the answer says the windows rest and the server has taken in the step (the key
    // pressed has reached it, and it holds the desktop's windows as they are now: caught_up), or
    // until the scenario's patience has run out; `then` takes the last answer (none: `no_answer_`
    // says why).
    void ask_until_rest(Then then);
    void ask_again();
    void take_rest_answer(std::optional<host::managed::Picture> server);
    bool at_rest(const host::managed::Picture& server);
    // Holds the answer against the desktop.
    void finish_check(std::optional<host::managed::Picture> server);
    void end_check(const std::vector<std::string>& failures);
    // The picture, and frames.txt with the windows as drawn and how the answer holds them, then
    // the next step.
    void finish_step(std::optional<host::managed::Picture> server);
    void write_file(const std::string& name, const std::string& text);
    // Writes the step under way into the page after the finished ones; `finished`: its picture
    // is taken and its entry stays as written.
    void write_page_entry(const PageEntry& entry, bool finished);

    Scenario scenario_;
    std::filesystem::path output_;
    std::shared_ptr<posix::RunLoop> loop_;
    std::shared_ptr<posix::Timer> timer_;
    size_t next_step_ = 0;
    std::string caption_;  // of the step under way, for its entry in the page
    // The bytes at the page's start that stay: its head and the finished steps' entries. Zero:
    // the page is not written yet.
    std::uintmax_t page_kept_ = 0;
    std::vector<std::function<void()>> moments_;  // of the step's gesture still to come
    std::shared_ptr<hotkey::KeyPress> press_;     // of the step, if it pressed a key
    bool press_passed_ = true;  // the hook had dealt with it when the last question was asked
    size_t next_moment_ = 0;
    uint64_t answer_serial_ = 0;  // of the question waiting for its answer, if any
    Then awaiting_ = nullptr;
    std::string no_answer_;
    Then rested_ = nullptr;     // what takes the answer once the windows rest
    double rest_deadline_ = 0;  // on the platform clock
    size_t checks_passed_ = 0;
    // Read by exit_status on whichever thread ends the process.
    std::atomic<size_t> checks_failed_{0};
    std::atomic<bool> finished_{false};
};

// For the server once its desktop is set up: without TAVRO_HOST_SCENARIO nothing (a null run);
// with it, the scenario's displays replace the desktop's and its run starts on the calling
// thread's run loop. A scenario that cannot be read is an error naming the file and the line.
Result<std::shared_ptr<Run>, Error> start_from_environment();

}  // namespace tavro::host::scenario
