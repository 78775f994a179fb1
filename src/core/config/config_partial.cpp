/*
 * Merges layered partial configuration records and turns the merged result into the full
 * configuration. Each partial type lists its fields through `P::fields`. Merging walks two records
 * field by field in parallel, and validation walks one record to find absent leaves. Each
 * `validate()` first checks that its own leaves are all present, then validates its nested
 * sections in declared order. The first error stops the whole chain. `ConfigPartial::validate`
 * adds hotkey parsing and reports every failure as a `SpannedError` with no byte range.
 */
#include "config/config_partial.h"

#include <type_traits>

namespace tavro::config {
namespace {

// Tells a leaf, which is an `std::optional`, apart from a nested section, which is a plain partial
// record that is always present.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class P>
P merge_record(P base, P over) {
    P::fields(
        [](std::string_view, auto& b, auto& o) {
            using T = std::remove_cvref_t<decltype(b)>;
            if constexpr (IsOptional<T>::value) {
                // The override wins only when it holds a value. For example, base thickness 2.0
                // with override absent stays 2.0, and an override of 3.0 replaces it.
                if (o) b = std::move(o);
            } else {
                // A nested section has no "absent" state, so it is merged field by field through
                // its own `merge`, which calls back into `merge_record`.
                b = T::merge(std::move(b), std::move(o));
            }
        },
        base, over);
    return base;
}

// The names of the absent leaves, in declared order; nested sections are not looked at.
template <class P>
std::vector<std::string> missing_leaves(P& p) {
    std::vector<std::string> missing;
    P::fields(
        [&](std::string_view name, auto& field) {
            // Nested sections fail this test and are skipped, so their leaves are checked only by
            // their own `validate`.
            if constexpr (IsOptional<std::remove_cvref_t<decltype(field)>>::value) {
                if (!field) missing.emplace_back(name);
            }
        },
        p);
    return missing;
}

template <class P>
Result<void, partial::ValidationError> check_leaves(P& p, std::vector<std::string> path) {
    auto missing = missing_leaves(p);
    if (!missing.empty())
        return unexpected(partial::ValidationError{std::move(missing), std::move(path)});
    return {};
}

}  // namespace

// With missing {"a","b"} and path {"settings","group_bars"}, this gives: Missing fields ["a", "b"]
// at path settings.group_bars.
std::string partial::ValidationError::to_string() const {
    std::string names = "[";
    for (size_t i = 0; i < missing_fields.size(); ++i) {
        if (i) names += ", ";
        names += "\"" + missing_fields[i] + "\"";
    }
    names += "]";
    std::string joined;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) joined += ".";
        joined += path[i];
    }
    return fmt::format("Missing fields {} at path {}", names, joined);
}

GroupBarsPartial GroupBarsPartial::merge(GroupBarsPartial base, GroupBarsPartial over) {
    return merge_record(std::move(base), std::move(over));
}
StatusIconPartial StatusIconPartial::merge(StatusIconPartial base, StatusIconPartial over) {
    return merge_record(std::move(base), std::move(over));
}
StatusIconExperimentalPartial StatusIconExperimentalPartial::merge(
    StatusIconExperimentalPartial base, StatusIconExperimentalPartial over) {
    return merge_record(std::move(base), std::move(over));
}
ScrollConfigPartial ScrollConfigPartial::merge(ScrollConfigPartial base, ScrollConfigPartial over) {
    return merge_record(std::move(base), std::move(over));
}
ExperimentalPartial ExperimentalPartial::merge(ExperimentalPartial base, ExperimentalPartial over) {
    return merge_record(std::move(base), std::move(over));
}
SettingsPartial SettingsPartial::merge(SettingsPartial base, SettingsPartial over) {
    return merge_record(std::move(base), std::move(over));
}

Result<GroupBars, partial::ValidationError> GroupBarsPartial::validate() && {
    // Once `check_leaves` has passed, every optional dereferenced below holds a value.
    TAVRO_TRY(check_leaves(*this, {"settings", "group_bars"}));
    return GroupBars{*enable,
                     *thickness,
                     *horizontal_placement,
                     *vertical_placement,
                     *selected_color,
                     *inactive_selected_color,
                     *background_color,
                     *inactive_background_color,
                     *border_color,
                     *border_width};
}

Result<StatusIcon, partial::ValidationError> StatusIconPartial::validate() && {
    TAVRO_TRY(check_leaves(*this, {"settings", "status_icon"}));
    return StatusIcon{*enable};
}

Result<StatusIconExperimental, partial::ValidationError>
StatusIconExperimentalPartial::validate() && {
    TAVRO_TRY(check_leaves(*this, {"settings", "experimental", "status_icon"}));
    return StatusIconExperimental{*space_index, *color, *enable};
}

Result<ScrollConfig, partial::ValidationError> ScrollConfigPartial::validate() && {
    TAVRO_TRY(check_leaves(*this, {"settings", "experimental", "scroll"}));
    // The aspect-ratio entry is moved on as unparsed text, exactly as it was read.
    return ScrollConfig{*enable,
                        *center_focused_column,
                        *visible_columns,
                        std::move(*column_width_presets),
                        *new_window_in_column,
                        *scroll_sensitivity,
                        *invert_scroll_direction,
                        *infinite_loop,
                        std::move(single_column_aspect_ratio->text)};
}

// This section has no leaves of its own, so there is no `check_leaves` call. An error in
// status_icon is returned before scroll is looked at.
Result<Experimental, partial::ValidationError> ExperimentalPartial::validate() && {
    auto icon = TAVRO_TRY(std::move(status_icon).validate());
    auto scroll_config = TAVRO_TRY(std::move(scroll).validate());
    return Experimental{icon, std::move(scroll_config)};
}

Result<Settings, partial::ValidationError> SettingsPartial::validate() && {
    // Top-level leaves are checked before any subsection. A file missing both a top-level leaf and
    // a group_bars leaf reports only the top-level one.
    TAVRO_TRY(check_leaves(*this, {"settings"}));
    auto bars = TAVRO_TRY(std::move(group_bars).validate());
    auto icon = TAVRO_TRY(std::move(status_icon).validate());
    auto experiment = TAVRO_TRY(std::move(experimental).validate());
    return Settings{*animate,
                    *default_disable,
                    *auto_restore,
                    *mouse_follows_focus,
                    *mouse_hides_on_focus,
                    *focus_follows_mouse,
                    *outer_gap,
                    *inner_gap,
                    *default_keys,
                    *default_layout_kind,
                    bars,
                    icon,
                    std::move(experiment)};
}

Result<Config, SpannedError> ConfigPartial::validate() && {
    Config config;
    // When the file has no keys table, `config.keys` keeps its default value and no bindings come
    // from the file.
    if (keys) {
        for (auto& [text, entry] : *keys) {
            auto* command = std::get_if<actor::wm_controller::WmCommand>(&entry.value);
            // Entries holding anything other than a `WmCommand` add no binding.
            if (!command) continue;
            auto hotkey = sys::hotkey::HotKey::parse(text);
            // The first key text that does not parse aborts the whole validation, and the error
            // carries no byte range.
            if (!hotkey)
                return unexpected(
                    SpannedError{fmt::format("Could not parse hotkey: {}", text), {}});
            // The original key text is kept next to the parsed hotkey.
            config.keys.push_back({*hotkey, std::move(*command), text});
        }
    }
    // Keys are processed before settings, so a bad hotkey is reported ahead of any missing
    // setting.
    auto validated = std::move(settings).validate();
    if (!validated) return unexpected(SpannedError{validated.error().to_string(), {}});
    config.settings = std::move(*validated);
    // When `window_rules` is absent, `config.window_rules` keeps whatever value `Config`
    // default-constructs.
    if (window_rules) config.window_rules = std::move(*window_rules);
    return config;
}

}  // namespace tavro::config
