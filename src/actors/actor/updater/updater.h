#pragma once

// The self-updater: a plain thread named "updater" with a blocking loop over its own queue. For an
// installation that can update itself (its own signed app bundle in a writable directory) it
// checks for a newer release 10 seconds after start, then once a day and on request; it installs
// only when asked: download, unpack, signature, version and configuration checks, then the new
// bundle's installer takes over while the server saves its state and exits.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "actor/actor.h"
#include "actor/status/event.h"
#include "actor/updater/schedule_clock.h"
#include "actor/updater/documents.h"
#include "actor/updater/fetch.h"
#include "actor/updater/handle.h"
#include "actor/updater/request.h"
#include "actor/updater/signature.h"
#include "actor/updater/status.h"
#include "actor/updater/unpack.h"
#include "actor/wm_controller/wm_event.h"
#include "common/dirs.h"
#include "common/error.h"
#include "common/result.h"
#include "config/paths.h"
#include "sys/bundle.h"

namespace tavro::actor::updater {

inline constexpr Version kBuiltInVersion{0, 2, 18};
inline constexpr std::string_view kDefaultManifestUrl =
    "https://updates.rozuvuv.org/tavro/manifests";
inline constexpr std::string_view kDefaultReleasesUrl =
    "https://updates.rozuvuv.org/tavro/releases";
// An underscore, the processor name and the bundle-archive ending.
inline constexpr std::string_view kAssetSuffix = "_x64.app.zip";
inline constexpr std::chrono::seconds kFirstCheckDelay{10};
inline constexpr std::chrono::seconds kCheckInterval{86'400};
// The longest single wait: the wall clock is looked at again at least this often, so a machine
// that slept past a check time checks within this long of waking.
inline constexpr std::chrono::seconds kMaxWait{3'600};

// Whether the process may write into `path` (an access test).
bool is_writable(const std::filesystem::path& path);

// Everything the updater takes from its surroundings; tests replace any part.
struct UpdaterSettings {
    std::string manifest_url = std::string(kDefaultManifestUrl);
    std::string releases_url = std::string(kDefaultReleasesUrl);
    Version current_version = kBuiltInVersion;
    std::optional<SigningRequirement> signing = built_in_requirement();
    std::function<std::optional<sys::bundle::Bundle>()> find_bundle = sys::bundle::tavro_bundle;
    // Whether the process may write into a directory.
    std::function<bool(const std::filesystem::path&)> is_writable = updater::is_writable;
    std::function<std::optional<std::filesystem::path>()> cache_dir = tavro::cache_dir;
    std::function<std::optional<std::filesystem::path>()> home_dir = tavro::home_dir;
    // The configuration file used when none was given on the command line.
    std::function<Result<std::filesystem::path, std::string>()> default_config_path = [] {
        return config::config_path();
    };
    // Where a check's temporary files go; empty: the system's temporary directory.
    std::filesystem::path temp_dir;
    Fetcher fetcher;
    FetchLimits document_limits{60, 1 << 20};
    FetchLimits archive_limits{600, 1ll << 30};
    UnpackLimits unpack_limits;
    // How long the new bundle's tool may run for each of its checks.
    std::chrono::seconds tool_time_limit{60};
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();

    // The system's values, with the addresses and the current version from
    // TAVRO_UPDATE_MANIFEST_URL, TAVRO_UPDATE_RELEASES_URL and TAVRO_UPDATE_CURRENT_VERSION when set.
    static UpdaterSettings from_environment();
};

// The update a successful check found.
struct AvailableUpdate {
    std::string download_url;
    Version version;
    bool operator==(const AvailableUpdate&) const = default;
};

class Updater {
public:
    using StatusSender = actor::Sender<status::Event>;
    using WmSender = actor::Sender<wm_controller::WmEvent>;

    // Starts the "updater" thread with the system's settings. `config_path` is the absolute path
    // given with --config, if any.
    static UpdaterHandle spawn(std::optional<std::filesystem::path> config_path,
                               StatusSender status_tx, WmSender wm_controller_tx);
    // The same with the given settings, keeping the thread so it can be joined once every sending
    // end of the queue is gone.
    static std::pair<UpdaterHandle, std::thread> start(
        UpdaterSettings settings, std::optional<std::filesystem::path> config_path,
        StatusSender status_tx, WmSender wm_controller_tx);

    Updater(UpdaterSettings settings, std::optional<std::filesystem::path> config_path,
            StatusSender status_tx, WmSender wm_controller_tx,
            std::shared_ptr<SharedUpdaterState> state);

    // The thread's body: the checks that may disable updates, then the schedule until the queue
    // closes.
    void run(RequestReceiver requests);

    // Whether this installation can update itself; remembers its bundle. The error is the reason.
    Result<void, Error> check_enabled();
    // One check: the search, then the shared state, the log and the status icon.
    void check();
    Result<std::optional<AvailableUpdate>, Error> find_update();
    // The install step for an `Install` request.
    void install();
    Result<void, Error> stage_and_hand_off(const std::string& download_url, Version version);

    const std::optional<AvailableUpdate>& available() const { return available_; }
    bool handed_off() const { return handed_off_; }

private:
    void schedule(RequestReceiver& requests);

    UpdaterSettings settings_;
    std::string manifest_url_;
    std::string releases_url_;
    std::optional<std::filesystem::path> config_path_;
    std::optional<AvailableUpdate> available_;
    StatusSender status_tx_;
    WmSender wm_controller_tx_;
    std::shared_ptr<SharedUpdaterState> state_;
    Version current_version_;
    bool handed_off_ = false;
    std::filesystem::path bundle_path_;  // the running bundle, once check_enabled passed
};

}  // namespace tavro::actor::updater
