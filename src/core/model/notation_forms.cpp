// The saved form of the layout tree, its components and the per-space layout mapping.
//
// Arenas are written slot by slot, so saved keys name the same nodes and layouts after a restore.
// A tree that reads without a syntax error is also checked for consistency before it is handed
// out: a damaged state file then fails to restore cleanly instead of tripping an invariant later.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/debug.h"
#include "model/invariants.h"
#include "model/layout_mapping.h"
#include "model/layout_tree.h"
#include "notation/notation.h"

namespace tavro::model {

using notation::FieldSpec;
using notation::read_into;
using notation::read_record;
using notation::Reader;
using notation::ReadError;
using notation::ReadErrorKind;
using notation::ReadResult;
using notation::Token;
using notation::Writer;
using notation::WriteResult;
using sys::window_server::WindowId;
using tree::NodeId;

namespace {

// Slots as read from text, before they become an arena or a table. Each entry is an optional value
// paired with the slot's version, and the entries stay in slot order so that each index keeps its
// meaning.
template <class T>
using SavedSlots = std::vector<std::pair<std::optional<T>, uint32_t>>;

// Builds a Message error placed at the last token read, with the given text as its detail. Every
// semantic check in this file reports through it: slot occupation, slot count, the first slot, the
// untagged node forms and tree consistency.
ReadError message_at_last(const Reader& reader, std::string text) {
    ReadError error = reader.error_at_last(ReadErrorKind::Message);
    error.detail = std::move(text);
    return error;
}

// Writes the compact form (idx:I,version:V). This is the exact shape that scan_key reads in place,
// so keys written here take the fast path when they are read back.
template <class K>
void write_key(Writer& w, K key) {
    w.begin_record();
    w.field("idx");
    w.write_u64(key.idx);
    w.field("version");
    w.write_u64(key.version);
    w.end_record();
}

// A key with its version made odd; the null index reads as the null key.
template <class K>
K key_from(uint32_t idx, uint32_t version) {
    // Every key read comes out with an odd version. For example, version 0 becomes 1, version 4
    // becomes 5 and version 3 stays 3. The null index always gets version 1, whatever version was
    // saved.
    if (idx == tree::NodeId::kNullIdx) return K{idx, 1};
    return K{idx, version | 1u};
}

// A key in the compact form, read in place; nothing (the reader untouched) otherwise.
template <class K>
std::optional<K> scan_key(Reader& reader) {
    uint32_t idx = 0, version = 0;
    // The chain consumes input only when commit succeeds. A type name, the fields in the other
    // order or any other deviation leaves the reader where it was, so the caller can fall back to
    // the full record read.
    notation::CompactScan scan(reader, 2);
    if (!scan.open()
             .name("idx")
             .integer(idx)
             .comma()
             .name("version")
             .integer(version)
             .close()
             .commit()) {
        return std::nullopt;
    }
    return key_from<K>(idx, version);
}

template <class K>
ReadResult<K> read_key(Reader& reader, std::string_view type_name) {
    // Tries the in-place compact form first. The general record read below also accepts a type
    // name and either field order. Both paths go through key_from, so the version is made odd
    // either way.
    if (auto key = scan_key<K>(reader)) return *key;
    static constexpr FieldSpec kFields[] = {{"idx"}, {"version"}};
    uint32_t idx = 0, version = 0;
    // Field 0 is idx and field 1 is version. Each is read as a u32, so a value outside that range
    // fails the whole key.
    TAVRO_TRY(read_record(reader, type_name, kFields, [&](size_t field) {
        return field == 0 ? read_into(idx, reader.read_u32())
                          : read_into(version, reader.read_u32());
    }));
    return key_from<K>(idx, version);
}

template <class K>
void write_optional_key(Writer& w, const std::optional<K>& key) {
    // Writes None, or Some(...) around the compact key.
    notation::write_optional(w, key, [&](const K& k) { write_key(w, k); });
}

template <class K>
ReadResult<std::optional<K>> read_optional_key(Reader& reader, std::string_view type_name) {
    // Reads None or Some(...), and inside Some a key in any form that read_key accepts.
    return notation::read_optional<K>(reader, [&] { return read_key<K>(reader, type_name); });
}

// One slot entry: (value:Some(..)|None,version:V).
template <class V, class WriteValue>
void write_slot(Writer& w, const std::optional<V>& value, uint32_t version,
                WriteValue&& write_value) {
    w.begin_record();
    w.field("value");
    // A vacant slot writes value:None. The version is written in both cases, so its parity records
    // whether the slot is occupied.
    if (value) {
        w.begin_some();
        write_value(*value);
        w.end_some();
    } else {
        w.write_none();
    }
    w.field("version");
    w.write_u64(version);
    w.end_record();
}

// The two forms differ only in the largest slot count that read_slots accepts.
enum class SlotList { Arena, KeyTable };

// The slots of an arena or a key-indexed map, with the checks made as each entry and the closing
// bracket are read.
template <class V, class ReadValue>
ReadResult<SavedSlots<V>> read_slots(Reader& reader, SlotList form, ReadValue&& read_value) {
    // The list is read entry by entry. The occupation check runs on each entry as soon as it is
    // read, so it fires before any later syntax error in the text.
    TAVRO_TRY(reader.begin_list());
    SavedSlots<V> slots;
    while (true) {
        auto more = TAVRO_TRY(reader.next_element());
        if (!more) break;
        // "value" is not required. An entry such as (version:4) reads as a vacant slot.
        static constexpr FieldSpec kFields[] = {{"value", false}, {"version"}};
        std::optional<V> value;
        uint32_t version = 0;
        TAVRO_TRY(read_record(reader, "Slot", kFields, [&](size_t field) -> ReadResult<void> {
            if (field == 1) return read_into(version, reader.read_u32());
            return read_into(value, notation::read_optional<V>(reader, read_value));
        }));
        // A slot must be occupied exactly when its version is odd. For example,
        // (value:Some(tree),version:2) and (value:None,version:3) are both refused, while
        // (value:None,version:4) passes.
        if (value.has_value() != ((version & 1u) != 0)) {
            return unexpected(message_at_last(reader, "inconsistent occupation in Slot"));
        }
        slots.emplace_back(std::move(value), version);
    }
    // An arena may hold at most 0xFFFF'FFFE slots. A key table may hold one fewer.
    uint64_t limit = form == SlotList::Arena ? 0xFFFF'FFFFull : 0xFFFF'FFFEull;
    if (slots.size() >= limit) return unexpected(message_at_last(reader, "too many slots"));
    // Slot 0 must exist and be vacant. An empty list [] is therefore refused with this same
    // message.
    if (slots.empty() || slots[0].first) {
        return unexpected(message_at_last(reader, "first slot not empty"));
    }
    return slots;
}

template <class K, class V, class WriteValue>
void write_arena(Writer& w, const SlotMap<K, V>& map, WriteValue&& write_value) {
    // Every slot is written, vacant ones included, together with its stored version. After a
    // restore, keys handed out earlier still name the same entries, and freed slots keep their
    // version history.
    w.begin_list();
    for (const auto& slot : map.slots()) write_slot(w, slot.value, slot.version, write_value);
    w.end_list();
}

template <class K, class V, class WriteValue>
void write_table(Writer& w, const KeyTable<K, V>& table, WriteValue&& write_value) {
    w.begin_list();
    // An empty table still writes one vacant slot with version 0, because read_slots refuses a
    // list without a vacant first slot.
    if (table.entries().empty()) write_slot(w, std::optional<V>(), 0, write_value);
    for (const auto& entry : table.entries()) {
        // Vacant entries are always written with version 0, so a table does not keep the versions
        // of its freed slots. An arena does.
        write_slot(w, entry.value, entry.value ? entry.version : 0u, write_value);
    }
    w.end_list();
}

template <class K, class V, class ReadValue>
ReadResult<KeyTable<K, V>> read_table(Reader& reader, ReadValue&& read_value) {
    auto slots = TAVRO_TRY(read_slots<V>(reader, SlotList::KeyTable, read_value));
    // The slots are handed to the table in the order they were read.
    return KeyTable<K, V>::from_entries(std::move(slots));
}

// ---- Nodes ----

void write_node(Writer& w, const tree::Node& n) {
    // Writes all five links, each as None or Some(key).
    w.begin_record();
    w.field("parent");
    write_optional_key(w, n.parent);
    w.field("prev_sibling");
    write_optional_key(w, n.prev_sibling);
    w.field("next_sibling");
    write_optional_key(w, n.next_sibling);
    w.field("first_child");
    write_optional_key(w, n.first_child);
    w.field("last_child");
    write_optional_key(w, n.last_child);
    w.end_record();
}

// Every link field is optional, and a link that is left out reads as None. The links array must
// list the members in the same order as kFields, because a field's index selects the member it
// fills.
ReadResult<tree::Node> read_node(Reader& reader) {
    static constexpr FieldSpec kFields[] = {{"parent", false},
                                            {"prev_sibling", false},
                                            {"next_sibling", false},
                                            {"first_child", false},
                                            {"last_child", false}};
    tree::Node n;
    std::optional<NodeId>* links[] = {&n.parent, &n.prev_sibling, &n.next_sibling, &n.first_child,
                                      &n.last_child};
    TAVRO_TRY(read_record(reader, "Node", kFields, [&](size_t field) {
        return read_into(*links[field], read_optional_key<NodeId>(reader, "NodeId"));
    }));
    return n;
}

// An owned root as read: the node stays a plain key until the whole tree has been read, so a
// failed read leaves no owned node behind to trip the drop check.
struct SavedOwnedNode {
    // None when the root was saved without a node.
    std::optional<NodeId> node;
    std::string name;
};

// The tuple is read by hand so that a wrong length can report how many elements were found.
// Whether a trailing comma is accepted is decided by next_element.
ReadResult<SavedOwnedNode> read_owned_node(Reader& reader) {
    TAVRO_TRY(reader.begin_tuple("OwnedNode"));
    SavedOwnedNode out;
    auto wrong_length = [&](size_t found) {
        ReadError error = reader.error_at_last(ReadErrorKind::ExpectedLength);
        error.expected = {"a tuple of 2 elements"};
        error.name = std::to_string(found);
        error.type_name = "OwnedNode";
        return unexpected(std::move(error));
    };
    for (size_t i = 0;; ++i) {
        auto more = TAVRO_TRY(reader.next_element());
        if (!more) {
            // The tuple ended early. For example, a tuple with only the key stops at i == 1 and
            // reports "found 1".
            if (i != 2) return wrong_length(i);
            return out;
        }
        if (i == 0) {
            TAVRO_TRY(read_into(out.node, read_optional_key<NodeId>(reader, "NodeId")));
        } else if (i == 1) {
            TAVRO_TRY(read_into(out.name, reader.read_string()));
        } else {
            // A third element is refused before it is read and reported as i + 1. For example,
            // (key,"name",1) reports "found 3".
            return wrong_length(i + 1);
        }
    }
}

// ---- Components ----

void write_layout_info(Writer& w, const size::LayoutInfo& info) {
    // Size and total are written as floats. Both kinds are written as the identifiers returned by
    // size::name.
    w.begin_record();
    w.field("size");
    w.write_f32(info.size);
    w.field("total");
    w.write_f32(info.total);
    w.field("kind");
    w.write_identifier(size::name(info.kind));
    w.field("last_ungrouped_kind");
    w.write_identifier(size::name(info.last_ungrouped_kind));
    w.field("is_fullscreen");
    w.write_bool(info.is_fullscreen);
    w.end_record();
}

// An unknown word reports every name in kContainerKindNames. The match is case-sensitive as far as
// parse_container_kind is, so "Tabbed" is refused where "tabbed" is accepted.
ReadResult<size::ContainerKind> read_container_kind(Reader& reader) {
    auto word = TAVRO_TRY(reader.read_identifier());
    if (auto kind = size::parse_container_kind(word)) return *kind;
    ReadError error = reader.error_at_last(ReadErrorKind::UnknownVariant);
    error.name = std::string(word);
    for (auto name : size::kContainerKindNames) error.expected.emplace_back(name);
    return unexpected(std::move(error));
}

void write_selection_info(Writer& w, const selection::SelectionInfo& info) {
    w.begin_record();
    w.field("selected_child");
    write_key(w, info.selected_child);
    w.field("stop_here");
    w.write_bool(info.stop_here);
    w.end_record();
}

// windows is written as a node-keyed table of window ids. window_nodes is written as a map from
// each window to the list of compact node keys for that window.
void write_window_component(Writer& w, const window::Window& component) {
    w.begin_record();
    w.field("windows");
    write_table(w, component.windows, [&](const WindowId& id) { (void)id.serialize(w); });
    w.field("window_nodes");
    w.begin_map();
    for (const auto& [window, nodes] : component.window_nodes) {
        (void)window.serialize(w);
        w.begin_list();
        for (NodeId node : nodes) write_key(w, node);
        w.end_list();
    }
    w.end_map();
    w.end_record();
}

// A node of a window's list as it stands in the text: a node key (also as a list of two numbers)
// or the older record of a layout key and a node key.
ReadResult<NodeId> read_serialized_node(Reader& reader) {
    // Nearly always a node key as written today: read in place, without holding the text.
    if (auto key = scan_key<NodeId>(reader)) return *key;
    // The peek makes a syntax error at the element itself come out as that error, rather than as
    // the untagged mismatch. A truncated "(idx:2," is one example.
    TAVRO_TRY(reader.peek());
    size_t start = reader.offset();
    TAVRO_TRY(reader.skip_value());
    // held is exactly the element's text. Each of the forms below is tried on a fresh Reader over
    // this text, so a failed attempt leaves no partial state behind.
    std::string_view held = reader.text().substr(start, reader.offset() - start);
    // The sub-readers parse with the same options as the outer reader.
    notation::ReaderOptions options = reader.options();

    {
        Reader sub(held, options);
        // The full record form: a type name, the fields in either order, and so on. finish()
        // requires the whole element to be consumed.
        if (auto key = read_key<NodeId>(sub, "NodeId"); key && sub.finish()) return *key;
    }
    {
        Reader sub(held, options);
        // The form of exactly two u32 values. For example, [2,1] gives NodeId{2,1} and [2,0] gives
        // NodeId{2,1}, while [2,1,0] fails the size check.
        auto pair = notation::read_list<uint32_t>(sub, [&] { return sub.read_u32(); });
        if (pair && pair->size() == 2 && sub.finish()) {
            uint32_t idx = (*pair)[0];
            // This applies the same versioning rule as key_from.
            return idx == NodeId::kNullIdx ? NodeId{idx, 1} : NodeId{idx, (*pair)[1] | 1u};
        }
    }
    {
        Reader sub(held, options);
        // The older record form. Both fields are required. The layout key must parse, but it is
        // then discarded. A repeated field or a missing field makes this form fail.
        static constexpr FieldSpec kFields[] = {{"layout"}, {"node"}};
        NodeId node;
        layout_tree::LayoutId layout;
        auto r = read_record(sub, "", kFields, [&](size_t field) -> ReadResult<void> {
            if (field == 0)
                return read_into(layout, read_key<layout_tree::LayoutId>(sub, "LayoutId"));
            return read_into(node, read_key<NodeId>(sub, "NodeId"));
        });
        if (r && sub.finish()) return node;
    }
    // The error is placed at the outer reader's last token, which falls after the skipped element.
    return unexpected(
        message_at_last(reader, "data did not match any variant of untagged enum SerializedNode"));
}

}  // namespace

// ---- Window component ----

namespace window {

// When a window appears twice, its later list replaces the earlier one.
ReadResult<std::map<WindowId, std::vector<NodeId>>> deserialize_window_nodes(Reader& reader) {
    std::map<WindowId, std::vector<NodeId>> out;
    TAVRO_TRY(notation::read_map(
        reader, [&] { return WindowId::deserialize(reader); },
        [&] {
            return notation::read_list<NodeId>(reader,
                                               [&] { return read_serialized_node(reader); });
        },
        [&](WindowId&& window, std::vector<NodeId>&& nodes) { out[window] = std::move(nodes); }));
    return out;
}

// Both fields are required. The windows table is keyed by node and holds window ids.
ReadResult<Window> Window::deserialize(Reader& reader) {
    static constexpr FieldSpec kFields[] = {{"windows"}, {"window_nodes"}};
    Window out;
    TAVRO_TRY(read_record(reader, "Window", kFields, [&](size_t field) -> ReadResult<void> {
        if (field == 0) {
            return read_into(out.windows, read_table<NodeId, WindowId>(reader, [&] {
                                 return WindowId::deserialize(reader);
                             }));
        }
        return read_into(out.window_nodes, deserialize_window_nodes(reader));
    }));
    return out;
}

}  // namespace window

namespace selection {
// Both fields are required. selected_child goes through read_key, so its version comes out odd.
ReadResult<SelectionInfo> SelectionInfo::deserialize(Reader& reader) {
    static constexpr FieldSpec kFields[] = {{"selected_child"}, {"stop_here"}};
    SelectionInfo out;
    TAVRO_TRY(read_record(reader, "SelectionInfo", kFields, [&](size_t field) -> ReadResult<void> {
        if (field == 0) return read_into(out.selected_child, read_key<NodeId>(reader, "NodeId"));
        return read_into(out.stop_here, reader.read_bool());
    }));
    return out;
}
}  // namespace selection

namespace size {
// is_fullscreen is not required. When it is left out, it keeps the value it has in a
// default-constructed LayoutInfo.
ReadResult<LayoutInfo> LayoutInfo::deserialize(Reader& reader) {
    static constexpr FieldSpec kFields[] = {
        {"size"}, {"total"}, {"kind"}, {"last_ungrouped_kind"}, {"is_fullscreen", false}};
    LayoutInfo out;
    TAVRO_TRY(read_record(reader, "LayoutInfo", kFields, [&](size_t field) -> ReadResult<void> {
        switch (field) {
        case 0: return read_into(out.size, reader.read_f32());
        case 1: return read_into(out.total, reader.read_f32());
        case 2: return read_into(out.kind, read_container_kind(reader));
        case 3: return read_into(out.last_ungrouped_kind, read_container_kind(reader));
        default: return read_into(out.is_fullscreen, reader.read_bool());
        }
    }));
    return out;
}
}  // namespace size

// ---- Components and the layout tree ----

namespace layout_tree {

// Each component is wrapped in its own record: selection(nodes:...), size(info:...), then
// window(...).
WriteResult Components::serialize(Writer& w) const {
    w.begin_record();
    w.field("selection");
    w.begin_record();
    w.field("nodes");
    write_table(w, selection.nodes, [&](const auto& v) { write_selection_info(w, v); });
    w.end_record();
    w.field("size");
    w.begin_record();
    w.field("info");
    write_table(w, size.info, [&](const auto& v) { write_layout_info(w, v); });
    w.end_record();
    w.field("window");
    write_window_component(w, window);
    w.end_record();
    return w.status();
}

// The record is read by hand rather than with read_record, so that the "layout" alias can be
// mapped onto the size field.
ReadResult<Components> Components::deserialize(Reader& reader) {
    // "layout" is another name of "size"; both count as the one field.
    static constexpr FieldSpec kFields[] = {{"selection"}, {"size"}, {"window"}};
    Components out;
    TAVRO_TRY(reader.begin_record("Components"));
    bool seen[3] = {false, false, false};
    while (true) {
        std::string_view name;
        auto more = TAVRO_TRY(reader.next_field(name));
        if (!more) break;
        // The alias is mapped before the lookup and the duplicate check. A "layout" field followed
        // by a "size" field is therefore a duplicate of size.
        std::string_view field = name == "layout" ? "size" : name;
        int index = notation::field_index(kFields, field);
        // Unknown fields are skipped as whole values.
        if (index < 0) {
            TAVRO_TRY(reader.skip_value());
            continue;
        }
        if (seen[index]) {
            ReadError error = reader.error_at_last(ReadErrorKind::DuplicateField);
            error.name = std::string(field);
            error.type_name = "Components";
            return unexpected(std::move(error));
        }
        seen[index] = true;
        ReadResult<void> r;
        if (index == 0) {
            static constexpr FieldSpec kNodes[] = {{"nodes"}};
            r = read_record(reader, "Selection", kNodes, [&](size_t) {
                return read_into(out.selection.nodes,
                                 read_table<NodeId, selection::SelectionInfo>(reader, [&] {
                                     return selection::SelectionInfo::deserialize(reader);
                                 }));
            });
        } else if (index == 1) {
            static constexpr FieldSpec kInfo[] = {{"info"}};
            r = read_record(reader, "Size", kInfo, [&](size_t) {
                return read_into(out.size.info, read_table<NodeId, size::LayoutInfo>(reader, [&] {
                                     return size::LayoutInfo::deserialize(reader);
                                 }));
            });
        } else {
            r = read_into(out.window, window::Window::deserialize(reader));
        }
        // A failure inside any component ends the read here.
        TAVRO_TRY(std::move(r));
    }
    // Missing fields are checked in the order selection, size, window. Only the first one missing
    // is reported.
    for (int i = 0; i < 3; ++i) {
        if (!seen[i]) {
            ReadError error = reader.error_at_last(ReadErrorKind::MissingField);
            error.name = std::string(kFields[i].name);
            error.type_name = "Components";
            return unexpected(std::move(error));
        }
    }
    return out;
}

// The shape is tree(map(map:[...]),data:...), then layout_roots as an arena of (key, name) tuples,
// then layout_kinds as a table of identifiers.
WriteResult LayoutTree::serialize(Writer& w) const {
    w.begin_record();
    w.field("tree");
    w.begin_record();
    w.field("map");
    w.begin_record();
    w.field("map");
    write_arena(w, tree.map.map, [&](const tree::Node& n) { write_node(w, n); });
    w.end_record();
    w.field("data");
    (void)tree.data.serialize(w);
    w.end_record();
    w.field("layout_roots");
    write_arena(w, layout_roots, [&](const tree::OwnedNode& owned) {
        // The tuple has two elements, which is the length that read_owned_node requires.
        w.begin_tuple();
        write_optional_key(w, owned.get());
        w.write_str(owned.name());
        w.end_tuple();
    });
    w.field("layout_kinds");
    write_table(w, layout_kinds, [&](LayoutKind kind) { w.write_identifier(name(kind)); });
    w.end_record();
    return w.status();
}

namespace {
// An unknown word reports the two names tree and scroll.
ReadResult<LayoutKind> read_layout_kind(Reader& reader) {
    auto word = TAVRO_TRY(reader.read_identifier());
    if (auto kind = parse_layout_kind(word)) return *kind;
    ReadError error = reader.error_at_last(ReadErrorKind::UnknownVariant);
    error.name = std::string(word);
    error.expected = {"tree", "scroll"};
    return unexpected(std::move(error));
}
}  // namespace

// Every part is read into a plain holder first. Arenas and owned roots are built only after the
// whole record has been read, so a read error returns before anything is built.
ReadResult<LayoutTree> LayoutTree::deserialize(Reader& reader) {
    SavedSlots<tree::Node> nodes;
    std::optional<Components> data;
    SavedSlots<SavedOwnedNode> roots;
    KeyTable<LayoutId, LayoutKind> kinds;

    auto read_tree = [&]() -> ReadResult<void> {
        static constexpr FieldSpec kFields[] = {{"map"}, {"data"}};
        return read_record(reader, "Tree", kFields, [&](size_t field) -> ReadResult<void> {
            // Both fields of Tree are required. Once read_record succeeds, data is therefore set,
            // and it is dereferenced below.
            if (field == 1) return read_into(data, Components::deserialize(reader));
            static constexpr FieldSpec kMap[] = {{"map"}};
            return read_record(reader, "NodeMap", kMap, [&](size_t) {
                return read_into(nodes, read_slots<tree::Node>(reader, SlotList::Arena,
                                                               [&] { return read_node(reader); }));
            });
        });
    };
    // layout_kinds is optional. When it is left out, kinds stays an empty table, which is written
    // back as a single vacant slot.
    static constexpr FieldSpec kFields[] = {{"tree"}, {"layout_roots"}, {"layout_kinds", false}};
    auto r = read_record(reader, "LayoutTree", kFields, [&](size_t field) -> ReadResult<void> {
        switch (field) {
        case 0: return read_tree();
        case 1:
            return read_into(roots, read_slots<SavedOwnedNode>(reader, SlotList::Arena, [&] {
                                 return read_owned_node(reader);
                             }));
        default:
            return read_into(kinds, read_table<LayoutId, LayoutKind>(
                                        reader, [&] { return read_layout_kind(reader); }));
        }
    });
    TAVRO_TRY(std::move(r));

    LayoutTree out;
    out.tree.map.map = SlotMap<NodeId, tree::Node>::from_slots(std::move(nodes));
    // data is always set at this point, because "tree" and its "data" field are both required
    // fields.
    out.tree.data = std::move(*data);
    SavedSlots<tree::OwnedNode> owned;
    owned.reserve(roots.size());
    for (auto& [saved, version] : roots) {
        if (!saved) {
            owned.emplace_back(std::nullopt, version);
            continue;
        }
        // A root saved as None is built on the null key and released at once. Only roots that were
        // saved with a node end up holding one.
        tree::OwnedNode node(saved->node.value_or(NodeId::null()), std::move(saved->name));
        if (!saved->node) node.release();
        owned.emplace_back(std::move(node), version);
    }
    // The owned roots keep their saved slot versions, so layout keys read from elsewhere in the
    // state still match.
    out.layout_roots = SlotMap<LayoutId, tree::OwnedNode>::from_slots(std::move(owned));
    out.layout_kinds = std::move(kinds);

    // Structural checks run before the weight checks. Any failure gets the same "inconsistent
    // layout tree: " prefix.
    if (auto consistent = check_invariants(out); !consistent) {
        return unexpected(
            message_at_last(reader, "inconsistent layout tree: " + consistent.error()));
    }
    // Weights that no operation makes: windows would be laid out a point wide, or not at all.
    // A total may fall below zero only by rounding (a root whose last child left); beyond that,
    // the children's weights, all non-negative, disagree with it.
    const auto& weights = out.tree.data.size.info.entries();
    // The index i together with the slot version rebuilds the node's key for the message. Size
    // must be finite and at least 0. Total must be finite and at least -1e-4, so -0.00001 passes
    // and -0.001 fails.
    for (uint32_t i = 0; i < weights.size(); ++i) {
        const auto& info = weights[i].value;
        if (!info) continue;
        if (!std::isfinite(info->size) || info->size < 0 || !std::isfinite(info->total) ||
            info->total < -1e-4f) {
            return unexpected(message_at_last(
                reader,
                fmt::format("inconsistent layout tree: {} has size {} and total {}",
                            NodeId{i, weights[i].version}, dbg(info->size), dbg(info->total))));
        }
    }
    return out;
}

}  // namespace layout_tree

// ---- The per-space layout mapping ----

namespace layout_mapping {

// Both dimensions are written as i64. They are read back as i32, so a value outside that range
// will not restore.
WriteResult Size::serialize(Writer& w) const {
    w.begin_record();
    w.field("width");
    w.write_i64(width);
    w.field("height");
    w.write_i64(height);
    w.end_record();
    return w.status();
}

// Both fields are required. A width of 3000000000, for example, fails as out of bounds.
ReadResult<Size> Size::deserialize(Reader& reader) {
    static constexpr FieldSpec kFields[] = {{"width"}, {"height"}};
    Size out;
    TAVRO_TRY(read_record(reader, "Size", kFields, [&](size_t field) {
        return field == 0 ? read_into(out.width, reader.read_i32())
                          : read_into(out.height, reader.read_i32());
    }));
    return out;
}

// memory maps each size to a layout key. layouts maps each layout key to its count.
WriteResult SpaceLayoutMapping::serialize(Writer& w) const {
    w.begin_record();
    w.field("active_size");
    (void)active_size.serialize(w);
    w.field("active_layout");
    write_key(w, active_layout);
    w.field("active_save_state");
    // Any state other than Retained is written as Unretained.
    w.write_identifier(active_save_state == SaveState::Retained ? "Retained" : "Unretained");
    w.field("memory");
    w.begin_map();
    for (const auto& [size, layout] : memory) {
        (void)size.serialize(w);
        write_key(w, layout);
    }
    w.end_map();
    w.field("layouts");
    w.begin_map();
    for (const auto& [layout, count] : layouts) {
        write_key(w, layout);
        w.write_i64(count);
    }
    w.end_map();
    w.end_record();
    return w.status();
}

ReadResult<SpaceLayoutMapping> SpaceLayoutMapping::deserialize(Reader& reader) {
    static constexpr FieldSpec kFields[] = {
        {"active_size"}, {"active_layout"}, {"active_save_state"}, {"memory"}, {"layouts"}};
    SpaceLayoutMapping out;
    TAVRO_TRY(
        read_record(reader, "SpaceLayoutMapping", kFields, [&](size_t field) -> ReadResult<void> {
            switch (field) {
            case 0: return read_into(out.active_size, Size::deserialize(reader));
            case 1: return read_into(out.active_layout, read_key<LayoutId>(reader, "LayoutId"));
            case 2: {
                auto word = TAVRO_TRY(reader.read_identifier());
                // The accepted words are exactly these two, matched case-sensitively.
                if (word == "Unretained" || word == "Retained") {
                    out.active_save_state =
                        word == "Retained" ? SaveState::Retained : SaveState::Unretained;
                    return {};
                }
                ReadError error = reader.error_at_last(ReadErrorKind::UnknownVariant);
                error.name = std::string(word);
                error.expected = {"Unretained", "Retained"};
                return unexpected(std::move(error));
            }
            // A repeated size key keeps the layout given last.
            case 3:
                return notation::read_map(
                    reader, [&] { return Size::deserialize(reader); },
                    [&] { return read_key<LayoutId>(reader, "LayoutId"); },
                    [&](Size&& size, LayoutId&& layout) { out.memory[size] = layout; });
            default: {
                // Anything other than a brace map is refused at the next token, before any map
                // reading starts. A list gives "invalid value found another kind of value,
                // expected a map".
                if (TAVRO_TRY(reader.peek()) != Token::LBrace) {
                    ReadError error = reader.error_at_next(ReadErrorKind::InvalidValue);
                    error.name = "found another kind of value";
                    error.detail = "a map";
                    return unexpected(std::move(error));
                }
                // Counts are read as i16, so a count such as 40000 is refused as out of bounds.
                return notation::read_map(
                    reader, [&] { return read_key<LayoutId>(reader, "LayoutId"); },
                    [&] { return reader.read_i16(); },
                    [&](LayoutId&& layout, int16_t&& count) {
                        // A repeated key takes its last count but stays where it was first
                        // inserted. For example, {(3):1,(1):1,(3):4} gives the order (3,4) then
                        // (1,1).
                        out.layouts.insert_or_assign(layout, count);
                    });
            }
            }
        }));
    return out;
}

}  // namespace layout_mapping

}  // namespace tavro::model
