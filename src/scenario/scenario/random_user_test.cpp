#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "host/desktop.h"
#include "host/user.h"
#include "posix/process.h"
#include "scenario/scenario.h"
#include "testing/host/driver.h"

namespace tavro::host::scenario {
namespace {

namespace fs = std::filesystem;

fs::path random_user_script() {
    const char* root = std::getenv("TAVRO_SOURCE_DIR");
    fs::path top = root ? fs::path(root) : fs::path(__FILE__).parent_path() / ".." / ".." / "..";
    return top / "scripts" / "random_user.py";
}

bool inside(const CGRect& inner, const CGRect& outer) {
    return inner.min_x() >= outer.min_x() && inner.max_x() <= outer.max_x() &&
           inner.min_y() >= outer.min_y() && inner.max_y() <= outer.max_y();
}

bool overlap(const CGRect& a, const CGRect& b) {
    return a.min_x() < b.max_x() && b.min_x() < a.max_x() && a.min_y() < b.max_y() &&
           b.min_y() < a.max_y();
}

Scenario random_user(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"/usr/bin/env", "python3", random_user_script().string()};
    args.insert(args.end(), options.begin(), options.end());
    auto out = posix::process::run(args);
    EXPECT_TRUE(out.has_value()) << out.error();
    if (!out) return {};
    EXPECT_TRUE(out->status.success()) << out->stderr_bytes;
    auto played = parse(out->stdout_bytes, "user.toml");
    EXPECT_TRUE(played.has_value()) << played.error().to_string();
    return played.value_or(Scenario{});
}

// A soak of a minute switches between the tree and the scroll layout and back, several times.
TEST(RandomUser, SwitchesBetweenTheLayoutKindsWithinAMinute) {
    for (int seed : {1, 2, 3, 4}) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        Scenario played = random_user({"--seed", std::to_string(seed), "--seconds", "60"});
        auto switches = std::count_if(played.steps.begin(), played.steps.end(), [&](auto& s) {
            const auto* press = std::get_if<PressKey>(&s.action);
            return press && press->text == "Alt + Shift + S";
        });
        EXPECT_GE(switches, 2);
    }
}

// The random user places new windows and displays by its own picture of the displays: played on
// the simulated desktop, which re-arranges the displays when the main one is unplugged, every
// window it places lies on a display and every display it plugs in lies beside the others.
TEST(RandomUser, PlacesWindowsAndDisplaysWhereTheDesktopHasThem) {
    for (int seed : {1, 2, 3, 4}) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        auto played = random_user({"--seed", std::to_string(seed), "--actions", "3000", "--without",
                                   "press", "--without", "layout_kind"});
        ASSERT_FALSE(played.steps.empty());

        testing::Driver d;
        auto desktop = Desktop::instance().lock();
        uint32_t listed = 0;  // the displays listed first are 1, 2, ..., as a scenario has them
        for (const auto& display : played.displays)
            user::add_display(*desktop, display.bounds, display.spaces, ++listed);
        int removed_main = 0;
        for (const auto& step : played.steps) {
            SCOPED_TRACE(fmt::format("line {}", step.line));
            if (const auto* add = std::get_if<AddDisplay>(&step.action)) {
                ASSERT_TRUE(add->origin.has_value());
                CGRect bounds{*add->origin, add->size};
                for (const auto& display : desktop->displays)
                    EXPECT_FALSE(overlap(bounds, display.bounds));
                ASSERT_NE(user::add_display(*desktop, bounds, add->spaces, add->id), 0u);
            } else if (const auto* remove = std::get_if<RemoveDisplay>(&step.action)) {
                removed_main += remove->number == 1;
                ASSERT_TRUE(user::remove_display(*desktop, size_t(remove->number) - 1));
            } else if (const auto* open = std::get_if<OpenWindow>(&step.action)) {
                if (!open->frame) continue;
                bool on_a_display = false;
                for (const auto& display : desktop->displays)
                    on_a_display |= inside(*open->frame, display.bounds);
                EXPECT_TRUE(on_a_display);
            }
        }
        // The case this holds the random user to.
        EXPECT_GT(removed_main, 0);
    }
}

}  // namespace
}  // namespace tavro::host::scenario
