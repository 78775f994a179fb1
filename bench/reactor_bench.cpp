// The reactor's event handling on its hot paths: a key-bound layout command through the reactor to
// the frame requests it emits, and the echo of a frame request that changes nothing, with 10, 50
// and 200 windows on one and two screens. Every case runs twice: with no log output, and with the
// log outputs attached as in a real run (every event formatted into a file line and written by the
// file's non-blocking writer to a file under /tmp, the console tree filtered to errors). Each case
// also says what the whole process spent per command, the writer threads' work included, and its
// page faults per command.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "testing/reactor/harness.h"
#include "log/filter.h"
#include "log/log.h"
#include "log/outputs.h"
#include "log/writer.h"

namespace {

using namespace tavro;
using namespace tavro::actor::reactor;
using actor::layout::LayoutCommand;
namespace rt = tavro::actor::reactor::testing;
using rt::Harness;
using rt::rect;
using rt::server_info;
using rt::window_info;

// n windows of one application, spread over the screens; the last one focused and every request
// answered, so the desktop is at rest.
struct Desktop {
    Harness h;
    std::vector<WindowId> windows;

    Desktop(int n, int screen_count) {
        std::vector<Screen> screens;
        for (int s = 0; s < screen_count; ++s) {
            screens.push_back(Screen{rect(1440.0 * s, 0, 1440, 900), SpaceId(s + 1), 2.0});
        }
        std::vector<WindowServerInfo> on_screen;
        std::vector<std::pair<WindowId, WindowInfo>> announced;
        for (int i = 0; i < n; ++i) {
            WindowId wid{10, static_cast<uint32_t>(100 + i)};
            CGRect frame = rect(1440.0 * (i % screen_count) + 10, 10, 400, 300);
            on_screen.push_back(server_info(wid, frame));
            announced.emplace_back(wid, window_info(frame, wid.idx));
            windows.push_back(wid);
        }
        h.screens(screens, on_screen);
        h.launch(10, std::move(announced), true, windows.back());
        h.focus(windows.back());
        settle();
    }

    // Answers every request; empties the queues the reactor fills.
    void settle() {
        h.echo(h.take_batches());
        drain();
    }
    void drain() {
        h.take_raises();
        h.take_group_bars();
        h.take_requests(10);
        rt::drain(h.status);
    }
};

// The log outputs of a real run, attached as the server attaches them: every event formatted on
// the logging thread into its file line and handed to the file's non-blocking writer, which writes
// it to a file under /tmp; the console tree filtered to errors, writing to /dev/null.
class RealLogOutputs {
public:
    RealLogOutputs()
        : path_(fmt::format("/tmp/tavro-reactor-bench.{}.log", ::getpid())),
          file_fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
          null_fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)),
          file_(std::make_shared<log::NonBlockingWriter>("bench-file", file_fd_)),
          console_(std::make_shared<log::NonBlockingWriter>("bench-console", null_fd_)),
          id_(log::attach_outputs(file_, console_, log::Filter(), false)) {}
    ~RealLogOutputs() {
        detach();
        ::close(file_fd_);
        ::close(null_fd_);
        ::unlink(path_.c_str());
    }
    RealLogOutputs(const RealLogOutputs&) = delete;
    RealLogOutputs& operator=(const RealLogOutputs&) = delete;

    // Detaches the outputs and writes out what they hold.
    void detach() {
        if (id_ == 0) return;
        log::detach_outputs(id_);
        id_ = 0;
        file_->shutdown();
        console_->shutdown();
    }
    uint64_t dropped() const { return file_->dropped(); }
    // Waits until the file has every line logged so far.
    void flush() { file_->flush(5.0); }
    // What the file holds (complete once detached).
    uint64_t file_bytes() const {
        struct stat st {};
        return ::fstat(file_fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }

private:
    std::string path_;
    int file_fd_;
    int null_fd_;
    std::shared_ptr<log::NonBlockingWriter> file_;
    std::shared_ptr<log::NonBlockingWriter> console_;
    int id_;
};

// CPU time of all the process's threads, and page faults, so far.
struct ProcessUse {
    double cpu_seconds;
    double page_faults;

    static ProcessUse now() {
        timespec cpu{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        rusage use{};
        ::getrusage(RUSAGE_SELF, &use);
        return {static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9,
                static_cast<double>(use.ru_minflt + use.ru_majflt)};
    }
};

// Runs the body with the log outputs attached when Logged; the body calls `settle_log` after each
// command. Commands come one after another far faster than a user gives them, and a file takes
// the lines of 50 windows' moves more slowly than the reactor makes them: left alone, the queue
// would fill and the timed commands would mostly drop their lines. So every few commands the
// writer is let write out what they logged, untimed (a pause costs about as much as a command
// of 10 windows, hence not after each). Both runs pause alike, so they compare.
template <bool Logged>
void with_logging(benchmark::State& state, auto&& body) {
    std::unique_ptr<RealLogOutputs> outputs;
    if constexpr (Logged) outputs = std::make_unique<RealLogOutputs>();
    constexpr int kCommandsPerSettle = 8;
    int unsettled = 0;
    auto settle_log = [&] {
        if (++unsettled < kCommandsPerSettle) return;
        unsettled = 0;
        state.PauseTiming();
        if (outputs) outputs->flush();
        state.ResumeTiming();
    };
    const ProcessUse before = ProcessUse::now();
    body(settle_log);
    // The writer threads' share includes writing out the last lines.
    if (outputs) outputs->detach();
    const ProcessUse after = ProcessUse::now();
    state.counters["process_cpu_s"] = benchmark::Counter(after.cpu_seconds - before.cpu_seconds,
                                                         benchmark::Counter::kAvgIterations);
    state.counters["page_faults"] = benchmark::Counter(after.page_faults - before.page_faults,
                                                       benchmark::Counter::kAvgIterations);
    if (outputs) {
        state.counters["dropped_lines"] = static_cast<double>(outputs->dropped());
        state.counters["log_bytes_per_event"] =
            static_cast<double>(outputs->file_bytes()) / static_cast<double>(state.iterations());
    }
}
// A command that moves every window of the focused container (its orientation flips back and
// forth), through to the batch on the animation queue.
template <bool Logged>
void BM_ToggleOrientation(benchmark::State& state) {
    Desktop d(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    with_logging<Logged>(state, [&](auto&& settle_log) {
        size_t requests = 0;
        for (auto _ : state) {
            d.h.handle(Event::Command{LayoutCommand{LayoutCommand::ToggleOrientation{}}});
            d.h.advance(std::chrono::milliseconds(16));
            for (auto& m : d.h.take_animation()) requests += Harness::batch(m).size();
            d.drain();
            settle_log();
        }
        state.SetItemsProcessed(state.iterations());
        state.counters["requests_per_command"] =
            static_cast<double>(requests) / static_cast<double>(state.iterations());
    });
}

// A command that swaps the focused window with its neighbour: two frame requests.
template <bool Logged>
void BM_MoveNode(benchmark::State& state) {
    Desktop d(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    using Direction = LayoutCommand::Direction;
    with_logging<Logged>(state, [&](auto&& settle_log) {
        bool left = true;
        for (auto _ : state) {
            d.h.handle(Event::Command{
                LayoutCommand{LayoutCommand::MoveNode{left ? Direction::Left : Direction::Right}}});
            left = !left;
            d.h.advance(std::chrono::milliseconds(16));
            benchmark::DoNotOptimize(d.h.take_animation());
            d.drain();
            settle_log();
        }
        state.SetItemsProcessed(state.iterations());
    });
}

// The echo of the reactor's own request: matched and dropped without a layout pass.
template <bool Logged>
void BM_UnchangedEcho(benchmark::State& state) {
    Desktop d(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const WindowId wid = d.windows.front();
    const WindowState& window = d.h.window(wid);
    // One short line per event: the writer keeps up without pauses, which would cost more than
    // the events.
    with_logging<Logged>(state, [&](auto&&) {
        for (auto _ : state) {
            d.h.handle(Event::WindowFrameChanged{wid, window.frame, window.last_sent_txid,
                                                 Requested(true), std::nullopt});
        }
        state.SetItemsProcessed(state.iterations());
    });
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int screens : {1, 2}) {
        for (int n : {10, 50, 200}) b->Args({n, screens});
    }
    b->ArgNames({"windows", "screens"});
}

BENCHMARK(BM_ToggleOrientation<false>)->Name("NoLog/ToggleOrientation")->Apply(sizes);
BENCHMARK(BM_MoveNode<false>)->Name("NoLog/MoveNode")->Apply(sizes);
BENCHMARK(BM_UnchangedEcho<false>)->Name("NoLog/UnchangedEcho")->Apply(sizes);
BENCHMARK(BM_ToggleOrientation<true>)->Name("FileLog/ToggleOrientation")->Apply(sizes);
BENCHMARK(BM_MoveNode<true>)->Name("FileLog/MoveNode")->Apply(sizes);
BENCHMARK(BM_UnchangedEcho<true>)->Name("FileLog/UnchangedEcho")->Apply(sizes);

}  // namespace
