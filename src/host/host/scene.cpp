/*
 * Models our windows, their views and their layers as three id-keyed maps in one static Scene
 * behind a mutex, with one shared counter issuing every kind of id, so ids never repeat across
 * kinds. Platform-facing calls check the main thread and lock through locked(); windows() and
 * reset() lock without that check. A layer lives while we hold it, while it is owned as a sublayer
 * or mask, or while it backs a view, and collect frees it once all three are gone, cascading to
 * its sublayers and mask. windows() flattens each open window into a snapshot, which group_bars()
 * sorts and flips.
 */
#include "host/scene.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "common/fatal.h"
#include "host/appkit.h"
#include "host/desktop.h"

namespace tavro::host::scene {
namespace {

// owner is 0 when the layer is in no tree; otherwise it names either the superlayer listing it in
// sublayers or the layer whose mask it is.
struct Layer {
    CGRect frame{};
    std::optional<Rgba> background{};
    std::optional<Rgba> border_color{};
    double border_width = 0;
    double corner_radius = 0;
    std::optional<LayerId> mask{};
    LayerId owner = 0;  // the superlayer, or the layer this one masks
    ViewId view = 0;    // the view whose root layer this is
    std::vector<LayerId> sublayers{};
    bool held = true;  // we still hold a reference
};

struct View {
    CGRect frame{};
    std::optional<LayerId> root{};
    std::optional<GroupDescription> group{};
};

// A closed window stays in the map until released, but windows() skips it.
struct Window {
    WindowSnapshot shown{};  // what its view shows is filled in when it is read
    bool closed = false;
    ViewId content_view = 0;
};

// reset clears the maps but leaves both counters running, so ids from before a reset never name a
// new entry.
struct Scene {
    std::mutex mutex{};
    std::map<LayerId, Layer> layers{};
    std::map<ViewId, View> views{};
    std::map<WindowId, Window> windows{};
    std::uint64_t next_id = 1;
    std::uint64_t next_front_order = 1;
};

Scene& scene() {
    static Scene s;
    return s;
}

// The scene, locked, after the main-thread check every AppKit and Core Animation call makes.
std::pair<Scene&, std::unique_lock<std::mutex>> locked(const char* what) {
    appkit::check_main_thread(what);
    auto& s = scene();
    // The lock travels in the returned pair, so a caller binding the pair keeps the scene locked
    // to the end of its scope.
    return {s, std::unique_lock(s.mutex)};
}

Layer& layer_of(Scene& s, LayerId id);
Window& window_of(Scene& s, WindowId id);

// One change to one layer or window, under the lock.
template <class F>
void change_layer(LayerId id, F change) {
    auto [s, lock] = locked("CALayer");
    change(layer_of(s, id));
}
template <class F>
void change_window(WindowId id, F change) {
    auto [s, lock] = locked("NSWindow");
    change(window_of(s, id));
}

// The entry of an id that the platform handed out; any other id is a broken invariant.
template <class Map>
typename Map::mapped_type& entry_of(Map& map, std::uint64_t id, const char* what) {
    auto found = map.find(id);
    // An unknown id fails the check here; release_view, release_window and set_window_frame look
    // up their ids themselves and tolerate missing ones.
    TAVRO_CHECK(found != map.end(), "no {} {}", what, id);
    return found->second;
}

Layer& layer_of(Scene& s, LayerId id) { return entry_of(s.layers, id, "layer"); }
View& view_of(Scene& s, ViewId id) { return entry_of(s.views, id, "view"); }
Window& window_of(Scene& s, WindowId id) { return entry_of(s.windows, id, "window"); }

// Frees a layer that nothing refers to any more, and then whatever only it kept.
void collect(Scene& s, LayerId id) {
    auto found = s.layers.find(id);
    if (found == s.layers.end()) return;
    Layer& l = found->second;
    // Kept while any reason holds: a released layer that is still a sublayer, for instance,
    // survives until it is removed from its parent.
    if (l.held || l.owner != 0 || l.view != 0) return;
    // Sublayers and mask are taken out before the erase, since the erase destroys l.
    auto subs = std::move(l.sublayers);
    auto mask = l.mask;
    s.layers.erase(found);
    for (LayerId sub : subs) {
        // Each child is unowned first, so collect frees it unless we still hold it or it backs a
        // view; a held child survives as a free layer.
        layer_of(s, sub).owner = 0;
        collect(s, sub);
    }
    if (mask) {
        layer_of(s, *mask).owner = 0;
        collect(s, *mask);
    }
}

// Unlinks the layer from its owner, as a sublayer or as a mask, without freeing it; callers decide
// whether to collect.
void detach(Scene& s, LayerId id) {
    Layer& l = layer_of(s, id);
    if (l.owner == 0) return;
    auto parent = s.layers.find(l.owner);
    // An owner already gone leaves nothing to unlink but the layer's own link.
    if (parent != s.layers.end()) {
        auto& subs = parent->second.sublayers;
        subs.erase(std::remove(subs.begin(), subs.end(), id), subs.end());
        if (parent->second.mask == id) parent->second.mask.reset();
    }
    l.owner = 0;
}

CGRect bounds_of(const View& v) { return CGRect{{0, 0}, v.frame.size}; }

// The given frame replaces the stored one; windows() passes the view's bounds for a root layer,
// which follows them.
LayerSnapshot snapshot(const Layer& l, LayerId id, std::optional<CGRect> frame = std::nullopt) {
    return LayerSnapshot{
        id, frame.value_or(l.frame), l.background, l.border_color, l.border_width, l.corner_radius};
}

}  // namespace

LayerId new_layer() {
    auto [s, lock] = locked("CALayer");
    LayerId id = s.next_id++;
    // A new layer is held, unowned and backs no view, so it lives at least until release_layer.
    s.layers.emplace(id, Layer{});
    return id;
}

void release_layer(LayerId layer) {
    auto [s, lock] = locked("CALayer");
    // Dropping our reference frees the layer only if nothing else keeps it, together with whatever
    // only it kept.
    layer_of(s, layer).held = false;
    collect(s, layer);
}

void set_frame(LayerId layer, CGRect frame) {
    change_layer(layer, [&](Layer& l) { l.frame = frame; });
}

void set_background_color(LayerId layer, Rgba color) {
    change_layer(layer, [&](Layer& l) { l.background = color; });
}

void set_border_color(LayerId layer, Rgba color) {
    change_layer(layer, [&](Layer& l) { l.border_color = color; });
}

void set_border_width(LayerId layer, double width) {
    change_layer(layer, [&](Layer& l) { l.border_width = width; });
}

void set_corner_radius(LayerId layer, double radius) {
    change_layer(layer, [&](Layer& l) { l.corner_radius = radius; });
}

void set_mask(LayerId layer, std::optional<LayerId> mask) {
    auto [s, lock] = locked("CALayer");
    Layer& l = layer_of(s, layer);
    // The old mask is unlinked and collected, so a mask we no longer hold goes when it is replaced
    // or cleared.
    if (auto old = l.mask) {
        l.mask.reset();
        layer_of(s, *old).owner = 0;
        collect(s, *old);
    }
    if (mask) {
        // The new mask leaves any superlayer or mask slot it had, so a layer has one owner at a
        // time.
        detach(s, *mask);
        layer_of(s, *mask).owner = layer;
        layer_of(s, layer).mask = mask;
    }
}

std::optional<LayerId> mask(LayerId layer) {
    auto [s, lock] = locked("CALayer");
    return layer_of(s, layer).mask;
}

void add_sublayer(LayerId parent, LayerId child) {
    auto [s, lock] = locked("CALayer");
    TAVRO_CHECK(parent != child, "a layer cannot be its own sublayer");
    // Looked up only so an unknown parent fails the check before the child is moved.
    layer_of(s, parent);
    // Detaching first keeps the child in one list only; adding it again to the same parent moves
    // it to the top.
    detach(s, child);
    layer_of(s, child).owner = parent;
    layer_of(s, parent).sublayers.push_back(child);
}

void remove_from_superlayer(LayerId layer) {
    auto [s, lock] = locked("CALayer");
    detach(s, layer);
    // A layer we already released is freed here, with its subtree.
    collect(s, layer);
}

bool has_superlayer(LayerId layer) {
    auto [s, lock] = locked("CALayer");
    const Layer& l = layer_of(s, layer);
    // A mask also has an owner, so the owner's mask slot decides: a layer that masks another
    // reports no superlayer.
    return l.owner != 0 && !(s.layers.count(l.owner) && s.layers.at(l.owner).mask == layer);
}

std::vector<LayerId> sublayers(LayerId layer) {
    auto [s, lock] = locked("CALayer");
    return layer_of(s, layer).sublayers;
}

ViewId new_view(CGRect frame) {
    auto [s, lock] = locked("NSView");
    ViewId id = s.next_id++;
    s.views.emplace(id, View{.frame = frame});
    return id;
}

void release_view(ViewId view) {
    auto [s, lock] = locked("NSView");
    auto found = s.views.find(view);
    // An unknown id is ignored rather than failing the check.
    if (found == s.views.end()) return;
    auto root = found->second.root;
    s.views.erase(found);
    // Windows showing this view are left without content, so windows() stops reading it.
    for (auto& [id, w] : s.windows) {
        if (w.content_view == view) w.content_view = 0;
    }
    if (root) {
        layer_of(s, *root).view = 0;
        // The root starts unheld, so this frees it unless it has since been given an owner.
        collect(s, *root);
    }
}

void make_backing_layer(ViewId view) {
    auto [s, lock] = locked("NSView");
    View& v = view_of(s, view);
    // A second call keeps the first root.
    if (v.root) return;
    LayerId id = s.next_id++;
    // Unheld from the start: the view alone keeps its root.
    s.layers.emplace(id, Layer{.view = view, .held = false});
    v.root = id;
}

std::optional<LayerId> layer(ViewId view) {
    auto [s, lock] = locked("NSView");
    return view_of(s, view).root;
}

CGRect bounds(ViewId view) {
    auto [s, lock] = locked("NSView");
    return bounds_of(view_of(s, view));
}

void describe_group(ViewId view, std::optional<GroupDescription> group) {
    auto [s, lock] = locked("NSView");
    view_of(s, view).group = group;
}

WindowId new_window(WindowStyle style) {
    auto [s, lock] = locked("NSWindow");
    WindowId id = s.next_id++;
    s.windows.emplace(id, Window{.shown = {.id = id,
                                           .frame = style.content_rect,
                                           .style_mask = style.style_mask,
                                           .backing = style.backing,
                                           .defer = style.defer}});
    return id;
}

void set_released_when_closed(WindowId window, bool released) {
    change_window(window, [&](Window& w) { w.shown.released_when_closed = released; });
}

void set_level(WindowId window, std::int64_t level) {
    change_window(window, [&](Window& w) { w.shown.level = level; });
}

void set_window_background_color(WindowId window, Rgba color) {
    change_window(window, [&](Window& w) { w.shown.background = color; });
}

void set_opaque(WindowId window, bool opaque) {
    change_window(window, [&](Window& w) { w.shown.opaque = opaque; });
}

void set_ignores_mouse_events(WindowId window, bool ignores) {
    change_window(window, [&](Window& w) { w.shown.ignores_mouse_events = ignores; });
}

void set_content_view(WindowId window, ViewId view) {
    auto [s, lock] = locked("NSWindow");
    Window& w = window_of(s, window);
    // The view gets the window's size at the origin; set_window_frame keeps the two in step
    // afterwards.
    view_of(s, view).frame = CGRect{{0, 0}, w.shown.frame.size};
    w.content_view = view;
}

// The display flag has no effect here.
void set_window_frame(WindowId window, CGRect frame, bool) {
    auto [s, lock] = locked("NSWindow");
    Window& w = window_of(s, window);
    w.shown.frame = frame;
    // With no content view, or one already released, only the window's frame changes.
    if (auto v = s.views.find(w.content_view); v != s.views.end()) {
        v->second.frame = CGRect{{0, 0}, frame.size};
    }
}

CGRect window_frame(WindowId window) {
    auto [s, lock] = locked("NSWindow");
    return window_of(s, window).shown.frame;
}

void set_visible(WindowId window, bool visible) {
    change_window(window, [&](Window& w) { w.shown.visible = visible; });
}

void make_key_and_order_front(WindowId window) {
    auto [s, lock] = locked("NSWindow");
    Window& w = window_of(s, window);
    w.shown.visible = true;
    // Ordering A then B front gives them 1 and 2, so at one level B sorts above A in group_bars.
    w.shown.front_order = s.next_front_order++;
}

void close(WindowId window) {
    auto [s, lock] = locked("NSWindow");
    Window& w = window_of(s, window);
    w.closed = true;
    w.shown.visible = false;
    // A window released when closed, which is the default for a new one, leaves the map now; any
    // other stays, closed, until release_window.
    if (w.shown.released_when_closed) s.windows.erase(window);
}

void release_window(WindowId window) {
    auto [s, lock] = locked("NSWindow");
    // Erasing an id that is gone already does nothing.
    s.windows.erase(window);
}

std::vector<WindowSnapshot> windows() {
    // No main-thread check here, so tests can read from any thread.
    auto& s = scene();
    std::lock_guard lock(s.mutex);
    std::vector<WindowSnapshot> out;
    for (const auto& [id, w] : s.windows) {
        if (w.closed) continue;
        WindowSnapshot snap = w.shown;
        if (auto v = s.views.find(w.content_view); v != s.views.end()) {
            snap.view_bounds = bounds_of(v->second);
            snap.group = v->second.group;
            if (auto root = v->second.root) {
                const Layer& r = s.layers.at(*root);
                // The root's snapshot takes the view's bounds as its frame.
                snap.root = snapshot(r, *root, snap.view_bounds);
                if (r.mask) snap.mask = snapshot(s.layers.at(*r.mask), *r.mask);
                // Only the root's direct sublayers are listed; deeper layers and the sublayers'
                // masks are left out.
                for (LayerId sub : r.sublayers)
                    snap.layers.push_back(snapshot(s.layers.at(sub), sub));
            }
        }
        out.push_back(std::move(snap));
    }
    return out;
}

std::vector<GroupBar> group_bars() {
    // windows() releases the scene lock before the Desktop lock is taken, so the two are never
    // held together here.
    auto all = windows();
    double height = Desktop::instance().lock()->main_height();
    // The stable sort keeps id order among windows with equal level and front order, such as two
    // never ordered front at one level.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return std::pair(a.level, a.front_order) < std::pair(b.level, b.front_order);
    });
    std::vector<GroupBar> out;
    for (const auto& w : all) {
        if (!w.visible || !w.group) continue;
        // Flips a bottom-left origin to top-left: on a 900-high main display a 30-high frame at y
        // 850 gets y 900 - 880 = 20.
        CGRect flipped{{w.frame.origin.x, height - (w.frame.origin.y + w.frame.size.height)},
                       w.frame.size};
        out.push_back(GroupBar{flipped, w.group->total_count, w.group->selected_index,
                               w.group->horizontal, w.group->is_selected, w.level});
    }
    return out;
}

void reset() {
    auto& s = scene();
    std::lock_guard lock(s.mutex);
    s.layers.clear();
    s.views.clear();
    s.windows.clear();
}

}  // namespace tavro::host::scene
