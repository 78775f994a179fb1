#pragma once

// The application's own login item, simulated: registering and unregistering the main app as an
// item started at login. A test can make the next call fail with a given description, as the
// platform's error would carry it.

#include <optional>
#include <string>

#include "common/result.h"

namespace tavro::host::login_item {

// Registers the main app; the error is the failure's localized description.
Result<void, std::string> register_main_app();
Result<void, std::string> unregister_main_app();

// Whether the main app is registered now.
bool registered();
// The next register or unregister call fails with this description (once).
void fail_next(std::string description);
// Not registered, no failure pending.
void reset();

}  // namespace tavro::host::login_item
