/*
 * Runs eight shell commands at once on separate threads, each launched through the helper in one
 * shared cache directory, and does this twice. It checks that every thread gets back its own
 * output and exit status, and that no temporary files are left behind.
 */
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "posix/open_tool.h"
#include "testing/host/temp_dir.h"
#include "sys/bundle.h"

namespace tavro::sys::bundle {
namespace {

// Concurrent commands all rewrite the one helper bundle while others' helpers are starting; each
// must still run its own command and get its own result.
TEST(ExecHelperThreads, ConcurrentCommandsAllSucceed) {
    host::testing::TempDir cache;
    host::testing::TempDir tmp;
    // TMPDIR points into a fresh directory so each round can check that launching left nothing
    // there.
    host::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    posix::open_tool::set_path(TAVRO_OPEN_TOOL_PATH);

    for (int round = 0; round < 2; ++round) {
        constexpr int kCommands = 8;
        std::vector<Result<std::pair<std::string, std::int32_t>, Error>> results(
            kCommands, unexpected(Error("not run")));
        std::vector<std::thread> threads;
        for (int i = 0; i < kCommands; ++i) {
            threads.emplace_back([&, i] {
                // Even indices launch with no options and odd ones with all three OpenOptions
                // flags set, so both kinds run side by side.
                const auto mode = i % 2 == 0
                                      ? std::nullopt
                                      : std::optional<OpenOptions>(OpenOptions{true, true, true});
                // "sh" fills $0, so $1 is the index: for i = 5 the command prints "5\n" and exits
                // with status 5.
                results[i] = launch_cli_with_helper_at(
                    cache.path(), {"sh", "-c", "echo \"$1\"; exit \"$1\"", "sh", std::to_string(i)},
                    mode);
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < kCommands; ++i) {
            ASSERT_TRUE(results[i].has_value()) << results[i].error().to_string();
            EXPECT_EQ(results[i]->first, std::to_string(i) + "\n");
            EXPECT_EQ(results[i]->second, i);
        }
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    }
    posix::open_tool::reset_path();
}

}  // namespace
}  // namespace tavro::sys::bundle
