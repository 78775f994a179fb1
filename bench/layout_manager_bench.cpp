// The layout manager's hot paths: the frame query of every layout pass (also into lists kept
// between passes, as the reactor makes it), window classification against a long rule list, and a
// key-bound command followed by the frame query, on spaces of 10, 50 and 200 windows in tree and
// scroll layouts; also the most frequent events, a drag step, the wheel, and the tree description
// logged after every event.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "layout/classify.h"
#include "layout/layout_manager.h"
#include "log/log.h"
#include "model/tree_drawing.h"
#include "log_outputs.h"

namespace {

using namespace tavro::actor::layout;
using tavro::model::size::ContainerKind;
using tavro::model::size::Direction;
using tavro::model::size::Orientation;
using tavro::sys::geometry::CGPoint;
using tavro::sys::geometry::CGRect;

const SpaceId kSpace{1};
const CGRect kScreen{{0, 0}, {1440, 900}};

LayoutWindowInfo window_info() {
    LayoutWindowInfo info;
    info.frame = CGRect{{10, 20}, {400, 300}};
    info.bundle_id = "com.example.editor";
    info.app_name = "Editor";
    info.title = std::string("Quarterly report — draft 3.txt");
    info.layer = 0;
    info.is_standard = true;
    info.is_resizable = true;
    info.ax_role = "AXWindow";
    info.ax_subrole = "AXStandardWindow";
    return info;
}

// A space showing n windows in five columns, the third one tabbed so that the query also computes
// group bars; the last window focused. Scroll layouts get a viewport, as after a pass.
struct Space {
    std::shared_ptr<const tavro::config::Config> config;
    LayoutManager manager;
    std::vector<SpaceId> visible{kSpace};
    Instant now{};

    Space(int n, LayoutKind kind) : config(make_config(kind)), manager(config) {
        manager.tree.clone_drawing_sink = nullptr;
        manager.set_config(config);
        manager.handle_event(LayoutEvent::SpaceExposed{kSpace, kScreen.size});
        LayoutTree& t = manager.tree;
        const NodeId root = t.root(*manager.layout(kSpace));
        NodeId column = root;
        const int per_column = std::max(1, n / 5);
        for (int i = 0; i < n; ++i) {
            if (i % per_column == 0) {
                column = t.tree.mk_node().push_back(root);
                t.set_container_kind(
                    column, i / per_column == 2 ? ContainerKind::Tabbed : ContainerKind::Vertical);
            }
            const NodeId leaf = t.tree.mk_node().push_back(column);
            t.tree.data.window.set_window(leaf,
                                          WindowId{100 + i % 8, static_cast<uint32_t>(i + 1)});
        }
        const WindowId last{100 + (n - 1) % 8, static_cast<uint32_t>(n)};
        manager.handle_event(LayoutEvent::WindowFocused{visible, last});
        manager.update_viewport_for_focus(kSpace, kScreen, *config, now);
    }

    static std::shared_ptr<const tavro::config::Config> make_config(LayoutKind kind) {
        tavro::config::Config c;
        c.settings.experimental.scroll.enable = true;
        c.settings.default_layout_kind = kind;
        c.settings.inner_gap = 8;
        c.settings.outer_gap = 8;
        return std::make_shared<const tavro::config::Config>(std::move(c));
    }

    size_t frames() {
        auto [frames, groups] = manager.calculate_layout_and_groups(kSpace, kScreen, *config, now);
        return frames.size() + groups.size();
    }
};

void BM_CalculateLayoutAndGroups(benchmark::State& state, LayoutKind kind) {
    Space space(static_cast<int>(state.range(0)), kind);
    for (auto _ : state) benchmark::DoNotOptimize(space.frames());
}
BENCHMARK_CAPTURE(BM_CalculateLayoutAndGroups, tree, LayoutKind::Tree)->Arg(10)->Arg(50)->Arg(200);
BENCHMARK_CAPTURE(BM_CalculateLayoutAndGroups, scroll, LayoutKind::Scroll)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200);

// The same query as the reactor's layout pass makes it: into lists and a workspace kept between
// passes, so that it allocates nothing once they have grown.
void BM_CalculateLayoutAndGroupsKept(benchmark::State& state, LayoutKind kind) {
    Space space(static_cast<int>(state.range(0)), kind);
    tavro::model::size::Visitor::Workspace workspace;
    WindowFrames frames;
    std::vector<tavro::model::size::GroupBarInfo> groups;
    for (auto _ : state) {
        space.manager.calculate_layout_and_groups_into(kSpace, kScreen, *space.config, space.now,
                                                       workspace, frames, groups);
        benchmark::DoNotOptimize(frames.size() + groups.size());
    }
}
BENCHMARK_CAPTURE(BM_CalculateLayoutAndGroupsKept, tree, LayoutKind::Tree)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200);
BENCHMARK_CAPTURE(BM_CalculateLayoutAndGroupsKept, scroll, LayoutKind::Scroll)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200);

// A command and the frame query that follows it. Each pair of iterations goes there and back, so
// the layout stays the same shape however long the run.
void BM_CommandThenFrames(benchmark::State& state, LayoutKind kind, int which) {
    Space space(static_cast<int>(state.range(0)), kind);
    // Start at the top of the first column.
    space.manager.handle_event(LayoutEvent::WindowFocused{space.visible, WindowId{100, 1}});
    const LayoutCommand there[] = {LayoutCommand::MoveFocus{Direction::Right},
                                   LayoutCommand::MoveNode{Direction::Down},
                                   LayoutCommand::Resize{Direction::Right, 5.0}};
    const LayoutCommand back[] = {LayoutCommand::MoveFocus{Direction::Left},
                                  LayoutCommand::MoveNode{Direction::Up},
                                  LayoutCommand::Resize{Direction::Right, -5.0}};
    // Each command must change the selection or the frames, or it measures a refusal.
    const auto state_of = [&] {
        return std::pair{space.manager.tree.selection(*space.manager.layout(kSpace)),
                         space.manager.calculate_layout(kSpace, kScreen, *space.config, space.now)};
    };
    const auto before = state_of();
    space.manager.handle_command(kSpace, space.visible, there[which]);
    const auto after = state_of();
    space.manager.handle_command(kSpace, space.visible, back[which]);
    // Weights are single-precision, so a resize there and back may miss by a fraction of a point.
    const auto close = [](const auto& a, const auto& b) {
        if (a.first != b.first || a.second.size() != b.second.size()) return false;
        for (size_t i = 0; i < a.second.size(); ++i) {
            const CGRect& x = a.second[i].second;
            const CGRect& y = b.second[i].second;
            if (a.second[i].first != b.second[i].first || std::abs(x.origin.x - y.origin.x) > 1 ||
                std::abs(x.origin.y - y.origin.y) > 1 ||
                std::abs(x.size.width - y.size.width) > 1 ||
                std::abs(x.size.height - y.size.height) > 1) {
                return false;
            }
        }
        return true;
    };
    if (close(before, after) || !close(state_of(), before)) {
        state.SkipWithError("the command does not go there and back");
        return;
    }
    bool forth = true;
    for (auto _ : state) {
        EventResponse r =
            space.manager.handle_command(kSpace, space.visible, forth ? there[which] : back[which]);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(space.frames());
        forth = !forth;
    }
}
BENCHMARK_CAPTURE(BM_CommandThenFrames, move_focus_tree, LayoutKind::Tree, 0)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200);
BENCHMARK_CAPTURE(BM_CommandThenFrames, move_node_tree, LayoutKind::Tree, 1)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200);
BENCHMARK_CAPTURE(BM_CommandThenFrames, resize_tree, LayoutKind::Tree, 2)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200);
BENCHMARK_CAPTURE(BM_CommandThenFrames, move_focus_scroll, LayoutKind::Scroll, 0)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200);
BENCHMARK_CAPTURE(BM_CommandThenFrames, move_node_scroll, LayoutKind::Scroll, 1)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200);
BENCHMARK_CAPTURE(BM_CommandThenFrames, resize_scroll, LayoutKind::Scroll, 2)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200);

// The same with the log outputs attached as the server attaches them: every line is formatted for
// the file.
void BM_CommandThenFramesLogged(benchmark::State& state) {
    tavro::bench::DevNullLogOutputs outputs;
    Space space(static_cast<int>(state.range(0)), LayoutKind::Tree);
    space.manager.handle_event(LayoutEvent::WindowFocused{space.visible, WindowId{100, 1}});
    bool forth = true;
    for (auto _ : state) {
        const LayoutCommand c =
            LayoutCommand::MoveFocus{forth ? Direction::Right : Direction::Left};
        benchmark::DoNotOptimize(space.manager.handle_command(kSpace, space.visible, c));
        benchmark::DoNotOptimize(space.frames());
        forth = !forth;
    }
    state.counters["dropped"] = static_cast<double>(outputs.dropped());
}
BENCHMARK(BM_CommandThenFramesLogged)->Arg(10)->Arg(50)->Arg(200);

// The events that arrive most often, on a space of n windows shown beside a second space: a floating
// window dragged by the user, the pointer moving over a tiled window, and a focus change.
void BM_FrequentEvents(benchmark::State& state) {
    Space space(static_cast<int>(state.range(0)), LayoutKind::Tree);
    const SpaceId other{2};
    space.manager.handle_event(LayoutEvent::SpaceExposed{other, kScreen.size});
    space.visible.push_back(other);
    const WindowId floating{900, 1};
    space.manager.add_floating_window(floating, kSpace);
    const WindowId a{100, 1}, b{101, 2};
    CGRect frame{{100, 100}, {400, 300}};
    bool flip = false;
    for (auto _ : state) {
        frame.origin.x = flip ? 100 : 120;
        space.manager.handle_event(LayoutEvent::WindowFrameChanged{floating, frame});
        benchmark::DoNotOptimize(space.manager.handle_event(
            LayoutEvent::MouseMovedOverWindow{{kSpace, flip ? a : b}, std::pair{kSpace, a}}));
        space.manager.handle_event(LayoutEvent::WindowFocused{space.visible, flip ? a : b});
        flip = !flip;
    }
}
BENCHMARK(BM_FrequentEvents)->Arg(10)->Arg(50)->Arg(200);

// One step of a mouse drag in a scroll layout of 100 windows, swapping the dragged window with the
// one below it and back, then the frame query the reactor makes after a change.
void BM_InteractiveDragStep(benchmark::State& state) {
    Space space(100, LayoutKind::Scroll);
    const auto frames = space.manager.calculate_layout(kSpace, kScreen, *space.config, space.now);
    const auto [window, f] = frames.front();
    const CGPoint start{f.origin.x + f.size.width / 2, f.origin.y + 10};
    auto hit =
        space.manager.hit_test_scroll_window(kSpace, kScreen, *space.config, space.now, start);
    if (!hit || !space.manager.begin_interactive_move(kSpace, hit->first, hit->second, start)) {
        state.SkipWithError("no window to drag");
        return;
    }
    const CGPoint below{start.x, start.y + 200};
    bool down = true;
    int64_t swaps = 0;
    for (auto _ : state) {
        swaps += space.manager.update_interactive_move(kScreen, *space.config, space.now,
                                                       down ? below : start);
        benchmark::DoNotOptimize(space.frames());
        down = !down;
    }
    state.counters["swaps"] =
        benchmark::Counter(static_cast<double>(swaps), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_InteractiveDragStep);

// Wheel notches left and right across a scroll layout of 50 windows.
void BM_ScrollWheel(benchmark::State& state) {
    Space space(50, LayoutKind::Scroll);
    bool left = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            space.manager.handle_scroll_wheel(kSpace, kScreen, *space.config, left ? 1.0 : -1.0));
        left = !left;
    }
}
BENCHMARK(BM_ScrollWheel);

// The description the reactor logs after every event, with the log outputs attached.
void BM_DebugTreeDescLogged(benchmark::State& state) {
    tavro::bench::DevNullLogOutputs outputs;
    Space space(static_cast<int>(state.range(0)), LayoutKind::Tree);
    for (auto _ : state) space.manager.debug_tree_desc(kSpace, "after event", false);
}
BENCHMARK(BM_DebugTreeDescLogged)->Arg(10)->Arg(50)->Arg(200);

// The drawing alone, as a focus move back and forth leaves it: the selection marks of two columns
// turn on every call.
void BM_LayoutDrawing(benchmark::State& state) {
    Space space(static_cast<int>(state.range(0)), LayoutKind::Tree);
    LayoutTree& t = space.manager.tree;
    const LayoutId layout = *space.manager.layout(kSpace);
    const auto columns = t.columns(layout);
    const NodeId there = columns[1];
    const NodeId back = columns[0];
    std::string out;
    bool forth = true;
    for (auto _ : state) {
        t.select(forth ? there : back);
        out.clear();
        tavro::model::layout_tree::draw_tree_into(t, layout, out);
        benchmark::DoNotOptimize(out.data());
        forth = !forth;
    }
}
BENCHMARK(BM_LayoutDrawing)->Arg(10)->Arg(50)->Arg(200);

// 100 rules that all fail, so every window reaches the heuristic: a quarter each start with an
// application id, an application name, a title pattern and a title substring.
std::vector<tavro::config::WindowRule> hundred_rules() {
    std::vector<tavro::config::WindowRule> rules;
    for (int i = 0; i < 100; ++i) {
        tavro::config::WindowRule rule;
        const std::string n = std::to_string(i);
        switch (i % 4) {
        case 0: rule.conditions.app_id = "com.example.other" + n; break;
        case 1: rule.conditions.app_name = "Other " + n; break;
        case 2:
            rule.conditions.title_regex =
                *tavro::config::ConfigRegex::from_str("^(settings|preferences) " + n);
            break;
        default: rule.conditions.title_substring = "picture " + n; break;
        }
        rule.float_ = i % 2 == 0;
        rules.push_back(std::move(rule));
    }
    return rules;
}

void BM_ClassifyWindow100Rules(benchmark::State& state) {
    const auto rules = hundred_rules();
    const LayoutWindowInfo info = window_info();
    for (auto _ : state) benchmark::DoNotOptimize(classify_window(rules, info));
}
BENCHMARK(BM_ClassifyWindow100Rules);

// The same rules with only title substrings, the costliest comparison, against a non-ASCII title.
void BM_ClassifyWindow100TitleRules(benchmark::State& state) {
    std::vector<tavro::config::WindowRule> rules;
    for (int i = 0; i < 100; ++i) {
        tavro::config::WindowRule rule;
        rule.conditions.title_substring = "Picture " + std::to_string(i);
        rules.push_back(std::move(rule));
    }
    const LayoutWindowInfo info = window_info();
    for (auto _ : state) benchmark::DoNotOptimize(classify_window(rules, info));
}
BENCHMARK(BM_ClassifyWindow100TitleRules);

}  // namespace
