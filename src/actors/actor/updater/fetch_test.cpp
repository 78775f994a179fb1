/*
 * Tests of the address check and of the fetcher: the scheme set derived from a base, a table of
 * accepted and refused addresses, and the exact argument list handed to curl. They also run real
 * transfers against a local test server, covering found, not found, an HTTP error, a timeout, a
 * refused scheme, a missing tool and a user curl configuration that must not apply.
 */
#include "actor/updater/fetch.h"

#include <gtest/gtest.h>

#include "testing/updater/fixture.h"
#include "testing/host/temp_dir.h"

namespace tavro::actor::updater {
namespace {

TEST(Address, OnlyAbsoluteHttpsWithAHostOrLoopbackHttpForALoopbackBase) {
    // Plain http is widened only for a loopback host, given either by number or as "localhost",
    // whatever the port and path.
    EXPECT_EQ(schemes_for_base("http://127.0.0.1:8080/m"), Schemes::LoopbackHttpToo);
    EXPECT_EQ(schemes_for_base("http://localhost/m"), Schemes::LoopbackHttpToo);
    // A loopback base over https, or plain http to any other host, keeps derived addresses to
    // https.
    EXPECT_EQ(schemes_for_base("https://127.0.0.1/m"), Schemes::HttpsOnly);
    EXPECT_EQ(schemes_for_base("http://example.org/m"), Schemes::HttpsOnly);

    // Each case holds an address, the scheme set it is checked under, and whether it passes. The
    // refused ones include option-like strings with no "://", an empty host, whitespace, an
    // uppercase scheme, and schemes other than http and https.
    const std::tuple<std::string_view, Schemes, bool> cases[] = {
        {"https://example.org/a.zip", Schemes::HttpsOnly, true},
        {"https://user@example.org:8443/a?b#c", Schemes::HttpsOnly, true},
        {"https://[::1]/a", Schemes::HttpsOnly, true},
        {"http://127.0.0.1:9/a", Schemes::LoopbackHttpToo, true},
        {"http://127.0.0.1:9/a", Schemes::HttpsOnly, false},
        {"http://example.org/a", Schemes::LoopbackHttpToo, false},
        {"file:///etc/passwd", Schemes::LoopbackHttpToo, false},
        {"-K/etc/passwd", Schemes::HttpsOnly, false},
        {"--output=/tmp/x", Schemes::HttpsOnly, false},
        {"https:///etc/passwd", Schemes::HttpsOnly, false},
        {"https://", Schemes::HttpsOnly, false},
        {"https://example.org/a b", Schemes::HttpsOnly, false},
        {"https://example.org/a\n-o/tmp/x", Schemes::HttpsOnly, false},
        {"HTTPS://example.org/a", Schemes::HttpsOnly, false},
        {"ftp://example.org/a", Schemes::HttpsOnly, false},
        {"example.org/a.zip", Schemes::HttpsOnly, false},
    };
    for (const auto& [url, schemes, ok] : cases) {
        EXPECT_EQ(static_cast<bool>(check_address(url, schemes)), ok) << url;
    }
    EXPECT_EQ(
        check_address("file:///etc/passwd", Schemes::HttpsOnly).error().to_string(),
        "Refusing to fetch \"file:///etc/passwd\": not an absolute https address with a host");
}

TEST(Fetch, ArgumentsInOrderWithLimitsAndSchemes) {
    Fetcher fetcher;
    EXPECT_EQ(
        fetcher.arguments("https://h/x.json", "/tmp/d/1.json", Schemes::HttpsOnly, {60, 1024}),
        (std::vector<std::string>{"/usr/bin/curl",
                                  "--disable",
                                  "--silent",
                                  "--show-error",
                                  "--location",
                                  "--speed-limit",
                                  "1",
                                  "--speed-time",
                                  "60",
                                  "--max-time",
                                  "60",
                                  "--max-filesize",
                                  "1024",
                                  "--proto",
                                  "=https",
                                  "--proto-redir",
                                  "=https",
                                  "--user-agent",
                                  "Tavro/0.2.18",
                                  "--write-out",
                                  "%{http_code}",
                                  "--output",
                                  "/tmp/d/1.json",
                                  "https://h/x.json"}));
    // Index 14 is the value after --proto. A loopback scheme set allows http there, while
    // --proto-redir stays limited to https.
    EXPECT_EQ(fetcher.arguments("http://127.0.0.1/x", "/d", Schemes::LoopbackHttpToo, {1, 2})[14],
              "=http,https");
}

TEST(Fetch, FoundNotFoundAndErrorsOfALocalServer) {
    testing::LocalServer server;
    host::testing::TempDir dir;
    server.route("/ok", {200, "body"});
    server.route("/broken", {500, "oops"});
    // The held route keeps its response back, so with a one-second limit curl gives up with its
    // timeout exit code 28.
    server.route("/slow", {200, "late", /*held=*/true});
    Fetcher fetcher;
    const auto loopback = Schemes::LoopbackHttpToo;

    EXPECT_EQ(fetcher.fetch(server.url("/ok"), dir / "a", loopback, {}).value(), Fetched::Found);
    EXPECT_EQ(testing::read_file(dir / "a"), "body");
    // A path with no route answers 404, which is a result rather than an error.
    EXPECT_EQ(fetcher.fetch(server.url("/none"), dir / "b", loopback, {}).value(),
              Fetched::NotFound);
    EXPECT_EQ(fetcher.fetch(server.url("/broken"), dir / "c", loopback, {}).error().to_string(),
              fmt::format("Fetching {} failed with HTTP status 500", server.url("/broken")));
    // Past its time limit the transfer fails with the tool's own message.
    auto slow = fetcher.fetch(server.url("/slow"), dir / "d", loopback, {1, 1024});
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().to_string().starts_with(
        fmt::format("Fetching {} failed: curl: (28)", server.url("/slow"))))
        << slow.error().to_string();
    // Plain http to the loopback host only where the base allowed it.
    EXPECT_FALSE(fetcher.fetch(server.url("/ok"), dir / "e", Schemes::HttpsOnly, {}));
    // The address is refused before curl runs, so no file appears.
    EXPECT_FALSE(std::filesystem::exists(dir / "e"));

    // The tool's path is the only field of a Fetcher, so a missing binary fails when the process
    // starts, and the error carries the system's text.
    Fetcher missing{"/nonexistent/curl"};
    EXPECT_EQ(missing.fetch(server.url("/ok"), dir / "f", loopback, {}).error().to_string(),
              "Could not run curl: No such file or directory");
}

TEST(Fetch, IgnoresTheUsersCurlConfiguration) {
    // A proxy that nothing answers, as a user's configuration file could name.
    host::testing::TempDir home;
    // The proxy points at port 1, where nothing listens, so a fetch that read this file would
    // fail. The fetch below succeeds only because --disable keeps curl from reading it.
    host::testing::write_file(home / ".curlrc", "proxy = \"http://127.0.0.1:1\"\nnoproxy = \"\"\n");
    // CURL_HOME makes this directory the place where curl looks for its configuration file.
    host::testing::ScopedEnv curl_home("CURL_HOME", home.path().string());
    testing::LocalServer server;
    server.route("/ok", {200, "body"});

    auto fetched = Fetcher().fetch(server.url("/ok"), home / "a", Schemes::LoopbackHttpToo, {});
    ASSERT_TRUE(fetched) << fetched.error().to_string();
    EXPECT_EQ(testing::read_file(home / "a"), "body");
}

}  // namespace
}  // namespace tavro::actor::updater
