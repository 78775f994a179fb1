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
#include "model/slot_map.h"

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

// The tables the walk reads for every node, looked up through their storage taken once per
// drawing: through the containers, each lookup reloaded and divided the table's size, as any
// store the drawing made might have changed it. A key that is not live fails as it does there.
class Tables {
public:
    explicit Tables(const LayoutTree& layouts)
        : layouts_(layouts),
          nodes_(layouts.tree.map.map.slots().data()),
          node_count_(layouts.tree.map.map.slots().size()),
          layouts_of_(layouts.tree.data.size.info.entries().data()),
          layout_count_(layouts.tree.data.size.info.entries().size()),
          windows_(layouts.tree.data.window.windows.entries().data()),
          window_count_(layouts.tree.data.window.windows.entries().size()) {}

    // The node, or null for a key that is no longer live.
    [[gnu::always_inline]] const tree::Node* find_node(NodeId id) const {
        if (id.idx < node_count_ && nodes_[id.idx].version == id.version && (id.version & 1u)) {
            return &*nodes_[id.idx].value;
        }
        return nullptr;
    }
    [[gnu::always_inline]] const tree::Node& node(NodeId id) const {
        if (const tree::Node* found = find_node(id)) [[likely]]
            return *found;
        return layouts_.tree.map[id];
    }
    [[gnu::always_inline]] const size::LayoutInfo& layout(NodeId id) const {
        if (id.idx < layout_count_ && layouts_of_[id.idx].value &&
            layouts_of_[id.idx].version == id.version) [[likely]] {
            return *layouts_of_[id.idx].value;
        }
        return layouts_.tree.data.size.info[id];
    }
    [[gnu::always_inline]] const WindowId* window(NodeId id) const {
        if (id.idx < window_count_ && windows_[id.idx].value &&
            windows_[id.idx].version == id.version) {
            return &*windows_[id.idx].value;
        }
        return nullptr;
    }

private:
    const LayoutTree& layouts_;
    const SlotMap<NodeId, tree::Node>::Slot* nodes_;
    size_t node_count_;
    const KeyTable<NodeId, size::LayoutInfo>::Entry* layouts_of_;
    size_t layout_count_;
    const KeyTable<NodeId, WindowId>::Entry* windows_;
    size_t window_count_;
};

constexpr uint64_t node_word(NodeId node) {
    return node.idx | uint64_t{node.version} << 32;
}

// Everything a line is made of, packed in five words: lines with equal keys are equal, whichever
// tree they are in, as long as they lie no deeper than the levels `last_above` holds.
struct LineKey {
    static constexpr uint64_t kLast = uint64_t{1} << 32, kChecked = uint64_t{1} << 33;
    // The depth and the two flags above: where the line sits.
    static constexpr uint64_t kShape = 0xFFFF'FFFFu | kLast | kChecked;

    uint64_t node = 0;        // slot index, then version
    uint64_t last_above = 0;  // as in LineShape
    uint64_t marks = 0;       // depth, the flags above, then a window, fullscreen and the kind
    uint64_t sizes = 0;       // the bits of the weight, then of the total
    uint64_t window = 0;      // pid, then index; zero without a window

    static LineKey of(NodeId node, LineShape shape, const WindowId* window,
                      const size::LayoutInfo& layout) {
        // Flags shifted into place rather than set by branches, which made a chain of moves.
        const uint64_t where =
            shape.depth | uint64_t{shape.last} << 32 | uint64_t{shape.checked} << 33;
        return LineKey{node_word(node), shape.last_above, where}.with(window, layout);
    }
    // The same line with what the node holds now.
    LineKey with(const WindowId* now_window, const size::LayoutInfo& layout) const {
        return LineKey{node, last_above,
                       (marks & kShape) | uint64_t{now_window != nullptr} << 34 |
                           uint64_t{layout.is_fullscreen} << 35 |
                           uint64_t{static_cast<uint8_t>(layout.kind)} << 40,
                       std::bit_cast<uint32_t>(layout.size) |
                           uint64_t{std::bit_cast<uint32_t>(layout.total)} << 32,
                       now_window ? static_cast<uint32_t>(now_window->pid) |
                                        uint64_t{now_window->idx} << 32
                                  : 0};
    }
    // Without a branch per word: most lines compare equal and all five words are read anyway.
    friend bool same(const LineKey& a, const LineKey& b) {
        return ((a.node ^ b.node) | (a.last_above ^ b.last_above) | (a.marks ^ b.marks) |
                (a.sizes ^ b.sizes) | (a.window ^ b.window)) == 0;
    }
    // Whether only the selection mark differs.
    friend bool same_but_mark(const LineKey& a, const LineKey& b) {
        return ((a.node ^ b.node) | (a.last_above ^ b.last_above) | (a.marks ^ b.marks ^ kChecked) |
                (a.sizes ^ b.sizes) | (a.window ^ b.window)) == 0;
    }
};

// The child a container's selection goes on to, or null.
NodeId selected_child_of(const Tree& tree, NodeId container) {
    const auto* info = tree.data.selection.nodes.get(container);
    return (info && !info->stop_here) ? info->selected_child : NodeId{};
}

constexpr uint64_t kNoNode = node_word(NodeId{});

uint64_t node_word(const std::optional<NodeId>& node) {
    return node ? node_word(*node) : kNoNode;
}

// What decides the lines after a node's line: its links, and for a container the child its
// selection goes on to (that child's line is the one checked).
struct Links {
    uint64_t first_child = kNoNode;
    uint64_t next_sibling = kNoNode;
    uint64_t selected = kNoNode;  // only for a node with children

    static Links of(const tree::Node& node, NodeId selected) {
        return Links{node_word(node.first_child), node_word(node.next_sibling),
                     node.first_child ? node_word(selected) : kNoNode};
    }
};

// One layout's last drawing, kept to draw it again: a command draws the layout on every call and
// most lines come out as they were. Each line is kept with its key, the links that led past it and
// its place in the text.
//
// While every kept node still has the links it had, the lines are the same nodes in the same
// shape, and the drawing is checked line by line against the tables without walking the tree:
// a line costs a few compares, a changed selection turns one byte in each of two lines, a changed
// line is drawn again. Otherwise the tree is walked and each line compared with the kept line of
// its node. Either way, while every line keeps its length the drawing is mended where it stands;
// once one does not, it goes on in the other buffer, copying each run of unchanged lines that lie
// one after another at once.
class KeptDrawing {
public:
    static constexpr uint32_t kMaxDepth = 64;
    static constexpr uint32_t kMaxSlots = 1u << 14;

    // The drawing's text, valid until the next drawing with this object.
    std::string_view draw(const LayoutTree& layouts, LayoutId layout) {
        const Tables tables(layouts);
        const NodeId root = layouts.root(layout);
        std::optional<size_t> end = check(layouts, tables, root);
        if (!end) {
            start();
            walk(layouts, tables, root);
            end = finish_walk();
        }
        return {text_[current_].data.get(), *end};
    }

    const void* tree = nullptr;  // which layout the drawing was last made of, to pick it again
    LayoutId layout;
    uint64_t last_use = 0;

private:
    struct Line {
        LineKey key;
        Links links;
        uint32_t offset = 0;   // where it stands in its drawing's text
        uint32_t length = 0;
        uint32_t mark_at = 0;  // where its selection mark's distinct byte lies in it
    };

    static NodeId node_of(const Line& line) {
        return NodeId{static_cast<uint32_t>(line.key.node),
                      static_cast<uint32_t>(line.key.node >> 32)};
    }

    void start() {
        line_ = 0;
        fresh_.reset();
        run_begin_ = run_end_ = 0;
    }

    // Checks the kept lines in order against the tables while every kept node has the links it
    // had: then the lines are the layout's nodes in the same shape. Turns the marks of the
    // children of a container whose selection moved, and draws again each line that changed:
    // over the kept text where its length holds, else in the other buffer between runs of the
    // kept text. Returns where the drawing ends, or nothing once the shape changed; the lines
    // checked up to there are then kept as mended, for the walk.
    std::optional<size_t> check(const LayoutTree& layouts, const Tables& tables, NodeId root) {
        if (kept_lines_ == 0 || lines_[0].key.node != node_word(root)) return std::nullopt;
        start();
        const Line& last = lines_[kept_lines_ - 1];
        const size_t kept_end = size_t{last.offset} + last.length;
        copied_ = 0;
        shift_ = 0;
        // Locals for the loop: the members would be read again after every store.
        const size_t count = kept_lines_;
        Line* const lines = lines_.data();
        for (size_t i = 0; i < count; ++i) {
            Line& line = lines[i];
            const NodeId id = node_of(line);
            const tree::Node* node = tables.find_node(id);
            if (!node || node_word(node->first_child) != line.links.first_child ||
                node_word(node->next_sibling) != line.links.next_sibling) [[unlikely]] {
                settle(i, kept_end);
                return std::nullopt;
            }
            if (node->first_child) {
                const uint64_t selected = node_word(selected_child_of(layouts.tree, id));
                if (selected != line.links.selected) [[unlikely]] {
                    line_ = i;
                    if (!turn_mark(tables, line.links.selected, id, false) ||
                        !turn_mark(tables, selected, id, true)) {
                        settle(i, kept_end);
                        return std::nullopt;
                    }
                    line.links.selected = selected;
                }
            }
            if (!same(line.key, line.key.with(tables.window(id), tables.layout(id)))) [[unlikely]] {
                line_ = i;
                draw_checked_line(layouts, tables, id);
            } else {
                line.offset = static_cast<uint32_t>(line.offset + shift_);
            }
        }
        line_ = count;
        if (!fresh_) return kept_end;
        fresh_->put(std::string_view(text_[current_].data.get() + copied_, kept_end - copied_));
        current_ = 1 - current_;
        return fresh_->at();
    }

    // The check stopped at line `stop`: finishes the mended drawing with the kept text of the lines
    // from there, so that the kept lines and text agree again.
    void settle(size_t stop, size_t kept_end) {
        if (!fresh_) return;
        for (size_t i = stop; i < kept_lines_; ++i) {
            lines_[i].offset = static_cast<uint32_t>(lines_[i].offset + shift_);
        }
        fresh_->put(std::string_view(text_[current_].data.get() + copied_, kept_end - copied_));
        current_ = 1 - current_;
    }

    // Draws again the line at `line_`, whose node changed in place. Its guides are those of the
    // kept line, whose shape holds. Out of line, so that the check keeps its loop in registers.
    [[gnu::noinline]] void draw_checked_line(const LayoutTree& layouts, const Tables& tables,
                                             NodeId node) {
        Line& line = lines_[line_];
        const LineKey key = line.key.with(tables.window(node), tables.layout(node));
        char* const kept = text_[current_].data.get();
        const auto depth = static_cast<uint32_t>(key.marks);
        const std::string_view guides =
            depth == 0 ? std::string_view()
                       : std::string_view(kept + line.offset,
                                          line.mark_at - kBranch.size() - kMarkByte);
        const LineShape shape{key.last_above, depth, (key.marks & LineKey::kLast) != 0,
                              (key.marks & LineKey::kChecked) != 0};
        Pen drawn(aside_);
        put_node_line(layouts, node, shape, guides, drawn);
        line.key = key;
        if (drawn.at() == line.length) {
            // In the kept text, which is copied from where it stands if a line changes length.
            std::memcpy(kept + line.offset, drawn.written().data(), drawn.at());
            line.offset = static_cast<uint32_t>(line.offset + shift_);
            return;
        }
        if (!fresh_) fresh_.emplace(text_[1 - current_]);
        fresh_->put(std::string_view(kept + copied_, line.offset - copied_));
        copied_ = size_t{line.offset} + line.length;
        shift_ += static_cast<ptrdiff_t>(drawn.at()) - static_cast<ptrdiff_t>(line.length);
        line.offset = static_cast<uint32_t>(fresh_->at());
        line.length = static_cast<uint32_t>(drawn.at());
        fresh_->put(drawn.written());
    }

    // Ends a drawing made by the walk.
    size_t finish_walk() {
        size_t end = 0;
        if (fresh_) {
            flush_run();
            end = fresh_->at();
            lines_.swap(next_);
            current_ = 1 - current_;
        } else {
            end = in_place_end();
        }
        kept_lines_ = line_;
        lines_.resize(kept_lines_);
        indexed_ = false;  // the lines may stand in another order
        return end;
    }

    // Sets the selection mark of the kept line of `node`, a child of the container whose line is
    // at `line_`; false when it is no child of it (the walk then decides).
    bool turn_mark(const Tables& tables, uint64_t node, NodeId container, bool checked) {
        if (node == kNoNode) return true;
        Line* line = kept_line_of(node);
        if (!line || line <= &lines_[line_]) return false;
        const tree::Node* child = tables.find_node(node_of(*line));
        if (!child || child->parent != container) return false;
        line->key.marks = (line->key.marks & ~LineKey::kChecked) | (checked ? LineKey::kChecked : 0);
        text_[current_].data.get()[line->offset + line->mark_at] =
            (checked ? kChecked : kUnchecked)[kMarkByte];
        return true;
    }

    void walk(const LayoutTree& layouts, const Tables& tables, NodeId root);

    // Passes over a line that is as it was, as most are: in place, where it stands; in the other
    // buffer, by adding it to the run of kept text to copy. Kept apart from `put_line`, so that
    // the walk does without a call for it.
    [[gnu::always_inline]] void visit(const LayoutTree& layouts, const Tables& tables, NodeId node,
                                      LineShape shape, const Links& links,
                                      std::string_view guides) {
        const LineKey key = LineKey::of(node, shape, tables.window(node), tables.layout(node));
        if (line_ < kept_lines_ && shape.depth <= kMaxDepth && same(lines_[line_].key, key))
            [[likely]] {
            Line& kept = lines_[line_];
            kept.links = links;
            if (fresh_) add_to_run(kept);
            ++line_;
            return;
        }
        put_line(layouts, tables, node, shape, links, guides);
    }

    // The key is made again here, so that the walk keeps it in registers.
    [[gnu::noinline]] void put_line(const LayoutTree& layouts, const Tables& tables, NodeId node,
                                    LineShape shape, const Links& links,
                                    std::string_view guides) {
        const LineKey key = LineKey::of(node, shape, tables.window(node), tables.layout(node));
        const uint32_t mark_at =
            shape.depth == 0 ? 0
                             : static_cast<uint32_t>(guides.size() + kBranch.size() + kMarkByte);
        Line drawn{key, links, 0, 0, mark_at};
        if (!fresh_ && line_ < kept_lines_ && lines_[line_].key.node != key.node) go_fresh();
        if (fresh_ && shape.depth <= kMaxDepth) {
            if (const Line* kept = kept_line_of(key.node); kept && same(kept->key, key)) {
                drawn.offset = kept->offset;
                drawn.length = kept->length;
                add_to_run(drawn);
                ++line_;
                return;
            }
        }
        place(layouts, node, shape, guides, drawn);
    }

    // Draws a changed line at `line_`: over the kept line of the same node where it has the
    // same length, after the drawing where no line is kept there, in the other buffer otherwise.
    void place(const LayoutTree& layouts, NodeId node, LineShape shape, std::string_view guides,
               Line& drawn) {
        if (!fresh_) {
            if (line_ >= kept_lines_) {
                const size_t offset = in_place_end();
                Pen pen(text_[current_], offset);
                put_node_line(layouts, node, shape, guides, pen);
                drawn.offset = static_cast<uint32_t>(offset);
                drawn.length = static_cast<uint32_t>(pen.at() - offset);
                if (lines_.size() <= line_) lines_.resize(line_ + 1);
                lines_[line_++] = drawn;
                return;
            }
            Line& kept = lines_[line_];
            char* text = text_[current_].data.get() + kept.offset;
            // Below the levels a key holds, the guides may have changed with the same key.
            if (shape.depth != 0 && shape.depth <= kMaxDepth &&
                same_but_mark(kept.key, drawn.key)) {
                // Only the selection mark turned: one byte tells the two marks apart.
                text[drawn.mark_at] = (shape.checked ? kChecked : kUnchecked)[kMarkByte];
                kept.key = drawn.key;
                kept.links = drawn.links;
                ++line_;
                return;
            }
            Pen line(aside_);
            put_node_line(layouts, node, shape, guides, line);
            if (line.at() == kept.length) {
                std::memcpy(text, line.written().data(), line.at());
                kept.key = drawn.key;
                kept.links = drawn.links;
                kept.mark_at = drawn.mark_at;
                ++line_;
                return;
            }
            go_fresh();
            flush_run();
            drawn.offset = static_cast<uint32_t>(fresh_->at());
            fresh_->put(line.written());
        } else {
            flush_run();
            drawn.offset = static_cast<uint32_t>(fresh_->at());
            put_node_line(layouts, node, shape, guides, *fresh_);
        }
        drawn.length = static_cast<uint32_t>(fresh_->at() - drawn.offset);
        next_.push_back(drawn);
        ++line_;
    }

    // Where the lines mended in place so far end.
    size_t in_place_end() const {
        if (line_ == 0) return 0;
        const Line& last = lines_[line_ - 1];
        return size_t{last.offset} + last.length;
    }

    // Goes on in the other buffer, after the lines mended in place so far.
    void go_fresh() {
        fresh_.emplace(text_[1 - current_]);
        next_.assign(lines_.begin(), lines_.begin() + static_cast<ptrdiff_t>(line_));
        run_begin_ = 0;
        run_end_ = in_place_end();
    }

    // In the other buffer: a kept line's text joins the run to copy; `line` has where it stood.
    void add_to_run(Line line) {
        if (line.offset != run_end_) {
            flush_run();
            run_begin_ = run_end_ = line.offset;
        }
        run_end_ += line.length;
        line.offset = static_cast<uint32_t>(fresh_->at() + (run_end_ - line.length - run_begin_));
        next_.push_back(line);
    }

    void flush_run() {
        if (run_end_ != run_begin_) {
            fresh_->put(std::string_view(text_[current_].data.get() + run_begin_,
                                         run_end_ - run_begin_));
        }
        run_begin_ = run_end_ = 0;
    }

    // The kept line of a node, wherever it stood in the last drawing.
    Line* kept_line_of(uint64_t node) {
        if (line_ < kept_lines_ && lines_[line_].key.node == node) return &lines_[line_];
        const auto slot = static_cast<uint32_t>(node);
        if (slot >= kMaxSlots) return nullptr;
        if (!indexed_) {
            // Once the lines stand in a new order and it is needed: where each slot's line stands.
            for (uint32_t i = 0; i < kept_lines_; ++i) {
                const auto s = static_cast<uint32_t>(lines_[i].key.node);
                if (s >= kMaxSlots) continue;
                if (line_of_slot_.size() <= s) line_of_slot_.resize(s + 1);
                line_of_slot_[s] = i;
            }
            indexed_ = true;
        }
        if (slot >= line_of_slot_.size()) return nullptr;
        const uint32_t i = line_of_slot_[slot];
        // A stale entry names another node, or a line past the last drawing.
        return i < kept_lines_ && lines_[i].key.node == node ? &lines_[i] : nullptr;
    }

    std::array<Scratch, 2> text_;
    int current_ = 0;                   // the buffer that holds the last drawing
    std::optional<Pen> fresh_;          // on the other one, once a line changed length
    size_t run_begin_ = 0;              // the run of kept text not yet copied to `fresh_`
    size_t run_end_ = 0;
    Scratch aside_;                     // a changed line, drawn before it is placed
    std::vector<Line> lines_;           // the last drawing's lines, in order, mended in place
    std::vector<Line> next_;            // the lines drawn in the other buffer
    size_t kept_lines_ = 0;             // how many lines the last drawing has
    size_t line_ = 0;                   // the line being drawn
    std::vector<uint32_t> line_of_slot_;  // by node slot: its line in `lines_`, if `indexed_`
    bool indexed_ = false;
    size_t copied_ = 0;                 // while checking: how much kept text went before `fresh_`
    ptrdiff_t shift_ = 0;               // and by how much the lines checked so far grew
    // For the walk: where each level's guide ends in `guides_` and the child its selection goes
    // on to.
    std::string guides_;
    std::vector<size_t> guides_end_;
    std::vector<NodeId> selected_;
};

void KeptDrawing::walk(const LayoutTree& layouts, const Tables& tables, NodeId root) {
    const Tree& tree = layouts.tree;
    const tree::Node& root_node = tables.node(root);
    const NodeId root_selected = selected_child_of(tree, root);
    visit(layouts, tables, root, LineShape{}, Links::of(root_node, root_selected), {});

    guides_.clear();
    guides_end_.assign(1, 0);
    selected_.assign(1, root_selected);
    // Preorder along the links; `at` is the node drawn last, `depth` the level of `next`.
    uint64_t last_above = 0;
    NodeId at = root;
    std::optional<NodeId> next = root_node.first_child;
    size_t depth = 1;
    while (true) {
        if (!next) {
            // The level is done: go on after the parent.
            if (--depth == 0) break;
            at = *tables.node(at).parent;
            next = tables.node(at).next_sibling;
            continue;
        }
        at = *next;
        const tree::Node& node = tables.node(at);
        const bool last = !node.next_sibling;
        const std::string_view above(guides_.data(), guides_end_[depth - 1]);
        // Below the deepest level kept, the bits are not needed (nor a shift by 64).
        const uint64_t levels_above = depth <= kMaxDepth ? (uint64_t{1} << (depth - 1)) - 1 : 0;
        const LineShape shape{last_above & levels_above, static_cast<uint32_t>(depth), last,
                              selected_[depth - 1] == at};
        const NodeId selected = node.first_child ? selected_child_of(tree, at) : NodeId{};
        visit(layouts, tables, at, shape, Links::of(node, selected), above);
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
        selected_[depth] = selected;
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
