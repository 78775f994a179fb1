#include "actor/reactor/saved_state/saved_state.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/layout/test_fixture.h"
#include "testing/host/temp_dir.h"
#include "log/log.h"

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

}  // namespace
}  // namespace tavro::actor::reactor::saved_state
