/*
 * Locates application bundles on disk and reads two string keys from their Info.plist with a plain
 * text scan, not an XML parser. main_bundle walks up from the executable's path, which comes from
 * /proc/self/exe unless overridden. A process-wide Overrides record, guarded by its mutex, lets
 * callers replace the main bundle and the executable path until clear_overrides resets both.
 */
#include "posix/bundle.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace tavro::posix::bundle {
namespace {

struct Overrides {
    std::mutex mutex;
    // Kept apart from main_bundle so that overriding with no bundle still returns nothing instead
    // of falling back to the executable.
    bool main_bundle_set = false;
    std::optional<Bundle> main_bundle;
    std::optional<std::filesystem::path> executable_path;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

// Replaces only the five predefined entities in one pass; any other '&' sequence is kept as
// written, and "&amp;lt;" yields "&lt;".
std::string unescape_xml(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (auto [entity, ch] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += ch;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::string> plist_string(std::string_view plist, std::string_view key) {
    const std::string key_element = "<key>" + std::string(key) + "</key>";
    // The first occurrence of the key element decides, since the body returns on every path.
    for (size_t at = plist.find(key_element); at != std::string_view::npos;
         at = plist.find(key_element, at + 1)) {
        // Whitespace between </key> and the value is skipped; another element or a self-closing
        // <string/> yields nothing, while <string></string> yields an empty text.
        size_t value = at + key_element.size();
        while (value < plist.size() && is_space(plist[value])) ++value;
        constexpr std::string_view open = "<string>";
        constexpr std::string_view close = "</string>";
        if (plist.substr(value, open.size()) != open) return std::nullopt;
        size_t start = value + open.size();
        size_t end = plist.find(close, start);
        if (end == std::string_view::npos) return std::nullopt;
        return unescape_xml(plist.substr(start, end - start));
    }
    return std::nullopt;
}

std::optional<Bundle> open(const std::filesystem::path& path) {
    std::error_code ec;
    // With an error_code, a failed check reads as not a directory instead of throwing.
    if (!std::filesystem::is_directory(path, ec)) return std::nullopt;
    Bundle bundle{path, std::nullopt, std::nullopt};
    std::ifstream in(path / "Contents" / "Info.plist", std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        // Either key may be absent independently of the other.
        bundle.identifier = plist_string(text.str(), "CFBundleIdentifier");
        bundle.executable = plist_string(text.str(), "CFBundleExecutable");
    }
    return bundle;
}

std::optional<std::filesystem::path> executable_path() {
    {
        auto& o = overrides();
        std::lock_guard lock(o.mutex);
        // The lock is released before the filesystem call below.
        if (o.executable_path) return o.executable_path;
    }
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

std::optional<Bundle> main_bundle() {
    {
        auto& o = overrides();
        std::lock_guard lock(o.mutex);
        if (o.main_bundle_set) return o.main_bundle;
    }
    auto exe = executable_path();
    if (!exe) return std::nullopt;
    auto dir = exe->parent_path();
    // For /Apps/Foo.app/Contents/MacOS/foo the bundle opened is /Apps/Foo.app.
    if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents") {
        return open(dir.parent_path().parent_path());
    }
    return Bundle{dir, std::nullopt, std::nullopt};
}

void override_main_bundle(std::optional<Bundle> bundle) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.main_bundle_set = true;
    o.main_bundle = std::move(bundle);
}

void override_executable_path(std::filesystem::path path) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.executable_path = std::move(path);
}

void clear_overrides() {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.main_bundle_set = false;
    o.main_bundle.reset();
    o.executable_path.reset();
}

}  // namespace tavro::posix::bundle
