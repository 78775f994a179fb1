/*
 * Tests LoginSessionId::current and boot_time against the simulated host. They cover the session
 * UUID taking priority, the fallback string built from boot time and audit id with its rejection
 * cases, and reading the boot time from the driver or the real system.
 */
#include <gtest/gtest.h>

#include "testing/host/driver.h"
#include "sys/session.h"

namespace tavro::sys::session {
namespace {

using host::Value;
using host::testing::Driver;

// With a UUID present, a bad audit id and a failing boot-time read make no difference.
TEST(LoginSession, UuidWinsWhateverElse) {
    Driver d;
    d.set_session_uuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    d.set_audit_id_value(Value::string("not a number"));
    d.set_boot_time_override({.fail = true});
    EXPECT_EQ(LoginSessionId::current(), LoginSessionId{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"});
}

TEST(LoginSession, FallbackFromBootTimeAndAuditId) {
    struct Case {
        Value audit_id;
        int64_t seconds;
        int32_t microseconds;
        std::optional<std::string> expected;
    };
    // A negative audit id is printed as is, giving a double dash. A fractional float, a string or
    // a missing value gives none, and so do negative seconds or microseconds and seconds too large
    // for the clock.
    const Case cases[] = {
        {Value::number(42), 987, 5, "987.000005-42"},
        {Value::number(-3), 987, 5, "987.000005--3"},
        {Value::number(42), 987, 999999, "987.999999-42"},
        {Value::number(42), 987, 0, "987.000000-42"},
        {Value::number(42), 987, 2'000'001, "989.000001-42"},  // whole seconds carry over
        {Value::number_f64(42.0), 1, 1, "1.000001-42"},
        {Value::number_f64(42.5), 987, 5, std::nullopt},
        {Value::string("42"), 987, 5, std::nullopt},
        {Value(), 987, 5, std::nullopt},
        {Value::number(42), -1, 5, std::nullopt},
        {Value::number(42), 987, -5, std::nullopt},
        {Value::number(42), std::numeric_limits<int64_t>::max(), 0, std::nullopt},
    };
    Driver d;
    // Without a UUID, every case goes down the boot-time and audit-id path.
    d.set_session_uuid(std::nullopt);
    for (const auto& c : cases) {
        // The trace names the failing row by its audit id and seconds.
        SCOPED_TRACE(c.audit_id.description() + " " + std::to_string(c.seconds));
        d.set_audit_id_value(c.audit_id);
        d.set_boot_time(c.seconds, c.microseconds);
        auto id = LoginSessionId::current();
        if (c.expected) {
            EXPECT_EQ(id, LoginSessionId{*c.expected});
        } else {
            EXPECT_EQ(id, std::nullopt);
        }
    }
}

TEST(LoginSession, AbsentWithoutDictionaryOrBootTime) {
    Driver d;
    // There is no session dictionary at all.
    d.set_session_available(false);
    EXPECT_EQ(LoginSessionId::current(), std::nullopt);
    d.set_session_available(true);
    d.set_session_uuid(std::nullopt);
    d.set_audit_id(42);
    // A valid audit id, but the boot-time read fails.
    d.set_boot_time_override({.fail = true});
    EXPECT_EQ(LoginSessionId::current(), std::nullopt);
    // A 12-byte read is shorter than the 16 bytes boot_time requires, so it is rejected.
    d.set_boot_time_override({.length = 12, .seconds = 987, .microseconds = 5});
    EXPECT_EQ(LoginSessionId::current(), std::nullopt);
}

TEST(BootTime, ReadsTheKernelValue) {
    Driver d;
    d.set_boot_time(987, 5);
    auto boot = boot_time();
    ASSERT_TRUE(boot.has_value());
    // Microseconds keep full precision in the time point.
    EXPECT_EQ(boot->time_since_epoch(), std::chrono::seconds(987) + std::chrono::microseconds(5));
}

TEST(BootTime, RealOnLinuxLiesInThePast) {
    Driver d;
    {
        // Clearing the driver's boot time makes boot_time read the value from the running system.
        auto desktop = host::Desktop::instance().lock();
        desktop->boot_time.reset();
    }
    auto boot = boot_time();
    ASSERT_TRUE(boot.has_value());
    EXPECT_LT(*boot, std::chrono::system_clock::now());
    // The result must be later than a fixed instant, which rules out a zero or near-zero reading.
    EXPECT_GT(*boot, std::chrono::system_clock::time_point(std::chrono::seconds(946684800)));
}

}  // namespace
}  // namespace tavro::sys::session
