#pragma once

// The run loop of a thread, real on Linux: one loop per thread, created on first use. A loop
// serves simple signalled sources, timers with absolute fire dates, a mailbox of closures that
// other threads post (platform deliveries such as accessibility and window-server notifications),
// and file descriptors. It sleeps in poll() on an eventfd plus the watched descriptors.
//
// Every callback runs on the loop's own thread with the loop's lock released, so a callback may
// add, remove, signal, post and stop freely.
//
// Thread safety: post, wake_up, stop, Source::signal, Timer::set_next_fire_date and the
// invalidate calls may be used from any thread; run and run_for only on the loop's own thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro::posix {

class RunLoop;

// A signalled source: signal() marks it, and the loop's next pass calls perform once, however
// often it was signalled. signal() does not wake a sleeping loop by itself; call wake_up too.
class Source {
public:
    // Lower orders are performed first within one pass.
    explicit Source(std::function<void()> perform, std::int64_t order = 0);

    // Returns whether the source was not signalled before (so whoever signals first wakes the loop).
    bool signal() { return !signalled_.exchange(true, std::memory_order_acq_rel); }
    bool is_signalled() const { return signalled_.load(std::memory_order_acquire); }
    // A source that is invalid is never performed again and leaves its loop at the next pass.
    void invalidate() { valid_.store(false, std::memory_order_release); }
    bool is_valid() const { return valid_.load(std::memory_order_acquire); }
    std::int64_t order() const { return order_; }

private:
    friend class RunLoop;
    std::function<void()> perform_;
    std::int64_t order_;
    std::atomic<bool> signalled_{false};
    std::atomic<bool> valid_{true};
};

// A timer with an absolute fire date (seconds on posix::clock). After firing, a timer with a
// positive interval is due again one interval after its fire date (skipping dates that are past);
// one without is invalidated. Dates are kept as doubles: a timer 2^64 seconds away is legal and
// simply never due.
class Timer {
public:
    Timer(double fire_date, double interval, std::function<void()> callback,
          std::int64_t order = 0);

    // Moves the next fire date (any thread); the loop recomputes its sleep.
    void set_next_fire_date(double fire_date);
    double next_fire_date() const;
    double interval() const { return interval_; }
    // Removes the timer from its loop; it never fires again (any thread).
    void invalidate();
    bool is_valid() const;

private:
    friend class RunLoop;
    std::function<void()> callback_;
    double interval_;
    std::int64_t order_;
    mutable std::mutex mutex_;
    double fire_date_;
    bool valid_ = true;
    std::weak_ptr<RunLoop> loop_;
};

enum class RunResult {
    Stopped,        // stop() was called
    TimedOut,       // the time given to run_for passed
    HandledSource,  // run_for was asked to return after one handled source
    Finished,       // the loop's thread has ended
};

// Bits for watch_fd, as for poll().
enum FdEvent : short { kFdReadable = 0x001, kFdWritable = 0x004 };

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    // The loop of the calling thread, created on first use.
    static std::shared_ptr<RunLoop> current();
    // The loop registered as the main thread's (null until set_main is called).
    static std::shared_ptr<RunLoop> main();
    static void set_main(std::shared_ptr<RunLoop> loop);
    // Wakes every live run loop (used when the manual clock moves).
    static void wake_all();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    void add_source(std::shared_ptr<Source> source);
    void remove_source(const std::shared_ptr<Source>& source);
    void add_timer(std::shared_ptr<Timer> timer);
    void remove_timer(const std::shared_ptr<Timer>& timer);

    // Hands a closure to the loop's thread; it runs in the loop's next pass, in posting order.
    // Returns false (dropping the closure) when the loop's thread has ended.
    bool post(std::function<void()> fn);

    // Calls the callback on the loop's thread whenever the descriptor is ready for the given
    // events (level-triggered; the callback gets the poll() revents). Returns an id for unwatch_fd.
    int watch_fd(int fd, short events, std::function<void(short revents)> callback);
    void unwatch_fd(int id);

    // Runs until stop() is called (on any thread). Nested runs are allowed; stop ends the innermost.
    RunResult run();
    // Runs for at most the given seconds of real time (or until stopped). With
    // return_after_source_handled, returns after the first pass that did any work.
    RunResult run_for(double seconds, bool return_after_source_handled = false);

    void stop();
    void wake_up();

    // Whether the loop's own thread is the calling thread.
    bool is_current() const;
    // Whether the loop is inside run or run_for right now.
    bool is_running() const { return run_depth_.load(std::memory_order_acquire) > 0; }
    // The number of passes so far (each pass performs due timers, signalled sources, the
    // mailbox and ready descriptors once).
    std::uint64_t pass_count() const { return passes_.load(std::memory_order_acquire); }
    // Whether the loop is asleep waiting for something to happen, and how often it went to sleep.
    bool is_waiting() const { return waiting_.load(std::memory_order_acquire); }
    std::uint64_t sleep_count() const { return sleeps_.load(std::memory_order_acquire); }

private:
    struct Private {};

public:
    explicit RunLoop(Private);

private:
    struct FdWatch;
    friend struct LoopHolder;
    friend class Timer;

    // One pass of work; returns whether anything was performed.
    bool perform_pass();
    // Sleeps until woken, a descriptor is ready or the next timer is due (bounded by the deadline,
    // in real seconds; negative means none), unless work is pending: in poll() with descriptors
    // to watch, else on wake_word_. Dispatches ready descriptors.
    bool wait_and_dispatch(double real_deadline);
    // Under mutex_: whether mail or a signalled source waits, and the earliest timer's date.
    bool has_pending_work_locked(double& earliest);
    void finish();
    // Clears a stop request; whether there was one.
    bool take_stop();

    int wake_fd_ = -1;
    std::thread::id thread_id_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Source>> sources_;
    std::vector<std::shared_ptr<Source>> performing_;  // the pass's signalled sources; loop thread
    std::vector<std::shared_ptr<Timer>> timers_;
    std::vector<std::function<void()>> mailbox_;
    std::vector<std::function<void()>> delivering_;  // the pass's mail, buffer kept; loop thread
    using FdWatches = std::vector<std::shared_ptr<FdWatch>>;
    FdWatches fds_;
    std::uint64_t fds_version_ = 0;  // bumped whenever fds_ changes
    // fds_ as of watching_version_ (null when empty), so a wait copies nothing; loop thread.
    std::shared_ptr<const FdWatches> watching_;
    std::uint64_t watching_version_ = 0;
    int next_fd_id_ = 1;
    // Written under mutex_; read without it where a stale answer only costs a later look.
    std::atomic<bool> finished_{false};
    std::atomic<bool> has_timers_{false};
    std::atomic<bool> has_mail_{false};
    std::atomic<bool> stop_requested_{false};
    std::atomic<int> run_depth_{0};
    std::atomic<std::uint64_t> passes_{0};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> may_sleep_{false};     // from just before the last look for work until woken
    std::atomic<bool> wake_written_{false};  // the descriptor may hold a count not yet read
    // Whether fds_ holds a descriptor (written under mutex_).
    std::atomic<bool> watches_fds_{false};
    // Whether the loop's coming wait is on wake_word_ rather than on the descriptor, and the word
    // a waker changes to end such a wait.
    std::atomic<bool> on_word_{false};
    std::atomic<std::uint32_t> wake_word_{0};
    std::atomic<std::uint64_t> sleeps_{0};
};

}  // namespace tavro::posix
