// The reactor's save check, run at most once a second after events: with nothing changed it must
// cost next to nothing; after one window moved it builds and hands over the whole saved-state
// text. A desktop of 10 spaces with 50 windows each. Target: under 100 µs when nothing changed.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "layout/layout_manager.h"
#include "actor/reactor/saved_state/saver.h"

namespace {

using namespace tavro;
using namespace tavro::actor::layout;
using tavro::actor::reactor::saved_state::Saver;
using tavro::actor::space_manager::SpaceState;

constexpr int kSpaces = 10;
constexpr int kWindows = 50;

// Builds 10 spaces of 1440x900, adding 50 windows to each and focusing each one as it arrives, so
// every space ends with its last-added window focused.
LayoutManager desktop() {
    auto config = std::make_shared<const config::Config>(config::Config::default_config());
    LayoutManager m(config);
    m.tree.clone_drawing_sink = nullptr;
    m.set_config(config);
    for (int s = 1; s <= kSpaces; ++s) {
        const SpaceId space{static_cast<uint64_t>(s)};
        m.handle_event(LayoutEvent::SpaceExposed{space, {1440, 900}});
        for (int i = 1; i <= kWindows; ++i) {
            LayoutWindowInfo info;
            info.frame = CGRect{{double(i), 25}, {800, 600}};
            info.title = std::string("Document");
            info.layer = 0;
            info.is_standard = true;
            info.is_resizable = true;
            info.ax_role = "AXWindow";
            info.ax_subrole = "AXStandardWindow";
            // The process id spreads each space's windows over five values: space 2, window 7
            // gives pid 202, index 7.
            const WindowId w{100 * s + i % 5, static_cast<uint32_t>(i)};
            m.handle_event(LayoutEvent::WindowAdded{space, w, info});
            m.handle_event(LayoutEvent::WindowFocused{std::vector<SpaceId>{space}, w});
        }
    }
    return m;
}

// Marks all 10 spaces enabled for the saver.
SpaceState spaces() {
    SpaceState state;
    for (uint64_t s = 1; s <= kSpaces; ++s) state.enabled.insert(SpaceId(s));
    return state;
}

// The first check saves the starting layout and its text is drained, so the timed loop measures
// only checks that find nothing changed; any text left afterwards fails the run.
void BM_SaveCheckNothingChanged(benchmark::State& state) {
    LayoutManager m = desktop();
    const SpaceState s = spaces();
    auto [saver, texts] = Saver::detached(sys::session::LoginSessionId{"session"});
    saver.save_if_changed(m, s);
    texts.drain();
    for (auto _ : state) saver.save_if_changed(m, s);
    if (!texts.drain().empty()) state.SkipWithError("a text was sent although nothing changed");
}
BENCHMARK(BM_SaveCheckNothingChanged);

void BM_SaveCheckOneWindowMoved(benchmark::State& state) {
    LayoutManager m = desktop();
    const SpaceState s = spaces();
    const SpaceId space{1};
    const std::vector<SpaceId> visible{space};
    auto [saver, texts] = Saver::detached(sys::session::LoginSessionId{"session"});
    // This save's text is left in the queue and counted by the first iteration's drain, along with
    // the rest.
    saver.save_if_changed(m, s);
    size_t sent = 0;
    bool left = true;
    for (auto _ : state) {
        // Moving the window and draining texts happen with timing paused, so only the check that
        // sees the change is timed.
        state.PauseTiming();
        m.handle_command(space, visible,
                         LayoutCommand::MoveNode{left ? model::size::Direction::Left
                                                      : model::size::Direction::Right});
        // Directions alternate, so the window goes back and forth instead of always one way.
        left = !left;
        sent += texts.drain().size();
        state.ResumeTiming();
        saver.save_if_changed(m, s);
    }
    sent += texts.drain().size();
    // kAvgIterations divides the count by the number of iterations, giving texts per check.
    state.counters["texts_sent"] =
        benchmark::Counter(double(sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SaveCheckOneWindowMoved)->Unit(benchmark::kMicrosecond);

}  // namespace
