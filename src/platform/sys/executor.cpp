#include "sys/executor.h"
#include "sys/executor_seed.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <random>

#include "common/fatal.h"
#include "common/thread_name.h"
#include "posix/run_loop.h"

namespace tavro::sys::executor {

namespace {

// What the poll step is running right now on this thread.
thread_local TaskNode* t_node = nullptr;
thread_local const Waker* t_waker = nullptr;  // t_node's, for current_waker
thread_local State* t_state = nullptr;

void poll_node(State& state, const std::shared_ptr<TaskNode>& node) {
    if (node->dead || node->done) return;
    Waker waker(node, state.waker);
    if (node->pending) {
        if (!node->pending->poll(waker)) return;
        node->pending = nullptr;
    }
    {
        // The task's own current span while it runs; the thread's comes back afterwards.
        struct Running {
            TaskNode* node;
            TaskNode* previous = std::exchange(t_node, node);
            const Waker* previous_waker;
            Running(TaskNode* n, const Waker& waker)
                : node(n), previous_waker(std::exchange(t_waker, &waker)) {
                log::swap_current_span(node->span);
            }
            ~Running() {
                log::swap_current_span(node->span);
                t_node = previous;
                t_waker = previous_waker;
            }
        } running(node.get(), waker);
        node->resume_at.resume();
    }
    if (!node->dead && node->root.done()) {
        node->done = true;
        if (node->on_done) node->on_done.wake();
        node->on_done = Waker();
    }
}

// The wake-up source's callback.
void poll_step(const std::weak_ptr<State>& weak) {
    auto state = weak.lock();
    if (!state) return;
    TAVRO_CHECK(!state->borrowed,
                "executor state already borrowed: a task ran a nested run loop of its own thread");
    std::optional<Task<void>> finished;
    {
        struct Borrow {
            State& state;
            State* previous = std::exchange(t_state, &state);
            explicit Borrow(State& s) : state(s) { state.borrowed = true; }
            ~Borrow() {
                t_state = previous;
                state.borrowed = false;
            }
        } borrow(*state);
        ++state->polls;
        state->polling.clear();  // left full only when a poll threw
        state->waker->take_ready(state->polling);
        for (auto& node : state->polling) poll_node(*state, node);
        state->polling.clear();

        if (state->root && state->root->done) {
            finished = std::move(state->task);
            state->task.reset();
            state->root.reset();
            posix::RunLoop::current()->stop();
        }
    }
    // Dropped last, outside the borrow: destructors of the task's locals may wake or send.
    finished.reset();
}

thread_local std::optional<Handle> t_handle;  // HANDLE

}  // namespace

// ---------------------------------------------------------------------------------------------
// Wakers

void Waker::wake() const {
    if (impl_) impl_->schedule(node_);
}

// The wake-up handle is thread-safe and never changes; signalling it outside the lock keeps the
// executor's thread from waiting for a kernel call made by the waking thread.
void WakerImpl::wake() { handle_.wake(); }

WakerImpl::~WakerImpl() {
    std::vector<std::shared_ptr<TaskNode>> left;
    take_ready(left);
}

void WakerImpl::schedule(const std::shared_ptr<TaskNode>& node) {
    // Whoever sets the flag owns the node's link and reference until the poll step takes it.
    if (node->queued.load(std::memory_order_acquire) ||
        node->queued.exchange(true, std::memory_order_acq_rel))
        return;
    node->ready_ref = node;
    TaskNode* head = ready_.load(std::memory_order_relaxed);
    do {
        node->next_ready = head;
    } while (!ready_.compare_exchange_weak(head, node.get(), std::memory_order_release,
                                           std::memory_order_relaxed));
    handle_.wake();
}

void WakerImpl::take_ready(std::vector<std::shared_ptr<TaskNode>>& out) {
    const auto first = static_cast<std::ptrdiff_t>(out.size());
    TaskNode* node = ready_.exchange(nullptr, std::memory_order_acquire);
    while (node) {
        TaskNode* next = std::exchange(node->next_ready, nullptr);
        out.push_back(std::move(node->ready_ref));
        // From here a waker may queue the node again.
        node->queued.store(false, std::memory_order_release);
        node = next;
    }
    std::reverse(out.begin() + first, out.end());
}

const Waker& current_waker() {
    TAVRO_CHECK(t_node && t_waker && t_state, "awaited outside a task of this thread's executor");
    return *t_waker;
}

namespace detail {

void suspend_on(Pollable* pollable, std::coroutine_handle<> handle) {
    TAVRO_CHECK(t_node != nullptr, "awaited outside a task of this thread's executor");
    t_node->pending = pollable;
    t_node->resume_at = handle;
}

void unhandled_exception_in_task() {
    try {
        throw;
    } catch (const std::exception& e) {
        fatal(fmt::format("unhandled exception in a task: {}", e.what()));
    } catch (...) {
        fatal("unhandled exception in a task");
    }
}

std::shared_ptr<TaskNode> spawn_node(std::coroutine_handle<> root, Waker on_done) {
    State& state = Handle::current().state();
    auto node = std::make_shared<TaskNode>();
    node->root = root;
    node->resume_at = root;
    node->span = log::Span::current().shared();
    node->on_done = std::move(on_done);
    state.waker->schedule(node);
    return node;
}

namespace {
std::atomic<uint64_t> g_seed{0};
std::atomic<uint64_t> g_seed_generation{0};
}  // namespace

std::size_t random_start(std::size_t n) {
    thread_local std::minstd_rand rng(std::random_device{}());
    thread_local uint64_t generation = 0;
    if (uint64_t now = g_seed_generation.load(std::memory_order_acquire); now != generation) {
        generation = now;
        uint64_t seed = g_seed.load(std::memory_order_acquire);
        rng.seed(seed == 0 ? std::random_device{}()
                           : static_cast<std::minstd_rand::result_type>(
                                 seed ^ std::hash<std::string>{}(current_thread_name())));
    }
    return n <= 1 ? 0 : rng() % n;
}

namespace {

// Spawns every member as a node on first poll; ready when all are done.
class JoinAll : public PollAwaiter<JoinAll> {
public:
    explicit JoinAll(std::vector<Task<void>>& tasks) : tasks_(tasks) {}

    bool poll(const Waker& waker) override {
        if (nodes_.empty()) {
            for (auto& t : tasks_) {
                auto node = spawn_node(t.handle(), waker);
                t.handle().promise().node = node;
                nodes_.push_back(std::move(node));
            }
        }
        bool all_done = true;
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (nodes_[i]->done) {
                // A finished member lets go of what it holds (its queue senders, for one) at once.
                tasks_[i].reset();
            } else {
                nodes_[i]->on_done = waker;
                all_done = false;
            }
        }
        return all_done;
    }
    void take() {}

private:
    std::vector<Task<void>>& tasks_;
    std::vector<std::shared_ptr<TaskNode>> nodes_;
};

struct RaceState {
    std::vector<std::shared_ptr<TaskNode>> nodes;
    bool finished = false;
};

// A member of a race: the first to finish stops the others on the spot, so none of them runs
// again even if it was woken in the same pass.
Task<void> race_member(Task<void> task, std::shared_ptr<RaceState> race) {
    co_await std::move(task);
    if (race->finished) co_return;
    race->finished = true;
    for (auto& node : race->nodes)
        if (node.get() != t_node) node->dead = true;
}

// Spawns every member as a node on first poll; ready when one is done.
class Race : public PollAwaiter<Race> {
public:
    Race(std::vector<Task<void>>& tasks, std::shared_ptr<RaceState> state)
        : tasks_(tasks), state_(std::move(state)) {}

    bool poll(const Waker& waker) override {
        if (state_->nodes.empty()) {
            for (auto& t : tasks_) {
                auto node = spawn_node(t.handle(), waker);
                t.handle().promise().node = node;
                state_->nodes.push_back(std::move(node));
            }
        }
        if (state_->finished) return true;
        for (auto& node : state_->nodes) node->on_done = waker;
        return false;
    }
    void take() {}

private:
    std::vector<Task<void>>& tasks_;
    std::shared_ptr<RaceState> state_;
};

}  // namespace
}  // namespace detail

void seed_random_starts(uint64_t seed) {
    detail::g_seed.store(seed, std::memory_order_release);
    detail::g_seed_generation.fetch_add(1, std::memory_order_acq_rel);
}

Task<void> join_all(std::vector<Task<void>> tasks) {
    if (tasks.empty()) co_return;
    co_await detail::JoinAll(tasks);
}

Task<void> race_all(std::vector<Task<void>> tasks) {
    if (tasks.empty()) co_return;
    auto state = std::make_shared<detail::RaceState>();
    std::vector<Task<void>> members;
    members.reserve(tasks.size());
    for (auto& t : tasks) members.push_back(detail::race_member(std::move(t), state));
    tasks.clear();
    co_await detail::Race(members, state);
    // The losers go now, on this thread, while their executor still runs.
    members.clear();
}

// ---------------------------------------------------------------------------------------------
// Cancellation

struct CancellationToken::Shared {
    std::mutex mutex;
    bool cancelled = false;
    std::vector<Waker> wakers;
};

CancellationToken::CancellationToken() : shared_(std::make_shared<Shared>()) {}

void CancellationToken::cancel() const {
    std::vector<Waker> wakers;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->cancelled) return;
        shared_->cancelled = true;
        wakers.swap(shared_->wakers);
    }
    for (auto& w : wakers) w.wake();
}

bool CancellationToken::is_cancelled() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->cancelled;
}

bool CancellationToken::Cancelled::poll(const Waker& waker) {
    auto& s = *shared_;
    std::lock_guard lock(s.mutex);
    if (s.cancelled) return true;
    for (auto& w : s.wakers) {
        if (w.will_wake(waker)) {
            w = waker;
            return false;
        }
    }
    s.wakers.push_back(waker);
    return false;
}

// ---------------------------------------------------------------------------------------------
// The executor

Handle Handle::create() {
    auto state = std::make_shared<State>();
    std::weak_ptr<State> weak = state;
    auto wakeup = run_loop::WakeupHandle::for_current_thread([weak] { poll_step(weak); });
    state->waker = std::make_shared<WakerImpl>(std::move(wakeup));
    return Handle(std::move(state));
}

Handle& Handle::current() {
    if (!t_handle) t_handle.emplace(create());
    return *t_handle;
}

void Executor::run_with_loop_fn(Task<void> task, const std::function<void()>& loop_fn) {
    State& state = Handle::current().state();
    TAVRO_CHECK(!state.borrowed, "executor run from inside one of its own tasks");
    // A task left over from an earlier run is dropped.
    state.root.reset();
    state.task.reset();
    state.task.emplace(std::move(task));
    state.root = detail::spawn_node(state.task->handle(), Waker());
    state.task->handle().promise().node = state.root;

    struct Clear {
        State& state;
        ~Clear() {
            auto leftover = std::move(state.task);
            state.task.reset();
            state.root.reset();
        }
    } clear{state};
    while (state.task) loop_fn();
}

void Executor::run(Task<void> task) {
    run_with_loop_fn(std::move(task), [] { posix::RunLoop::current()->run(); });
}

std::uint64_t Executor::poll_count() { return Handle::current().state().polls; }

}  // namespace tavro::sys::executor
