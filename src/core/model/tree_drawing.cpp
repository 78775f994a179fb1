#include "model/tree_drawing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/thread_kept.h"
#include "model/size.h"

namespace tavro::model::layout_tree {

namespace {

// Space that grows keeping what it holds. A drawing is written into it a line at a time: a line
// takes room for its longest form, then is written through a pointer with no check per piece.
struct Scratch {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    std::vector<std::pair<NodeId, size_t>> marks;  // each node line's node, and where its mark lies

    // Where n characters may be written after the first `used`, which are kept.
    [[gnu::noinline]] char* room(size_t used, size_t n) {
        if (capacity - used < n) {
            const size_t bigger = std::max(used + n + 256, capacity * 2);
            auto grown = std::make_unique<char[]>(bigger);
            if (used != 0) std::memcpy(grown.get(), data.get(), used);
            data = std::move(grown);
            capacity = bigger;
        }
        return data.get() + used;
    }
};

char* put_text(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// More characters than a title takes: its pieces and two sizes, each at most a sign, 39 whole
// digits, or "0." and 54 digits after the point (a float's positional digits).
constexpr size_t kMaxTitle = 320;

// The title after the selection mark, written at `out`; returns the end.
[[gnu::always_inline]] inline char* print_title(char* out, const Tree& t, NodeId node) {
    const auto& layout = t.data.size.info[node];
    out = tree::print_node_id(out, node);
    *out++ = ' ';
    const WindowId* window = t.data.window.windows.get(node);
    out = window ? sys::window_server::print_window_id(out, *window)
                 : put_text(out, size::debug_name(layout.kind));
    out = put_text(put_text(out, " [size "), size::f32_display(layout.size));
    if (!window) out = put_text(put_text(out, " total="), size::f32_display(layout.total));
    if (layout.is_fullscreen) [[unlikely]]
        out = put_text(out, "; fullscreen");
    *out++ = ']';
    return out;
}

// The child a container's selection goes on to, or null.
NodeId selected_child_of(const Tree& t, NodeId container) {
    const auto* info = t.data.selection.nodes.get(container);
    return (info && !info->stop_here) ? info->selected_child : NodeId{};
}

// Between a node's guides and title: its branch (last or not) and selection mark (set or not), all
// twelve bytes long, each copied whole with the padding after it, which the title overwrites.
constexpr size_t kLeadSize = 12;
constexpr char kLead[2][2][16] = {{" ├─ ☐ ", " ├─ ☒ "}, {" └─ ☐ ", " └─ ☒ "}};
constexpr size_t kMarkByte = 10;  // where "☐" and "☒" differ, in a lead

// Draws a layout's lines in preorder along the links.
class Walk {
public:
    // Draws the layout into `text`, with each node line's mark; returns the drawing's size.
    size_t draw(const LayoutTree& layouts, LayoutId layout, Scratch& text) {
        const Tree& t = layouts.tree;
        const NodeId root = layouts.root(layout);
        char* out = text.room(0, kMaxTitle + 2);
        *out++ = ' ';
        out = print_title(out, t, root);
        *out++ = '\n';
        // The level being drawn; those above it wait in `levels_` to go on after their node.
        Level level{t.map.map[root].first_child, 0, selected_child_of(t, root)};
        levels_.clear();
        text.marks.clear();
        while (true) {
            if (!level.next) {
                if (levels_.empty()) break;
                level = levels_.back();
                levels_.pop_back();
                continue;
            }
            const NodeId at = *level.next;
            const tree::Node& node = t.map.map[at];
            const bool last = !node.next_sibling;
            const size_t depth = level.guides_end;
            const size_t need = depth + kLeadSize + kMaxTitle + 1;
            if (static_cast<size_t>(text.data.get() + text.capacity - out) < need) [[unlikely]]
                out = text.room(static_cast<size_t>(out - text.data.get()), need);
            std::memcpy(out, guides_.data(), depth);
            std::memcpy(out + depth, kLead[last][level.selected == at], sizeof kLead[0][0]);
            text.marks.push_back(
                {at, static_cast<size_t>(out + depth + kMarkByte - text.data.get())});
            out = print_title(out + depth + kLeadSize, t, at);
            *out++ = '\n';
            level.next = node.next_sibling;
            if (node.first_child) {
                // The children's lines have this level's guides and one more.
                const std::string_view guide = last ? "   " : " │ ";
                if (guides_.size() < depth + guide.size()) guides_.resize(2 * depth + 8);
                std::memcpy(guides_.data() + depth, guide.data(), guide.size());
                levels_.push_back(level);
                level = Level{node.first_child, depth + guide.size(), selected_child_of(t, at)};
            }
        }
        return static_cast<size_t>(out - text.data.get());
    }

private:
    // A level of the walk: its next node, where its guides end in `guides_`, its selected child.
    struct Level {
        std::optional<NodeId> next;
        size_t guides_end;
        NodeId selected;
    };
    std::vector<char> guides_ = std::vector<char>(8);  // the guides walked into; never without data
    std::vector<Level> levels_;
};

// One layout's last drawing, with the tree's change count when it was made.
struct KeptDrawing {
    const LayoutTree* tree = nullptr;
    LayoutId layout;
    uint64_t changes = 0;
    uint64_t shape = 0;  // the changes of all but the selection
    uint64_t lines = 0;  // and of all but the nodes' sizes and kinds
    Scratch text;
    size_t size = 0;
    uint64_t last_use = 0;

    // Prints the node's title at `at` again; the lines after it move with it.
    void mend_title(const Tree& t, NodeId node, size_t at) {
        char fresh[kMaxTitle];
        const auto now = static_cast<size_t>(print_title(fresh, t, node) - fresh);
        const char* title = text.data.get() + at;
        const auto was = static_cast<size_t>(
            static_cast<const char*>(std::memchr(title, '\n', size - at)) - title);
        char* to = text.room(size, now) - size + at;
        std::memmove(to + now, to + was, size - at - was);
        std::memcpy(to, fresh, now);
        size += now - was;  // modulo 2^64, as the marks after it move
        for (auto& mark : text.marks) mark.second += mark.second > at ? now - was : 0;
    }
};

// What a thread keeps for drawing: the last drawings of the few layouts it draws in turn (a
// command's layout, each screen's space after an event; the least recently used gives way), each
// given again while only the selection and one node's size or kind change, mended in place; and
// the walk's space.
struct ThreadDrawings {
    std::array<KeptDrawing, 4> kept;
    uint64_t uses = 0;
    Walk walk;

    std::string_view draw(const LayoutTree& layouts, LayoutId layout) {
        KeptDrawing* pick = &kept[0];
        for (KeptDrawing& k : kept) {
            if (k.tree == &layouts && k.layout == layout) {
                pick = &k;
                break;
            }
            if (k.last_use < pick->last_use) pick = &k;
        }
        pick->last_use = ++uses;
        const uint64_t changes = layouts.change_count();
        const Tree& t = layouts.tree;
        const uint64_t shape = changes - t.data.selection.nodes.changes();
        const uint64_t lines = shape - t.data.size.info.changes();
        // While `lines` holds the lines stand where they were, and after one write to the sizes
        // and kinds (a command's), one title alone may differ: the last written node's.
        if (pick->tree != &layouts || pick->layout != layout || pick->lines != lines ||
            shape - pick->shape > 1) {
            pick->size = walk.draw(layouts, layout, pick->text);
            pick->tree = &layouts;
            pick->layout = layout;
            pick->lines = lines;
        } else if (pick->changes != changes) {
            if (pick->shape != shape) {
                const NodeId node = t.data.size.info.last_written();
                if (node == layouts.root(layout)) pick->mend_title(t, node, 1);
                for (const auto& [at_node, at] : pick->text.marks)
                    if (at_node == node) pick->mend_title(t, node, at + kLeadSize - kMarkByte);
            }
            // While the selection moved, every mark is set again where it lies.
            if (pick->changes - pick->shape != changes - shape)
                for (const auto& [node, at] : pick->text.marks)
                    pick->text.data[at] =
                        kLead[0][selected_child_of(t, *t.map.map[node].parent) == node][kMarkByte];
        }
        pick->shape = shape;
        pick->changes = changes;
        return std::string_view(pick->text.data.get(), pick->size);
    }
};

// Calls `use` with the layout's drawing.
template <class Use>
void draw(const LayoutTree& layouts, LayoutId layout, Use&& use) {
    ThreadDrawings* kept = ThreadKept<ThreadDrawings>::get();
    std::optional<ThreadDrawings> own;  // at thread exit, after the kept drawings are gone
    use((kept ? kept : &own.emplace())->draw(layouts, layout));
}

}  // namespace

void append_node_title(const LayoutTree& layouts, NodeId node, std::string& out) {
    char line[kLeadSize + kMaxTitle];
    char* end = line;
    const Tree& t = layouts.tree;
    if (auto parent = t.map.map[node].parent) {
        end = put_text(end, selected_child_of(t, *parent) == node ? "☒ " : "☐ ");
    }
    end = print_title(end, t, node);
    out.append(line, end);
}

void draw_tree_into(const LayoutTree& layouts, LayoutId layout, std::string& out) {
    draw(layouts, layout, [&](std::string_view drawing) { out.append(drawing); });
}

void use_trimmed_drawing(const LayoutTree& layouts, LayoutId layout,
                         void (*use)(std::string_view drawing, void* context), void* context) {
    // A drawing has blanks only at its ends: the root line's leading space and the last line feed.
    draw(layouts, layout,
         [&](std::string_view drawing) { use(drawing.substr(1, drawing.size() - 2), context); });
}

}  // namespace tavro::model::layout_tree
