/*
 * Checks how server start-up turns command-line flags and configuration into behaviour. Table
 * tests drive apply_options and restore_wanted with Cli values that are either built by hand or
 * parsed from arguments. The ServerRestore fixture points HOME at a temporary directory, writes
 * saved-state and older layout files there, and calls restore through the same argument parsing.
 * Captured logs let each test check which errors or warnings start-up emits, and the simulated
 * desktop decides whether saver sees a login session.
 */
#include "bin/tavro_server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "actor/reactor/saved_state/saved_state.h"
#include "config/paths.h"
#include "testing/host/driver.h"
#include "testing/host/temp_dir.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "sys/session.h"

namespace tavro::tavro_server {
namespace {

namespace fs = std::filesystem;
using log::Level;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Mutates a default Cli through a captureless lambda, so one table entry can set several flags in
// a single expression.
Cli cli_with(void (*set)(Cli&)) {
    Cli c;
    set(c);
    return c;
}

TEST(ServerOptions, CommandLineOverTheConfiguration) {
    struct Case {
        bool animate, default_disable;  // configured
        Cli cli;
        bool want_animate, want_default_disable;
    };
    // Each row reads configured animate and default_disable, then flags, then expected results;
    // for example, row three configures true and false, sets both flags, and expects false and
    // true.
    const Case cases[] = {
        {true, false, Cli{}, true, false},
        {false, true, Cli{}, false, true},
        // --no-animate only turns animation off, --default-disable only turns disabling on.
        {true, false, cli_with([](Cli& c) { c.no_animate = c.default_disable = true; }), false,
         true},
        {false, true, cli_with([](Cli& c) { c.no_animate = c.default_disable = true; }), false,
         true},
        // Neither depends on --one.
        {true, false, cli_with([](Cli& c) { c.one = c.default_disable = true; }), true, true},
    };
    for (const Case& c : cases) {
        config::Config config = config::Config::default_config();
        config.settings.animate = c.animate;
        config.settings.default_disable = c.default_disable;
        const config::Config applied = apply_options(config, c.cli);
        EXPECT_EQ(applied.settings.animate, c.want_animate);
        EXPECT_EQ(applied.settings.default_disable, c.want_default_disable);
    }
}

TEST(ServerOptions, RestoreIsWantedByTheLaterOptionElseByTheConfiguration) {
    struct Case {
        std::vector<std::string> args;
        bool auto_restore;
        bool wanted;
    };
    // Where both --restore and --no-restore appear, the later one decides whatever auto_restore
    // holds, and --one alone leaves the configured value in charge.
    const Case cases[] = {
        {{}, true, true},
        {{}, false, false},
        {{"--restore"}, false, true},
        {{"--no-restore"}, true, false},
        {{"--no-restore", "--restore"}, false, true},
        {{"--restore", "--no-restore"}, true, false},
        {{"--one"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        // The parser gets an argv-shaped list with the program name first, and std::get throws if
        // parsing yields anything but a Cli.
        args.insert(args.begin(), "tavro_server");
        const Cli cli = std::get<Cli>(parse_cli(args));
        config::Config config = config::Config::default_config();
        config.settings.auto_restore = c.auto_restore;
        EXPECT_EQ(restore_wanted(cli, config), c.wanted);
    }
}

// A home directory with the state file and the older layout file, on the simulated desktop's
// login session.
class ServerRestore : public ::testing::Test {
protected:
    // Parent directories are created first because the temporary home starts empty.
    void write_state(const std::string& text) const {
        fs::create_directories(config::saved_state_file().parent_path());
        host::testing::write_file(config::saved_state_file(), text);
    }
    void write_good_state() const {
        actor::layout::LayoutManager layout(config);
        auto text = actor::reactor::saved_state::SavedState::serialize(
            layout, actor::space_manager::SpaceState{}, sys::session::LoginSessionId::current());
        ASSERT_TRUE(text.has_value());
        write_state(*text);
    }
    void write_damaged_legacy_layout() const {
        fs::create_directories(config::restore_file().parent_path());
        // Text cut off mid-expression cannot be parsed, so any read of the older file shows up as
        // a logged error.
        host::testing::write_file(config::restore_file(), "(layout:");
    }
    RestoredStart restore_with(std::vector<std::string> args) {
        args.insert(args.begin(), "tavro_server");
        return restore(std::get<Cli>(parse_cli(args)), config);
    }

    host::testing::Driver desktop;
    host::testing::TempDir home;
    // Declared after home because it reads home.path() when constructed; members are destroyed in
    // reverse order, so HOME is put back before the directory is removed.
    host::testing::ScopedEnv home_env{"HOME", home.path().string()};
    std::shared_ptr<const config::Config> config =
        std::make_shared<const config::Config>(config::Config::default_config());
    log::testing::Capture logs;
};

TEST_F(ServerRestore, StateOfThisSessionBringsItsSpaces) {
    write_good_state();
    // The damaged older file is present too, yet no error is expected, so a readable state keeps
    // restore from touching it even with --restore.
    write_damaged_legacy_layout();
    EXPECT_TRUE(restore_with({}).spaces.has_value());
    EXPECT_TRUE(restore_with({"--restore"}).spaces.has_value());
    EXPECT_FALSE(restore_with({"--no-restore"}).spaces.has_value());
    EXPECT_THAT(logs.messages(Level::Error), IsEmpty());
}

// Restoring only through auto_restore never reads the older layout file.
TEST_F(ServerRestore, OlderLayoutFileIsReadOnlyOnAnExplicitRestore) {
    write_damaged_legacy_layout();
    // With no flags the damaged older file is left unread, so no error appears until --restore
    // asks for it.
    EXPECT_FALSE(restore_with({}).spaces.has_value());
    EXPECT_THAT(logs.messages(Level::Error), IsEmpty());

    EXPECT_FALSE(restore_with({"--restore"}).spaces.has_value());
    const auto errors = logs.events(Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0].message, HasSubstr("Could not restore layout saved in "));
    EXPECT_EQ(errors[0].target, "tavro_server");
}

// A state that cannot be read is logged on one line and start-up goes on as if there was none:
// with --restore the older layout file is still tried.
TEST_F(ServerRestore, UnreadableStateIsLoggedAndTheOlderFileStillTried) {
    // An unparseable state file makes restore fall through to the older file, which fails as well,
    // giving exactly two errors in that order.
    write_state("(version:");
    write_damaged_legacy_layout();
    EXPECT_FALSE(restore_with({"--restore"}).spaces.has_value());
    const auto errors = logs.messages(Level::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0], HasSubstr("Could not restore state saved in "));
    // The parse failure must not spill a multi-line message into the log.
    EXPECT_THAT(errors[0], Not(HasSubstr("\n")));
    EXPECT_THAT(errors[1], HasSubstr("Could not restore layout saved in "));
}

TEST_F(ServerRestore, NoSaverWithoutSavingOrSession) {
    EXPECT_FALSE(saver(cli_with([](Cli& c) { c.no_save = true; })).has_value());
    EXPECT_FALSE(saver(cli_with([](Cli& c) { c.one = true; })).has_value());
    EXPECT_THAT(logs.messages(Level::Warn), IsEmpty());
    // With saving otherwise allowed, only a missing login session stops the saver, and only that
    // case logs a warning.
    desktop.set_session_available(false);
    EXPECT_FALSE(saver(Cli{}).has_value());
    EXPECT_THAT(logs.messages(Level::Warn),
                ElementsAre("Not saving state because the login session is unknown"));
}

}  // namespace
}  // namespace tavro::tavro_server
