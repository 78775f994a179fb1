#include "model/tree_drawing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/thread_kept.h"
#include "model/size.h"

namespace tavro::model::layout_tree {

namespace {

// Space that grows without clearing what it holds.
struct Scratch {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
};

// Writes a drawing into scratch space from a given position, piece by piece without a call per
// piece: a layout command draws every node on every call. What lies before the position is kept.
class Pen {
public:
    explicit Pen(Scratch& scratch, size_t at = 0)
        : scratch_(scratch), data_(scratch.data.get()), at_(at), end_(scratch.capacity) {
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
    // Copies a line of kept text in whole 16-character steps (a plain copy of a short, odd length
    // became a slow string instruction). The source may be read up to 15 characters past its end:
    // kept text always has that much room after it (see `finish`).
    void put_line_copy(const char* line, size_t length) {
        reserve(length + kSlack);
        for (size_t i = 0; i < length; i += 16) std::memcpy(data_ + at_ + i, line + i, 16);
        at_ += length;
    }
    // Moves over n characters that are already in place.
    void skip(size_t n) { at_ += n; }
    char* here() { return data_ + at_; }
    size_t at() const { return at_; }
    std::string_view written() const { return {data_, at_}; }
    // Leaves room after the text for the block copies of `put_line_copy`.
    void finish() { reserve(kSlack); }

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
// The root's line is the one at depth 0.
struct LineShape {
    uint64_t last_above = 0;  // bit k - 1: the ancestor at level k is a last child
    uint32_t depth = 0;
    bool last = false;
    bool checked = false;
    bool operator==(const LineShape&) const = default;
};

constexpr std::string_view kLastBranch = " └─ ", kBranch = " ├─ ";
constexpr std::string_view kChecked = "☒ ", kUnchecked = "☐ ";
// The one byte in which the two selection marks differ.
constexpr size_t kMarkByte = 2;
static_assert(kLastBranch.size() == kBranch.size() && kChecked.size() == kUnchecked.size() &&
              kChecked.substr(0, kMarkByte) == kUnchecked.substr(0, kMarkByte) &&
              kChecked.substr(kMarkByte + 1) == kUnchecked.substr(kMarkByte + 1) &&
              kChecked[kMarkByte] != kUnchecked[kMarkByte]);

// Writes a node's line: the root's is its title after a space; one below it has guides, a branch
// and a selection mark before the title.
void put_node_line(const LayoutTree& layouts, NodeId node, LineShape shape, std::string_view guides,
                   Pen& pen) {
    if (shape.depth == 0) {
        pen.put(' ');
    } else {
        pen.put(guides);
        pen.put(shape.last ? kLastBranch : kBranch);
        pen.put(shape.checked ? kChecked : kUnchecked);
    }
    put_node_title(layouts, node, pen);
    pen.put('\n');
}

// Everything a line is made of: lines with equal inputs are equal, whichever tree they are in.
struct LineInputs {
    LineShape shape;
    NodeId node;
    WindowId window;
    uint32_t size_bits;
    uint32_t total_bits;
    size::ContainerKind kind;
    bool has_window;
    bool fullscreen;

    // Compared piece by piece with what the line is made of now: a whole set of inputs built on
    // the stack to compare made a store-forwarding stall per line.
    bool match(LineShape now, NodeId now_node, const WindowId* now_window,
               const size::LayoutInfo& layout) const {
        return node == now_node && shape == now && has_window == (now_window != nullptr) &&
               (!now_window || window == *now_window) &&
               size_bits == std::bit_cast<uint32_t>(layout.size) &&
               total_bits == std::bit_cast<uint32_t>(layout.total) && kind == layout.kind &&
               fullscreen == layout.is_fullscreen;
    }

    static LineInputs of(NodeId node, LineShape shape, const WindowId* window,
                         const size::LayoutInfo& layout) {
        return LineInputs{shape,
                          node,
                          window ? *window : WindowId{},
                          std::bit_cast<uint32_t>(layout.size),
                          std::bit_cast<uint32_t>(layout.total),
                          layout.kind,
                          window != nullptr,
                          layout.is_fullscreen};
    }
};

// One layout's last drawing, kept to draw it again: a command draws the layout on every call and
// most lines come out as they were. While the lines keep their order and length the drawing is
// mended where it stands (a focus move only turns selection marks); once they do not, it goes on
// in the other buffer, copying each line that did not change from where it stood.
class KeptDrawing {
public:
    static constexpr uint32_t kMaxDepth = 64;
    static constexpr uint32_t kMaxSlots = 1u << 14;

    // The drawing's text, valid until the next drawing with this object.
    std::string_view draw(const LayoutTree& layouts, LayoutId layout) {
        previous_ = now_++;
        line_count_ = 0;
        in_place_.emplace(text_[current_]);
        fresh_.reset();
        walk(layouts, layout);
        if (fresh_) current_ = 1 - current_;
        order_.resize(line_count_);
        Pen& pen = fresh_ ? *fresh_ : *in_place_;
        pen.finish();
        return pen.written();
    }

    const void* tree = nullptr;  // which layout the drawing was last made of, to pick it again
    LayoutId layout;
    uint64_t last_use = 0;

private:
    static constexpr uint32_t kNotKept = UINT32_MAX;
    struct Line {
        LineInputs inputs;
        uint64_t drawing = 0;  // the drawing the line was last part of
        uint32_t offset = 0;   // where it stands in that drawing's text
        uint32_t length = 0;
    };

    void walk(const LayoutTree& layouts, LayoutId layout);

    // Passes over a line that stands where it stood with nothing in it changed, as most do. Kept
    // apart from `put_line`, so that the walk does without a call for it.
    [[gnu::always_inline]] bool pass_unchanged(const LayoutTree& layouts, NodeId node,
                                               LineShape shape) {
        if (fresh_ || line_count_ >= order_.size() || order_[line_count_] != node.idx) return false;
        Line& same_place = lines_[node.idx];
        if (same_place.drawing != previous_) return false;
        const auto& layout = layouts.tree.data.size.info[node];
        const WindowId* window = layouts.tree.data.window.windows.get(node);
        if (!same_place.inputs.match(shape, node, window, layout)) return false;
        in_place_->skip(same_place.length);
        same_place.drawing = now_;
        ++line_count_;
        return true;
    }

    [[gnu::noinline]] void put_line(const LayoutTree& layouts, NodeId node, LineShape shape,
                                    std::string_view guides) {
        const auto& layout = layouts.tree.data.size.info[node];
        // The window table itself: its optional result made a store-forwarding stall per node.
        const WindowId* window = layouts.tree.data.window.windows.get(node);
        Line* kept = nullptr;
        if (node.idx < kMaxSlots && shape.depth <= kMaxDepth) {
            if (lines_.size() <= node.idx) lines_.resize(node.idx + 1);
            kept = &lines_[node.idx];
            if (kept->drawing != previous_) kept = nullptr;
        }
        const bool unchanged = kept && kept->inputs.match(shape, node, window, layout);
        std::optional<std::string_view> aside;
        if (!fresh_) {
            if (kept && line_count_ < order_.size() && order_[line_count_] == node.idx) {
                Pen& pen = *in_place_;
                LineShape turned = shape;
                turned.checked = !shape.checked;
                if (shape.depth != 0 && kept->inputs.match(turned, node, window, layout)) {
                    // Only the selection mark turned: one byte tells the two marks apart.
                    pen.here()[guides.size() + kBranch.size() + kMarkByte] =
                        (shape.checked ? kChecked : kUnchecked)[kMarkByte];
                    pen.skip(kept->length);
                    record(LineInputs::of(node, shape, window, layout), kept->offset, kept->length);
                    return;
                }
                Pen line(aside_);
                put_node_line(layouts, node, shape, guides, line);
                if (line.at() == kept->length) {
                    std::memcpy(pen.here(), line.written().data(), line.at());
                    pen.skip(line.at());
                    record(LineInputs::of(node, shape, window, layout), kept->offset, kept->length);
                    return;
                }
                aside = line.written();
            }
            // The lines no longer stand where they did: go on in the other buffer.
            fresh_.emplace(text_[1 - current_]);
            if (in_place_->at() != 0) fresh_->put(in_place_->written());
        }
        Pen& pen = *fresh_;
        const auto offset = static_cast<uint32_t>(pen.at());
        if (unchanged) {
            pen.put_line_copy(text_[current_].data.get() + kept->offset, kept->length);
        } else if (aside) {
            pen.put(*aside);
        } else {
            put_node_line(layouts, node, shape, guides, pen);
        }
        record(LineInputs::of(node, shape, window, layout), offset,
               static_cast<uint32_t>(pen.at() - offset));
    }

    void record(const LineInputs& inputs, uint32_t offset, uint32_t length) {
        const NodeId node = inputs.node;
        const bool keepable = node.idx < kMaxSlots && inputs.shape.depth <= kMaxDepth;
        if (keepable) lines_[node.idx] = Line{inputs, now_, offset, length};
        if (order_.size() <= line_count_) order_.resize(line_count_ + 1);
        order_[line_count_++] = keepable ? node.idx : kNotKept;
    }

    std::array<Scratch, 2> text_;
    int current_ = 0;              // the buffer that holds the last drawing
    std::optional<Pen> in_place_;  // on the last drawing's buffer
    std::optional<Pen> fresh_;     // on the other one, once the lines moved
    Scratch aside_;                // a changed line, drawn before it is placed
    std::vector<Line> lines_;      // by node slot
    std::vector<uint32_t> order_;  // the slot of each line of the last drawing, in order
    size_t line_count_ = 0;
    uint64_t previous_ = 0;
    uint64_t now_ = 1;
    // For the walk: where each level's guide ends in `guides_` and the child its selection goes
    // on to.
    std::string guides_;
    std::vector<size_t> guides_end_;
    std::vector<NodeId> selected_;
};

// The child a container's selection goes on to, or null.
NodeId selected_child_of(const Tree& tree, NodeId container) {
    const auto* info = tree.data.selection.nodes.get(container);
    return (info && !info->stop_here) ? info->selected_child : NodeId{};
}

void KeptDrawing::walk(const LayoutTree& layouts, LayoutId layout) {
    const Tree& tree = layouts.tree;
    const tree::NodeMap& map = tree.map;
    const NodeId root = layouts.root(layout);
    if (!pass_unchanged(layouts, root, LineShape{})) put_line(layouts, root, LineShape{}, {});

    guides_.clear();
    guides_end_.assign(1, 0);
    selected_.assign(1, selected_child_of(tree, root));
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
        const std::string_view above(guides_.data(), guides_end_[depth - 1]);
        // Below the deepest level kept, the bits are not needed (nor a shift by 64).
        const uint64_t levels_above = depth <= kMaxDepth ? (uint64_t{1} << (depth - 1)) - 1 : 0;
        const LineShape shape{last_above & levels_above, static_cast<uint32_t>(depth), last,
                              selected_[depth - 1] == at};
        if (!pass_unchanged(layouts, at, shape)) put_line(layouts, at, shape, above);
        if (!node.first_child) {
            next = node.next_sibling;
            continue;
        }
        guides_.resize(guides_end_[depth - 1]);
        guides_ += last ? "   " : " │ ";
        if (depth <= kMaxDepth) {
            last_above =
                (last_above & ~(uint64_t{1} << (depth - 1))) | (uint64_t{last} << (depth - 1));
        }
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

// The drawings a thread keeps, one per layout it draws in turn (a command's layout, each screen's
// space after an event); the least recently used gives way. Which one is picked only decides how
// much is copied, never what is drawn.
struct ThreadDrawings {
    std::array<KeptDrawing, 4> kept;
    uint64_t uses = 0;
    ThreadDrawings() = default;
    ThreadDrawings(const ThreadDrawings&) = delete;
    ThreadDrawings& operator=(const ThreadDrawings&) = delete;

    KeptDrawing& pick(const LayoutTree& layouts, LayoutId layout) {
        KeptDrawing* pick = &kept[0];
        for (KeptDrawing& k : kept) {
            if (k.tree == &layouts && k.layout == layout) {
                pick = &k;
                break;
            }
            if (k.last_use < pick->last_use) pick = &k;
        }
        pick->tree = &layouts;
        pick->layout = layout;
        pick->last_use = ++uses;
        return *pick;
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
        use(kept->pick(layouts, layout).draw(layouts, layout));
        return;
    }
    // At thread exit, after the kept drawings are gone.
    KeptDrawing once;
    use(once.draw(layouts, layout));
}

}  // namespace

void append_node_title(const LayoutTree& layouts, NodeId node, std::string& out) {
    Scratch scratch;
    Pen pen(scratch);
    const Tree& tree = layouts.tree;
    if (auto parent = tree.map[node].parent) {
        pen.put(selected_child_of(tree, *parent) == node ? "☒ " : "☐ ");
    }
    put_node_title(layouts, node, pen);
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
