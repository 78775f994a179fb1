/*
 * Checks that a listener set on the test driver receives each journaled effect, in the same order
 * and form as the journal keeps it, and that building a new driver, which resets the desktop,
 * drops the listener. Effects are compared through their descriptions.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ax.h"
#include "testing/host/driver.h"

namespace tavro::host::testing {
namespace {

std::vector<std::string> described(const std::vector<Effect>& effects) {
    std::vector<std::string> out;
    for (const auto& e : effects) out.push_back(e.describe());
    return out;
}

// The listener sees each effect as the journal keeps it, and a new driver starts without it.
TEST(EffectListener, SeesWhatTheJournalKeepsUntilTheDesktopIsReset) {
    std::vector<Effect> seen;
    {
        Driver d;
        d.add_display({{0, 0}, {1440, 900}});
        auto app = d.launch_app({.pid = 500, .name = "Editor"});
        auto window = d.create_window(app, {.title = "Doc"});
        // Installed only after setup, so `seen` gets just the two accessibility calls below; it
        // captures `seen` by reference, and `seen` outlives this driver.
        d.set_effect_listener([&seen](const Effect& e) { seen.push_back(e); });
        const Value element = d.element(window);
        ASSERT_EQ(
            ax::set_attribute(element, "AXPosition", Value::ax_value(AxValue::point({10, 20}))),
            ax::kSuccess);
        ASSERT_EQ(ax::perform_action(element, "AXRaise"), ax::kSuccess);
        // One effect per call: the position write, then the raise.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].window_key, window.key);
        EXPECT_EQ(described(seen), described(d.journal()));
    }
    Driver d;
    d.add_display({{0, 0}, {1440, 900}});
    auto app = d.launch_app({.pid = 500, .name = "Editor"});
    auto window = d.create_window(app, {.title = "Doc"});
    ASSERT_EQ(ax::perform_action(d.element(window), "AXRaise"), ax::kSuccess);
    // The new driver journals its raise while `seen` stays at two, so the first driver's listener
    // no longer runs.
    EXPECT_EQ(d.journal().size(), 1u);
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace tavro::host::testing
