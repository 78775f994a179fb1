#pragma once

// The single-task executor of a thread, and what asynchronous actors are written with: tasks
// (lazy C++20 coroutines), wakers, joins, select and cancellation tokens.
//
// A thread hands the executor one task (normally the join of all its actors) with
// Executor::run_with_loop_fn. The task is polled from a run-loop source whenever it is woken, and
// the run loop is stopped when it completes. Inside, each joined task is a node of its own: a
// waker marks its node ready and signals the source; the poll step then resumes the ready nodes,
// always on the executor's thread. Nothing is ever resumed inside wake() or on another thread.
//
// Leaf awaitables (a queue's recv, a timer's next tick, a token's cancellation) are polled with
// the task's waker: ready, or the waker is kept to wake the task later. A task woken for nothing
// polls its awaitable again and stays asleep, so spurious wakes are harmless.
//
// Rules for coroutine code: take parameters by value, never by reference to temporaries; never run
// a nested run loop of the executor's thread inside a task (a broken invariant); put co_await in a
// statement of its own, not in a loop condition (`while (co_await t.next())` is miscompiled by
// g++ 12: the coroutine is resumed after it has finished).

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "log/log.h"
#include "sys/run_loop.h"

namespace tavro::sys::executor {

struct TaskNode;
class WakerImpl;

// Wakes one task of one executor; may be copied to and used from any thread.
class Waker {
public:
    Waker() = default;
    Waker(std::shared_ptr<TaskNode> node, std::shared_ptr<WakerImpl> impl)
        : node_(std::move(node)), impl_(std::move(impl)) {}

    void wake() const;
    explicit operator bool() const { return node_ != nullptr; }
    // Whether both wake the same task.
    bool will_wake(const Waker& other) const { return node_ == other.node_; }

private:
    std::shared_ptr<TaskNode> node_;
    std::shared_ptr<WakerImpl> impl_;
};

// Something a task waits for. Polled on the executor's thread: true when ready (the result kept
// inside), otherwise it keeps the waker (replacing an earlier one) and answers false.
class Pollable {
public:
    virtual bool poll(const Waker& waker) = 0;

protected:
    ~Pollable() = default;
};

// One unit of concurrency: the executor's task or a joined member, with its own current span.
struct TaskNode : std::enable_shared_from_this<TaskNode> {
    std::coroutine_handle<> root;               // the outermost coroutine (owned by its Task)
    std::coroutine_handle<> resume_at;          // the innermost suspended coroutine
    Pollable* pending = nullptr;                // what it waits for; polled before resuming
    std::shared_ptr<const log::SpanData> span;  // its current span while it sleeps
    Waker on_done;                              // wakes whoever waits for this node
    bool done = false;                          // executor thread only
    bool dead = false;                          // the Task was destroyed; executor thread only
    // In the ready list: set by the waker that queues it, cleared when the poll step takes it.
    std::atomic<bool> queued{false};
    TaskNode* next_ready = nullptr;       // the ready list's link while queued
    std::shared_ptr<TaskNode> ready_ref;  // keeps the node alive while queued
};

// The thread's waker: the ready list and the wake-up source. Usable from any thread.
class WakerImpl {
public:
    explicit WakerImpl(run_loop::WakeupHandle handle) : handle_(std::move(handle)) {}
    ~WakerImpl();
    WakerImpl(const WakerImpl&) = delete;
    WakerImpl& operator=(const WakerImpl&) = delete;

    // Signals the wake-up source and wakes its run loop.
    void wake();
    // Marks the node ready (once until it is polled) and wakes.
    void schedule(const std::shared_ptr<TaskNode>& node);
    // Appends the ready nodes to `out`, oldest first.
    void take_ready(std::vector<std::shared_ptr<TaskNode>>& out);

private:
    run_loop::WakeupHandle handle_;
    // The nodes queued since the last take, newest first: a waker pushes with one
    // compare-exchange, the poll step takes them all with one exchange.
    std::atomic<TaskNode*> ready_{nullptr};
};

// The waker of the task being run on this thread (valid while it runs); a broken invariant
// outside a task.
const Waker& current_waker();

namespace detail {
void suspend_on(Pollable* pollable, std::coroutine_handle<> handle);
[[noreturn]] void unhandled_exception_in_task();
// Makes the coroutine the root of a new node of this thread's executor and schedules it.
std::shared_ptr<TaskNode> spawn_node(std::coroutine_handle<> root, Waker on_done);

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::shared_ptr<TaskNode> node;  // set when this coroutine is a node's root

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto next = h.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() { unhandled_exception_in_task(); }
    ~PromiseBase() {
        if (!node) return;
        node->dead = true;
        node->on_done = Waker();  // a dead node in a ready list must not keep its executor alive
    }
};
}  // namespace detail

// Base of leaf awaitables: Derived has poll(const Waker&) and take() (the result).
template <class Derived>
class PollAwaiter : public Pollable {
public:
    bool await_ready() { return this->poll(current_waker()); }
    void await_suspend(std::coroutine_handle<> h) { detail::suspend_on(this, h); }
    decltype(auto) await_resume() { return static_cast<Derived*>(this)->take(); }
};

namespace detail {
// Where a task's promise keeps its result until the awaiting task takes it.
template <class T>
struct ResultSlot {
    std::optional<T> value;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() { return std::move(*value); }
};

template <>
struct ResultSlot<void> {
    void return_void() {}
    void take() noexcept {}
};
}  // namespace detail

// A lazy coroutine with a result. Started when awaited (it then runs inside the awaiting task) or
// when it becomes a node (the executor's task, a member of a join).
template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::PromiseBase, detail::ResultSlot<T> {
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() { reset(); }

    bool done() const { return handle_ && handle_.done(); }
    std::coroutine_handle<promise_type> handle() const { return handle_; }
    // Destroys the coroutine (and everything its frame holds) now.
    void reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }

    auto operator co_await() && noexcept {
        struct Awaiter {
            std::coroutine_handle<promise_type> h;
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
                h.promise().continuation = caller;
                return h;
            }
            T await_resume() { return h.promise().take(); }
        };
        return Awaiter{handle_};
    }

private:
    explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
    std::coroutine_handle<promise_type> handle_;
};

// Runs every task concurrently on this thread; completes when all have completed.
Task<void> join_all(std::vector<Task<void>> tasks);

template <class... Ts>
Task<void> join(Ts... tasks) {
    std::vector<Task<void>> all;
    all.reserve(sizeof...(Ts));
    (all.push_back(std::move(tasks)), ...);
    return join_all(std::move(all));
}

// Runs every task concurrently on this thread; completes as soon as one of them has completed.
// From that moment the others are never resumed again; they are destroyed (their locals'
// destructors run) before the race completes.
Task<void> race_all(std::vector<Task<void>> tasks);

template <class... Ts>
Task<void> race(Ts... tasks) {
    std::vector<Task<void>> all;
    all.reserve(sizeof...(Ts));
    (all.push_back(std::move(tasks)), ...);
    return race_all(std::move(all));
}

namespace detail {
std::size_t random_start(std::size_t n);
}

// Waits for the first of several leaf awaitables (a queue's recv(), a timer's next(), a token's
// cancelled()), polling them from a random start each time so none starves another. The result
// holds the ready one's output at its position.
template <class... Fs>
class Select : public PollAwaiter<Select<Fs...>> {
public:
    using Output = std::variant<typename Fs::Output...>;

    explicit Select(Fs... futures) : futures_(std::move(futures)...) {}

    bool poll(const Waker& waker) override {
        constexpr std::size_t n = sizeof...(Fs);
        std::size_t start = detail::random_start(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (poll_at((start + i) % n, waker, std::index_sequence_for<Fs...>{})) return true;
        }
        return false;
    }
    Output take() { return std::move(*result_); }

private:
    template <std::size_t I>
    bool poll_one(const Waker& waker) {
        auto& f = std::get<I>(futures_);
        if (!f.poll(waker)) return false;
        result_.emplace(std::in_place_index<I>, f.take());
        return true;
    }
    template <std::size_t... I>
    bool poll_at(std::size_t index, const Waker& waker, std::index_sequence<I...>) {
        bool ready = false;
        ((index == I ? (ready = poll_one<I>(waker), true) : false) || ...);
        return ready;
    }

    std::tuple<Fs...> futures_;
    std::optional<Output> result_;
};

template <class... Fs>
Select<Fs...> select(Fs... futures) {
    return Select<Fs...>(std::move(futures)...);
}

// Cancellation shared between tasks and threads: cancel() from anywhere wakes every task waiting
// in cancelled().
class CancellationToken {
    struct Shared;

public:
    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;

    class Cancelled : public PollAwaiter<Cancelled> {
    public:
        using Output = std::monostate;
        explicit Cancelled(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        bool poll(const Waker& waker) override;
        Output take() { return {}; }

    private:
        std::shared_ptr<Shared> shared_;
    };
    Cancelled cancelled() const { return Cancelled(shared_); }

private:
    std::shared_ptr<Shared> shared_;
};

// The executor state of one thread; touched only on that thread.
struct State {
    std::optional<Task<void>> task;
    std::shared_ptr<TaskNode> root;
    std::shared_ptr<WakerImpl> waker;
    bool borrowed = false;  // held by the poll step; a second borrow is a broken invariant
    std::uint64_t polls = 0;
    std::vector<std::shared_ptr<TaskNode>> polling;  // the poll step's ready list, reused

    ~State() {
        if (!waker) return;
        std::vector<std::shared_ptr<TaskNode>> left;
        waker->take_ready(left);
    }
};

// The thread's handle to its executor state, created on first use (the thread-local HANDLE).
class Handle {
public:
    // A new state with no task, its waker and the wake-up source on the current run loop.
    static Handle create();
    // This thread's handle.
    static Handle& current();

    State& state() const { return *state_; }

private:
    explicit Handle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class Executor {
public:
    // Runs the task on this thread until it completes. The loop function runs the thread's run
    // loop once until it is stopped; it is called again when it returns with the task unfinished.
    static void run_with_loop_fn(Task<void> task, const std::function<void()>& loop_fn);
    // The same with this thread's run loop.
    static void run(Task<void> task);
    // How often this thread's poll step has run (for tests: at most once per run-loop pass).
    static std::uint64_t poll_count();
};

}  // namespace tavro::sys::executor
