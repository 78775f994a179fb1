/*
 * Checks that Info events logged by four threads at once, 100 each, all reach one Capture.
 */
#include <thread>

#include <gtest/gtest.h>

#include "log/log.h"

namespace tavro::log {
namespace {
constexpr std::string_view kLogTarget = "tavro::log::test";

TEST(LogThreads, EventsFromManyThreadsAllArrive) {
    testing::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) TAVRO_INFO("thread {} event {}", t, i);
        });
    }
    for (auto& t : threads) t.join();
    // Four threads times 100 events is 400; a lost or duplicated event changes the count.
    EXPECT_EQ(capture.messages(Level::Info).size(), 400u);
}

}  // namespace
}  // namespace tavro::log
