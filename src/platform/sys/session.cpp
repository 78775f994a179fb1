/*
 * Identifies the current login session from the window server's session dictionary. The session's
 * unique UUID string is used when present; otherwise the id is built from the kernel boot time and
 * the session's audit id. boot_time reads the boot timeval through sysctl as 16 bytes, with
 * seconds in the first eight and microseconds in the next four. It converts them to a system_clock
 * time point and rejects negative or overflowing values.
 */
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/fatal.h"
#include "host/sysctl.h"
#include "host/window_server.h"
#include "sys/session.h"

namespace tavro::sys::session {
namespace {

// Failing to create the key string is fatal rather than a missing result.
host::Value make_key(std::string_view key) {
    host::Value name = host::window_server::make_string(key);
    TAVRO_CHECK(name, "failed creating CFString");
    return name;
}

}  // namespace

std::optional<LoginSessionId> LoginSessionId::current() {
    host::Value session = host::window_server::session_dictionary();
    if (!session) return std::nullopt;
    host::Value uuid_key = make_key("CGSSessionUniqueSessionUUID");
    host::Value audit_key = make_key("kCGSSessionAuditIDKey");
    // The UUID wins outright; the audit id and boot time are read only when it is missing.
    if (auto uuid = session.get(*uuid_key.as_string()).as_string()) return LoginSessionId{*uuid};
    auto audit_number = session.get(*audit_key.as_string()).as_number();
    // A non-number, or a number with no exact int64 value, ends the lookup; 42.0 still gives 42.
    auto audit_id = audit_number ? audit_number->to_i64() : std::nullopt;
    if (!audit_id) return std::nullopt;
    auto boot = boot_time();
    if (!boot) return std::nullopt;
    auto since_epoch = boot->time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    // Microseconds are zero-padded to six digits, so 987 s, 5 µs and audit id 42 give
    // "987.000005-42".
    return LoginSessionId{
        fmt::format("{}.{:06}-{}", seconds.count(), nanos.count() / 1000, *audit_id)};
}

std::optional<std::chrono::system_clock::time_point> boot_time() {
    unsigned char buffer[16]{};
    size_t length = sizeof buffer;
    // A nonzero return and a read of any length other than 16 bytes both count as failure.
    if (host::sysctl::boot_timeval(buffer, &length) != 0 || length != sizeof buffer)
        return std::nullopt;
    int64_t seconds = 0;
    int32_t microseconds = 0;
    std::memcpy(&seconds, buffer, sizeof seconds);
    std::memcpy(&microseconds, buffer + 8, sizeof microseconds);
    if (seconds < 0 || microseconds < 0) return std::nullopt;
    // Whole seconds inside the microseconds carry over.
    int64_t carry = microseconds / 1'000'000;
    // For 2,000,001 µs this gives a carry of 2 and a rest of 1,000 ns, so 987 s becomes
    // 989.000001.
    int64_t rest_nanos = int64_t{microseconds % 1'000'000} * 1000;
    using Duration = std::chrono::system_clock::duration;
    constexpr int64_t kTicksPerSecond = Duration::period::den / Duration::period::num;
    constexpr int64_t kMaxSeconds = std::numeric_limits<Duration::rep>::max() / kTicksPerSecond;
    // This rejects seconds whose sum with the carry would not fit the clock's duration, keeping
    // one second of room for the sub-second remainder.
    if (seconds > kMaxSeconds - carry - 1) return std::nullopt;
    auto since_epoch = std::chrono::seconds(seconds + carry) + std::chrono::nanoseconds(rest_nanos);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<Duration>(since_epoch));
}

}  // namespace tavro::sys::session
