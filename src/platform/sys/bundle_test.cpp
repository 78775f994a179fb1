#include "sys/bundle.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "posix/bundle.h"
#include "posix/open_tool.h"
#include "testing/host/temp_dir.h"
#include "testing/common/hang_guard.h"

namespace tavro::sys::bundle {
namespace {

namespace fs = std::filesystem;
using host::testing::read_file;
using host::testing::ScopedEnv;
using host::testing::TempDir;
using host::testing::write_file;
using host::testing::write_script;
using ::testing::HasSubstr;

fs::path testdata(std::string_view name) {
    // TAVRO_SOURCE_DIR lets the golden files be found when tests run outside the source tree.
    // Without it, the path is taken relative to this file's compile-time path.
    const char* root = std::getenv("TAVRO_SOURCE_DIR");
    fs::path dir =
        root ? fs::path(root) / "src" / "platform" / "sys" : fs::path(__FILE__).parent_path();
    return dir / "testdata" / name;
}

// The user's cache directory and the system's temporary directory, both private to the test, and
// the launcher that stands in for the platform's.
class ExecHelper : public ::testing::Test {
protected:
    // The launcher path is set per test and reset afterwards, so a fake launcher from one test
    // never reaches the next.
    ExecHelper() { posix::open_tool::set_path(TAVRO_OPEN_TOOL_PATH); }
    ~ExecHelper() override { posix::open_tool::reset_path(); }

    fs::path app() const { return helper_bundle_path(cache_.path()); }
    fs::path script() const { return app() / "Contents" / "MacOS" / "tavro_exec"; }
    // Because TMPDIR points here, an empty directory means every ResultDir was removed.
    bool temp_is_empty() const { return fs::is_empty(tmp_.path()); }

    // A launcher of our own making, run in place of the real one.
    fs::path fake_launcher(std::string_view body) {
        auto path = tools_ / "launcher";
        write_script(path, body);
        posix::open_tool::set_path(path);
        return path;
    }

    TempDir cache_;
    TempDir tmp_;
    TempDir tools_;
    // Declared after tmp_, so the override is set once tmp_ exists and is undone before tmp_ is
    // destroyed.
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
};

// Direct mode, and through the launcher as the controller calls it.
const std::optional<OpenOptions> kModes[] = {std::nullopt, OpenOptions{true, true, true}};

TEST_F(ExecHelper, RunsACommandInBothModes) {
    for (const auto& mode : kModes) {
        SCOPED_TRACE(mode ? "launcher" : "direct");
        // The output "hi" and the exit status 3 both travel back through the result files,
        // whichever way the helper was started.
        auto r = launch_cli_with_helper_at(cache_.path(), {"sh", "-c", "echo hi; exit 3"}, mode);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(r->first, "hi\n");
        EXPECT_EQ(r->second, 3);
        EXPECT_TRUE(temp_is_empty());
    }
}

TEST_F(ExecHelper, UnknownCommandGivesTheShellsStatusAndMessage) {
    for (const auto& mode : kModes) {
        SCOPED_TRACE(mode ? "launcher" : "direct");
        auto r = launch_cli_with_helper_at(cache_.path(), {"tavro-no-such-command", "x"}, mode);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        // 127 is the shell's status for a command it cannot find. The shell's message lands in the
        // output because the script sends stderr to the same file.
        EXPECT_EQ(r->second, 127);
        EXPECT_THAT(r->first, HasSubstr("tavro-no-such-command: not found"));
        EXPECT_TRUE(temp_is_empty());
    }
}

TEST_F(ExecHelper, ArgumentsReachTheCommandUnchanged) {
    for (const auto& mode : kModes) {
        SCOPED_TRACE(mode ? "launcher" : "direct");
        // Each argument passes through "$@" with no re-splitting or expansion: the space, $(...),
        // glob and quotes come back literally, and the empty last argument adds an empty field
        // before the final bar.
        auto r = launch_cli_with_helper_at(
            cache_.path(), {"printf", "%s|", "a b", "$(echo x)", "*", "\"'", ""}, mode);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(r->first, "a b|$(echo x)|*|\"'||");
        EXPECT_EQ(r->second, 0);
    }
}

TEST_F(ExecHelper, ShellBuiltinsAsTheProgramStillLeaveAStatus) {
    // The script runs the builtin in a subshell, so "exit 5" ends only the subshell and the status
    // file still receives 5.
    auto r = launch_cli_with_helper_at(cache_.path(), {"exit", "5"}, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->second, 5);
}

TEST_F(ExecHelper, WritesTheHelperBundleMatchingTheGoldenFiles) {
    ASSERT_TRUE(launch_cli_with_helper_at(cache_.path(), {"true"}, std::nullopt).has_value());
    EXPECT_EQ(app(), cache_.path() / "org.rozuvuv.exec-helper" / "TavroExec.app");
    EXPECT_EQ(read_file(app() / "Contents" / "Info.plist"),
              read_file(testdata("TavroExec.app.Info.plist")));
    EXPECT_EQ(read_file(script()), read_file(testdata("tavro_exec")));
    EXPECT_EQ(fs::status(script()).permissions(), fs::perms::owner_all);
    // Only the two files, no temporaries left behind.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(app()), {}), 4);

    // The bundle reader must accept the written property list and find the executable it names.
    auto bundle = posix::bundle::open(app());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier, "org.rozuvuv.exec-helper");
    EXPECT_EQ(bundle->executable, "tavro_exec");
}

TEST_F(ExecHelper, LeavesUpToDateFilesAloneAndReplacesOthers) {
    ASSERT_TRUE(launch_cli_with_helper_at(cache_.path(), {"true"}, std::nullopt).has_value());
    // lstat, so a link at the path is identified itself rather than its target.
    auto inode = [](const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_ino;
    };
    const auto plist = app() / "Contents" / "Info.plist";
    const auto script_inode = inode(script());
    const auto plist_inode = inode(plist);

    // The second run finds both files up to date, so the inodes stay the same: nothing was
    // rewritten.
    ASSERT_TRUE(launch_cli_with_helper_at(cache_.path(), {"true"}, std::nullopt).has_value());
    EXPECT_EQ(inode(script()), script_inode);
    EXPECT_EQ(inode(plist), plist_inode);

    // A damaged script, a script with the wrong mode, and a link planted in place of the
    // property list are each replaced by a new file; the link's target is left untouched.
    write_file(script(), "#!/bin/sh\nexit 0\n");
    // The damaged script differs in size, so is_up_to_date fails before reading and the script is
    // rewritten.
    ASSERT_TRUE(launch_cli_with_helper_at(cache_.path(), {"true"}, std::nullopt).has_value());
    EXPECT_EQ(read_file(script()), helper_script());

    // The content is unchanged but the mode is 0740, which the mode check catches.
    fs::permissions(script(), fs::perms::owner_all | fs::perms::group_read);
    ASSERT_TRUE(launch_cli_with_helper_at(cache_.path(), {"true"}, std::nullopt).has_value());
    EXPECT_EQ(fs::status(script()).permissions(), fs::perms::owner_all);

    const auto target = tools_ / "target";
    write_file(target, "precious");
    fs::remove(plist);
    fs::create_symlink(target, plist);
    // The planted link cannot be opened with O_NOFOLLOW, so it counts as stale. The rename
    // replaces the link itself, and the target keeps its content.
    ASSERT_TRUE(launch_cli_with_helper_at(cache_.path(), {"true"}, std::nullopt).has_value());
    EXPECT_FALSE(fs::is_symlink(plist));
    EXPECT_EQ(read_file(plist), helper_info_plist());
    EXPECT_EQ(read_file(target), "precious");
}

TEST_F(ExecHelper, EmptyCommandLineWritesNothing) {
    for (const auto& mode : kModes) {
        // In both modes the empty check runs before the bundle directory is created.
        auto r = launch_cli_with_helper_at(cache_.path(), {}, mode);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), "Empty argument list passed to LaunchServices helper");
        EXPECT_TRUE(fs::is_empty(cache_.path()));
    }
}

TEST_F(ExecHelper, HelperThatCannotBeWrittenIsTheFileSystemsError) {
    // A regular file where the helper's directory belongs makes create_directories fail. The
    // bundle step comes before the result directory, so TMPDIR stays empty.
    write_file(cache_.path() / "org.rozuvuv.exec-helper", "not a directory");
    auto r = launch_cli_with_helper_at(cache_.path(), {"true"}, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain().size(), 1u);
    EXPECT_EQ(r.error().to_string(), "Not a directory");
    EXPECT_TRUE(temp_is_empty());
}

// A plain TEST because here TMPDIR names a missing directory, which makes mkdtemp fail with
// ENOENT. The error chain holds that failure inside the result-directory context.
TEST(ExecHelperResultDir, UnusableTemporaryDirectoryIsReported) {
    TempDir cache;
    ScopedEnv tmpdir("TMPDIR", (cache.path() / "missing").string());
    auto r = launch_cli_with_helper_at(cache.path(), {"true"}, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{
                                     "Failed to create temporary result directory for exec helper",
                                     "No such file or directory"}));
}

TEST_F(ExecHelper, LauncherThatFailsBeforeTheHelperRuns) {
    // The launcher prints its arguments one per line (so the test learns the result directory),
    // complains and fails without starting the helper.
    fake_launcher("printf '%s\\n' \"$@\"\necho 'no such app' >&2\nexit 1\n");
    // The helper never runs, so there is no status file. The chain holds the launcher's exit,
    // stderr and stdout, then the missing-file context, then the errno text.
    auto r =
        launch_cli_with_helper_at(cache_.path(), {"echo", "hi"}, OpenOptions{true, true, true});
    ASSERT_FALSE(r.has_value());

    const auto chain = r.error().chain();
    ASSERT_EQ(chain.size(), 3u);
    // Three newlines follow the stderr text: one from its own echo and two from the format.
    const std::string prefix =
        "Failed to read helper output. launcher exit: exit status: 1, "
        "launcher stderr:\nno such app\n\n\nlauncher stdout:\n";
    ASSERT_THAT(chain[0], ::testing::StartsWith(prefix));
    const std::string stdout_text = chain[0].substr(prefix.size());
    // The result directory is the line after --result-dir in the launcher's printed arguments.
    const auto dir_at = stdout_text.find("--result-dir\n") + std::string("--result-dir\n").size();
    const auto dir = stdout_text.substr(dir_at, stdout_text.find('\n', dir_at) - dir_at);
    EXPECT_EQ(stdout_text, "-n\n-g\n-j\n-W\n" + app().string() + "\n--args\n--result-dir\n" + dir +
                               "\n--\necho\nhi\n");
    EXPECT_THAT(dir, ::testing::StartsWith((tmp_.path() / "tavro-exec-result").string()));
    // Six characters filled in by mkdtemp in place of XXXXXX.
    EXPECT_EQ(fs::path(dir).filename().string().size(),
              std::string("tavro-exec-result").size() + 6);
    EXPECT_EQ(chain[1], "Missing status file in " + dir);
    EXPECT_EQ(chain[2], "No such file or directory");
    // ResultDir removed the directory on return, even though the call failed.
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(ExecHelper, ReadsTheStatusFileAsTheHelperLeftIt) {
    struct Case {
        std::string status_file;  // written by the fake launcher, as printf's format
        std::optional<std::int32_t> status;
        std::string error;  // the innermost two links when status is absent
    };
    // "-2147483648" parses because the accumulator may reach INT32_MAX + 1 before negation, while
    // "2147483648" without a sign is one too large. The \377 byte makes the file invalid UTF-8.
    const Case cases[] = {
        {" 0\\n", 0, ""},
        {"+7", 7, ""},
        {"\\t-2147483648 \\n", -2147483648, ""},
        {"abc", std::nullopt, "Could not parse command exit status: invalid digit in number"},
        {"", std::nullopt,
         "Could not parse command exit status: cannot read a number from empty text"},
        {"2147483648", std::nullopt,
         "Could not parse command exit status: number too large for a 32-bit integer"},
        {"1 2", std::nullopt, "Could not parse command exit status: invalid digit in number"},
        {"-", std::nullopt, "Could not parse command exit status: invalid digit in number"},
        {"0\\377", std::nullopt, "Missing status file in {dir}: the file is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_file);
        // The fake launcher skips to --result-dir, writes the case's text as the status file
        // through printf, and prints the directory. It never writes an output file.
        fake_launcher("while [ \"$1\" != --result-dir ]; do shift; done\nprintf '" + c.status_file +
                      "' >\"$2/status\"\necho \"$2\"\n");
        auto r = launch_cli_with_helper_at(cache_.path(), {"true"}, OpenOptions{true, true, true});
        if (c.status) {
            ASSERT_TRUE(r.has_value()) << r.error().to_string();
            EXPECT_EQ(r->second, *c.status);
            EXPECT_EQ(r->first, "");  // no output file: empty output, no error
        } else {
            ASSERT_FALSE(r.has_value());
            // The launcher printed the result directory.
            const std::string prefix =
                "Failed to read helper output. launcher exit: exit status: 0, launcher "
                "stderr:\n\n\nlauncher stdout:\n";
            const auto text = r.error().to_string();
            ASSERT_THAT(text, ::testing::StartsWith(prefix));
            const auto dir =
                text.substr(prefix.size(), text.find('\n', prefix.size()) - prefix.size());
            auto expected = c.error;
            if (auto at = expected.find("{dir}"); at != std::string::npos)
                expected.replace(at, 5, dir);
            // As this expected text shows, the error's links are joined by ": " with the outermost
            // first, and the launcher's stdout ends with the directory and a newline.
            EXPECT_EQ(text, prefix + dir + "\n: " + expected);
        }
        EXPECT_TRUE(temp_is_empty());
    }
}

TEST_F(ExecHelper, OutputThatIsNotUtf8IsDecodedLossily) {
    for (const auto& mode : kModes) {
        // In both modes, the lone 0xFF byte becomes U+FFFD, encoded as EF BF BD.
        auto r = launch_cli_with_helper_at(cache_.path(), {"printf", "ok \\377\\n"}, mode);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(r->first, "ok \xEF\xBF\xBD\n");
    }
}

TEST_F(ExecHelper, ScriptRefusesMalformedCalls) {
    // Run once only to create the script.
    ASSERT_TRUE(launch_cli_with_helper_at(cache_.path(), {"true"}, std::nullopt).has_value());
    const std::string dir = tmp_.path().string();
    // Too few arguments, a missing command, the wrong flag, and a separator other than "--". Each
    // one exits 64 before any file is written, so TMPDIR stays empty.
    const std::vector<std::string> calls[] = {
        {},
        {"--result-dir", dir},
        {"--result-dir", dir, "--"},
        {"--result", dir, "--", "true"},
        {"--result-dir", dir, "-", "true"},
    };
    for (const auto& args : calls) {
        auto r = exec_helper(script(), args);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->status.code(), 64) << ::testing::PrintToString(args);
    }
    EXPECT_TRUE(temp_is_empty());

    // A script that does not exist fails to start, which is an error rather than an Output.
    auto missing = exec_helper(tools_ / "missing", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(),
              "Helper launch failed with error: No such file or directory");
}

TEST_F(ExecHelper, OpenPathCommandLines) {
    fake_launcher("printf '%s\\n' \"$@\"\n");
    struct Case {
        OpenOptions options;
        std::vector<std::string> args;
        std::string expected;
    };
    // Option words appear in the order -n, -g -j, -W, all before the path. A user argument
    // "--args" after the separator is passed through unchanged.
    const Case cases[] = {
        {{true, false, false}, {}, "-n\n/some/X.app\n--args\n"},
        {{false, false, false}, {"a"}, "/some/X.app\n--args\na\n"},
        {{true, true, true},
         {"a b", "--args"},
         "-n\n-g\n-j\n-W\n/some/X.app\n--args\na b\n--args\n"},
        {{false, true, false}, {}, "-g\n-j\n/some/X.app\n--args\n"},
    };
    for (const auto& c : cases) {
        auto r = open_path("/some/X.app", c.options, c.args);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->stdout_bytes, c.expected);
        EXPECT_TRUE(r->status.success());
    }

    // A launcher that cannot be started is an error, not an Output.
    posix::open_tool::set_path(tools_ / "missing");
    auto missing = open_path("/some/X.app", {}, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "Launch failed with error: No such file or directory");
}

TEST_F(ExecHelper, LaunchInnerReportsAFailedLauncher) {
    fake_launcher("echo out\necho err >&2\nexit 2\n");
    auto r = launch_inner(Bundle{"/some/X.app", "org.rozuvuv.x"}, true, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "Launch failed with code exit status: 2. stderr:\nerr\n\n\nstdout:\nout\n");

    // A launcher killed by signal 9 is reported as a signal rather than an exit code, and its
    // invalid stderr byte is replaced.
    fake_launcher("printf 'bad \\377' >&2\nkill -9 $$\n");
    r = launch_inner(Bundle{"/some/X.app", std::nullopt}, false, {"a"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "Launch failed with code signal: 9. stderr:\nbad \xEF\xBF\xBD\n\nstdout:\n");
}

TEST_F(ExecHelper, LaunchInnerStartsTheBundlesExecutable) {
    // A bundle whose executable leaves a mark, started without waiting: it runs detached, so
    // wait for the mark with a deadline.
    const auto app = tools_ / "Marker.app";
    fs::create_directories(app / "Contents" / "MacOS");
    write_file(app / "Contents" / "Info.plist",
               "<plist><dict><key>CFBundleExecutable</key><string>mark</string></dict></plist>\n");
    const auto mark = tools_ / "mark.txt";
    // The marker is written under a temporary name and then moved, so the polling loop never sees
    // a half-written file.
    write_script(app / "Contents" / "MacOS" / "mark", "printf '%s' \"$*\" >" + mark.string() +
                                                          ".tmp && mv " + mark.string() + ".tmp " +
                                                          mark.string() + "\n");
    ASSERT_TRUE(launch_inner(Bundle{app, std::nullopt}, true, {"x", "y z"}).has_value());
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    // The launch is detached, so the test polls until the mark appears or the guard deadline
    // passes.
    while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(read_file(mark), "x y z");

    auto not_bundle = launch_inner(Bundle{tools_ / "None.app", std::nullopt}, true, {});
    ASSERT_FALSE(not_bundle.has_value());
    EXPECT_THAT(
        not_bundle.error().to_string(),
        ::testing::StartsWith("Launch failed with code exit status: 1. stderr:\ntavro_open: "));
}

class OwnBundle : public ::testing::Test {
protected:
    // The overrides are cleared after each test so they do not reach the next one.
    ~OwnBundle() override { posix::bundle::clear_overrides(); }

    // X.app/Contents/MacOS/server, with the given identifier, reached through a link from
    // elsewhere (the fallback resolves links).
    fs::path make_app(std::string_view name, std::optional<std::string> identifier) {
        const auto app = dir_ / name;
        fs::create_directories(app / "Contents" / "MacOS");
        if (identifier) {
            write_file(app / "Contents" / "Info.plist",
                       "<plist><dict><key>CFBundleIdentifier</key><string>" + *identifier +
                           "</string></dict></plist>\n");
        }
        write_script(app / "Contents" / "MacOS" / "server", "exit 0\n");
        const auto link = dir_ / (std::string(name) + ".link");
        fs::create_symlink(app / "Contents" / "MacOS" / "server", link);
        return link;
    }

    TempDir dir_;
};

TEST_F(OwnBundle, FallbackIsTheBundleAroundTheExecutable) {
    posix::bundle::override_executable_path(make_app("X.app", "org.rozuvuv.tavro"));
    auto fallback = bundle_fallback();
    ASSERT_TRUE(fallback);
    // Compared with the canonical path because bundle_fallback returns the path after resolving
    // links.
    EXPECT_EQ(*fallback, (Bundle{fs::canonical(dir_.path()) / "X.app", "org.rozuvuv.tavro"}));

    // An executable outside any Contents/MacOS layout.
    write_script(dir_ / "loose", "exit 0\n");
    posix::bundle::override_executable_path(dir_ / "loose");
    EXPECT_EQ(bundle_fallback(), std::nullopt);

    // A missing file makes canonical fail.
    posix::bundle::override_executable_path(dir_ / "gone");
    EXPECT_EQ(bundle_fallback(), std::nullopt);
}

TEST_F(OwnBundle, OwnBundleNeedsRozuvuvInTheIdentifier) {
    const auto own = make_app("Own.app", "org.rozuvuv.tavro");
    const auto other = make_app("Other.app", "com.example.other");
    using HostBundle = posix::bundle::Bundle;
    const HostBundle main_with_id{"/Applications/Main.app", "org.rozuvuv.main", "main"};
    const HostBundle main_foreign{"/Applications/Main.app", "com.example.main", "main"};
    const HostBundle main_without_id{"/usr/local/bin", std::nullopt, std::nullopt};
    struct Case {
        std::optional<HostBundle> main;
        fs::path executable;
        std::optional<std::string> expected_identifier;
    };
    // A matching main identifier wins over any fallback. A foreign main identifier ends the
    // search. A main bundle without an identifier, or no main bundle at all, falls back to the
    // executable's bundle. The match is case-sensitive.
    const Case cases[] = {
        {main_with_id, other, "org.rozuvuv.main"},
        {main_foreign, own, std::nullopt},  // the fallback is not consulted
        {main_without_id, own, "org.rozuvuv.tavro"},
        {std::nullopt, own, "org.rozuvuv.tavro"},
        {main_without_id, other, std::nullopt},
        {main_without_id, dir_ / "nowhere", std::nullopt},
        {HostBundle{"/x", "org.Rozuvuv.caps", std::nullopt}, other,
         std::nullopt},  // case-sensitive
    };
    for (const auto& c : cases) {
        posix::bundle::override_main_bundle(c.main);
        posix::bundle::override_executable_path(c.executable);
        auto own_bundle = tavro_bundle();
        EXPECT_EQ(own_bundle ? own_bundle->identifier : std::nullopt, c.expected_identifier);
    }
}

TEST(LossyUtf8, ReplacesEachInvalidSequence) {
    EXPECT_EQ(lossy_utf8("plain é ✓"), "plain é ✓");
    // The NUL byte survives because the length is passed explicitly.
    EXPECT_EQ(lossy_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(lossy_utf8("\xC3"), "\xEF\xBF\xBD");                  // truncated
    EXPECT_EQ(lossy_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");          // truncated four-byte form
    // Overlong and surrogate forms give one replacement per byte, as these two cases show.
    EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80x"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");  // surrogate
}

}  // namespace
}  // namespace tavro::sys::bundle
