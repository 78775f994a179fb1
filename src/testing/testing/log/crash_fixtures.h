#pragma once

// What the tests of a log writer's crash path share: threads held at the writer's hooks, a log
// file of the test's own behind a writer, and numbered lines whose order shows in the file.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "common/private_file.h"
#include "log/rotating_file.h"
#include "log/writer.h"
#include "testing/common/child_process.h"
#include "testing/common/hang_guard.h"
#include "testing/common/thread_state.h"
#include "testing/host/temp_dir.h"

namespace tavro::log::testing {

inline std::string numbered(std::size_t i) { return "line " + std::to_string(i) + "\n"; }

// A line of about 40 bytes.
inline std::string padded(std::size_t i) {
    std::string line = numbered(i);
    line.insert(line.size() - 1, std::string(32, '.'));
    return line;
}

// Renders a deferred line as the bytes queued.
inline void as_queued(const char* bytes, std::size_t size, fmt::memory_buffer& out, std::size_t) {
    out.append(bytes, bytes + size);
}

// Holds a thread at a hook (a plain function) until let go. The tag, a type of the test's own
// (`Hold<struct MyTest>`), gives each test its own.
template <class Tag>
struct Hold {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool holding = false, open = false;
    static void reset() {
        std::lock_guard lock(mutex);
        holding = open = false;
    }
    static void here() {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [] { return open; });
    }
    static bool wait_held() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, tavro::testing::kWaitGuard, [] { return holding; });
    }
    static void let_go() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Lets go however the test ends, before the writer (declared earlier) waits for its thread.
    struct LetGo {
        ~LetGo() { let_go(); }
    };
};

// Holds the writer thread before one of its writes (the held_at-th since reset) until let go.
struct WriteGate : Hold<struct WriteGateTag> {
    static inline std::atomic<int> writes{0}, held_at{0};
    static void reset(int at) {
        Hold::reset();
        writes = 0;
        held_at = at;
    }
    static void before_write() {
        if (++writes == held_at) here();
    }
};

// Holds the writer thread before the first write of a batch of one line, "held\n": the lines
// queued after it stay in the lanes, for a crash handler to find. Hold<Tag>::LetGo lets it go.
template <class Tag>
void hold_writer_thread(NonBlockingWriter& writer) {
    Hold<Tag>::reset();
    writer.set_before_write_for_test(&Hold<Tag>::here);
    ASSERT_TRUE(writer.try_write_own({"held\n"}));
    ASSERT_TRUE(Hold<Tag>::wait_held());
}

// Holds the writer thread of that name (see init_logging) for good where it waits for lines, with
// no lane and no lock of its own held, inside a handler of SIGUSR2 that never returns: a thread a
// busy machine does not run again, its lines left queued. False when it was not found there.
inline bool hold_writer_thread_at_rest(std::string_view name) {
    static std::atomic<int> held{0};
    struct sigaction action {};
    action.sa_handler = [](int) {
        held.fetch_add(1);
        while (true) ::pause();
    };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, nullptr);
    const int before = held.load();
    const auto until = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    const auto wait_for = [until](auto done) {
        while (!done() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    pid_t thread = -1;
    if (!wait_for([&] {
            // The kernel keeps 15 bytes of a thread's name.
            return (thread = tavro::testing::thread_named(name.substr(0, 15))) > 0 &&
                   tavro::testing::sleeps_without_deadline(thread);
        })) {
        return false;
    }
    ::syscall(SYS_tgkill, ::getpid(), thread, SIGUSR2);
    return wait_for([&] { return held.load() > before; });
}

// A writer of a log file in a folder of the test's own, rotated past `max_bytes`, and the lines
// the test queued through it.
struct CrashFile {
    explicit CrashFile(std::uint64_t max_bytes, void (*hook)(RotatingFile::Step) = nullptr) {
        auto opened = open_private_file(stem(), ".log", ExistingFile::Replace);
        EXPECT_TRUE(opened.has_value());
        auto file = std::make_unique<RotatingFile>(std::move(*opened), ".log", max_bytes);
        file->set_hook_for_test(hook);
        writer.emplace("crash-writer", std::move(file));
    }
    std::string stem() const { return (dir.path() / "tavro.7").string(); }
    std::string now() const { return host::testing::read_file(stem() + ".log"); }
    std::string previous() const {
        return std::filesystem::exists(stem() + ".log.1")
                   ? host::testing::read_file(stem() + ".log.1")
                   : std::string();
    }
    // As hold_writer_thread, the line held expected first.
    template <class Tag>
    void hold_writer_thread() {
        testing::hold_writer_thread<Tag>(*writer);
        expected += "held\n";
    }
    // Queues the lines numbered `from` to before `to` through the calling thread's own lane, and
    // notes them as expected; false when one is not taken.
    bool put(std::size_t from, std::size_t to, std::string (*line)(std::size_t) = numbered) {
        for (std::size_t i = from; i < to; ++i) {
            if (!writer->try_write_own({line(i)})) return false;
            expected += line(i);
        }
        return true;
    }

    host::testing::TempDir dir;
    std::optional<NonBlockingWriter> writer;
    std::string expected;
};

// Standard errors nobody reads, for a failed check to end beside: a full pipe, whose writer thread
// is left inside a write that never ends; and a terminal whose reader stopped after taking a
// little, the console's lines left queued (its writer thread held where it waits for them) for
// the failure to write out into the little room there is.
struct UnreadStandardError {
    const char* name;
    tavro::testing::ChildStandardError err;
    bool console_writer_held;
};
inline constexpr UnreadStandardError kUnreadStandardErrors[] = {
    {"a full pipe", tavro::testing::ChildStandardError::FullAndUnread, false},
    {"a terminal that stopped reading", tavro::testing::ChildStandardError::StoppedTerminal, true},
};

}  // namespace tavro::log::testing
