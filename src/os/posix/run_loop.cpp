#include "posix/run_loop.h"

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "common/fatal.h"
#include "posix/injectable_clock.h"

namespace tavro::posix {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The longest single sleep; a loop re-evaluates its timers at least this often.
constexpr double kMaxSleepSeconds = 86400.0;
// Intervals this large (the disarmed-timer convention uses 2^64 s) never come round again, so
// skipping ahead over missed dates is pointless and would lose precision.
constexpr double kNeverInterval = 1e15;

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<RunLoop>> loops;
    std::shared_ptr<RunLoop> main;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: loops end during thread exit
    return *r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Source and Timer

Source::Source(std::function<void()> perform, std::int64_t order)
    : perform_(std::move(perform)), order_(order) {}

Timer::Timer(double fire_date, double interval, std::function<void()> callback, std::int64_t order)
    : callback_(std::move(callback)), interval_(interval), order_(order), fire_date_(fire_date) {}

void Timer::set_next_fire_date(double fire_date) {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        fire_date_ = fire_date;
        loop = loop_.lock();
    }
    if (loop) loop->wake_up();
}

double Timer::next_fire_date() const {
    std::lock_guard lock(mutex_);
    return fire_date_;
}

void Timer::invalidate() {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        valid_ = false;
        loop = loop_.lock();
    }
    // The loop drops invalid timers at its next pass; waking it lets it recompute its sleep.
    if (loop) loop->wake_up();
}

bool Timer::is_valid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

// ---------------------------------------------------------------------------------------------
// Per-thread loops

struct RunLoop::FdWatch {
    int id;
    int fd;
    short events;
    std::function<void(short)> callback;
    std::atomic<bool> valid{true};
};

struct LoopHolder {
    std::shared_ptr<RunLoop> loop;
    ~LoopHolder() {
        if (loop) loop->finish();
    }
};

namespace {
thread_local LoopHolder t_loop;
}

std::shared_ptr<RunLoop> RunLoop::current() {
    if (!t_loop.loop) {
        auto loop = std::make_shared<RunLoop>(Private{});
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        std::erase_if(r.loops, [](const auto& w) { return w.expired(); });
        r.loops.push_back(loop);
        t_loop.loop = std::move(loop);
    }
    return t_loop.loop;
}

std::shared_ptr<RunLoop> RunLoop::main() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.main;
}

void RunLoop::set_main(std::shared_ptr<RunLoop> loop) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.main = std::move(loop);
}

void RunLoop::wake_all() {
    std::vector<std::shared_ptr<RunLoop>> loops;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto& w : r.loops) {
            if (auto l = w.lock()) loops.push_back(std::move(l));
        }
    }
    for (auto& l : loops) l->wake_up();
}

RunLoop::RunLoop(Private) : thread_id_(std::this_thread::get_id()) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    TAVRO_CHECK(wake_fd_ >= 0, "no current run loop: eventfd failed (errno {})", errno);
}

RunLoop::~RunLoop() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void RunLoop::finish() {
    std::vector<std::function<void()>> mailbox;
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<std::shared_ptr<FdWatch>> fds;
    {
        std::lock_guard lock(mutex_);
        finished_.store(true, std::memory_order_release);
        mailbox.swap(mailbox_);
        sources.swap(sources_);
        timers.swap(timers_);
        fds.swap(fds_);
        ++fds_version_;
        watches_fds_.store(false, std::memory_order_seq_cst);
        has_timers_.store(false, std::memory_order_release);
        has_mail_.store(false, std::memory_order_release);
    }
    watching_.reset();
    // Destroyed here, outside the lock: the closures may hold things whose destructors post.
}

bool RunLoop::is_current() const { return std::this_thread::get_id() == thread_id_; }

void RunLoop::add_source(std::shared_ptr<Source> source) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        sources_.push_back(std::move(source));
    }
    wake_up();
}

void RunLoop::remove_source(const std::shared_ptr<Source>& source) {
    std::shared_ptr<Source> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(sources_.begin(), sources_.end(), source);
        if (it == sources_.end()) return;
        removed = std::move(*it);
        sources_.erase(it);
    }
}

void RunLoop::add_timer(std::shared_ptr<Timer> timer) {
    {
        std::lock_guard tlock(timer->mutex_);
        timer->loop_ = weak_from_this();
    }
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        timers_.push_back(std::move(timer));
        has_timers_.store(true, std::memory_order_release);
    }
    wake_up();
}

void RunLoop::remove_timer(const std::shared_ptr<Timer>& timer) {
    std::shared_ptr<Timer> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(timers_.begin(), timers_.end(), timer);
        if (it == timers_.end()) return;
        removed = std::move(*it);
        timers_.erase(it);
        has_timers_.store(!timers_.empty(), std::memory_order_release);
    }
    wake_up();
}

bool RunLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return false;
        mailbox_.push_back(std::move(fn));
        has_mail_.store(true, std::memory_order_release);
    }
    wake_up();
    return true;
}

int RunLoop::watch_fd(int fd, short events, std::function<void(short)> callback) {
    auto watch = std::make_shared<FdWatch>();
    watch->fd = fd;
    watch->events = events;
    watch->callback = std::move(callback);
    int id;
    {
        std::lock_guard lock(mutex_);
        id = next_fd_id_++;
        watch->id = id;
        if (!finished_) {
            fds_.push_back(std::move(watch));
            ++fds_version_;
            watches_fds_.store(true, std::memory_order_seq_cst);
        }
    }
    wake_up();
    return id;
}

void RunLoop::unwatch_fd(int id) {
    std::shared_ptr<FdWatch> removed;
    {
        std::lock_guard lock(mutex_);
        auto it =
            std::find_if(fds_.begin(), fds_.end(), [id](const auto& w) { return w->id == id; });
        if (it == fds_.end()) return;
        (*it)->valid.store(false);
        removed = std::move(*it);
        fds_.erase(it);
        ++fds_version_;
        watches_fds_.store(!fds_.empty(), std::memory_order_seq_cst);
    }
    wake_up();
}

void RunLoop::stop() {
    stop_requested_.store(true, std::memory_order_release);
    wake_up();
}

void RunLoop::wake_up() {
    // Only a loop that may be going to sleep needs the descriptor or the word; an awake one looks
    // at everything again before it sleeps. Both sides change the flag with a read-modify-write, so
    // the two are ordered one way or the other: either this call comes first and the loop's
    // exchange in wait_and_dispatch reads it (and with it everything the caller changed before),
    // or it comes after and sees the loop's flag set.
    bool awake = false;
    if (may_sleep_.compare_exchange_strong(awake, false, std::memory_order_acq_rel)) return;
    if (on_word_.load(std::memory_order_seq_cst)) {
        // The word the loop waits on changes, so a wait that has not begun returns at once.
        wake_word_.fetch_add(1, std::memory_order_seq_cst);
        ::syscall(SYS_futex, &wake_word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        return;
    }
    wake_written_.store(true, std::memory_order_seq_cst);
    std::uint64_t one = 1;
    // EAGAIN means the counter is already non-zero: the loop is awake or will be.
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

// ---------------------------------------------------------------------------------------------
// Running

bool RunLoop::perform_pass() {
    bool worked = false;

    // 1. Due timers, earliest first. A loop without timers skips the lock and the clock.
    double now = 0;
    std::vector<std::shared_ptr<Timer>> due;
    if (has_timers_.load(std::memory_order_acquire)) {
        now = clock::absolute_now();
        std::lock_guard lock(mutex_);
        std::erase_if(timers_, [](const auto& t) { return !t->is_valid(); });
        has_timers_.store(!timers_.empty(), std::memory_order_release);
        for (auto& t : timers_) {
            if (t->next_fire_date() <= now) due.push_back(t);
        }
    }
    if (due.size() > 1) {
        std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
            double da = a->next_fire_date(), db = b->next_fire_date();
            return da < db || (da == db && a->order_ < b->order_);
        });
    }
    for (auto& t : due) {
        double fired_at;
        {
            std::lock_guard tlock(t->mutex_);
            if (!t->valid_ || t->fire_date_ > now) continue;
            fired_at = t->fire_date_;
        }
        t->callback_();
        worked = true;
        std::lock_guard tlock(t->mutex_);
        // A callback that moved the date itself keeps its choice.
        if (!t->valid_ || t->fire_date_ != fired_at) continue;
        if (t->interval_ <= 0) {
            t->valid_ = false;
            continue;
        }
        double next = fired_at + t->interval_;
        if (next <= now && t->interval_ < kNeverInterval) {
            double missed = std::floor((now - fired_at) / t->interval_) + 1;
            next = fired_at + missed * t->interval_;
            if (next <= now) next = now + t->interval_;
        }
        t->fire_date_ = next;
    }

    // 2. Signalled sources, by order. The list's buffer is kept for the next pass, so a wake-up
    // allocates nothing here (a nested run meanwhile simply starts a buffer of its own).
    auto sources = std::exchange(performing_, {});
    {
        std::lock_guard lock(mutex_);
        std::erase_if(sources_, [](const auto& s) { return !s->is_valid(); });
        for (auto& s : sources_) {
            if (s->is_signalled()) sources.push_back(s);
        }
    }
    if (sources.size() > 1) {  // sorting even one would allocate a merge buffer
        std::stable_sort(sources.begin(), sources.end(),
                         [](const auto& a, const auto& b) { return a->order_ < b->order_; });
    }
    for (auto& s : sources) {
        // Clear before performing, so a signal that arrives during perform brings another pass.
        if (!s->is_valid() || !s->signalled_.exchange(false, std::memory_order_acq_rel)) continue;
        s->perform_();
        worked = true;
    }
    sources.clear();
    performing_ = std::move(sources);

    // 3. The mailbox, in posting order; what is posted meanwhile waits for the next pass. The
    // two buffers trade places, so posting allocates nothing once both have grown.
    if (has_mail_.load(std::memory_order_acquire)) {
        auto mail = std::exchange(delivering_, {});
        {
            std::lock_guard lock(mutex_);
            mail.swap(mailbox_);
            has_mail_.store(false, std::memory_order_release);
        }
        for (auto& fn : mail) {
            fn();
            worked = true;
        }
        mail.clear();
        delivering_ = std::move(mail);
    }

    // Only this thread counts passes.
    passes_.store(passes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return worked;
}

bool RunLoop::has_pending_work_locked(double& earliest) {
    earliest = kInfinity;
    for (auto& t : timers_) {
        std::lock_guard tlock(t->mutex_);
        if (t->valid_) earliest = std::min(earliest, t->fire_date_);
    }
    if (!mailbox_.empty()) return true;
    for (auto& s : sources_) {
        if (s->is_valid() && s->is_signalled()) return true;
    }
    return false;
}

bool RunLoop::wait_and_dispatch(double real_deadline) {
    // Wake-ups that came before this point are answered by the look for pending work below;
    // draining them first keeps them from ending the coming sleep for nothing. A descriptor
    // nobody wrote is not read.
    if (wake_written_.exchange(false, std::memory_order_seq_cst)) {
        std::uint64_t count;
        [[maybe_unused]] auto drained = ::read(wake_fd_, &count, sizeof count);
    }
    // A loop that watches no descriptor sleeps on a word instead: a waker changes it and wakes the
    // loop with one system call, and the loop reads nothing back before it sleeps again (a
    // descriptor has to be drained). The word is read before the look for work, so that a change
    // made after it ends the wait.
    const bool on_word = !watches_fds_.load(std::memory_order_seq_cst);
    on_word_.store(on_word, std::memory_order_seq_cst);
    const std::uint32_t word = wake_word_.load(std::memory_order_seq_cst);
    // From here on wake_up writes the descriptor or changes the word; everything it could be about
    // is looked at after this point.
    may_sleep_.exchange(true, std::memory_order_acq_rel);
    // One look under the lock: pending work, the next timer, and the descriptors to watch (copied
    // only when they changed).
    bool pending;
    double earliest;
    {
        std::lock_guard lock(mutex_);
        pending = has_pending_work_locked(earliest);
        if (watching_version_ != fds_version_) {
            watching_ = fds_.empty() ? nullptr : std::make_shared<const FdWatches>(fds_);
            watching_version_ = fds_version_;
        }
    }
    double wait = 0;
    double now = earliest < kInfinity ? clock::absolute_now() : 0;
    if (!stop_requested_.load(std::memory_order_seq_cst) && !pending && earliest > now) {
        wait = kMaxSleepSeconds;
        // With a manual clock time moves only when the test steps it, and stepping wakes us.
        if (!clock::is_manual()) wait = std::min(wait, earliest - now);
        if (real_deadline >= 0) wait = std::min(wait, real_deadline - monotonic_seconds());
        // Computed in double and clamped before any integer conversion.
        wait = std::clamp(wait, 0.0, kMaxSleepSeconds);
    }

    // A callback below may run a nested loop that refreshes watching_; this pass keeps its own.
    static const FdWatches kNone;
    std::shared_ptr<const FdWatches> held = watching_;
    const FdWatches& watches = held ? *held : kNone;
    bool sleeping = wait > 0;
    if (!sleeping && watches.empty()) {
        // Work is pending and there is no descriptor to look at: no need to ask the kernel.
        may_sleep_.store(false, std::memory_order_seq_cst);
        return false;
    }
    if (on_word && !watches.empty()) {
        // A descriptor came meanwhile, and a waker may have changed the word rather than written
        // the descriptor: look again, this time to sleep in poll.
        may_sleep_.store(false, std::memory_order_seq_cst);
        return false;
    }
    const double whole = std::floor(wait);
    const timespec ts{static_cast<time_t>(whole), static_cast<long>((wait - whole) * 1e9)};
    if (on_word) {
        sleeps_.store(sleeps_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        waiting_.store(true, std::memory_order_release);
        // Woken, timed out, interrupted or the word already changed: the caller loops either way.
        ::syscall(SYS_futex, &wake_word_, FUTEX_WAIT_PRIVATE, word, &ts, nullptr, 0);
        waiting_.store(false, std::memory_order_release);
        may_sleep_.store(false, std::memory_order_seq_cst);
        return false;
    }
    // On the stack for the usual few descriptors: a wake-up allocates nothing here.
    constexpr std::size_t kInline = 8;
    pollfd inline_fds[kInline];
    std::vector<pollfd> many;
    const std::size_t count_fds = watches.size() + 1;
    if (count_fds > kInline) many.resize(count_fds);
    pollfd* pfds = count_fds > kInline ? many.data() : inline_fds;
    pfds[0] = {wake_fd_, POLLIN, 0};
    for (std::size_t i = 0; i < watches.size(); ++i)
        pfds[i + 1] = {watches[i]->fd, watches[i]->events, 0};

    if (sleeping) {
        sleeps_.store(sleeps_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        waiting_.store(true, std::memory_order_release);
    }
    int n = ::ppoll(pfds, count_fds, &ts, nullptr);
    if (sleeping) waiting_.store(false, std::memory_order_release);
    may_sleep_.store(false, std::memory_order_seq_cst);
    if (n <= 0) return false;  // timed out, or interrupted by a signal: the caller loops

    // The wake-up counter is not read here: the next wait drains it before it sleeps, so the
    // work that woke us starts one system call sooner. A waker that saw the flag before it was
    // reset may write only now; the count it leaves must still be drained.
    if (pfds[0].revents & POLLIN) wake_written_.store(true, std::memory_order_seq_cst);
    bool worked = false;
    for (std::size_t i = 1; i < count_fds; ++i) {
        if (pfds[i].revents == 0) continue;
        auto& w = watches[i - 1];
        if (!w->valid.load()) continue;
        w->callback(pfds[i].revents);
        worked = true;
    }
    return worked;
}

namespace {
struct DepthGuard {
    std::atomic<int>& depth;
    explicit DepthGuard(std::atomic<int>& d) : depth(d) { depth.fetch_add(1); }
    ~DepthGuard() { depth.fetch_sub(1); }
};
}  // namespace

RunResult RunLoop::run() { return run_for(-1); }

// Looks before it writes: the flag is almost always clear, and a read keeps the line shared.
bool RunLoop::take_stop() {
    return stop_requested_.load(std::memory_order_acquire) &&
           stop_requested_.exchange(false, std::memory_order_acq_rel);
}

RunResult RunLoop::run_for(double seconds, bool return_after_source_handled) {
    TAVRO_CHECK(is_current(), "a run loop runs only on its own thread");
    DepthGuard depth(run_depth_);
    double deadline = -1;
    if (seconds >= 0) deadline = monotonic_seconds() + std::min(seconds, 1e9);
    while (true) {
        if (finished_.load(std::memory_order_acquire)) return RunResult::Finished;
        bool worked = perform_pass();
        if (take_stop()) return RunResult::Stopped;
        if (return_after_source_handled && worked) return RunResult::HandledSource;
        if (deadline >= 0 && monotonic_seconds() >= deadline) {
            return RunResult::TimedOut;
        }
        bool fd_worked = wait_and_dispatch(deadline);
        if (take_stop()) return RunResult::Stopped;
        if (return_after_source_handled && fd_worked) return RunResult::HandledSource;
    }
}

}  // namespace tavro::posix
