// The actor queue across threads beside a plain mutex + condition-variable queue, and the cost of
// one log event (disabled, and enabled with both real outputs behind non-blocking writers).

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "actor/actor.h"
#include "posix/run_loop.h"
#include "log/filter.h"
#include "log/format.h"
#include "log/log.h"
#include "log/writer.h"
#include "log_outputs.h"
#include "sys/executor.h"

namespace {
constexpr std::string_view kLogTarget = "tavro::bench";

using namespace tavro;
using Clock = std::chrono::steady_clock;

struct Message {
    std::int64_t sent_ns;
    std::uint64_t seq;
};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// What a consumer reports back: how many messages arrived, and the one-hop latencies it measured.
// A measured message is answered on an eventfd the sender sleeps on: a sender spinning meanwhile
// would hold a core the woken consumer may be placed on, and the hop would then wait for the
// spinner's time slice to end instead of for the wake-up.
struct Tally {
    std::atomic<std::uint64_t> received{0};
    std::vector<std::int64_t> latencies;  // consumer thread only, read after it ends
    int reply_fd = ::eventfd(0, EFD_CLOEXEC);

    Tally() = default;
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    ~Tally() { ::close(reply_fd); }

    void on_message(const Message& m, bool measure) {
        if (measure) latencies.push_back(now_ns() - m.sent_ns);
        received.fetch_add(1, std::memory_order_release);
        if (measure) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(reply_fd, &one, sizeof one);
        }
    }
    // Spins: for throughput, where the consumer is busy anyway.
    void wait_for(std::uint64_t n) const {
        while (received.load(std::memory_order_acquire) < n) {
        }
    }
    // Sleeps until a measured message was handled.
    void wait_reply() const {
        std::uint64_t n = 0;
        [[maybe_unused]] auto r = ::read(reply_fd, &n, sizeof n);
    }
};

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles percentiles(std::vector<std::int64_t> l) {
    if (l.empty()) return {};
    std::sort(l.begin(), l.end());
    return {static_cast<double>(l[l.size() / 2]), static_cast<double>(l[l.size() * 99 / 100])};
}

void report_latency(benchmark::State& state, const Percentiles& p, const std::string& prefix = "") {
    state.counters[prefix + "p50_ns"] = p.p50;
    state.counters[prefix + "p99_ns"] = p.p99;
}

// The actor queue, consumed by a task on an executor thread.
class ActorConsumer {
public:
    explicit ActorConsumer(bool measure) {
        auto [tx, rx] = actor::channel<Message>();
        tx_.emplace(std::move(tx));
        thread_ = std::thread(
            [this, measure, rx = std::make_shared<actor::Receiver<Message>>(std::move(rx))] {
                sys::executor::Executor::run(consume(std::move(*rx), tally, measure));
            });
    }
    ~ActorConsumer() {
        tx_.reset();
        thread_.join();
    }
    void send(Message m) { tx_->send(m); }
    std::thread& thread() { return thread_; }
    Tally tally;

private:
    static sys::executor::Task<void> consume(actor::Receiver<Message> rx, Tally& tally,
                                             bool measure) {
        while (true) {
            auto r = co_await rx.recv();
            if (!r) break;
            tally.on_message(r->message, measure);
        }
    }
    std::optional<actor::Sender<Message>> tx_;
    std::thread thread_;
};

// The comparison: a deque behind a mutex, with a condition variable to wake the consumer.
class MutexConsumer {
public:
    explicit MutexConsumer(bool measure) {
        thread_ = std::thread([this, measure] {
            std::unique_lock lock(mutex_);
            while (true) {
                cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) break;
                std::deque<Message> batch;
                batch.swap(queue_);
                lock.unlock();
                for (auto& m : batch) tally.on_message(m, measure);
                lock.lock();
            }
        });
    }
    ~MutexConsumer() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    void send(Message m) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(m);
        }
        cv_.notify_one();
    }
    Tally tally;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Message> queue_;
    bool closed_ = false;
    std::thread thread_;
};

// The floor: a bare thread blocked in read() on an eventfd and woken by a write, the message in a
// one-slot mailbox. All it costs is the kernel's wake-up. One message in flight at a time only.
class EventfdConsumer {
public:
    explicit EventfdConsumer(bool measure) : fd_(::eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this, measure] {
            std::uint64_t n = 0;
            while (::read(fd_, &n, sizeof n) == sizeof n) {
                if (closed_.load(std::memory_order_acquire)) break;
                Message m{sent_ns_.load(std::memory_order_acquire),
                          seq_.load(std::memory_order_acquire)};
                tally.on_message(m, measure);
            }
        });
    }
    ~EventfdConsumer() {
        closed_.store(true, std::memory_order_release);
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
        thread_.join();
        ::close(fd_);
    }
    void send(Message m) {
        sent_ns_.store(m.sent_ns, std::memory_order_release);
        seq_.store(m.seq, std::memory_order_release);
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
    }
    std::thread& thread() { return thread_; }
    Tally tally;

private:
    int fd_;
    std::atomic<std::int64_t> sent_ns_{0};
    std::atomic<std::uint64_t> seq_{0};
    std::atomic<bool> closed_{false};
    std::thread thread_;
};

constexpr std::uint64_t kBatch = 100'000;

template <class Consumer>
void BM_Throughput(benchmark::State& state) {
    Consumer consumer(false);
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < kBatch; ++i) consumer.send(Message{0, sent++});
        consumer.tally.wait_for(sent);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}

// One message in flight at a time: the time from send to receipt on the other thread, the sender
// asleep until the receipt is answered.
template <class Consumer>
void BM_OneHopLatency(benchmark::State& state) {
    std::vector<std::int64_t> latencies;
    {
        Consumer consumer(true);
        std::uint64_t sent = 0;
        for (auto _ : state) {
            consumer.send(Message{now_ns(), sent++});
            consumer.tally.wait_reply();
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(sent));
        // The consumer thread ends in the destructor; its measurements are read afterwards.
        latencies = std::move(consumer.tally.latencies);
    }
    report_latency(state, percentiles(std::move(latencies)));
}

BENCHMARK_TEMPLATE(BM_Throughput, ActorConsumer)->Name("ActorSender/throughput")->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, MutexConsumer)
    ->Name("MutexCondvarQueue/throughput")
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_OneHopLatency, ActorConsumer)
    ->Name("ActorSender/one_hop_latency")
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_OneHopLatency, MutexConsumer)
    ->Name("MutexCondvarQueue/one_hop_latency")
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_OneHopLatency, EventfdConsumer)
    ->Name("EventfdPingPong/one_hop_latency")
    ->UseRealTime();

// Pins the calling (sending) thread to one CPU and both consumers to another, the same one, for
// as long as it lives: two consumer threads left to the scheduler are not woken equally fast (one
// may be placed where it wakes sooner), while on one CPU both meet the same wake-up path.
class PinnedSender {
public:
    PinnedSender() { ::pthread_getaffinity_np(::pthread_self(), sizeof saved_, &saved_); }
    ~PinnedSender() { ::pthread_setaffinity_np(::pthread_self(), sizeof saved_, &saved_); }
    PinnedSender(const PinnedSender&) = delete;
    PinnedSender& operator=(const PinnedSender&) = delete;

    bool pin(std::thread& first, std::thread& second) {
        int cpus[2];
        int found = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) cpus[found++] = cpu;
        }
        if (found < 2) return false;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpus[0], &set);
        ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
        CPU_ZERO(&set);
        CPU_SET(cpus[1], &set);
        ::pthread_setaffinity_np(first.native_handle(), sizeof set, &set);
        ::pthread_setaffinity_np(second.native_handle(), sizeof set, &set);
        return true;
    }

private:
    cpu_set_t saved_;
};

// Actor hops and bare eventfd hops in turn from one sending thread, so both meet the same load at
// the same moments: on a busy machine the two cases run one after the other vary far more between
// runs than they differ. Each iteration is one hop of each, the first one alternating. Counters:
// each side's p50/p99 and the p99 ratio; with --benchmark_repetitions the aggregates give the
// median of each. The control puts a second bare eventfd consumer in the actor's place: on some
// machines one of two identical consumer threads is woken much faster than the other, and the
// control's ratios show how much of the comparison's is that placement alone.
template <class First>
void BM_OneHopInterleaved(benchmark::State& state) {
    std::vector<std::int64_t> actor_latencies;
    std::vector<std::int64_t> eventfd_latencies;
    {
        First actor(true);
        EventfdConsumer eventfd(true);
        std::optional<PinnedSender> pinned;
        if (state.range(0) != 0) {
            pinned.emplace();
            if (!pinned->pin(actor.thread(), eventfd.thread())) {
                state.SkipWithError("fewer than two CPUs to pin to");
                return;
            }
        }
        std::uint64_t sent = 0;
        auto hop = [&sent](auto& consumer) {
            consumer.send(Message{now_ns(), sent});
            consumer.tally.wait_reply();
        };
        for (auto _ : state) {
            if (sent % 2 == 0) {
                hop(actor);
                hop(eventfd);
            } else {
                hop(eventfd);
                hop(actor);
            }
            ++sent;
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(2 * sent));
        // The consumer threads end in the destructors; their measurements are read afterwards.
        actor_latencies = std::move(actor.tally.latencies);
        eventfd_latencies = std::move(eventfd.tally.latencies);
    }
    auto a = percentiles(std::move(actor_latencies));
    auto e = percentiles(std::move(eventfd_latencies));
    report_latency(state, a, "actor_");
    report_latency(state, e, "eventfd_");
    if (e.p50 > 0) state.counters["p50_ratio"] = a.p50 / e.p50;
    if (e.p99 > 0) state.counters["p99_ratio"] = a.p99 / e.p99;
}
BENCHMARK_TEMPLATE(BM_OneHopInterleaved, ActorConsumer)
    ->Name("OneHop/actor_vs_eventfd")
    ->ArgName("pinned")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_OneHopInterleaved, EventfdConsumer)
    ->Name("OneHop/eventfd_vs_eventfd_control")
    ->ArgName("pinned")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(2.0)
    ->UseRealTime();

// No output is installed: only errors could be recorded, so a DEBUG event costs one check.
void BM_LogEventDisabled(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        TAVRO_DEBUG("window {} moved to {}", i, 2 * i);
        benchmark::DoNotOptimize(++i);
    }
}
BENCHMARK(BM_LogEventDisabled);

// Both real outputs (file line and console tree, default filter) as the server attaches them,
// writing to /dev/null, inside a span.
void BM_LogEventEnabled(benchmark::State& state) {
    std::uint64_t dropped = 0;
    {
        bench::DevNullLogOutputs outputs;
        auto span = TAVRO_INFO_SPAN("update_layout", log::field("skip_anim", false));
        auto entered = span.enter();
        int i = 0;
        for (auto _ : state) {
            TAVRO_DEBUG("window {} moved to {}", i, 2 * i);
            ++i;
        }
        dropped = outputs.dropped();
    }
    state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_LogEventEnabled);

}  // namespace
