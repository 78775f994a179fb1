#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/common/child_process.h"
#include "log/log.h"

namespace tavro::log {
namespace {
constexpr std::string_view kLogTarget = "tavro::log::test";

namespace fs = std::filesystem;

using tavro::testing::Child;
using tavro::testing::read_file;

// Sets up logging in a child process with the given filter variable, logs, and exits on purpose.
Child run_logging_child(const char* filter) {
    return tavro::testing::run_child([filter] {
        if (filter) {
            ::setenv("TAVRO_LOG", filter, 1);
        } else {
            ::unsetenv("TAVRO_LOG");
        }
        init_logging();
        TAVRO_DEBUG("debug line");
        TAVRO_INFO("info line");
        TAVRO_WARN("warn line");
        TAVRO_ERROR("error line");
        flush_and_exit(3);
    });
}

TEST(LoggingSetUp, FileTakesEverythingConsoleFollowsTheFilterAndAnExitFlushesBoth) {
    struct Case {
        const char* filter;
        std::vector<std::string> on_console;
        std::string complaint;  // about an ignored directive
    };
    const Case cases[] = {
        {nullptr, {"error line"}, ""},
        {"", {"error line"}, ""},
        {"warn", {"warn line", "error line"}, ""},
        {"tavro::log=debug", {"debug line", "info line", "warn line", "error line"}, ""},
        {"tavro::actor=trace", {}, ""},
        {"not a directive",
         {"error line"},
         "ignoring invalid log directive 'not a directive' in TAVRO_LOG\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter ? c.filter : "(unset)");
        auto child = run_logging_child(c.filter);
        auto path = fmt::format("/tmp/tavro.{}.log", child.pid);
        ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
        EXPECT_EQ(WEXITSTATUS(child.status), 3);

        auto file = read_file(path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        fs::remove(path);
        for (const char* line :
             {"DEBUG tavro::log::test: debug line\n", " INFO tavro::log::test: info line\n",
              " WARN tavro::log::test: warn line\n", "ERROR tavro::log::test: error line\n"}) {
            EXPECT_NE(file.find(line), std::string::npos) << line << file;
        }

        std::string console = child.err;
        if (!c.complaint.empty()) {
            ASSERT_TRUE(console.starts_with(c.complaint)) << console;
            console = console.substr(c.complaint.size());
        }
        std::vector<std::string> shown;
        std::istringstream lines(console);
        for (std::string line; std::getline(lines, line);) {
            auto at = line.find("tavro::log::test: ");
            ASSERT_NE(at, std::string::npos) << line;
            shown.push_back(line.substr(at + 18));
        }
        EXPECT_EQ(shown, c.on_console);
    }
}

TEST(LoggingSetUp, ASecondSetUpIsAFatalErrorThatStillFlushesWhatWasLogged) {
    // The hook that flushes the writers takes the set-up's own lock; the second set-up must not
    // hold it then, or the flush is skipped (and the lock taken twice by one thread).
    constexpr int kLines = 20'000;
    auto child = tavro::testing::run_child([] {
        ::unsetenv("TAVRO_LOG");
        init_logging();
        for (int i = 0; i < kLines; ++i) TAVRO_INFO("queued line {}", i);
        init_logging();
    });
    auto path = fmt::format("/tmp/tavro.{}.log", child.pid);
    auto file = read_file(path);
    fs::remove(path);
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
    EXPECT_NE(child.err.find("failed to set global default subscriber"), std::string::npos)
        << child.err;
    EXPECT_NE(file.find(fmt::format("queued line {}\n", kLines - 1)), std::string::npos);
}

}  // namespace
}  // namespace tavro::log
