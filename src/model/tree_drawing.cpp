#include "model/tree_drawing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "model/size.h"

namespace tavro::model::layout_tree {

namespace {

// A buffer that grows without clearing what it gains.
struct Scratch {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
};

// Writes a drawing into scratch space, piece by piece without a call per piece, and appends it to
// the output in one go when done: a layout command draws every node on every call.
enum class Ends { Kept, Trimmed };

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

class Pen {
public:
    Pen(std::string& out, Scratch& scratch, Ends ends = Ends::Kept)
        : out_(out),
          scratch_(scratch),
          ends_(ends),
          data_(scratch.data.get()),
          end_(scratch.capacity) {}
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;
    ~Pen() {
        const std::string_view written(data_, at_);
        out_.append(ends_ == Ends::Trimmed ? trim(written) : written);
    }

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
    void put_decimal(uint32_t value) {
        reserve(10);
        char digits[10];
        char* first = digits + sizeof digits;
        do {
            *--first = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        const auto n = static_cast<size_t>(digits + sizeof digits - first);
        std::memcpy(data_ + at_, first, n);
        at_ += n;
    }
    void put_decimal(int32_t value) {
        if (value < 0) put('-');
        put_decimal(value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value));
    }
    // A size as the layout's display form writes it.
    void put_size(float value) {
        // Whole floats below 2^24 are exact: their digits are the whole form.
        if (value == std::trunc(value) && std::fabs(value) < 16777216.0f) [[likely]] {
            if (std::signbit(value)) put('-');
            put_decimal(static_cast<uint32_t>(std::fabs(value)));
            return;
        }
        put(size::f32_display(value));
    }
    size_t mark() const { return at_; }
    std::string_view since(size_t mark) const { return {data_ + mark, at_ - mark}; }
    // Copies the first `length` characters of the block in whole 16-character steps (a plain
    // copy of the block became a slow string instruction).
    template <size_t N>
    void put_block(const char (&block)[N], size_t length) {
        static_assert(N % 16 == 0);
        reserve(N);
        for (size_t i = 0; i < length; i += 16) std::memcpy(data_ + at_ + i, block + i, 16);
        at_ += length;
    }

private:
    [[gnu::noinline]] void grow(size_t n) {
        const size_t capacity = std::max(at_ + n + 256, scratch_.capacity * 2);
        auto bigger = std::make_unique<char[]>(capacity);
        if (at_ != 0) std::memcpy(bigger.get(), data_, at_);
        scratch_.data = std::move(bigger);
        scratch_.capacity = end_ = capacity;
        data_ = scratch_.data.get();
    }

    std::string& out_;
    Scratch& scratch_;
    Ends ends_;
    char* data_;
    size_t at_ = 0;  // the end of what was written
    size_t end_;
};

void put_node_id(Pen& pen, NodeId id) {
    if (id.is_null()) {
        pen.put("NodeId(null)");
        return;
    }
    pen.put("NodeId(");
    pen.put_decimal(id.idx);
    pen.put('v');
    pen.put_decimal(id.version);
    pen.put(')');
}

// The title after the selection mark.
void put_node_title(const LayoutTree& layouts, NodeId node, Pen& pen) {
    const auto& layout = layouts.tree.data.size.info[node];
    put_node_id(pen, node);
    pen.put(' ');
    if (auto w = layouts.window_of(node)) {
        pen.put("WindowId { pid: ");
        pen.put_decimal(w->pid);
        pen.put(", idx: ");
        pen.put_decimal(w->idx);
        pen.put(" } [size ");
        pen.put_size(layout.size);
    } else {
        pen.put(size::debug_name(layout.kind));
        pen.put(" [size ");
        pen.put_size(layout.size);
        pen.put(" total=");
        pen.put_size(layout.total);
    }
    if (layout.is_fullscreen) pen.put("; fullscreen");
    pen.put(']');
}

// Where a line sits in the drawing: all that its guides, branch and selection mark are made of.
struct LineShape {
    uint64_t last_above = 0;  // bit k - 1: the ancestor at level k is a last child
    uint32_t depth = 0;
    bool last = false;
    bool checked = false;
    bool operator==(const LineShape&) const = default;
};

// Writes a node's line below the root: guides, branch, selection mark, title.
void put_node_line(const LayoutTree& layouts, NodeId node, const LineShape& shape,
                   std::string_view guides, Pen& pen) {
    pen.put(guides);
    pen.put(shape.last ? " └─ " : " ├─ ");
    pen.put(shape.checked ? "☒ " : "☐ ");
    put_node_title(layouts, node, pen);
    pen.put('\n');
}

// Lines drawn before, by node slot. A command draws the layout on every call and most lines come
// out as they were; a line is wholly made from what its entry keeps, so an entry whose inputs
// match holds the line to copy, whichever tree the node is in.
class LineMemo {
public:
    static constexpr uint32_t kMaxDepth = 64;

    void put_line(const LayoutTree& layouts, NodeId node, const LineShape& shape,
                  std::string_view guides, Pen& pen) {
        const auto& layout = layouts.tree.data.size.info[node];
        // The window table itself: its optional result made a store-forwarding stall per node.
        const WindowId* window = layouts.tree.data.window.windows.get(node);
        const Inputs inputs{shape,
                            node,
                            window ? *window : WindowId{},
                            std::bit_cast<uint32_t>(layout.size),
                            std::bit_cast<uint32_t>(layout.total),
                            layout.kind,
                            window != nullptr,
                            layout.is_fullscreen};
        if (node.idx >= kMaxSlots) {
            put_node_line(layouts, node, shape, guides, pen);
            return;
        }
        if (entries_.size() <= node.idx) entries_.resize(node.idx + 1);
        Entry& entry = entries_[node.idx];
        if (entry.length != 0 && entry.inputs == inputs) {
            pen.put_block(entry.text, entry.length);
            return;
        }
        const size_t start = pen.mark();
        put_node_line(layouts, node, shape, guides, pen);
        const std::string_view line = pen.since(start);
        entry.length = 0;
        if (line.size() > sizeof entry.text) return;
        std::memcpy(entry.text, line.data(), line.size());
        entry.length = static_cast<uint8_t>(line.size());
        entry.inputs = inputs;
    }

private:
    static constexpr uint32_t kMaxSlots = 1u << 14;
    struct Inputs {
        LineShape shape;
        NodeId node;
        WindowId window;
        uint32_t size_bits;
        uint32_t total_bits;
        size::ContainerKind kind;
        bool has_window;
        bool fullscreen;
        bool operator==(const Inputs&) const = default;
    };
    struct Entry {
        Inputs inputs;
        uint8_t length = 0;  // none kept
        char text[160];
    };
    std::vector<Entry> entries_;
};

// What a thread keeps between drawings. A drawing at thread exit, after it is gone, does without.
thread_local bool t_drawing_gone = false;  // trivially destructible: valid to the end
struct ThreadDrawing {
    Scratch scratch;
    LineMemo lines;
    ThreadDrawing() = default;
    ThreadDrawing(const ThreadDrawing&) = delete;
    ThreadDrawing& operator=(const ThreadDrawing&) = delete;
    ~ThreadDrawing() { t_drawing_gone = true; }
};
thread_local ThreadDrawing t_drawing;

// The child a container's selection goes on to, or null.
NodeId selected_child_of(const Tree& tree, NodeId container) {
    const auto* info = tree.data.selection.nodes.get(container);
    return (info && !info->stop_here) ? info->selected_child : NodeId{};
}

}  // namespace

void append_node_title(const LayoutTree& layouts, NodeId node, std::string& out) {
    Scratch scratch;
    Pen pen(out, scratch);
    const Tree& tree = layouts.tree;
    if (auto parent = tree.map[node].parent) {
        pen.put(selected_child_of(tree, *parent) == node ? "☒ " : "☐ ");
    }
    put_node_title(layouts, node, pen);
}

namespace {

void draw(const LayoutTree& layouts, LayoutId layout, std::string& out, Ends ends) {
    const Tree& tree = layouts.tree;
    const tree::NodeMap& map = tree.map;
    const NodeId root = layouts.root(layout);
    Scratch own;
    ThreadDrawing* kept = t_drawing_gone ? nullptr : &t_drawing;
    LineMemo* lines = kept ? &kept->lines : nullptr;
    Pen pen(out, kept ? kept->scratch : own, ends);
    pen.put(' ');
    put_node_title(layouts, root, pen);
    pen.put('\n');

    // For each level above the one being drawn: where its guide ends in `guides` (a level below a
    // last child is blank, any other has a line going down) and the child its selection goes on
    // to.
    std::string guides;
    std::vector<size_t> guides_end{0};
    std::vector<NodeId> selected{selected_child_of(tree, root)};
    // Preorder along the links; `at` is the node drawn last, `depth` the level of `next`.
    uint64_t last_above = 0;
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
        const std::string_view above(guides.data(), guides_end[depth - 1]);
        // Below the deepest level the memo keeps, the bits are not needed (nor a shift by 64).
        const uint64_t levels_above =
            depth <= LineMemo::kMaxDepth ? (uint64_t{1} << (depth - 1)) - 1 : 0;
        const LineShape shape{last_above & levels_above, static_cast<uint32_t>(depth), last,
                              selected[depth - 1] == at};
        if (lines && depth <= LineMemo::kMaxDepth) {
            lines->put_line(layouts, at, shape, above, pen);
        } else {
            put_node_line(layouts, at, shape, above, pen);
        }
        if (!node.first_child) {
            next = node.next_sibling;
            continue;
        }
        guides.resize(guides_end[depth - 1]);
        guides += last ? "   " : " │ ";
        if (depth <= LineMemo::kMaxDepth) {
            last_above =
                (last_above & ~(uint64_t{1} << (depth - 1))) | (uint64_t{last} << (depth - 1));
        }
        if (guides_end.size() <= depth) {
            guides_end.resize(depth + 1);
            selected.resize(depth + 1);
        }
        guides_end[depth] = guides.size();
        selected[depth] = selected_child_of(tree, at);
        ++depth;
        next = node.first_child;
    }
}

}  // namespace

void draw_tree_into(const LayoutTree& layouts, LayoutId layout, std::string& out) {
    draw(layouts, layout, out, Ends::Kept);
}

void append_trimmed_drawing(const LayoutTree& layouts, LayoutId layout, std::string& out) {
    draw(layouts, layout, out, Ends::Trimmed);
}

}  // namespace tavro::model::layout_tree
