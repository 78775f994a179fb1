#include "host/server_desktop.h"

#include <gtest/gtest.h>

#include "host/desktop.h"
#include "testing/host/driver.h"

namespace tavro::host::server_desktop {
namespace {

// The journal is for tests; a server on the simulated desktop runs for hours, and an effect
// recorded for every frame it sets would grow its memory without end.
TEST(ServerDesktop, KeepsNoJournalOfEffects) {
    testing::Driver d;
    set_up();
    auto desktop = Desktop::instance().lock();
    desktop->record(Effect{});
    EXPECT_TRUE(desktop->journal.empty());
}

}  // namespace
}  // namespace tavro::host::server_desktop
