#include "bin/tavro_server/managed_source.h"

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "actor/reactor/reactor.h"
#include "log/log.h"
#include "posix/live_heap.h"

namespace tavro::tavro_server {

using actor::reactor::Event;
using actor::reactor::Instant;
using actor::reactor::Reactor;
using sys::window_server::WindowId;

namespace {

constexpr std::string_view kLogTarget = "tavro_server";

// The entries of a folder of /proc/self: the threads, or the open descriptors less the one this
// reading opens. None when it cannot be read.
enum class Entries { Threads, Descriptors };
std::optional<size_t> proc_entries(Entries what) {
    const bool fds = what == Entries::Descriptors;
    DIR* dir = ::opendir(fds ? "/proc/self/fd" : "/proc/self/task");
    if (!dir) return std::nullopt;
    const std::string own = fds ? std::to_string(::dirfd(dir)) : std::string();
    size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && name != own) ++count;
    }
    ::closedir(dir);
    return count;
}

// The soak's readings after a step: the live heap (and what of it the log's blocks take), and the
// threads and open descriptors, taken here so that a soak on a busy machine never misses the steps
// it compares.
void log_process_figures() {
    log::Fields fields{log::field("heap_bytes", posix::live_heap_bytes())};
    if (auto threads = proc_entries(Entries::Threads))
        fields.push_back(log::field("threads", *threads));
    if (auto fds = proc_entries(Entries::Descriptors))
        fields.push_back(log::field("descriptors", *fds));
    fields.push_back(log::field("log_block_bytes", log::writers_held_bytes()));
    TAVRO_DEBUG(std::move(fields), "Live heap");
}

// Whether the node or a container above it fills the screen.
bool in_fullscreen(const actor::layout::LayoutTree& tree, actor::layout::NodeId node) {
    for (std::optional<actor::layout::NodeId> n = node; n; n = tree.tree.map[*n].parent) {
        const auto* info = tree.tree.data.size.info.get(*n);
        if (info && info->is_fullscreen) return true;
    }
    return false;
}

// The windows that the scroll layouts of the shown spaces place outside their screens: the
// columns out of view.
std::set<WindowId> parked_windows(const Reactor& reactor, Instant now) {
    std::set<WindowId> parked;
    const auto& layout = reactor.layout;
    for (const auto& screen : reactor.screens) {
        if (!screen.space) continue;
        auto id = layout.layout(*screen.space);
        if (!id || layout.tree.layout_kind(*id) != actor::layout::LayoutKind::Scroll) continue;
        for (const auto& [wid, frame] :
             layout.calculate_layout(*screen.space, screen.frame, *reactor.config, now)) {
            if (frame.max_x() <= screen.frame.min_x() || frame.min_x() >= screen.frame.max_x())
                parked.insert(wid);
        }
    }
    return parked;
}

// Whether the view of some scroll layout still slides: the reactor's loop ticks it until its
// spring comes to rest and then settles it on the spring's target, so a spring at rest but not
// yet settled counts too (its last fraction of a point would count a window shown that the
// desktop has off its screen).
bool viewport_sliding(const Reactor& reactor) {
    const auto& layout = reactor.layout;
    if (!layout.scroll_gate) return false;
    return std::any_of(layout.viewports.begin(), layout.viewports.end(), [](const auto& entry) {
        return entry.second.offset.as_animating() != nullptr;
    });
}

// Whether a frame the layout asked for is not reported set yet: an animation still carries it,
// or it waits in its application's queue.
bool frames_on_their_way(const Reactor& reactor) {
    return std::any_of(reactor.windows.begin(), reactor.windows.end(), [](const auto& entry) {
        return entry.second.last_answered_txid != entry.second.last_sent_txid;
    });
}

}  // namespace

host::managed::Picture managed_picture(const Reactor& reactor) {
    host::managed::Picture picture;
    const auto& layout = reactor.layout;
    std::vector<actor::layout::LayoutId> shown_layouts;
    for (auto space : reactor.shown_spaces()) {
        picture.shown_spaces.push_back(space.get());
        if (auto id = layout.layout(space)) shown_layouts.push_back(*id);
    }
    // At the instant of the question, as the reactor reads its springs.
    const std::set<WindowId> parked = parked_windows(reactor, reactor.event_now);
    picture.settling = viewport_sliding(reactor) || frames_on_their_way(reactor);
    picture.inner_gap = reactor.config->settings.inner_gap;
    picture.displays = reactor.screens.size();
    for (const auto& [wid, state] : reactor.windows) {
        host::managed::Window w;
        w.pid = wid.pid;
        w.number = state.sys_id ? state.sys_id->get() : wid.idx;
        w.title = *state.title;
        w.floating = layout.floating_windows.contains(wid);
        for (auto id : shown_layouts) {
            auto node = layout.tree.window_node(id, wid);
            if (!node) continue;
            ++w.tiled;
            w.shown = w.shown || layout.tree.is_visible(*node);
            w.fullscreen = w.fullscreen || in_fullscreen(layout.tree, *node);
        }
        w.parked = parked.contains(wid);
        if (auto space = reactor.layout_space_for_window(wid)) w.space = space->get();
        w.laid_out = std::any_of(
            layout.layout_mapping.begin(), layout.layout_mapping.end(), [&](const auto& entry) {
                return layout.tree.window_node(entry.second.active_layout, wid).has_value();
            });
        picture.windows.push_back(std::move(w));
    }
    std::sort(picture.windows.begin(), picture.windows.end(), [](const auto& a, const auto& b) {
        return std::pair(a.pid, a.number) < std::pair(b.pid, b.number);
    });
    return picture;
}

host::managed::Source managed_source(actor::Sender<Event> reactor_tx) {
    return [reactor_tx = std::move(reactor_tx)](host::managed::Reply reply) {
        reactor_tx.send(Event::Inspect{[reply = std::move(reply)](const Reactor& reactor) {
            // Asked after every step of a scenario, once it has settled.
            log_process_figures();
            reply(managed_picture(reactor));
        }});
    };
}

}  // namespace tavro::tavro_server
