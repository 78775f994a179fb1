/*
 * Parses the updater's manifest and release JSON into Manifest, Release and Asset under strict
 * field rules. parse_json parses once while a callback records every member name seen twice in one
 * object, with that object's path, since the parsed value cannot show repeats. fields_of then
 * takes a record's fields, either from an object by name or from an array by position. By name, it
 * refuses a recorded duplicate or a missing name. The typed readers then check each field's JSON
 * type.
 */
#include "actor/updater/documents.h"

#include <initializer_list>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

namespace tavro::actor::updater {
namespace {

using nlohmann::json;

// Parses the text, noting every member name that occurs twice in one object, with the path of
// that object ("" for the top, "assets[]" for an object inside the top's "assets" array).
struct Parsed {
    json value;
    std::set<std::pair<std::string, std::string>> repeated;  // (object path, member name)
};

Result<Parsed, Error> parse_json(std::string_view text) {
    // Holds one frame per open object or array. names is the set of member names seen so far in
    // that object, and last_name is the key whose value is being parsed.
    struct Frame {
        std::string path;
        bool is_object;
        std::set<std::string> names;
        std::string last_name;
    };
    std::vector<Frame> stack;
    Parsed parsed;
    // Gives the path of a container about to open, taken from its parent. For example, in
    // {"assets":[{...}]} the array gets "assets" and the objects in it get "assets[]"; an object
    // nested as a member gets parent.member.
    auto child_path = [&]() -> std::string {
        if (stack.empty()) return "";
        const Frame& parent = stack.back();
        std::string prefix = parent.path.empty() ? "" : parent.path + ".";
        return parent.is_object ? prefix + parent.last_name : parent.path + "[]";
    };
    auto callback = [&](int, json::parse_event_t event, json& value) {
        switch (event) {
        case json::parse_event_t::object_start:
            stack.push_back({child_path(), true, {}, {}});
            break;
        case json::parse_event_t::array_start:
            stack.push_back({child_path(), false, {}, {}});
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end: stack.pop_back(); break;
        case json::parse_event_t::key: {
            Frame& frame = stack.back();
            // A key whose insert fails was seen before in this object, so the pair is recorded; a
            // third occurrence adds nothing new to the set.
            frame.last_name = value.get<std::string>();
            if (!frame.names.insert(frame.last_name).second) {
                parsed.repeated.emplace(frame.path, frame.last_name);
            }
            break;
        }
        case json::parse_event_t::value: break;
        }
        // Returning true keeps every value in the parsed result; the callback only observes.
        return true;
    };
    try {
        parsed.value = json::parse(text.begin(), text.end(), callback);
    } catch (const json::exception& e) {
        return unexpected(Error(e.what()));
    }
    return parsed;
}

// The record's fields out of an object (by name) or an array (by position).
Result<std::vector<const json*>, Error> fields_of(const Parsed& parsed, const json& value,
                                                  const std::string& path,
                                                  std::initializer_list<std::string_view> names,
                                                  std::string_view record) {
    std::vector<const json*> out;
    if (value.is_object()) {
        // Names are taken in the caller's order, so out[i] matches names[i]. The duplicate check
        // comes first, so a repeated name is refused even though the object has it. Members that
        // are not named are ignored.
        for (auto name : names) {
            if (parsed.repeated.count({path, std::string(name)})) {
                return unexpected(Error(fmt::format("duplicate field `{}`", name)));
            }
            auto it = value.find(name);
            if (it == value.end())
                return unexpected(Error(fmt::format("missing field `{}`", name)));
            out.push_back(&*it);
        }
        return out;
    }
    if (value.is_array()) {
        // The positional form must match exactly; for example, three elements against two names
        // fails. Element types are checked by the callers.
        if (value.size() != names.size()) {
            return unexpected(
                Error(fmt::format("invalid length {}, expected struct {} with {} elements",
                                  value.size(), record, names.size())));
        }
        for (const auto& element : value) out.push_back(&element);
        return out;
    }
    return unexpected(
        Error(fmt::format("invalid type: {}, expected struct {}", value.type_name(), record)));
}

Result<std::string, Error> string_field(const json& value, std::string_view name) {
    if (!value.is_string()) {
        return unexpected(Error(
            fmt::format("invalid type for `{}`: {}, expected a string", name, value.type_name())));
    }
    return value.get<std::string>();
}

Result<Asset, Error> read_asset(const Parsed& parsed, const json& value, const std::string& path) {
    auto fields =
        TAVRO_TRY(fields_of(parsed, value, path, {"name", "browser_download_url"}, "Asset"));
    Asset asset;
    asset.name = TAVRO_TRY(string_field(*fields[0], "name"));
    asset.browser_download_url = TAVRO_TRY(string_field(*fields[1], "browser_download_url"));
    return asset;
}

}  // namespace

Result<Manifest, Error> Manifest::parse(std::string_view text) {
    auto parsed = TAVRO_TRY(parse_json(text));
    auto fields =
        TAVRO_TRY(fields_of(parsed, parsed.value, "", {"enabled", "version"}, "Manifest"));
    // enabled must be a JSON boolean; no other type is converted.
    if (!fields[0]->is_boolean()) {
        return unexpected(Error(fmt::format("invalid type for `enabled`: {}, expected a boolean",
                                            fields[0]->type_name())));
    }
    Manifest manifest;
    manifest.enabled = fields[0]->get<bool>();
    manifest.version = TAVRO_TRY(string_field(*fields[1], "version"));
    return manifest;
}

Result<Release, Error> Release::parse(std::string_view text) {
    auto parsed = TAVRO_TRY(parse_json(text));
    auto fields = TAVRO_TRY(fields_of(parsed, parsed.value, "", {"tag_name", "assets"}, "Release"));
    Release release;
    release.tag_name = TAVRO_TRY(string_field(*fields[0], "tag_name"));
    if (!fields[1]->is_array()) {
        return unexpected(Error(fmt::format("invalid type for `assets`: {}, expected a sequence",
                                            fields[1]->type_name())));
    }
    // When the release itself is a positional array, its assets array sits at path "[]" and the
    // objects in it at "[][]", matching what parse_json recorded.
    const std::string assets_path = parsed.value.is_object() ? "assets[]" : "[][]";
    for (const auto& element : *fields[1]) {
        // The first bad asset fails the whole release.
        release.assets.push_back(TAVRO_TRY(read_asset(parsed, element, assets_path)));
    }
    return release;
}

}  // namespace tavro::actor::updater
