/*
 * Checks that home_dir and cache_dir follow HOME and XDG_CACHE_HOME, which ScopedEnv sets for each
 * case, and that without HOME the account entry still supplies a home.
 */
#include "common/dirs.h"

#include <gtest/gtest.h>

#include "testing/host/temp_dir.h"

namespace tavro {
namespace {

using host::testing::ScopedEnv;

TEST(Dirs, CacheDirectoryFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> xdg_cache;
        std::optional<std::string> expected;
    };
    // An absolute XDG_CACHE_HOME replaces the home's .cache, while a relative or empty one falls
    // back to it, e.g. "relative/cache" gives "/home/u/.cache".
    const Case cases[] = {
        {"/home/u", std::nullopt, "/home/u/.cache"},
        {"/home/u", "/var/cache/u", "/var/cache/u"},
        {"/home/u", "relative/cache", "/home/u/.cache"},
        {"/home/u", "", "/home/u/.cache"},
    };
    for (const auto& c : cases) {
        // Both variables are set anew in each pass, so no case depends on the one before.
        ScopedEnv home("HOME", c.home);
        ScopedEnv cache("XDG_CACHE_HOME", c.xdg_cache);
        EXPECT_EQ(cache_dir(), c.expected);
        EXPECT_EQ(home_dir(), c.home);
    }
    // Without $HOME the account's entry still names a home.
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    // This case relies on the test account having a home in its entry; the cache is then that home
    // plus ".cache".
    ASSERT_TRUE(home_dir().has_value());
    EXPECT_EQ(cache_dir(), *home_dir() / ".cache");
}

}  // namespace
}  // namespace tavro
