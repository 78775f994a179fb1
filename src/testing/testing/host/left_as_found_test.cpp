// Every test must leave the simulated host and the process-wide settings as it found them, or a
// later test sees them changed and its result depends on the order the tests run in (as with
// --gtest_shuffle). A listener notes them before each test and checks them after it: what the
// test left changed fails that test, and is put back so that the next one starts clean.

#include <unistd.h>

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/application.h"
#include "posix/injectable_clock.h"
#include "host/desktop.h"
#include "host/hotkey_hook.h"
#include "log/log.h"

extern char** environ;

namespace tavro::host::testing {
namespace {

std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    return out;
}

std::string current_directory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

bool desktop_is_empty() {
    auto d = Desktop::instance().lock();
    return d->displays.empty() && d->apps.empty() && d->windows.empty() && d->faults.empty();
}

struct Snapshot {
    bool input_monitoring = true;
    bool accessibility_trusted = true;
    bool manual_clock = false;
    bool logging = false;
    bool desktop_empty = true;
    std::string working_directory;
    std::map<std::string, std::string> environment;

    static Snapshot take() {
        return Snapshot{hotkey::input_monitoring_granted(),
                        application::is_process_trusted(false),
                        posix::clock::is_manual(),
                        log::enabled(log::Level::Trace),
                        desktop_is_empty(),
                        current_directory(),
                        current_environment()};
    }
};

// The variables whose values differ, set back to what they were.
std::vector<std::string> restore_environment(const std::map<std::string, std::string>& before) {
    std::vector<std::string> changed;
    auto now = current_environment();
    for (const auto& [name, value] : now) {
        auto was = before.find(name);
        if (was != before.end() && was->second == value) continue;
        changed.push_back(name);
        if (was == before.end()) ::unsetenv(name.c_str());
    }
    for (const auto& [name, value] : before) {
        auto is = now.find(name);
        if (is != now.end() && is->second == value) continue;
        if (is == now.end()) changed.push_back(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    return changed;
}

// What differs from the snapshot, one line each; everything that can be put back is.
std::vector<std::string> restore_changes(const Snapshot& before) {
    std::vector<std::string> changed;
    const Snapshot now = Snapshot::take();
    if (now.input_monitoring != before.input_monitoring) {
        changed.push_back("the input-monitoring permission changed");
        hotkey::set_input_monitoring_granted(before.input_monitoring);
    }
    if (now.accessibility_trusted != before.accessibility_trusted) {
        changed.push_back("the accessibility permission changed");
        application::reset();
    }
    if (now.desktop_empty != before.desktop_empty) {
        changed.push_back("the simulated desktop populated");
        Desktop::instance().reset();
    }
    // A manual clock and a log capture are objects of the test's own; they cannot be put back
    // from here, only reported.
    if (now.manual_clock != before.manual_clock) changed.push_back("a manual clock installed");
    if (now.logging != before.logging) changed.push_back("a log output attached");
    if (now.working_directory != before.working_directory) {
        changed.push_back(fmt::format("the working directory at {}", now.working_directory));
        if (::chdir(before.working_directory.c_str()) != 0)
            changed.push_back("the working directory, which could not be changed back");
    }
    for (const auto& name : restore_environment(before.environment))
        changed.push_back(fmt::format("the environment variable {} changed", name));
    return changed;
}

class LeftAsFound : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { before_ = Snapshot::take(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (!before_) return;
        for (const auto& change : restore_changes(*before_)) ADD_FAILURE() << "Left " << change;
        before_.reset();
    }
    std::optional<Snapshot> before_;
};

[[maybe_unused]] const bool kListening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeftAsFound);
    return true;
}();

TEST(LeftAsFound, WhatATestLeavesChangedIsNamedAndPutBack) {
    const Snapshot before = Snapshot::take();
    ASSERT_TRUE(before.input_monitoring);
    ASSERT_EQ(::getenv("TAVRO_LEFT_AS_FOUND"), nullptr);
    hotkey::set_input_monitoring_granted(false);
    ::setenv("TAVRO_LEFT_AS_FOUND", "1", 1);

    EXPECT_EQ(restore_changes(before),
              (std::vector<std::string>{"the input-monitoring permission changed",
                                        "the environment variable TAVRO_LEFT_AS_FOUND changed"}));
    EXPECT_TRUE(hotkey::input_monitoring_granted());
    EXPECT_EQ(::getenv("TAVRO_LEFT_AS_FOUND"), nullptr);
    EXPECT_TRUE(restore_changes(before).empty());
}

}  // namespace
}  // namespace tavro::host::testing
