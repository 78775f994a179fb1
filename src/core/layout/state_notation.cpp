// The saved form of the layout manager: the layout tree, the per-space mappings, the floating
// windows and their restore frames, as one record of the object notation.
//
// The text comes back from disk at start-up, so the reader trusts none of it: besides the form,
// it checks that the ids agree with each other (every layout a mapping names is in the tree, the
// reference counts match the references, every layout of the tree belongs to exactly one space).
// A text that disagrees is refused like a malformed one, so start-up goes on without it instead of
// tripping a broken invariant on the first operation that follows a stale id.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "layout/layout_manager.h"
#include "common/fatal.h"
#include "notation/notation.h"

namespace tavro::actor::layout {

using notation::FieldSpec;
using notation::read_into;
using notation::read_record;
using notation::Reader;
using notation::ReadError;
using notation::ReadErrorKind;
using notation::ReadResult;
using notation::Writer;
using notation::WriteResult;

namespace {

constexpr std::string_view kTypeName = "LayoutManager";

// The entries of a hash map in ascending key order.
template <class Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
    std::vector<const typename Map::value_type*> out;
    out.reserve(map.size());
    for (const auto& entry : map) out.push_back(&entry);
    std::sort(out.begin(), out.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    return out;
}

ReadResult<FloatingRestoreFrame> read_restore_frame(Reader& reader) {
    static constexpr FieldSpec kFields[] = {{"frame"}};
    FloatingRestoreFrame out;
    TAVRO_TRY(read_record(reader, "FloatingRestoreFrame", kFields, [&](size_t) {
        return read_into(out.frame, sys::geometry::CGRectDef::deserialize(reader));
    }));
    return out;
}

// The first disagreement between the mappings, the floating windows and the tree, described in
// one line.
Result<void, std::string> check_ids(
    const LayoutTree& tree, const std::unordered_map<SpaceId, SpaceLayoutMapping>& mappings) {
    auto fail = [](std::string text) -> Result<void, std::string> {
        return unexpected(std::move(text));
    };
    std::unordered_map<LayoutId, SpaceId> owner;
    for (const auto* entry : sorted_entries(mappings)) {
        const SpaceId space = entry->first;
        const SpaceLayoutMapping& m = entry->second;
        const auto named = [&](LayoutId layout) -> Result<void, std::string> {
            if (!tree.contains_layout(layout)) {
                return fail(fmt::format("space ({}) names {}, which is not in the tree",
                                        space.get(), layout));
            }
            if (!m.layouts.contains(layout)) {
                return fail(fmt::format("space ({}) uses {}, which is not among its layouts",
                                        space.get(), layout));
            }
            return {};
        };
        TAVRO_TRY(named(m.active_layout));
        for (const auto& [size, layout] : m.memory) {
            TAVRO_TRY(named(layout));
        }
        for (const auto& [layout, count] : m.layouts) {
            if (!tree.contains_layout(layout)) {
                return fail(fmt::format("space ({}) names {}, which is not in the tree",
                                        space.get(), layout));
            }
            auto [it, inserted] = owner.try_emplace(layout, space);
            if (!inserted) {
                return fail(fmt::format("{} belongs to spaces ({}) and ({})", layout,
                                        it->second.get(), space.get()));
            }
            // A layout is counted once for the active slot and once for each remembered size.
            int64_t references = layout == m.active_layout ? 1 : 0;
            for (const auto& [size, remembered] : m.memory) references += remembered == layout;
            if (count != references) {
                return fail(fmt::format("space ({}) counts {} references to {}, but it has {}",
                                        space.get(), count, layout, references));
            }
        }
    }
    // Only a mapping removes layouts from the tree; one that no space owns would stay for good.
    for (LayoutId layout : tree.layouts()) {
        if (!owner.contains(layout)) return fail(fmt::format("{} belongs to no space", layout));
    }
    return {};
}

// The built-in configuration, read once: every manager read back starts on a copy of it.
const config::Config& builtin_configuration() {
    static const config::Config builtin = config::Config::default_config();
    return builtin;
}

// About the size of the text: the tree's arenas dominate it.
size_t estimated_text_size(const LayoutManager& m) {
    return 512 + m.tree.tree.map.map.slots().size() * 480 +
           m.tree.layout_roots.slots().size() * 64 + m.layout_mapping.size() * 256 +
           m.floating_windows.size() * 24 + m.floating_restore_frames.size() * 96;
}

}  // namespace

LayoutManager::LayoutManager(SharedConfig config, config::ScrollConfig scroll)
    : scroll_config(std::move(scroll)), config(std::move(config)) {}

// ---- Writing ----

WriteResult LayoutManager::serialize(Writer& w) const {
    w.begin_record();
    w.field("tree");
    (void)tree.serialize(w);
    w.field("layout_mapping");
    w.begin_map();
    for (const auto* entry : sorted_entries(layout_mapping)) {
        (void)entry->first.serialize(w);
        (void)entry->second.serialize(w);
    }
    w.end_map();
    w.field("floating_windows");
    notation::write_list(w, floating_windows, [&](const WindowId& id) { (void)id.serialize(w); });
    w.field("floating_restore_frames");
    w.begin_map();
    for (const auto* entry : sorted_entries(floating_restore_frames)) {
        (void)entry->first.serialize(w);
        w.begin_record();
        w.field("frame");
        (void)sys::geometry::CGRectDef::serialize(entry->second.frame, w);
        w.end_record();
    }
    w.end_map();
    w.end_record();
    return w.status();
}

Result<std::string, notation::WriteError> LayoutManager::serialize_compact() const {
    std::string out;
    out.reserve(estimated_text_size(*this));
    Writer writer(out, notation::kDefaultDepthLimit);
    TAVRO_TRY(serialize(writer));
    return out;
}

std::string LayoutManager::serialize_to_string() const {
    auto text = serialize_compact();
    if (!text) fatal("could not write the layout state: " + text.error().to_string());
    return std::move(*text);
}

// ---- Reading ----

ReadResult<LayoutManager> LayoutManager::deserialize(Reader& reader) {
    // Values stay local until the whole record has read and agrees with itself: a failure
    // drops them, the tree's layout roots included, without touching anything else.
    std::optional<LayoutTree> read_tree;
    std::unordered_map<SpaceId, SpaceLayoutMapping> mappings;
    std::set<WindowId> floating;
    std::unordered_map<WindowId, FloatingRestoreFrame> restore_frames;

    static constexpr FieldSpec kFields[] = {
        {"tree"}, {"layout_mapping"}, {"floating_windows"}, {"floating_restore_frames", false}};
    TAVRO_TRY(read_record(reader, kTypeName, kFields, [&](size_t field) -> ReadResult<void> {
        switch (field) {
        case 0: return read_into(read_tree, LayoutTree::deserialize(reader));
        case 1:
            return notation::read_map(
                reader, [&] { return SpaceId::deserialize(reader); },
                [&] { return SpaceLayoutMapping::deserialize(reader); },
                [&](SpaceId&& space, SpaceLayoutMapping&& m) {
                    mappings.insert_or_assign(space, std::move(m));
                });
        case 2:
            return read_into(floating, notation::read_set<WindowId>(
                                           reader, [&] { return WindowId::deserialize(reader); }));
        default:
            return notation::read_map(
                reader, [&] { return WindowId::deserialize(reader); },
                [&] { return read_restore_frame(reader); },
                [&](WindowId&& window, FloatingRestoreFrame&& frame) {
                    restore_frames.insert_or_assign(window, frame);
                });
        }
    }));

    if (auto agreed = check_ids(*read_tree, mappings); !agreed) {
        ReadError error = reader.error_at_last(ReadErrorKind::Message);
        error.type_name = std::string(kTypeName);
        error.detail = "inconsistent layout state: " + agreed.error();
        return unexpected(std::move(error));
    }

    const config::Config& builtin = builtin_configuration();
    LayoutManager out(std::make_shared<const config::Config>(builtin),
                      clamp_scroll_config(builtin.settings.experimental.scroll));
    out.tree = std::move(*read_tree);
    out.layout_mapping = std::move(mappings);
    out.floating_windows = std::move(floating);
    out.floating_restore_frames = std::move(restore_frames);
    return out;
}

ReadResult<LayoutManager> LayoutManager::deserialize_text(std::string_view text) {
    Reader reader(text);
    TAVRO_TRY(reader.read_attributes());
    auto manager = TAVRO_TRY(deserialize(reader));
    TAVRO_TRY(reader.finish());
    return manager;
}

}  // namespace tavro::actor::layout
