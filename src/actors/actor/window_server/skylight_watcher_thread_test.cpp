#include "actor/window_server/skylight_watcher.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread_name.h"
#include "testing/host/driver.h"
#include "sys/executor.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::window_server {
namespace {

constexpr auto kDeadline = tavro::testing::kWaitGuard;

// Polls until the condition holds or the deadline passes (no fixed sleeps).
bool eventually(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

sys::executor::Task<void> idle_task() { co_return; }

// The watcher runs on the main thread's executor while another thread, standing in for the
// window-server actor and the applications, registers windows and destroys them.
TEST(SkylightWatcherThreads, WindowsDestroyedWhileTheMainLoopRunsReachTheirOwnThreadsOnce) {
    host::testing::Driver d;
    d.add_display({{0, 0}, {1440, 900}});
    auto editor = d.launch_app({.pid = 500, .name = "Editor"});
    auto viewer = d.launch_app({.pid = 600, .name = "Viewer"});
    auto we = d.create_window(editor, {});
    auto wv = d.create_window(viewer, {});
    uint32_t ne = *d.window_number(we), nv = *d.window_number(wv);

    auto [editor_tx, editor_rx] = channel<app::Request>();
    auto [viewer_tx, viewer_rx] = channel<app::Request>();
    app::AppThreadHandle editor_handle(std::move(editor_tx)), viewer_handle(std::move(viewer_tx));
    auto [tx, rx] = channel<SkylightRequest>();
    auto watcher = SkylightWatcher::create();

    // Every WindowDestroyed the thread received, in order.
    auto destroyed = [](Receiver<app::Request>& r, std::vector<WindowId>& out) {
        while (auto m = r.try_recv()) {
            if (auto* w = m->message.get<app::Request::WindowDestroyed>())
                out.push_back(w->wid);
            else
                out.push_back(WindowId{-1, 0});
        }
        return out.size();
    };
    std::vector<WindowId> editor_got, viewer_got;
    std::atomic<bool> all_arrived{false};
    std::thread reactor([&, tx = std::move(tx)]() mutable {
        set_current_thread_name("reactor");
        auto requested = [&](size_t n) {
            return eventually([&] { return d.window_notification_requests().size() >= n; });
        };
        tx.send(SkylightRequest{WindowServerId(nv), WindowId{600, nv}, viewer_handle});
        tx.send(SkylightRequest{WindowServerId(ne), WindowId{500, ne}, editor_handle});
        bool ok = requested(2);
        if (ok) {
            d.destroy_window(we);
            ok = eventually([&] { return destroyed(editor_rx, editor_got) >= 1; });
        }
        if (ok) {
            d.terminate_app(viewer);
            ok = eventually([&] { return destroyed(viewer_rx, viewer_got) >= 1; });
        }
        all_arrived = ok;
        // Closing the queue ends the watcher's loop either way.
        auto gone = std::move(tx);
    });
    sys::executor::Executor::run(
        sys::executor::join(std::move(watcher).run(std::move(rx)), idle_task()));
    reactor.join();

    ASSERT_TRUE(all_arrived);
    // Nothing more arrives once the loop is over: each destroyed window was told exactly once.
    destroyed(editor_rx, editor_got);
    destroyed(viewer_rx, viewer_got);
    EXPECT_EQ(editor_got, std::vector<WindowId>{(WindowId{500, ne})});
    EXPECT_EQ(viewer_got, std::vector<WindowId>{(WindowId{600, nv})});
    EXPECT_EQ(d.notify_proc_count(), 0u);
}

}  // namespace
}  // namespace tavro::actor::window_server
