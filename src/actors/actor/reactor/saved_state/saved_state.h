#pragma once

// The saved state: what a user would lose on a restart (the layouts of all spaces and which
// spaces are managed), kept in one file in the ".tavro" directory of the home directory so that a
// later start in the same login session takes up where the last run stopped. Also the reading of
// the older layout file, which held the layout alone.
//
// Text form, compact and on one line:
//   (version:"0.2.18",session:Some(("<session>")),spaces:(enabled:[..],disabled:[..],
//    globally_enabled:B),layout:(<layout manager>))

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/layout_manager.h"
#include "actor/space_manager/space_state.h"
#include "common/error.h"
#include "common/result.h"
#include "sys/session.h"

namespace tavro::actor::reactor::saved_state {

using SharedConfig = std::shared_ptr<const config::Config>;
using sys::session::LoginSessionId;

struct SavedState {
    std::string version;                    // of the program that wrote it; never compared
    std::optional<LoginSessionId> session;  // the login session it was written in
    space_manager::SpaceState spaces;
    layout::LayoutManager layout;

    // The text of a state around a borrowed layout manager, stamped with this program's version.
    static Result<std::string, Error> serialize(const layout::LayoutManager& layout,
                                                const space_manager::SpaceState& spaces,
                                                const std::optional<LoginSessionId>& session);
    // Reads a state; the layout manager read refers to `config`. Errors carry the reader's
    // message and position.
    static Result<SavedState, Error> parse(std::string_view text, SharedConfig config);
    // Reads the file, then parses it; a missing file is an error too.
    static Result<SavedState, Error> load(const std::filesystem::path& path, SharedConfig config);
    // The restore decision: nothing without a session, for a missing file, or for a state saved in
    // another session; the state otherwise. Read errors come back as they are, parse errors in the
    // context "Could not restore state saved in <path>". The file is never touched.
    static Result<std::optional<SavedState>, Error> restore(const std::filesystem::path& path,
                                                            const LoginSessionId* session,
                                                            SharedConfig config);
};

// The older layout file, read only when it was modified after this boot (strictly later); never
// with the boot time unknown. Read and parse errors are in the context "Could not restore layout
// saved in <path>".
Result<std::optional<layout::LayoutManager>, Error> restore_legacy_layout(
    const std::filesystem::path& path,
    std::optional<std::chrono::system_clock::time_point> boot_time, SharedConfig config);

// How many copies of one saved file that could not be read are kept; older ones are removed.
inline constexpr size_t kKeptUnreadableCopies = 3;

// Moves a saved file that could not be read out of the way of the next save, to
// "<name>.unreadable-<UTC time, YYYYMMDDTHHMMSSZ>" beside it (a number added when that is taken),
// private to the user, then removes the oldest such copies beyond kKeptUnreadableCopies. Returns
// where the file went.
Result<std::filesystem::path, Error> move_unreadable_aside(
    const std::filesystem::path& path, std::chrono::system_clock::time_point now);

// Start-up's reading of the saved state, when restoring is wanted: the state file of this login
// session, else (only on an explicit --restore) the older layout file, else a new layout manager.
// A file that is there but cannot be read is moved aside, so that the first save does not replace
// the user's layout for good. Nothing here stops start-up: what could not be read or moved comes
// back in `errors`, for start-up to log.
struct RestoreRequest {
    std::filesystem::path state_file;
    std::filesystem::path legacy_layout_file;
    std::optional<LoginSessionId> session;
    std::optional<std::chrono::system_clock::time_point> boot_time;
    bool explicit_restore = false;  // --restore was given
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();  // names copies
};
struct MovedAside {
    std::filesystem::path from;
    std::filesystem::path to;
};
struct Restored {
    layout::LayoutManager layout;
    std::optional<space_manager::SpaceState> spaces;  // only from the state file
    std::vector<Error> errors;                        // outermost context first in each
    std::vector<MovedAside> moved_aside;              // files that could not be read
};
Restored restore_for_start(const RestoreRequest& request, SharedConfig config);

}  // namespace tavro::actor::reactor::saved_state
