#include "model/tree_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/debug.h"
#include "common/thread_kept.h"
#include "model/size.h"

namespace tavro::model::layout_tree {

namespace {

// Space that grows without clearing what it holds.
struct Scratch {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
};

// Writes a drawing into scratch space, piece by piece without a call per piece: a layout command
// may draw every node on every call.
class Pen {
public:
    explicit Pen(Scratch& scratch)
        : scratch_(scratch), data_(scratch.data.get()), at_(0), end_(scratch.capacity) {
        // Space from the start, so that even an empty piece is copied to somewhere.
        if (!data_) grow(kSlack);
    }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;

    // Room for n more characters; every put below stays within what it asked for.
    void reserve(size_t n) {
        if (end_ - at_ < n) [[unlikely]]
            grow(n);
    }
    template <size_t N>
    void put(const char (&text)[N]) {
        put(std::string_view(text, N - 1));
    }
    void put(std::string_view text) {
        reserve(text.size());
        std::memcpy(data_ + at_, text.data(), text.size());
        at_ += text.size();
    }
    void put(char c) {
        reserve(1);
        data_[at_++] = c;
    }
    // Writes what `print(out)` writes at `out`, at most n characters; print returns the end.
    template <class Print>
    void put_printed(size_t n, Print&& print) {
        reserve(n);
        at_ = static_cast<size_t>(print(data_ + at_) - data_);
    }
    size_t at() const { return at_; }
    std::string_view written() const { return {data_, at_}; }

    static constexpr size_t kSlack = 16;

private:
    [[gnu::noinline]] void grow(size_t n) {
        const size_t capacity = std::max(at_ + n + 256, scratch_.capacity * 2);
        auto bigger = std::make_unique<char[]>(capacity);
        if (at_ != 0) std::memcpy(bigger.get(), data_, at_);
        scratch_.data = std::move(bigger);
        scratch_.capacity = end_ = capacity;
        data_ = scratch_.data.get();
    }

    Scratch& scratch_;
    char* data_;
    size_t at_;  // the end of what was written
    size_t end_;
};

// Writes a text at `out`; returns the end.
char* put_text(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// A size as the layout's display form writes it.
[[gnu::noinline]] char* print_fraction(char* out, float value) {
    return put_text(out, size::f32_display(value));
}
[[gnu::always_inline]] inline char* print_size(char* out, float value) {
    // Whole floats below 2^24 are exact: their digits are the whole form.
    if (value == std::trunc(value) && std::fabs(value) < 16777216.0f) [[likely]] {
        if (std::signbit(value)) *out++ = '-';
        return print_decimal(out, static_cast<uint64_t>(std::fabs(value)));
    }
    return print_fraction(out, value);
}

// More characters than a title takes: its pieces and two sizes, each at most a sign, 39 whole
// digits, or "0." and 54 digits after the point (a float's positional digits).
constexpr size_t kMaxTitle = 320;

// The title after the selection mark, written at `out`; returns the end. Lines are written through
// a pointer of their own, which the stores of the text cannot change.
char* print_title(char* out, const LayoutTree& layouts, NodeId node) {
    const auto& layout = layouts.tree.data.size.info[node];
    out = tree::print_node_id(out, node);
    *out++ = ' ';
    if (const WindowId* w = layouts.tree.data.window.windows.get(node)) {
        out = sys::window_server::print_window_id(out, *w);
        out = put_text(out, " [size ");
        out = print_size(out, layout.size);
    } else {
        out = put_text(out, size::debug_name(layout.kind));
        out = put_text(out, " [size ");
        out = print_size(out, layout.size);
        out = put_text(out, " total=");
        out = print_size(out, layout.total);
    }
    if (layout.is_fullscreen) out = put_text(out, "; fullscreen");
    *out++ = ']';
    return out;
}

// The child a container's selection goes on to, or null.
NodeId selected_child_of(const Tree& tree, NodeId container) {
    const auto* info = tree.data.selection.nodes.get(container);
    return (info && !info->stop_here) ? info->selected_child : NodeId{};
}

// Draws a layout's lines in preorder along the links.
class Walk {
public:
    void draw(const LayoutTree& layouts, LayoutId layout, Pen& pen) {
        const Tree& tree = layouts.tree;
        const tree::NodeMap& map = tree.map;
        const NodeId root = layouts.root(layout);
        pen.put_printed(kMaxTitle + 2, [&](char* out) {
            *out++ = ' ';
            out = print_title(out, layouts, root);
            *out++ = '\n';
            return out;
        });

        guides_.clear();
        guides_end_.assign(1, 0);
        selected_.assign(1, selected_child_of(tree, root));
        // `at` is the node drawn last, `depth` the level of `next`.
        NodeId at = root;
        std::optional<NodeId> next = map[root].first_child;
        size_t depth = 1;
        while (true) {
            if (!next) {
                // The level is done: go on after the parent.
                if (--depth == 0) break;
                at = *map[at].parent;
                next = map[at].next_sibling;
                continue;
            }
            at = *next;
            const tree::Node& node = map[at];
            const bool last = !node.next_sibling;
            const std::string_view guides(guides_.data(), guides_end_[depth - 1]);
            const bool selected = selected_[depth - 1] == at;
            pen.put_printed(guides.size() + kMaxTitle + 16, [&](char* out) {
                out = put_text(out, guides);
                out = put_text(out, last ? " └─ " : " ├─ ");
                out = put_text(out, selected ? "☒ " : "☐ ");
                out = print_title(out, layouts, at);
                *out++ = '\n';
                return out;
            });
            if (!node.first_child) {
                next = node.next_sibling;
                continue;
            }
            guides_.resize(guides_end_[depth - 1]);
            guides_ += last ? "   " : " │ ";
            if (guides_end_.size() <= depth) {
                guides_end_.resize(depth + 1);
                selected_.resize(depth + 1);
            }
            guides_end_[depth] = guides_.size();
            selected_[depth] = selected_child_of(tree, at);
            ++depth;
            next = node.first_child;
        }
    }

private:
    // Per level: where its guide ends in `guides_`, and the child its selection goes on to.
    std::string guides_;
    std::vector<size_t> guides_end_;
    std::vector<NodeId> selected_;
};

// One layout's last drawing, with the tree's change count when it was made.
struct KeptDrawing {
    const LayoutTree* tree = nullptr;
    LayoutId layout;
    uint64_t changes = 0;
    Scratch text;
    size_t size = 0;
    uint64_t last_use = 0;
};

// What a thread keeps for drawing: the last drawings of the few layouts it draws in turn (a
// command's layout, each screen's space after an event; the least recently used gives way), each
// given again while its tree's change count stays, and the walk's space.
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
        if (pick->tree != &layouts || pick->layout != layout || pick->changes != changes) {
            Pen pen(pick->text);
            walk.draw(layouts, layout, pen);
            pick->tree = &layouts;
            pick->layout = layout;
            pick->changes = changes;
            pick->size = pen.at();
        }
        return std::string_view(pick->text.data.get(), pick->size);
    }
};

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Calls `use` with the layout's drawing.
template <class Use>
void draw(const LayoutTree& layouts, LayoutId layout, Use&& use) {
    if (ThreadDrawings* kept = ThreadKept<ThreadDrawings>::get()) [[likely]] {
        use(kept->draw(layouts, layout));
        return;
    }
    // At thread exit, after the kept drawings are gone.
    Scratch text;
    Pen pen(text);
    Walk().draw(layouts, layout, pen);
    use(pen.written());
}

}  // namespace

void append_node_title(const LayoutTree& layouts, NodeId node, std::string& out) {
    Scratch scratch;
    Pen pen(scratch);
    const Tree& tree = layouts.tree;
    if (auto parent = tree.map[node].parent) {
        pen.put(selected_child_of(tree, *parent) == node ? "☒ " : "☐ ");
    }
    pen.put_printed(kMaxTitle, [&](char* at) { return print_title(at, layouts, node); });
    out.append(pen.written());
}

void draw_tree_into(const LayoutTree& layouts, LayoutId layout, std::string& out) {
    draw(layouts, layout, [&](std::string_view drawing) { out.append(drawing); });
}

void use_trimmed_drawing(const LayoutTree& layouts, LayoutId layout,
                         void (*use)(std::string_view drawing, void* context), void* context) {
    draw(layouts, layout, [&](std::string_view drawing) { use(trim(drawing), context); });
}

}  // namespace tavro::model::layout_tree
