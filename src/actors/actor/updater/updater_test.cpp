/*
 * Tests the updater's single steps directly, without its thread. Each test builds an Updater on a
 * fixture that makes a signed bundle in a temporary directory, serves manifests, releases and
 * archives from a local HTTP server, and captures status and window-manager events on channels.
 * Tests that go through make() run check_enabled first, so check(), find_update() and install()
 * see an enabled updater. Install tests call check() before install() because install acts on the
 * offer that check() stored. The expectations cover the manifest lookup order, the exact error
 * texts, the shared state, the events announced, the installer's arguments and the permissions of
 * what the updater writes.
 */
#include "actor/updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/updater/fixture.h"
#include "testing/host/temp_dir.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::updater {
namespace {

namespace fs = std::filesystem;
using status::Event;
using testing::Reply;

// Two assets, with a non-matching arm64 archive listed first. Tests that expect the second asset's
// address therefore show that the asset is chosen by its suffix, not by its position. Doubled
// braces are fmt escapes for the JSON's literal braces.
std::string release_json(std::string_view tag, std::string_view asset_name, std::string_view url) {
    return fmt::format(
        R"({{"tag_name":"{}","assets":[{{"name":"Tavro_arm64.app.zip","browser_download_url":"https://h/arm"}},{{"name":"{}","browser_download_url":"{}"}}]}})",
        tag, asset_name, url);
}

// A tool script for the new bundle: its version line, its configuration check, and as the
// installer it records its arguments and whether descriptor 100 reached it.
std::string tool_script(const fs::path& record, std::string_view version_line = "tavro 0.3.0",
                        int config_status = 0) {
    // The script dispatches on its first argument: --version prints `version_line`, and `config`
    // exits with `config_status`, so 0 passes and 1 gives the "configuration refused" error. For
    // `update` it writes every argument, one per line, plus the leak line into a .tmp file, then
    // renames it, so a waiter never reads a half-written record. /proc/$$/fd/100 tests descriptor
    // 100 in the script's own process.
    return fmt::format(R"(#!/bin/sh
case "$1" in
  --version) echo "{0}" ;;
  config) echo "bad key" >&2; exit {1} ;;
  update)
    if [ -e /proc/$$/fd/100 ]; then leak=yes; else leak=no; fi
    {{ printf '%s\n' "$@"; echo "leak=$leak"; }} > "{2}.tmp"
    mv "{2}.tmp" "{2}"
    echo "installer output" ;;
esac
)",
                       version_line, config_status, record.string());
}

// Members are public so the InstallFailure lambdas can reach the directory, the server and the
// helpers.
class UpdaterTest : public ::testing::Test {
public:
    // The running bundle gets a do-nothing tool. tmp/ is the updater's temp_dir, so tests can
    // check that it is left empty. The config file is what install tests pass as the --config
    // path.
    void SetUp() override {
        testing::make_bundle(running_bundle(), key_, "#!/bin/sh\n");
        fs::create_directories(dir_ / "tmp");
        testing::write_file(config_file(), "# config\n");
    }

    // Every hook points into the test directory or the local server. current_version stays at the
    // built-in 0.2.18, which the manifest routes below rely on.
    UpdaterSettings settings() {
        UpdaterSettings s;
        s.manifest_url = server_.url("/m");
        s.releases_url = server_.url("/r");
        s.signing = key_.requirement;
        // Captures the path by value and reports the fixed bundle identifier, as a real bundle
        // lookup would.
        s.find_bundle = [bundle = running_bundle()] {
            return std::optional<sys::bundle::Bundle>(
                sys::bundle::Bundle{bundle, std::string(kBundleIdentifier)});
        };
        // Always writable, so check_enabled passes unless a test swaps this out.
        s.is_writable = [](const fs::path&) { return true; };
        s.cache_dir = [d = dir_ / "cache"] { return std::optional<fs::path>(d); };
        s.home_dir = [d = dir_ / "home"] { return std::optional<fs::path>(d); };
        // Used only when no --config path is given. Install tests that pass config_file() bypass
        // it.
        s.default_config_path = [d = dir_ / "home/.config/tavro/tavro.toml"] {
            return Result<fs::path, std::string>(d);
        };
        s.temp_dir = dir_ / "tmp";
        // A stuck tool script then fails within the hang guard instead of blocking the test.
        s.tool_time_limit = tavro::testing::kWaitGuard;
        return s;
    }
    // check_enabled must run before check() or install(), since it is where the updater remembers
    // the running bundle. EXPECT rather than ASSERT keeps the test going, so later failures still
    // show.
    std::unique_ptr<Updater> make(UpdaterSettings s,
                                  std::optional<fs::path> config = std::nullopt) {
        auto updater =
            std::make_unique<Updater>(std::move(s), std::move(config), status_tx_, wm_tx_, state_);
        auto enabled = updater->check_enabled();
        EXPECT_TRUE(enabled) << enabled.error().to_string();
        return updater;
    }
    std::unique_ptr<Updater> make() { return make(settings()); }

    // Serves the manifest "latest", the release and the archive.
    void offer(std::string_view tag = "v0.3.0", std::string_view download_url = "") {
        // The manifest is served only under the exact current version's name. Its "latest" points
        // at /r/latest. The default tag v0.3.0 is newer than 0.2.18, so a check finds an offer,
        // while offer("v0.2.18") makes the next check withdraw it. An empty `download_url` means
        // the fixture's own archive address.
        server_.route("/m/0.2.18.json", {200, R"({"enabled":true,"version":"latest"})"});
        server_.route("/r/latest",
                      {200, release_json(tag, "Tavro_x64.app.zip",
                                         download_url.empty() ? archive_url() : download_url)});
    }
    std::string archive_url() const { return server_.url("/dl/Tavro_x64.app.zip"); }
    // A zip of a bundle signed with the test key, with `script` as its tool.
    std::string signed_archive(const std::string& script,
                               const std::function<void(const fs::path&)>& after_signing = {}) {
        // The build directory is wiped each call, so no earlier bundle leaks in. `after_signing`
        // runs after signing, so anything it changes breaks the seal, which the tampered-bundle
        // case relies on. The returned bytes go to serve_archive.
        const fs::path build = dir_ / "build";
        fs::remove_all(build);
        testing::make_bundle(build / "Tavro.app", key_, script);
        if (after_signing) after_signing(build / "Tavro.app");
        testing::write_zip(dir_ / "build.zip", testing::entries_of(build, build));
        return testing::read_file(dir_ / "build.zip");
    }
    void serve_archive(std::string bytes) {
        server_.route("/dl/Tavro_x64.app.zip", {200, std::move(bytes)});
    }

    // Drains without blocking. Each call returns only the events since the previous call, which is
    // why tests call it just to discard earlier events.
    std::vector<std::string> status_events() {
        std::vector<std::string> out;
        while (auto received = status_rx_.try_recv())
            out.push_back(fmt::format("{}", received->message));
        return out;
    }
    // Same draining for the window-manager channel. An empty result is how tests show no
    // save-and-exit was sent.
    std::vector<std::string> wm_events() {
        std::vector<std::string> out;
        while (auto received = wm_rx_.try_recv())
            out.push_back(fmt::format("{}", received->message));
        return out;
    }
    // "(none)" stands for an absent error, so comparisons and failure messages read plainly.
    std::string state_error() { return state_->get().error.value_or("(none)"); }

    fs::path running_bundle() const { return dir_ / "Applications" / "Tavro.app"; }
    fs::path config_file() const { return dir_ / "conf" / "tavro.toml"; }
    // The staging directory under the cache directory, where install downloads and unpacks.
    // Failure tests check nothing appears outside it.
    fs::path staging() const { return dir_ / "cache/org.rozuvuv.tavro/updates"; }
    fs::path record() const { return dir_ / "installer-argv"; }

    // Members initialize in declaration order, so each channel pair must come before the
    // references bound to its halves. Destruction runs in reverse, so the temporary directory goes
    // last.
    host::testing::TempDir dir_;
    testing::TestKey key_;
    testing::LocalServer server_;
    std::shared_ptr<SharedUpdaterState> state_ = std::make_shared<SharedUpdaterState>();
    std::pair<actor::Sender<Event>, actor::Receiver<Event>> status_ = actor::channel<Event>();
    actor::Sender<Event>& status_tx_ = status_.first;
    actor::Receiver<Event>& status_rx_ = status_.second;
    std::pair<actor::Sender<wm_controller::WmEvent>, actor::Receiver<wm_controller::WmEvent>> wm_ =
        actor::channel<wm_controller::WmEvent>();
    actor::Sender<wm_controller::WmEvent>& wm_tx_ = wm_.first;
    actor::Receiver<wm_controller::WmEvent>& wm_rx_ = wm_.second;
};

// The lookup tries 0.2.18, then 0.2, then 0, stopping at the first manifest found. default.json is
// served disabled but never requested, because 0.json answers first. Were it reached, the check
// would find nothing.
TEST_F(UpdaterTest, ManifestFallsBackToTheMajorVersionAndOffersTheLatestRelease) {
    server_.route("/m/0.json", {200, R"({"enabled":true,"version":"latest"})"});
    server_.route("/m/default.json", {200, R"({"enabled":false,"version":"latest"})"});
    server_.route("/r/latest", {200, release_json("v0.3.0", "Tavro_x64.app.zip", archive_url())});
    auto updater = make();
    updater->check();
    EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/m/0.2.18.json", "/m/0.2.json",
                                                            "/m/0.json", "/r/latest"}));
    // Only `checks` and `available` differ from a default state: no error, not installing, not
    // disabled.
    UpdaterState expected;
    expected.checks = 1;
    expected.available = "0.3.0";
    EXPECT_EQ(state_->get(), expected);
    EXPECT_EQ(status_events(),
              (std::vector<std::string>{"UpdateStatusChanged(Some(Available(0.3.0)))"}));
    EXPECT_EQ(updater->available(), (AvailableUpdate{archive_url(), {0, 3, 0}}));
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));  // the search's temporary files are gone
}

// One find_update scenario: the routes a fresh server answers, and the rendered outcome.
struct FindCase {
    std::string name;
    std::map<std::string, Reply> routes;
    std::string expected;  // "none", "0.3.0 <url>" or the error
};

// Cases cover a missing manifest (404 everywhere gives no update), a disabled manifest, a pinned
// tag under /r/tags/, and equal and older releases. The tag "0.2.9" has no leading v and still
// parses; it counts as older because components compare as numbers, 9 < 18. A 500 ends the search
// without falling back to 0.2.json. Addresses that are file:, start with a dash, or use plain http
// are refused before any fetch.
TEST_F(UpdaterTest, FindUpdateOutcomes) {
    const std::string m = server_.url("/m");
    const std::string r = server_.url("/r");
    const std::string latest = R"({"enabled":true,"version":"latest"})";
    const std::string good =
        release_json("v0.3.0", "Tavro_x64.app.zip", "https://h/Tavro_x64.app.zip");
    const FindCase cases[] = {
        {"no manifest at all", {}, "none"},
        {"disabled",
         {{"/m/0.2.json", {200, R"({"enabled":false,"version":"latest"})"}},
          {"/r/latest", {200, good}}},
         "none"},
        {"tagged",
         {{"/m/default.json", {200, R"({"enabled":true,"version":"0.3.0"})"}},
          {"/r/tags/v0.3.0", {200, good}}},
         "0.3.0 https://h/Tavro_x64.app.zip"},
        {"equal version",
         {{"/m/0.2.18.json", {200, latest}},
          {"/r/latest", {200, release_json("v0.2.18", "Tavro_x64.app.zip", "https://h/a")}}},
         "none"},
        {"older version",
         {{"/m/0.2.18.json", {200, latest}},
          {"/r/latest", {200, release_json("0.2.9", "Tavro_x64.app.zip", "https://h/a")}}},
         "none"},
        {"no asset",
         {{"/m/0.2.18.json", {200, latest}},
          {"/r/latest", {200, release_json("v0.3.0", "Tavro_arm.zip", "https://h/a")}}},
         "Release 0.3.0 has no asset ending in _x64.app.zip"},
        {"bad manifest version",
         {{"/m/0.2.18.json", {200, R"({"enabled":true,"version":"soon"})"}}},
         "Could not parse manifest version \"soon\""},
        {"release missing",
         {{"/m/0.2.18.json", {200, latest}}},
         fmt::format("Release not found at {}/latest", r)},
        {"bad tag",
         {{"/m/0.2.18.json", {200, latest}},
          {"/r/latest", {200, release_json("nightly", "Tavro_x64.app.zip", "https://h/a")}}},
         "Could not parse release tag \"nightly\""},
        {"manifest server error ends the search",
         {{"/m/0.2.18.json", {500, ""}}, {"/m/0.2.json", {200, latest}}},
         fmt::format("Fetching {}/0.2.18.json failed with HTTP status 500", m)},
        {"unreadable manifest",
         {{"/m/0.2.json", {200, R"({"enabled":true})"}}},
         fmt::format("Could not parse {}/0.2.json: missing field `version`", m)},
        {"unreadable release",
         {{"/m/0.2.json", {200, latest}}, {"/r/latest", {200, "[]"}}},
         fmt::format(
             "Could not parse {}/latest: invalid length 0, expected struct Release with 2 elements",
             r)},
        {"file address",
         {{"/m/0.2.18.json", {200, latest}},
          {"/r/latest", {200, release_json("v0.3.0", "Tavro_x64.app.zip", "file:///etc/passwd")}}},
         "Refusing to fetch \"file:///etc/passwd\": not an absolute https address with a host"},
        {"option address",
         {{"/m/0.2.18.json", {200, latest}},
          {"/r/latest", {200, release_json("v0.3.0", "Tavro_x64.app.zip", "-K/etc/passwd")}}},
         "Refusing to fetch \"-K/etc/passwd\": not an absolute https address with a host"},
        {"remote http address",
         {{"/m/0.2.18.json", {200, latest}},
          {"/r/latest", {200, release_json("v0.3.0", "Tavro_x64.app.zip", "http://h/a")}}},
         "Refusing to fetch \"http://h/a\": not an absolute https address with a host"},
    };
    // A server per case starts with no routes and no recorded requests, so one case's replies and
    // counts never reach another.
    for (const auto& c : cases) {
        testing::LocalServer server;
        for (const auto& [path, reply] : c.routes) server.route(path, reply);
        auto s = settings();
        s.manifest_url = server.url("/m");
        s.releases_url = server.url("/r");
        // The addresses in the expectations name the fixture's server; point them at this one.
        std::string expected = c.expected;
        // Only the first occurrence of each fixture address is replaced. For example, "Fetching
        // <fixture>/m/0.2.18.json failed…" becomes the same text with this case's server address.
        for (auto [from, to] : {std::pair{m, s.manifest_url}, std::pair{r, s.releases_url}}) {
            if (auto at = expected.find(from); at != std::string::npos)
                expected.replace(at, from.size(), to);
        }
        auto updater = make(s);
        auto found = updater->find_update();
        // Renders the three outcomes: the error text, "version address" for a found update, or
        // "none".
        std::string got = !found   ? found.error().to_string()
                          : *found ? fmt::format("{} {}", (*found)->version, (*found)->download_url)
                                   : "none";
        EXPECT_EQ(got, expected) << c.name;
        // A disabled manifest at 0.2 means two requests, 0.2.18 and 0.2. The release is never
        // fetched even though /r/latest is served.
        if (c.name == "disabled") {
            EXPECT_EQ(server.requests().size(), 2u);
        }
    }
    // Checked once after every case, failing ones included, so no outcome leaves temporary files
    // behind.
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// Events are sent only when the offer changes. A failing second check records its error and counts
// as a check, but keeps 0.3.0 offered and announces nothing. An equal-version release then
// withdraws the offer, clears the error and announces None. A fourth identical check announces
// nothing.
TEST_F(UpdaterTest, ACheckErrorKeepsTheOfferAndOnlyAWithdrawnOfferIsAnnounced) {
    auto updater = make();
    offer();
    updater->check();
    EXPECT_EQ(status_events().size(), 1u);

    server_.route("/m/0.2.18.json", {500, ""});
    updater->check();
    EXPECT_EQ(state_->get().checks, 2u);
    EXPECT_EQ(state_->get().available, "0.3.0");
    EXPECT_EQ(state_error(), fmt::format("Fetching {}/0.2.18.json failed with HTTP status 500",
                                         server_.url("/m")));
    EXPECT_EQ(status_events(), std::vector<std::string>());
    EXPECT_TRUE(updater->available());

    offer("v0.2.18");
    updater->check();
    EXPECT_EQ(state_->get().available, std::nullopt);
    EXPECT_EQ(state_->get().error, std::nullopt);
    EXPECT_EQ(status_events(), (std::vector<std::string>{"UpdateStatusChanged(None)"}));
    updater->check();
    EXPECT_EQ(status_events(), std::vector<std::string>());
    EXPECT_EQ(state_->get().checks, 4u);
}

// Builds the Updater directly instead of with make(), which expects the updater to be enabled.
// Each reason starts from fresh settings with one part broken.
TEST_F(UpdaterTest, DisabledReasons) {
    auto reason = [&](UpdaterSettings s) {
        Updater updater(std::move(s), std::nullopt, status_tx_, wm_tx_, state_);
        auto r = updater.check_enabled();
        return r ? std::string("enabled") : r.error().to_string();
    };
    const std::string bundle = running_bundle().string();
    auto s = settings();
    EXPECT_EQ(reason(s), "enabled");
    s.find_bundle = [] { return std::optional<sys::bundle::Bundle>(); };
    EXPECT_EQ(reason(s), "not running from an app bundle");
    s = settings();
    // No signing requirement at all is reported as a signature failure of the running bundle.
    s.signing.reset();
    EXPECT_EQ(reason(s),
              bundle + " failed signature verification: this build has no update signing key");
    s = settings();
    testing::TestKey other;
    s.signing = other.requirement;
    EXPECT_EQ(
        reason(s),
        bundle + " failed signature verification: the signature was not made with the trusted key");
    // Either directory unwritable names the bundle.
    for (const fs::path& unwritable : {running_bundle(), running_bundle().parent_path()}) {
        s = settings();
        s.is_writable = [unwritable](const fs::path& p) { return p != unwritable; };
        EXPECT_EQ(reason(s), bundle + " is not writable");
    }
}

// Checks how the environment is read. "v0.1.2-rc1" loses its leading v and pre-release suffix and
// becomes 0.1.2. An unset releases variable leaves the default. The inner block ends before the
// second variable, so each ScopedEnv sees only its own value.
TEST(UpdaterSettings, TakeAddressesAndAParsableVersionFromTheEnvironment) {
    {
        host::testing::ScopedEnv version("TAVRO_UPDATE_CURRENT_VERSION", "v0.1.2-rc1");
        host::testing::ScopedEnv manifests("TAVRO_UPDATE_MANIFEST_URL", "http://127.0.0.1:1/m");
        host::testing::ScopedEnv releases("TAVRO_UPDATE_RELEASES_URL", std::nullopt);
        auto s = UpdaterSettings::from_environment();
        EXPECT_EQ(s.current_version, (Version{0, 1, 2}));
        EXPECT_EQ(s.manifest_url, "http://127.0.0.1:1/m");
        EXPECT_EQ(s.releases_url, kDefaultReleasesUrl);
    }
    // "0.3" has only two components, is not accepted, and the built-in version stays.
    host::testing::ScopedEnv version("TAVRO_UPDATE_CURRENT_VERSION", "0.3");
    EXPECT_EQ(UpdaterSettings::from_environment().current_version, kBuiltInVersion);
}

// The --config path given here reaches the installer after --restore. --wait-pid carries this
// process's id. The installer runs on its own, so the record is awaited rather than read at once.
// The window manager is told to save and exit exactly once.
TEST_F(UpdaterTest, InstallHandsATestSignedBundleToTheInstallerThenSavesAndExits) {
    auto updater = make(settings(), config_file());
    offer();
    serve_archive(signed_archive(tool_script(record())));
    updater->check();
    // A descriptor opened without close-on-exec must not reach the installer.
    ASSERT_EQ(::dup2(STDERR_FILENO, 100), 100);
    updater->install();
    ::close(100);

    EXPECT_EQ(state_error(), "(none)");
    EXPECT_TRUE(state_->get().installing);
    EXPECT_TRUE(updater->handed_off());
    ASSERT_TRUE(testing::wait_for_file(record()));
    EXPECT_EQ(
        testing::read_file(record()),
        fmt::format(
            "update\napply\n--target\n{}\n--wait-pid\n{}\n--\n--restore\n--config\n{}\nleak=no\n",
            running_bundle().string(), ::getpid(), config_file().string()));
    EXPECT_EQ(status_events(),
              (std::vector<std::string>{"UpdateStatusChanged(Some(Available(0.3.0)))",
                                        "UpdateStatusChanged(Some(Installing(0.3.0)))"}));
    EXPECT_EQ(wm_events(),
              (std::vector<std::string>{fmt::format(
                  "{}", wm_controller::WmEvent(wm_controller::WmEvent::Command{
                            wm_controller::WmCommand(wm_controller::WmCmd::SaveAndExit{})}))}));

    // What the updater made is private to the user.
    const fs::path log = dir_ / "home/.tavro/update.log";
    ASSERT_TRUE(testing::wait_for_file(log));
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Each directory the updater creates, including the cache directory's parent and the staging
    // tree, is owner-only (0700).
    for (const fs::path& d : {dir_ / "home/.tavro", staging(), staging() / "staged",
                              dir_ / "cache/org.rozuvuv.tavro"}) {
        ASSERT_EQ(::stat(d.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }

    // Once handed off, a further request changes nothing.
    updater->install();
    EXPECT_EQ(status_events(), std::vector<std::string>());
    EXPECT_EQ(wm_events(), std::vector<std::string>());
}

// `installing` is set beforehand to show that a failed install clears it. With nothing available
// the error is recorded without any status event.
TEST_F(UpdaterTest, InstallWithNothingAvailableRecordsTheErrorQuietly) {
    auto updater = make();
    state_->update([](UpdaterState& s) { s.installing = true; });
    updater->install();
    EXPECT_FALSE(state_->get().installing);
    EXPECT_EQ(state_error(), "No update available");
    EXPECT_EQ(status_events(), std::vector<std::string>());
}

// A symlink put where the log goes makes install fail with an open error. The link's target keeps
// its text, and nothing is handed off.
TEST_F(UpdaterTest, TheUpdateLogIsNeverOpenedThroughALink) {
    auto updater = make(settings(), config_file());
    offer();
    serve_archive(signed_archive(tool_script(record())));
    updater->check();
    fs::create_directories(dir_ / "home/.tavro");
    testing::write_file(dir_ / "victim", "untouched");
    fs::create_symlink(dir_ / "victim", dir_ / "home/.tavro/update.log");
    updater->install();
    EXPECT_TRUE(state_error().starts_with(
        fmt::format("Could not open {}", (dir_ / "home/.tavro/update.log").string())))
        << state_error();
    EXPECT_EQ(testing::read_file(dir_ / "victim"), "untouched");
    EXPECT_FALSE(updater->handed_off());
}

// `arrange` may change server routes and the settings before the updater is built. `error` gets
// the fixture so expected paths can name the test directory.
struct InstallFailure {
    std::string name;
    std::function<void(UpdaterTest&, UpdaterSettings&)> arrange;
    std::function<std::string(UpdaterTest&)>
        error;  // the expected chain, or its start when `prefix`
    bool prefix = false;
};

// The state object is shared across iterations, so each case must leave `installing` false and the
// offer in place for the next. Every failure announces Installing then Failed, sends nothing to
// the window manager, never starts the installer, and writes nothing outside staging.
TEST_F(UpdaterTest, FailedInstallsTouchNothingAndCanBeTriedAgain) {
    const fs::path tool = staging() / "staged/Tavro.app/Contents/MacOS/tavro";
    const InstallFailure failures[] = {
        {"tampered bundle",
         [](UpdaterTest& t, UpdaterSettings&) {
             // A file added after signing changes the contents, so verifying the staged bundle
             // fails. Only the prefix is compared.
             t.serve_archive(t.signed_archive(tool_script(t.record()), [](const fs::path& app) {
                 testing::write_file(app / "Contents/Resources/readme.txt", "resourcez\n");
             }));
         },
         [](UpdaterTest& t) {
             return fmt::format(
                 "{} failed signature verification: the contents differ from the seal",
                 (t.staging() / "staged/Tavro.app").string());
         },
         true},
        {"archive escaping its directory",
         [](UpdaterTest& t, UpdaterSettings&) {
             // An entry name climbing out with ".." is rejected while unpacking the staged
             // Tavro.app.zip. The loop then checks that no "evil" file exists above staging.
             testing::write_zip(t.dir_ / "evil.zip",
                                {{"Tavro.app/../../evil", testing::ZipEntry::Kind::File, "x"}});
             t.serve_archive(testing::read_file(t.dir_ / "evil.zip"));
         },
         [](UpdaterTest& t) {
             return fmt::format("Could not unpack {}: unsafe entry name \"Tavro.app/../../evil\"",
                                (t.staging() / "Tavro.app.zip").string());
         }},
        {"archive missing",
         [](UpdaterTest& t, UpdaterSettings&) {
             t.server_.route("/dl/Tavro_x64.app.zip", {404, ""});
         },
         [](UpdaterTest& t) { return t.archive_url() + " was not found"; }},
        {"wrong version",
         [](UpdaterTest& t, UpdaterSettings&) {
             // The bundle is validly signed, but its tool reports a version other than the 0.3.0
             // release being installed.
             t.serve_archive(t.signed_archive(tool_script(t.record(), "tavro 0.4.0")));
         },
         [](UpdaterTest&) {
             return std::string(
                 "Downloaded bundle reports version \"tavro 0.4.0\", expected 0.3.0");
         }},
        {"configuration refused",
         [](UpdaterTest& t, UpdaterSettings&) {
             // Exit status 1 from `config` makes the error quote the whole command and the tool's
             // stderr. The config path appears in its canonical form.
             t.serve_archive(t.signed_archive(tool_script(t.record(), "tavro 0.3.0", 1)));
         },
         [tool](UpdaterTest& t) {
             return fmt::format(
                 "Your config is not compatible with the new version: \"{}\" \"config\" \"verify\" "
                 "\"--config\" \"{}\" failed: bad key",
                 tool.string(), fs::canonical(t.config_file()).string());
         }},
        {"slow server past its time limit",
         [](UpdaterTest& t, UpdaterSettings& s) {
             // A held reply never finishes, so the one-second archive limit trips curl's timeout,
             // exit code 28. The rest of curl's message is not compared.
             s.archive_limits.max_seconds = 1;
             t.server_.route("/dl/Tavro_x64.app.zip", {200, "zip", /*held=*/true});
         },
         [](UpdaterTest& t) {
             return fmt::format("Fetching {} failed: curl: (28)", t.archive_url());
         },
         true},
        {"no home directory",
         [](UpdaterTest& t, UpdaterSettings& s) {
             t.serve_archive(t.signed_archive(tool_script(t.record())));
             // The archive is good, but the update log lives under the home directory, so install
             // stops here.
             s.home_dir = [] { return std::optional<fs::path>(); };
         },
         [](UpdaterTest&) { return std::string("Could not find the home directory"); }},
        {"no cache directory",
         [](UpdaterTest&, UpdaterSettings& s) {
             // The archive still answers 404, yet the error names the cache directory. The cache
             // directory is looked up before any download.
             s.cache_dir = [] { return std::optional<fs::path>(); };
         },
         [](UpdaterTest&) { return std::string("Could not find the cache directory"); }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        auto s = settings();
        // Each iteration rebuilds the routes, since a case may have replaced the manifest, release
        // or archive replies.
        offer();
        // The default archive reply is 404, so a case that serves no archive never receives the
        // previous case's bundle.
        server_.route("/dl/Tavro_x64.app.zip", {404, ""});
        f.arrange(*this, s);
        auto updater = make(s, config_file());
        updater->check();
        // Discards the Available event from check(), leaving only the install's events to compare.
        status_events();
        updater->install();
        const std::string expected = f.error(*this);
        if (f.prefix) {
            EXPECT_TRUE(state_error().starts_with(expected)) << state_error();
        } else {
            EXPECT_EQ(state_error(), expected);
        }
        EXPECT_FALSE(state_->get().installing);
        EXPECT_FALSE(updater->handed_off());
        EXPECT_EQ(status_events(),
                  (std::vector<std::string>{"UpdateStatusChanged(Some(Installing(0.3.0)))",
                                            "UpdateStatusChanged(Some(Failed(0.3.0)))"}));
        EXPECT_EQ(wm_events(), std::vector<std::string>());
        EXPECT_FALSE(fs::exists(record()));
        EXPECT_FALSE(fs::exists(dir_ / "evil"));
        EXPECT_FALSE(fs::exists(dir_ / "cache/org.rozuvuv.tavro/evil"));
        EXPECT_TRUE(updater->available());
    }

    // The offer stays, so a later request tries the whole install again.
    auto updater = make(settings(), config_file());
    offer();
    serve_archive(signed_archive(tool_script(record())));
    updater->check();
    updater->install();
    EXPECT_TRUE(updater->handed_off()) << state_error();
    // The installer runs on by itself and writes its record into the test's folder: the folder
    // goes once it has, or it would be made again beside the removal.
    EXPECT_TRUE(testing::wait_for_file(record()));
}

}  // namespace
}  // namespace tavro::actor::updater
