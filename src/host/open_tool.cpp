/*
 * Holds the launcher path setting behind a mutex: a path that was set wins, and otherwise the path
 * is derived beside the running executable each time it is asked for.
 */
#include "host/open_tool.h"

#include <mutex>
#include <optional>

#include "common/fatal.h"
#include "host/bundle.h"

namespace tavro::host::open_tool {
namespace {

constexpr const char* kLauncherName = "tavro_open";

struct Setting {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
};

Setting& setting() {
    static Setting s;
    return s;
}

}  // namespace

std::filesystem::path path() {
    {
        auto& s = setting();
        std::lock_guard lock(s.mutex);
        // The lock is released before the executable path is looked up, so that lookup runs
        // without holding it.
        if (s.path) return *s.path;
    }
    auto exe = bundle::executable_path();
    // Without an executable path the result is still absolute, under /nonexistent.
    if (!exe) return std::filesystem::path("/nonexistent") / kLauncherName;
    return exe->parent_path() / kLauncherName;
}

void set_path(std::filesystem::path path) {
    TAVRO_CHECK(path.is_absolute(), "launcher path must be absolute: {}", path.string());
    auto& s = setting();
    std::lock_guard lock(s.mutex);
    s.path = std::move(path);
}

void reset_path() {
    auto& s = setting();
    std::lock_guard lock(s.mutex);
    s.path.reset();
}

}  // namespace tavro::host::open_tool
