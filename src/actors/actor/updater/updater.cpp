/*
 * Runs the self-updater on its own thread. start builds an Updater and a request channel, and the
 * thread first requires a signed bundle that it can write to. It then loops in schedule, checking
 * on a timer or on request and installing on request. A check fetches a manifest and a release
 * listing into a temporary directory and remembers the address of any newer asset. An install
 * downloads that archive, unpacks and verifies it, tests the new tool against the expected version
 * and the config, starts the installer detached and sends SaveAndExit. Progress and errors go to a
 * shared state readable through the handle and out as status events.
 */
#include "actor/updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "actor/updater/command.h"
#include "actor/updater/files.h"
#include "actor/updater/text.h"
#include "common/overloaded.h"
#include "common/thread_name.h"
#include "posix/process.h"
#include "log/log.h"

namespace tavro::actor::updater {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::updater";

namespace fs = std::filesystem;
using posix::process::error_text;

// Cap for reading back a fetched manifest or release listing: 4 << 20 bytes, which is 4 MiB.
constexpr std::size_t kMaxDocumentBytes = 4u << 20;

// Copies the value out of the environment. Only an unset variable gives nullopt; an empty one
// gives an empty string.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The update log: appended to, private, never opened through a link.
Result<int, Error> open_update_log(const fs::path& path) {
    // O_NOFOLLOW makes the open fail when update.log itself is a link, O_APPEND keeps what earlier
    // attempts wrote, and the 0600 mode applies only when the file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return unexpected(
            Error(fmt::format("Could not open {}: {}", path.string(), error_text(errno))));
    struct stat st {};
    // A FIFO or device already at that name would open too, so the type is checked on the opened
    // descriptor. The descriptor is closed on refusal.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return unexpected(
            Error(fmt::format("Could not open {}: not a regular file", path.string())));
    }
    return fd;
}

}  // namespace

// access() checks write permission only, using the real user and group ids.
bool is_writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

// Unset variables keep the defaults. A current version that does not parse is ignored in the same
// way.
UpdaterSettings UpdaterSettings::from_environment() {
    UpdaterSettings settings;
    if (auto text = env("TAVRO_UPDATE_CURRENT_VERSION")) {
        if (auto version = Version::parse(*text)) settings.current_version = *version;
    }
    if (auto url = env("TAVRO_UPDATE_MANIFEST_URL")) settings.manifest_url = *url;
    if (auto url = env("TAVRO_UPDATE_RELEASES_URL")) settings.releases_url = *url;
    return settings;
}

UpdaterHandle Updater::spawn(std::optional<fs::path> config_path, StatusSender status_tx,
                             WmSender wm_controller_tx) {
    auto [handle, thread] = start(UpdaterSettings::from_environment(), std::move(config_path),
                                  std::move(status_tx), std::move(wm_controller_tx));
    thread.detach();  // the server keeps the handle, so the thread runs for the life of the process
    return handle;
}

std::pair<UpdaterHandle, std::thread> Updater::start(UpdaterSettings settings,
                                                     std::optional<fs::path> config_path,
                                                     StatusSender status_tx,
                                                     WmSender wm_controller_tx) {
    // The receiver goes to the thread and the sender to the handle. Both share one state object,
    // which is how the handle sees progress.
    auto [tx, rx] = request_channel();
    auto state = std::make_shared<SharedUpdaterState>();
    auto updater =
        std::make_unique<Updater>(std::move(settings), std::move(config_path), std::move(status_tx),
                                  std::move(wm_controller_tx), state);
    // The thread owns the Updater and the receiver; both are released when run returns.
    std::thread thread([updater = std::move(updater), rx = std::move(rx)]() mutable {
        set_current_thread_name("updater");
        updater->run(std::move(rx));
    });
    return {UpdaterHandle(std::move(tx), std::move(state)), std::move(thread)};
}

// manifest_url_, releases_url_ and current_version_ are read from settings_ after it has been
// moved in, so settings_ must be declared before them in the class.
Updater::Updater(UpdaterSettings settings, std::optional<fs::path> config_path,
                 StatusSender status_tx, WmSender wm_controller_tx,
                 std::shared_ptr<SharedUpdaterState> state)
    : settings_(std::move(settings)),
      manifest_url_(settings_.manifest_url),
      releases_url_(settings_.releases_url),
      config_path_(std::move(config_path)),
      status_tx_(std::move(status_tx)),
      wm_controller_tx_(std::move(wm_controller_tx)),
      state_(std::move(state)),
      current_version_(settings_.current_version) {}

void Updater::run(RequestReceiver requests) {
    if (auto enabled = check_enabled(); !enabled) {
        std::string reason = enabled.error().to_string();
        TAVRO_INFO("Not checking for updates: {}", reason);
        state_->update([&](UpdaterState& s) { s.disabled = reason; });
        return;  // the receiver goes with this, so later sends fail
    }
    schedule(requests);
}

// Each failing step gives the reason updates stay off: no bundle, a bad signature, no parent
// directory, or no write access. bundle_path_ is set only when all steps pass, and it is what the
// installer later replaces.
Result<void, Error> Updater::check_enabled() {
    auto bundle = settings_.find_bundle();
    if (!bundle) return unexpected(Error("not running from an app bundle"));
    TAVRO_TRY(verify_signature(bundle->path, settings_.signing));
    // For "/" the parent path is "/" again, so a bundle at the file system root counts as having
    // no parent.
    if (!bundle->path.has_parent_path() || bundle->path.parent_path() == bundle->path) {
        return unexpected(Error("bundle has no parent directory"));
    }
    // Either one unwritable names the bundle: that is what cannot be replaced.
    if (!settings_.is_writable(bundle->path) ||
        !settings_.is_writable(bundle->path.parent_path())) {
        return unexpected(Error(fmt::format("{} is not writable", bundle->path.string())));
    }
    bundle_path_ = bundle->path;
    return {};
}

// Runs until the request channel closes. Waits are capped at kMaxWait, so a jump in the wall clock
// is noticed at least that often, while the deadline itself is measured on the monotonic clock.
void Updater::schedule(RequestReceiver& requests) {
    const Clock& clock = *settings_.clock;
    Clock::Wall next = clock.wall_now() + kFirstCheckDelay;
    for (;;) {
        const Clock::Wall now = clock.wall_now();
        // For example, when next has already passed, wait is zero, the receive times out at once
        // and the timed-out branch runs the check.
        auto wait = std::min<Clock::Wall::duration>(
            next > now ? next - now : Clock::Wall::duration::zero(), kMaxWait);
        const Clock::Mono mono = clock.mono_now();
        std::optional<Clock::Mono> deadline;
        // When mono + wait would pass the clock's maximum, no deadline is passed at all, rather
        // than an overflowed one.
        if (mono <= Clock::Mono::max() - wait)
            deadline = mono + std::chrono::duration_cast<Clock::Mono::duration>(wait);
        bool closed = std::visit(
            Overloaded{
                [](const RequestReceiver::Closed&) { return true; },
                [&](const RequestReceiver::TimedOut&) {
                    // A capped wait can time out before next is reached; the loop then computes
                    // the remaining wait again.
                    if (clock.wall_now() < next) return false;
                    check();
                    // Measured from after the check, so a slow check does not shorten the gap to
                    // the next one.
                    next = clock.wall_now() + kCheckInterval;
                    return false;
                },
                [&](const Request& request) {
                    std::visit(Overloaded{
                                   [&](const Request::Check&) { check(); },  // the schedule stays
                                   [&](const Request::Install&) { install(); },
                               },
                               request.value);
                    return false;
                },
            },
            requests.recv_until(clock, deadline));
        // Only Closed ends the loop, and with it the thread.
        if (closed) return;
    }
}

// The shared state is updated first and counts every check; the log and events follow. available_
// keeps the found update for install. The event for "no update" is sent only when an update was
// offered before, so repeated empty checks send nothing.
void Updater::check() {
    auto found = find_update();
    state_->update([&](UpdaterState& s) {
        ++s.checks;
        if (!found) {
            s.error = found.error().to_string();
            return;
        }
        s.error.reset();
        s.available = *found ? std::optional<std::string>(fmt::format("{}", (*found)->version))
                             : std::nullopt;
    });
    if (!found) {
        TAVRO_WARN("Checking for updates failed: {}", found.error());
        return;
    }
    if (*found) {
        TAVRO_INFO("Update available: {}", (*found)->version);
        status_tx_.send(
            status::Event::UpdateStatusChanged{UpdateStatus::Available{(*found)->version}});
        available_ = **found;
        return;
    }
    TAVRO_INFO("No update available");
    bool offered_before = available_.has_value();
    available_.reset();
    if (offered_before) status_tx_.send(status::Event::UpdateStatusChanged{std::nullopt});
}

// Each fetched document gets its own numbered file in a fresh temporary directory. A document that
// is not found gives an empty result; any other failure ends the check. Manifests are tried from
// most to least specific, so for 1.4.2 the order is 1.4.2.json, 1.4.json, 1.json, default.json.
// The first one found is used, and one that fails to parse fails the check instead of falling
// back.
Result<std::optional<AvailableUpdate>, Error> Updater::find_update() {
    const fs::path temp_parent =
        settings_.temp_dir.empty() ? fs::temp_directory_path() : settings_.temp_dir;
    auto temp = TAVRO_TRY(TempDirectory::create(temp_parent));
    int files = 0;
    auto fetch_document = [&](const std::string& url,
                              Schemes schemes) -> Result<std::optional<std::string>, Error> {
        fs::path destination = temp.path() / fmt::format("document-{}.json", ++files);
        auto fetched = TAVRO_TRY(
            settings_.fetcher.fetch(url, destination, schemes, settings_.document_limits));
        if (fetched == Fetched::NotFound) return std::optional<std::string>();
        return TAVRO_TRY(read_file_capped(destination, kMaxDocumentBytes));
    };

    const Version& v = current_version_;
    const std::string names[] = {fmt::format("{}.{}.{}", v.major, v.minor, v.patch),
                                 fmt::format("{}.{}", v.major, v.minor), fmt::format("{}", v.major),
                                 "default"};
    const Schemes manifest_schemes = schemes_for_base(manifest_url_);
    std::optional<Manifest> manifest;
    for (const auto& name : names) {
        std::string url = fmt::format("{}/{}.json", manifest_url_, name);
        auto text = TAVRO_TRY(fetch_document(url, manifest_schemes));
        if (!text) continue;
        manifest =
            TAVRO_TRY(with_context(Manifest::parse(*text), fmt::format("Could not parse {}", url)));
        TAVRO_INFO("Using update manifest {}: {}", url, *manifest);
        break;
    }
    // No manifest at any name, or a disabled one, means no update rather than an error.
    if (!manifest || !manifest->enabled) return std::optional<AvailableUpdate>();

    std::string release_url;
    // "latest" asks for the latest release. Any other value must parse as a version and names a
    // tag.
    if (manifest->version == "latest") {
        release_url = fmt::format("{}/latest", releases_url_);
    } else {
        auto version = Version::parse(manifest->version);
        if (!version) {
            return unexpected(
                Error(fmt::format("Could not parse manifest version {:?}", manifest->version)));
        }
        release_url = fmt::format("{}/tags/v{}", releases_url_, *version);
    }
    const Schemes release_schemes = schemes_for_base(releases_url_);
    auto text = TAVRO_TRY(fetch_document(release_url, release_schemes));
    if (!text) return unexpected(Error(fmt::format("Release not found at {}", release_url)));
    auto release = TAVRO_TRY(
        with_context(Release::parse(*text), fmt::format("Could not parse {}", release_url)));
    auto version = Version::parse(release.tag_name);
    if (!version)
        return unexpected(Error(fmt::format("Could not parse release tag {:?}", release.tag_name)));
    // The release's own tag decides, not the manifest's version: an equal or older release offers
    // nothing.
    if (*version <= current_version_) return std::optional<AvailableUpdate>();

    // The first asset with the suffix decides. If its address fails the check, later assets are
    // not tried.
    for (const auto& asset : release.assets) {
        if (!asset.name.ends_with(kAssetSuffix)) continue;
        // The address comes from the listing: it must be one the transfer tool can only take as
        // an address, or the update is not offered at all.
        TAVRO_TRY(check_address(asset.browser_download_url, release_schemes));
        return std::optional<AvailableUpdate>(
            AvailableUpdate{asset.browser_download_url, *version});
    }
    return unexpected(
        Error(fmt::format("Release {} has no asset ending in {}", *version, kAssetSuffix)));
}

// Reports through both channels. First come an Installing event and installing = true. Then either
// SaveAndExit follows a hand-off, or installing = false, the error chain and a Failed event follow
// a failure. available_ is kept on failure, so another Install request retries the same update.
void Updater::install() {
    if (handed_off_) {
        TAVRO_INFO("Ignoring install request; the update was already handed off");
        return;
    }
    if (!available_) {
        TAVRO_WARN("Install requested with no update available");
        state_->update([](UpdaterState& s) {
            s.installing = false;
            s.error = "No update available";
        });
        return;
    }
    const AvailableUpdate update = *available_;
    status_tx_.send(status::Event::UpdateStatusChanged{UpdateStatus::Installing{update.version}});
    state_->update([](UpdaterState& s) {
        s.installing = true;
        s.error.reset();
    });
    auto handed = stage_and_hand_off(update.download_url, update.version);
    if (handed) {
        state_->update([](UpdaterState& s) {
            s.installing = true;
            s.error.reset();
        });
        TAVRO_INFO("Handed off update to {}; exiting", update.version);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
        // GCC 12 at -O2 warns that destroying the moved-from message after the send reads unset
        // storage (-Wmaybe-uninitialized); it holds only the alternative built here.
        wm_controller_tx_.send(wm_controller::WmEvent::Command{
            wm_controller::WmCommand(wm_controller::WmCmd::SaveAndExit{})});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        return;
    }
    std::string chain = handed.error().to_string();
    state_->update([&](UpdaterState& s) {
        s.installing = false;
        s.error = chain;
    });
    TAVRO_ERROR("Installing update {} failed: {}", update.version, chain);
    status_tx_.send(status::Event::UpdateStatusChanged{UpdateStatus::Failed{update.version}});
}

// The order matters. The staging directory is cleared and made again, so unpack_zip can create
// staged. The signature is verified before anything in the bundle runs. The new tool must report
// the expected version and accept the config. Only then is the installer started, and handed_off_
// is set once it has started.
Result<void, Error> Updater::stage_and_hand_off(const std::string& download_url, Version version) {
    auto cache = settings_.cache_dir();
    if (!cache) return unexpected(Error("Could not find the cache directory"));
    const fs::path staging = *cache / "org.rozuvuv.tavro" / "updates";
    std::error_code ec;
    // symlink_status, so a link at staging is found and removed itself instead of being followed.
    if (fs::exists(fs::symlink_status(staging, ec))) {
        fs::remove_all(staging, ec);  // removes a link itself, never what it points at
        if (ec)
            return unexpected(
                Error(fmt::format("Could not remove {}: {}", staging.string(), ec.message())));
    }
    TAVRO_TRY(create_private_dirs(staging));

    TAVRO_INFO("Downloading {}", download_url);
    const fs::path archive = staging / "Tavro.app.zip";
    auto fetched = TAVRO_TRY(settings_.fetcher.fetch(
        download_url, archive, schemes_for_base(releases_url_), settings_.archive_limits));
    // Unlike the documents, a missing archive is a failure here.
    if (fetched == Fetched::NotFound)
        return unexpected(Error(fmt::format("{} was not found", download_url)));

    // Unpacked in-process with every entry checked; nothing in it runs before its signature is.
    const fs::path staged = staging / "staged";
    TAVRO_TRY(unpack_zip(archive, staged, settings_.unpack_limits));
    const fs::path bundle = staged / "Tavro.app";
    TAVRO_TRY(verify_signature(bundle, settings_.signing));

    const std::string tool = (bundle / "Contents" / "MacOS" / "tavro").string();
    const std::string reported =
        trim(TAVRO_TRY(updater::run({tool, "--version"}, settings_.tool_time_limit)));
    std::string_view rest = reported;
    while (rest.starts_with("tavro ")) rest.remove_prefix(6);
    // Every leading "tavro " is stripped, so "tavro 1.5.0" is parsed as 1.5.0. The rest must parse
    // to exactly the downloaded version.
    if (Version::parse(rest) != version) {
        return unexpected(Error(
            fmt::format("Downloaded bundle reports version {:?}, expected {}", reported, version)));
    }

    std::optional<fs::path> config = config_path_;
    if (!config) {
        if (auto path = settings_.default_config_path()) config = *path;
    }
    // An explicit config path wins over the default. One that cannot be resolved, such as a
    // missing file, skips the check instead of failing it.
    if (config) {
        auto resolved = fs::canonical(*config, ec);
        if (!ec) {
            TAVRO_TRY(
                with_context(updater::run({tool, "config", "verify", "--config", resolved.string()},
                                          settings_.tool_time_limit),
                             "Your config is not compatible with the new version"));
        }
    }

    // A missing home directory fails this attempt; the server keeps running.
    auto home = settings_.home_dir();
    if (!home) return unexpected(Error("Could not find the home directory"));
    const fs::path log_dir = *home / ".tavro";
    TAVRO_TRY(create_private_dirs(log_dir));
    const int log_fd = TAVRO_TRY(open_update_log(log_dir / "update.log"));

    // The installer's target is bundle_path_, the bundle found at start-up, not the staged one. It
    // is also given this process's id through --wait-pid.
    std::vector<std::string> argv = {tool,
                                     "update",
                                     "apply",
                                     "--target",
                                     bundle_path_.string(),
                                     "--wait-pid",
                                     std::to_string(::getpid()),
                                     "--",
                                     "--restore"};
    // Only an explicit config path is forwarded, as given rather than in its canonical form.
    if (config_path_) {
        argv.push_back("--config");
        argv.push_back(config_path_->string());
    }
    auto started = posix::process::spawn_detached(argv, log_fd);
    ::close(log_fd);
    if (!started)
        return unexpected(Error(started.error()).context("Could not start the installer"));
    // Set only once the installer has started; after that, install() ignores further requests.
    handed_off_ = true;
    return {};
}

}  // namespace tavro::actor::updater
