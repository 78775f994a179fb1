#include "actor/reactor/saved_state/saved_state.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/layout/test_fixture.h"
#include "testing/host/temp_dir.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::reactor::saved_state {
namespace {

namespace fs = std::filesystem;
using layout::testing::Desktop;
using layout::testing::kSpace1;
using layout::testing::kSpace2;
using layout::testing::wid;
using space_manager::SpaceState;
using sys::screen::SpaceId;

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Two spaces with tiled windows and a floating one: a layout whose text is worth comparing.
class SavedStateTest : public ::testing::Test {
protected:
    SavedStateTest() {
        desktop.expose(kSpace1);
        desktop.expose(kSpace2);
        desktop.add(kSpace1, wid(10, 1));
        desktop.add(kSpace1, wid(10, 2));
        desktop.add(kSpace2, wid(11, 1));
        desktop.add(kSpace1, wid(12, 1), layout::testing::floating_info());
    }

    std::string text(std::optional<LoginSessionId> session = LoginSessionId{"S-1"}) const {
        auto written = SavedState::serialize(desktop.manager, spaces, session);
        EXPECT_TRUE(written) << written.error().to_string();
        return written ? *written : std::string();
    }

    Desktop desktop;
    SpaceState spaces{{SpaceId(5)}, {SpaceId(9), SpaceId(3)}, false};
    SharedConfig other_config = layout::testing::make_config();
    host::testing::TempDir dir;
    fs::path state_file = dir / "state.ton";
};

TEST_F(SavedStateTest, WritesOneCompactLineAndReadsItBack) {
    const std::string layout_text = desktop.manager.serialize_to_string();
    EXPECT_EQ(text(),
              "(version:\"0.2.18\",session:Some((\"S-1\")),spaces:(enabled:[(5)],disabled:"
              "[(3),(9)],globally_enabled:false),layout:" +
                  layout_text + ")");
    EXPECT_EQ(text(std::nullopt).find("session:None,"), 18u);

    for (const auto& session :
         {std::optional<LoginSessionId>{"S-1"}, std::optional<LoginSessionId>{}}) {
        auto back = SavedState::parse(text(session), other_config);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(back->version, "0.2.18");
        EXPECT_EQ(back->session, session);
        EXPECT_EQ(back->spaces, spaces);
        EXPECT_EQ(back->layout.serialize_to_string(), layout_text);
        EXPECT_EQ(back->layout.config, other_config);  // not the configuration it was read with
    }
}

TEST_F(SavedStateTest, LoadNeedsTheFile) {
    auto missing = SavedState::load(state_file, other_config);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), state_file.string() + ": No such file or directory");

    write_file(state_file, text());
    auto loaded = SavedState::load(state_file, other_config);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(loaded->layout.config, other_config);
}

TEST_F(SavedStateTest, RestoreDecisionTable) {
    enum class Outcome { Restored, Nothing, ParseError, ReadError };
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file
        bool session_known;
        Outcome outcome;
        std::string info;      // the INFO line, when one is expected
        std::string in_error;  // part of the error text
    };
    const std::string good = text();
    const std::string without_layout = good.substr(0, good.find(",layout:")) + ")";
    const std::string different =
        "Not restoring state saved by version 0.2.18 in a different login session";
    const std::string restoring = "Restoring state saved by version 0.2.18";
    const std::vector<Case> cases = {
        {"no login session", good, false, Outcome::Nothing,
         "Not restoring state because the login session is unknown", ""},
        {"no file", std::nullopt, true, Outcome::Nothing, "", ""},
        {"another session", text(LoginSessionId{"S-2"}), true, Outcome::Nothing, different, ""},
        {"session None", text(std::nullopt), true, Outcome::Nothing, different, ""},
        {"session missing", replaced(good, "session:Some((\"S-1\")),", ""), true, Outcome::Nothing,
         different, ""},
        {"another version, same session", replaced(good, "\"0.2.18\"", "\"0.1.0\""), true,
         Outcome::Restored, "Restoring state saved by version 0.1.0", ""},
        {"an extra field", replaced(good, "(version:", "(extra:[1,(a:Some(2))],version:"), true,
         Outcome::Restored, restoring, ""},
        {"the record's name, blanks and comments",
         " SavedState " + replaced(good, ",spaces:", " ,\n spaces : ") + " // saved\n/* end */",
         true, Outcome::Restored, restoring, ""},
        {"spaces named, reordered, with an unknown field",
         replaced(
             good, "spaces:(enabled:[(5)],disabled:[(3),(9)],globally_enabled:false)",
             "spaces:SpaceState(more:1,globally_enabled:false,disabled:[(3),(9)],enabled:[(5)])"),
         true, Outcome::Restored, restoring, ""},
        {"another record name", "State" + good, true, Outcome::ParseError, "", "State"},
        {"layout missing", without_layout, true, Outcome::ParseError, "", "`layout`"},
        {"version missing", replaced(good, "version:\"0.2.18\",", ""), true, Outcome::ParseError,
         "", "`version`"},
        {"spaces missing",
         replaced(good, "spaces:(enabled:[(5)],disabled:[(3),(9)],globally_enabled:false),", ""),
         true, Outcome::ParseError, "", "`spaces`"},
        {"a space-state field missing", replaced(good, "globally_enabled:false", ""), true,
         Outcome::ParseError, "", "`globally_enabled`"},
        {"a field twice", replaced(good, "(version:", "(version:\"0.2.18\",version:"), true,
         Outcome::ParseError, "", "`version`"},
        {"text after the record", good + "x", true, Outcome::ParseError, "", ""},
        {"an empty file", "", true, Outcome::ParseError, "", ""},
        {"bytes that are not UTF-8", replaced(good, "0.2.18", "0.2.\xff"), true, Outcome::ReadError,
         "", "not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(state_file);
        if (c.file) write_file(state_file, *c.file);
        LoginSessionId session{"S-1"};
        log::testing::Capture capture;
        auto restored =
            SavedState::restore(state_file, c.session_known ? &session : nullptr, other_config);
        const std::string context =
            "Could not restore state saved in " + state_file.string() + ": ";
        switch (c.outcome) {
        case Outcome::Restored:
            ASSERT_TRUE(restored && *restored)
                << (restored ? "nothing" : restored.error().to_string());
            EXPECT_EQ((*restored)->spaces, spaces);
            EXPECT_EQ((*restored)->layout.config, other_config);
            break;
        case Outcome::Nothing:
            ASSERT_TRUE(restored) << restored.error().to_string();
            EXPECT_FALSE(*restored);
            break;
        case Outcome::ParseError:
            ASSERT_FALSE(restored);
            EXPECT_EQ(restored.error().to_string().rfind(context, 0), 0u)
                << restored.error().to_string();
            EXPECT_NE(restored.error().to_string().find(c.in_error), std::string::npos)
                << restored.error().to_string();
            break;
        case Outcome::ReadError:
            ASSERT_FALSE(restored);
            EXPECT_EQ(restored.error().to_string(),
                      state_file.string() + ": " + c.in_error + " text");
            break;
        }
        auto infos = capture.messages(log::Level::Info);
        if (c.info.empty()) {
            EXPECT_EQ(infos, std::vector<std::string>{});
        } else {
            EXPECT_EQ(infos, std::vector<std::string>{c.info});
        }
        // Nothing that cannot be restored is ever removed or rewritten.
        if (c.file) {
            EXPECT_EQ(host::testing::read_file(state_file), *c.file);
        }
    }
}

// The older layout file is read only when it was modified after this boot.
TEST_F(SavedStateTest, LegacyLayoutOnlyWhenModifiedAfterBoot) {
    using namespace std::chrono;
    const fs::path legacy = dir / "layout.ton";
    const system_clock::time_point boot{seconds(1'700'000'000) + microseconds(250)};
    const std::string layout_text = desktop.manager.serialize_to_string();

    struct Case {
        const char* name;
        std::optional<std::string> file;
        timespec modified;
        bool boot_known;
        bool restored;
        std::string info;
    };
    const std::string before = "Not restoring layout saved by an older version before this boot";
    const std::string after = "Restoring layout saved by an older version";
    const Case cases[] = {
        {"modified at the boot time exactly",
         layout_text,
         {1'700'000'000, 250'000},
         true,
         false,
         before},
        {"a nanosecond later", layout_text, {1'700'000'000, 250'001}, true, true, after},
        {"more nanoseconds in an earlier second",
         layout_text,
         {1'699'999'999, 999'999'999},
         true,
         false,
         before},
        {"boot time unknown", layout_text, {1'800'000'000, 0}, false, false, before},
        {"no file", std::nullopt, {}, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(legacy);
        if (c.file) {
            write_file(legacy, *c.file);
            const timespec times[2] = {c.modified, c.modified};
            ASSERT_EQ(::utimensat(AT_FDCWD, legacy.c_str(), times, 0), 0);
        }
        log::testing::Capture capture;
        auto layout = restore_legacy_layout(
            legacy, c.boot_known ? std::optional(boot) : std::nullopt, other_config);
        ASSERT_TRUE(layout) << layout.error().to_string();
        ASSERT_EQ(layout->has_value(), c.restored);
        if (c.restored) {
            EXPECT_EQ((*layout)->serialize_to_string(), layout_text);
            EXPECT_EQ((*layout)->config, other_config);
        }
        auto infos = capture.messages(log::Level::Info);
        EXPECT_EQ(infos, c.info.empty() ? std::vector<std::string>{} : std::vector{c.info});
    }

    write_file(legacy, layout_text + ",");
    auto broken = restore_legacy_layout(legacy, boot, other_config);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().chain().front(),
              "Could not restore layout saved in " + legacy.string());
}

TEST_F(SavedStateTest, StartUpTakesTheStateThenTheOlderLayoutOnlyWhenAskedExplicitly) {
    using namespace std::chrono;
    const fs::path legacy = dir / "layout.ton";
    const std::string fresh = layout::LayoutManager(other_config).serialize_to_string();
    const std::string layout_text = desktop.manager.serialize_to_string();
    Desktop other;
    other.expose(kSpace1);
    other.add(kSpace1, wid(20, 1));
    write_file(legacy, other.manager.serialize_to_string());  // modified now, after the boot below
    const auto boot = system_clock::now() - hours(1);

    struct Case {
        const char* name;
        std::string state;
        bool explicit_restore;
        std::string layout;  // the text of the layout manager start-up gets
        bool spaces;
        size_t errors;
    };
    const Case cases[] = {
        {"the state of this session", text(), true, layout_text, true, 0},
        {"a broken state, --restore", text() + "x", true, other.manager.serialize_to_string(),
         false, 1},
        {"a broken state, automatic restore", text() + "x", false, fresh, false, 1},
        {"a state of another session, --restore", text(LoginSessionId{"S-0"}), true,
         other.manager.serialize_to_string(), false, 0},
        {"a state of another session, automatic restore", text(LoginSessionId{"S-0"}), false, fresh,
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(state_file, c.state);
        Restored restored = restore_for_start(
            RestoreRequest{state_file, legacy, LoginSessionId{"S-1"}, boot, c.explicit_restore},
            other_config);
        EXPECT_EQ(restored.layout.serialize_to_string(), c.layout);
        EXPECT_EQ(restored.layout.config, other_config);
        EXPECT_EQ(restored.spaces.has_value(), c.spaces);
        EXPECT_EQ(restored.errors.size(), c.errors);
    }
}

// 2025-12-06 05:46:40 UTC.
const std::chrono::system_clock::time_point kMovedAt{std::chrono::seconds(1'765'000'000)};
constexpr std::string_view kUnreadableSuffix = ".unreadable-20251206T054640Z";

// The names of the copies of an unreadable file kept beside it, in order.
std::vector<std::string> kept_copies(const fs::path& file) {
    std::vector<std::string> names;
    const std::string prefix = file.filename().string() + ".unreadable-";
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The first save after start-up replaces the state file: one that cannot be read is kept aside
// for the user, private, and only such a one.
TEST_F(SavedStateTest, StartUpMovesAnUnreadableFileAsideBeforeAnySaveCanReplaceIt) {
    const std::string foreign = text(LoginSessionId{"S-0"});
    struct Case {
        const char* name;
        std::optional<std::string> state;
        std::optional<std::string> legacy;
        bool state_moved;
        bool legacy_moved;
    };
    const Case cases[] = {
        {"a damaged state", text().substr(0, 40), std::nullopt, true, false},
        {"a state with a bad number",
         replaced(text(), "enabled:[(5)]", "enabled:[(99999999999999999999)]"), std::nullopt, true,
         false},
        {"a state that is not text", std::string("(\xff\xfe)"), std::nullopt, true, false},
        {"a state of another session", foreign, std::nullopt, false, false},
        {"a damaged older layout", foreign, "(garbage", false, true},
        {"both damaged", "", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::testing::TempDir home;
        const fs::path state = home / "state.ton";
        const fs::path legacy = home / "layout.ton";
        if (c.state) write_file(state, *c.state);
        if (c.legacy) write_file(legacy, *c.legacy);
        Restored restored = restore_for_start(
            RestoreRequest{state, legacy, LoginSessionId{"S-1"},
                           std::chrono::system_clock::time_point(), true, kMovedAt},
            other_config);

        std::vector<std::pair<fs::path, std::string>> expected;  // moved file, its text
        if (c.state_moved) expected.emplace_back(state, *c.state);
        if (c.legacy_moved) expected.emplace_back(legacy, *c.legacy);
        ASSERT_EQ(restored.moved_aside.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto& [file, content] = expected[i];
            const MovedAside& moved = restored.moved_aside[i];
            EXPECT_EQ(moved.from, file);
            EXPECT_EQ(moved.to, file.string() + std::string(kUnreadableSuffix));
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(host::testing::read_file(moved.to), content);
            EXPECT_EQ(fs::status(moved.to).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        if (!c.state_moved) {
            EXPECT_EQ(host::testing::read_file(state), *c.state);
        }
        if (c.legacy && !c.legacy_moved) {
            EXPECT_EQ(host::testing::read_file(legacy), *c.legacy);
        }
    }
}

TEST_F(SavedStateTest, OnlyTheNewestCopiesOfAnUnreadableFileAreKept) {
    // Five starts with a damaged state, the last two in the same second.
    const std::chrono::seconds after[] = {std::chrono::seconds(0), std::chrono::seconds(1),
                                          std::chrono::seconds(60), std::chrono::seconds(3600),
                                          std::chrono::seconds(3600)};
    std::vector<fs::path> moved;
    for (size_t i = 0; i < std::size(after); ++i) {
        write_file(state_file, fmt::format("(damaged {})", i));
        auto to = move_unreadable_aside(state_file, kMovedAt + after[i]);
        ASSERT_TRUE(to) << to.error().to_string();
        moved.push_back(*to);
    }
    EXPECT_EQ(kept_copies(state_file),
              (std::vector<std::string>{"state.ton.unreadable-20251206T054740Z",
                                        "state.ton.unreadable-20251206T064640Z",
                                        "state.ton.unreadable-20251206T064640Z-2"}));
    EXPECT_EQ(moved.back().filename(), "state.ton.unreadable-20251206T064640Z-2");
    EXPECT_EQ(host::testing::read_file(moved.back()), "(damaged 4)");
    EXPECT_EQ(host::testing::read_file(moved[3]), "(damaged 3)");

    // Other files beside it are none of its copies.
    write_file(dir / "layout.ton.unreadable-20200101T000000Z", "(other)");
    write_file(state_file, "(damaged 5)");
    ASSERT_TRUE(move_unreadable_aside(state_file, kMovedAt + std::chrono::hours(2)));
    EXPECT_EQ(kept_copies(state_file).size(), kKeptUnreadableCopies);
    EXPECT_TRUE(fs::exists(dir / "layout.ton.unreadable-20200101T000000Z"));
}

// A copy's number past the largest there is (or written larger than that) leaves no name to
// count on to.
TEST_F(SavedStateTest, NoNameFollowsACopyWithTheLargestNumber) {
    struct Case {
        const char* number;
        std::optional<std::string> moved_to;  // nothing: no free name
    };
    const Case cases[] = {
        {"9223372036854775806", "state.ton.unreadable-20251206T054640Z-9223372036854775807"},
        {"9223372036854775807", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        host::testing::TempDir home;
        const fs::path state = home / "state.ton";
        write_file(home / fmt::format("state.ton{}-{}", kUnreadableSuffix, c.number), "(older)");
        write_file(state, "(damaged)");
        auto to = move_unreadable_aside(state, kMovedAt);
        if (c.moved_to) {
            ASSERT_TRUE(to) << to.error().to_string();
            EXPECT_EQ(to->filename(), *c.moved_to);
        } else {
            ASSERT_FALSE(to);
            EXPECT_EQ(host::testing::read_file(state), "(damaged)");
        }
    }
}

// Returns once the file system's clock has passed the change time of `file`: the next copy moved
// aside is then seen to be younger, however coarse that clock is.
void wait_for_the_file_clock_to_pass(const fs::path& file) {
    struct stat made {};
    ASSERT_EQ(::lstat(file.c_str(), &made), 0);
    const fs::path probe = file.parent_path() / "probe";
    write_file(probe, "");
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat now {};
        ASSERT_EQ(::chmod(probe.c_str(), 0600), 0);
        ASSERT_EQ(::lstat(probe.c_str(), &now), 0);
        if (std::tie(now.st_ctim.tv_sec, now.st_ctim.tv_nsec) >
            std::tie(made.st_ctim.tv_sec, made.st_ctim.tv_nsec)) {
            fs::remove(probe);
            return;
        }
    }
    FAIL() << "the file system's clock stands still";
}

// The copy just made is never the one removed, however the older copies are named, and the
// others go in the order they were moved aside: when the clock was set back (older copies carry a
// later time), and when many are made within one second (names numbered past 9, and numbers freed
// by removed copies; the file system's clock may not tell these apart).
TEST_F(SavedStateTest, TheCopyJustMadeIsKeptAndTheOthersGoOldestFirst) {
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> after;  // of kMovedAt, one per copy, in the order made
        bool apart;  // whether the file system's clock tells each copy from the one before
    };
    using std::chrono::hours;
    using std::chrono::seconds;
    const Case cases[] = {
        {"the clock set back",
         {hours(2), hours(2) + seconds(1), hours(3), seconds(0), seconds(1), seconds(2)},
         true},
        {"twelve in one second", std::vector<seconds>(12, seconds(0)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::testing::TempDir home;
        const fs::path state = home / "state.ton";
        for (size_t i = 0; i < c.after.size(); ++i) {
            write_file(state, fmt::format("(damaged {})", i));
            auto to = move_unreadable_aside(state, kMovedAt + c.after[i]);
            ASSERT_TRUE(to) << to.error().to_string();
            if (!fs::exists(*to)) {
                ADD_FAILURE() << "copy " << i << " removed as it was made: " << *to;
                break;
            }
            EXPECT_EQ(host::testing::read_file(*to), fmt::format("(damaged {})", i));
            if (c.apart) wait_for_the_file_clock_to_pass(*to);
        }
        // The three made last are the ones kept.
        std::vector<std::string> kept;
        for (const std::string& name : kept_copies(state))
            kept.push_back(host::testing::read_file(home / name));
        std::sort(kept.begin(), kept.end());
        const size_t n = c.after.size();
        std::vector<std::string> last;
        for (size_t i = n - kKeptUnreadableCopies; i < n; ++i)
            last.push_back(fmt::format("(damaged {})", i));
        std::sort(last.begin(), last.end());
        EXPECT_EQ(kept, last);
    }
}

// A FIFO (or any file that is not a regular one) where the state or the older layout belongs is
// refused at once, never waited on, and left where it is: there is nothing in it to keep.
TEST_F(SavedStateTest, AFifoIsRefusedWithoutWaitingAndLeftAlone) {
    const fs::path legacy = dir / "layout.ton";
    ASSERT_EQ(::mkfifo(state_file.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(legacy.c_str(), 0600), 0);
    Restored restored =
        restore_for_start(RestoreRequest{state_file, legacy, LoginSessionId{"S-1"},
                                         std::chrono::system_clock::time_point(), true, kMovedAt},
                          other_config);
    ASSERT_EQ(restored.errors.size(), 2u);
    EXPECT_EQ(restored.errors[0].to_string(), state_file.string() + ": not a regular file");
    EXPECT_EQ(restored.errors[1].to_string(), "Could not restore layout saved in " +
                                                  legacy.string() + ": " + legacy.string() +
                                                  ": not a regular file");
    EXPECT_TRUE(restored.moved_aside.empty());
    EXPECT_TRUE(fs::is_fifo(state_file));
    EXPECT_TRUE(fs::is_fifo(legacy));
    auto loaded = SavedState::load(state_file, other_config);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().to_string(), state_file.string() + ": not a regular file");
}

}  // namespace
}  // namespace tavro::actor::reactor::saved_state
