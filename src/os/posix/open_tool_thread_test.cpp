/*
 * Checks open_url with /bin/true as the opener, which exits at once and must be reaped, and with a
 * missing opener, which must fail with the system's error text.
 */
#include "posix/open_tool.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/common/hang_guard.h"

namespace tavro::posix::open_tool {
namespace {

TEST(OpenUrl, TheOpenerIsNotWaitedForButReaped) {
    set_url_opener_path("/bin/true");
    auto pid = open_url("https://example.org/");
    // Resetting before the assertions keeps the override from outliving this test when an
    // assertion returns early.
    reset_url_opener_path();
    ASSERT_TRUE(pid.has_value()) << pid.error();
    // A zombie keeps its /proc entry until it is reaped.
    auto proc = std::filesystem::path("/proc") / std::to_string(*pid);
    auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    // Yields until the entry goes or kWaitGuard passes. The assertion below tells which of the two
    // happened.
    while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(std::filesystem::exists(proc));
}

TEST(OpenUrl, AnOpenerThatCannotStartIsAnErrorWithTheSystemText) {
    set_url_opener_path("/nonexistent/opener");
    auto pid = open_url("https://example.org/");
    reset_url_opener_path();
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error(), "No such file or directory");
}

}  // namespace
}  // namespace tavro::posix::open_tool
