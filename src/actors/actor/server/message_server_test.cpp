/*
 * Tests State through handle_message with a fixed message id. The fixture uses real channels for
 * the controller and the updater, a shared updater state the tests can set, and the host
 * login-item functions, which are reset before and after each test. The tests check exact reply
 * texts and the events sent to the controller. They also check that refused configurations and
 * unreadable messages are reported, and that the escaped text of WARN lines and the request shown
 * in INFO lines and spans are capped. Further tests cover the order in which update requests are
 * decided and login-item registration.
 */
#include "actor/server/message_server.h"

#include <gtest/gtest.h>

#include "host/login_item.h"
#include "log/capped.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "notation/writer.h"

namespace tavro::actor::server {
namespace {

using updater::UpdaterState;
using wm_controller::WmEvent;

// checks and error keep their defaults; only the fields the update tests vary are set.
UpdaterState updater_state(std::optional<std::string> disabled,
                           std::optional<std::string> available, bool installing = false) {
    UpdaterState s;
    s.disabled = std::move(disabled);
    s.available = std::move(available);
    s.installing = installing;
    return s;
}

// Serialises a configuration to the text that goes between UpdateConfig( and ).
std::string config_text(const config::Config& config) {
    std::string out;
    notation::Writer w(out);
    EXPECT_TRUE(config.serialize(w));
    return out;
}

class MessageServerStateTest : public ::testing::Test {
protected:
    // The receivers are kept in optionals so a test can drop one; updater_rx.reset() makes later
    // sends to the updater fail.
    MessageServerStateTest() {
        auto [tx, rx] = channel<WmEvent>();
        controller_rx.emplace(std::move(rx));
        auto [utx, urx] = updater::request_channel();
        updater_rx.emplace(std::move(urx));
        shared = std::make_shared<updater::SharedUpdaterState>();
        state.emplace(std::move(tx), updater::UpdaterHandle(std::move(utx), shared));
        // Resets the login-item state so a registration made in one test does not carry into the
        // next.
        host::login_item::reset();
    }
    ~MessageServerStateTest() override { host::login_item::reset(); }

    // Uses id 7, which the expected log lines below contain.
    std::string ask(std::string_view request) { return state->handle_message(7, request); }
    void set(UpdaterState s) {
        // Replaces the whole shared updater state.
        shared->update([&](UpdaterState& current) { current = s; });
    }
    // The updater's next request, without waiting.
    std::optional<updater::Request> next_request() {
        updater::SystemClock clock;
        // A deadline of now makes the receive return at once with whatever is already queued.
        auto outcome = updater_rx->recv_until(clock, clock.mono_now());
        if (auto* r = std::get_if<updater::Request>(&outcome)) return *r;
        return std::nullopt;
    }
    std::vector<WmEvent> sent() {
        std::vector<WmEvent> out;
        while (auto r = controller_rx->try_recv()) out.push_back(std::move(r->message));
        return out;
    }

    std::optional<Receiver<WmEvent>> controller_rx;
    std::optional<updater::RequestReceiver> updater_rx;
    std::shared_ptr<updater::SharedUpdaterState> shared;
    std::optional<State> state;
};

TEST_F(MessageServerStateTest, AnswersEachRequestWithItsExactReply) {
    struct Case {
        std::string_view request;
        std::string_view reply;
    };
    // The emoji reverses as one four-byte character, and the escaped newline moves to the front.
    // Hello accepts blanks and either field order.
    const Case cases[] = {
        {"Ping(\"héllo\")", "Pong(\"olléh\")"},
        {"Ping(\"\")", "Pong(\"\")"},
        {"Ping(\"a😀b\\n\")", "Pong(\"\\nb😀a\")"},
        {"Hello(client_version:\"9.9\",protocol:7)", "Hello(server_version:\"0.2.18\",protocol:1)"},
        {" Hello ( protocol : 1 , client_version : \"\" ) \n",
         "Hello(server_version:\"0.2.18\",protocol:1)"},
        {"SetEnabled(false)", "Success"},
        {"UpdateStatus",
         "UpdateStatus((disabled:None,checks:0,available:None,installing:false,error:None))"},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.request), c.reply) << c.request;
}

TEST_F(MessageServerStateTest, UpdateStatusWritesEveryFieldInOrder) {
    set({.disabled = "not running from an app bundle",
         .checks = 3,
         .available = "0.3.0",
         .installing = true,
         .error = "a \"b\""});
    // Checks the field order and that quotes inside a string are escaped in the reply.
    EXPECT_EQ(ask("UpdateStatus"),
              "UpdateStatus((disabled:Some(\"not running from an app "
              "bundle\"),checks:3,available:Some(\"0.3.0\"),"
              "installing:true,error:Some(\"a \\\"b\\\"\")))");
}

TEST_F(MessageServerStateTest, SetEnabledAndUpdateConfigReachTheController) {
    EXPECT_EQ(ask("SetEnabled(true)"), "Success");
    const auto config = config::Config::default_config();
    EXPECT_EQ(ask("UpdateConfig(" + config_text(config) + ")"), "Success");
    auto events = sent();
    // One event per request, in the order the requests arrived.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], WmEvent(WmEvent::Command{wm_controller::WmCommand(
                             wm_controller::WmCmd(wm_controller::WmCmd::SetGlobalEnabled{true}))}));
    auto* updated = events[1].get<WmEvent::ConfigUpdated>();
    ASSERT_TRUE(updated && updated->config);
    EXPECT_EQ(*updated->config, config);
}

TEST_F(MessageServerStateTest, RefusedConfigurationGetsAnErrorAndAWarnAndReachesNobody) {
    log::testing::Capture capture;
    std::string bad_hotkey = config_text(config::Config::default_config());
    // 8 is the length of keys:[(" so the text is inserted at the start of the first key string.
    const auto at = bad_hotkey.find("keys:[(\"");
    ASSERT_NE(at, std::string::npos);
    bad_hotkey.insert(at + 8, "Nonsense + ");
    std::string nan_gap = config_text(config::Config::default_config());
    // 13 is the length of inner_gap:0.0, which is replaced whole.
    nan_gap.replace(nan_gap.find("inner_gap:0.0"), 13, "inner_gap:NaN");
    for (const std::string& request :
         {std::string("UpdateConfig((settings:(animate:true)))"),
          "UpdateConfig(" + bad_hotkey + ")", "UpdateConfig(" + nan_gap + ")"}) {
        const std::string reply = ask(request);
        EXPECT_TRUE(reply.starts_with("Error(\"Invalid configuration: ")) << reply;
    }
    EXPECT_TRUE(sent().empty());
    const auto warns = capture.messages(log::Level::Warn);
    // Each refused configuration gives one WARN line, and none of them reaches the controller.
    ASSERT_EQ(warns.size(), 3u);
    EXPECT_TRUE(warns[0].starts_with("Refused a configuration received on port: "));
}

TEST_F(MessageServerStateTest, InvalidMessagesGetNoReplyAndOneEscapedWarn) {
    log::testing::Capture capture;
    std::string deep = "Ping(";
    // 200 opening parentheses after "Ping(" nest deeper than the reader's limit.
    for (int i = 0; i < 200; ++i) deep += "(";
    // Each case breaks one rule: trailing text, an unknown case, a non-bool payload, an unknown
    // service, empty input, and an extensions header.
    const std::string_view cases[] = {"Ping(\"a\") x",
                                      "Pong(\"a\")",
                                      "SetEnabled(1)",
                                      "Service(Start)",
                                      "",
                                      "#![enable(implicit_some)] UpdateStatus"};
    for (auto request : cases) EXPECT_EQ(ask(request), "") << request;
    EXPECT_EQ(ask(deep), "");
    // The literal has 9 bytes, so a length of 10 takes its terminating NUL as well; it shows as
    // \x00 at the end of the last WARN line.
    EXPECT_EQ(ask(std::string_view("\t\r\n\\'\"\x01\xff~", 10)), "");
    const auto warns = capture.messages(log::Level::Warn);
    ASSERT_EQ(warns.size(), 8u);
    EXPECT_EQ(warns[0], "Got invalid message with id 7 on port: \"Ping(\\\"a\\\") x\"");
    EXPECT_EQ(warns[7],
              "Got invalid message with id 7 on port: \"\\t\\r\\n\\\\\\'\\\"\\x01\\xff~\\x00\"");
    EXPECT_TRUE(sent().empty());
}

// The cap holds for the escaped text, which is up to four times the bytes, and never cuts an
// escape in half.
TEST_F(MessageServerStateTest, EscapedTextOfAHugeMessageIsCapped) {
    const std::string head = "Got invalid message with id 7 on port: \"";
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;  // the escaped text in the line
        std::size_t more;   // the bytes not shown
    };
    // With a cap of 4096: 4106 'a' bytes show 4096 and leave 10. Each \x80 takes four bytes, so
    // 1024 fit and 3082 remain. 4094 'a' bytes plus \n come to exactly 4096, which is not over the
    // cap, so nothing is reported as left.
    const Case cases[] = {
        {"printable", std::string(kMaxEscapedBytes + 10, 'a'), std::string(kMaxEscapedBytes, 'a'),
         10},
        {"all escaped", std::string(kMaxEscapedBytes + 10, '\x80'),
         [] {
             std::string s;
             for (std::size_t i = 0; i < kMaxEscapedBytes / 4; ++i) s += "\\x80";
             return s;
         }(),
         kMaxEscapedBytes + 10 - kMaxEscapedBytes / 4},
        {"an escape across the cap", std::string(kMaxEscapedBytes - 1, 'a') + "\x01" "b",
         std::string(kMaxEscapedBytes - 1, 'a'), 2},
        {"just fits", std::string(kMaxEscapedBytes - 2, 'a') + "\n",
         std::string(kMaxEscapedBytes - 2, 'a') + "\\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::testing::Capture capture;
        EXPECT_EQ(ask(c.bytes), "");
        const auto warns = capture.messages(log::Level::Warn);
        ASSERT_EQ(warns.size(), 1u);
        // The bytes-left count appears only when the text was cut.
        const std::string tail = c.more == 0 ? "\"" : fmt::format("\" ({} more bytes)", c.more);
        EXPECT_EQ(warns[0], head + c.shown + tail);
    }
}

TEST_F(MessageServerStateTest, ValidRequestIsLoggedAndHandledInItsSpan) {
    log::testing::Capture capture;
    EXPECT_EQ(ask("Ping(\"x\")"), "Pong(\"x\")");
    EXPECT_TRUE(capture.contains(log::Level::Info, "Got message 7 on port: Ping(\"x\")"));
}

// A client's request is outside input: neither the line that shows it nor the span that carries
// it (and with it every line logged while it is handled) may take more of it than the cap.
TEST_F(MessageServerStateTest, HugeRequestsAreCappedInTheirLinesAndSpan) {
    log::testing::Capture capture;
    // One mebibyte of 'x', far more than any log cap.
    const std::string huge(1 << 20, 'x');
    auto config = config::Config::default_config();
    config::WindowRule rule;
    rule.conditions.app_name = huge;
    config.window_rules.push_back(rule);
    std::string unknown_field = config_text(config::Config::default_config());
    // A huge unknown field name at the start of settings makes the configuration refused.
    unknown_field.insert(unknown_field.find("settings:(") + 10, huge + ":1,");

    // Pong(" and ") add 8 bytes; the reply itself is never capped.
    EXPECT_EQ(ask("Ping(\"" + huge + "\")").size(), huge.size() + 8);  // the reply is whole
    EXPECT_EQ(ask("UpdateConfig(" + config_text(config) + ")"), "Success");
    EXPECT_TRUE(ask("UpdateConfig(" + unknown_field + ")").starts_with("Error(")) << "refused";

    const auto infos = capture.messages(log::Level::Info);
    const auto warns = capture.messages(log::Level::Warn);
    // The Ping and the accepted configuration give one INFO line each; the refused configuration
    // gives only its WARN line.
    ASSERT_EQ(infos.size(), 2u);
    ASSERT_EQ(warns.size(), 1u);
    for (const auto& line : {infos[0], infos[1], warns[0]}) {
        EXPECT_LT(line.size(), log::kMaxOutsideBytes + 100) << line.substr(0, 100);
        EXPECT_TRUE(line.ends_with(" more bytes)")) << line.substr(0, 100);
    }
    // Ping sends no event, so the first event is the accepted configuration's, and it carries the
    // capped request span.
    auto received = controller_rx->try_recv();
    ASSERT_TRUE(received && received->span);
    const auto& fields = received->span.data()->fields;
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "request");
    EXPECT_LT(fields[0].value.size(), log::kMaxOutsideBytes + 100);
}

TEST_F(MessageServerStateTest, InstallUpdateDecidesInOrder) {
    struct Case {
        UpdaterState state;
        std::string_view reply;
    };
    // Each case differs from the next by one condition, which shows which check wins.
    const Case cases[] = {
        {updater_state("no key", "0.3.0", true), "Error(\"Updates are disabled: no key\")"},
        {updater_state({}, "0.3.0", true), "Error(\"An update is already being installed\")"},
        {{}, "Error(\"No update available\")"},
        {updater_state({}, "0.3.0"), "Success"},
    };
    for (const auto& c : cases) {
        set(c.state);
        EXPECT_EQ(ask("InstallUpdate"), c.reply);
    }
    // After the final Success, the shared state shows an install in progress and an Install
    // request is queued.
    EXPECT_TRUE(shared->get().installing);
    EXPECT_EQ(next_request(), std::optional<updater::Request>(updater::Request::Install{}));
}

TEST_F(MessageServerStateTest, CheckAndInstallNeverClaimSuccessWhenNothingHappens) {
    EXPECT_EQ(ask("CheckForUpdate"), "Success");
    EXPECT_EQ(next_request(), std::optional<updater::Request>(updater::Request::Check{}));
    set(updater_state("no key", {}));
    EXPECT_EQ(ask("CheckForUpdate"), "Error(\"Updates are disabled: no key\")");
    set(updater_state({}, "0.3.0"));
    // Dropping the receiver stands for an updater thread that has stopped, so every send to it
    // fails.
    updater_rx.reset();  // the updater thread is gone
    EXPECT_EQ(ask("CheckForUpdate"), "Error(\"Updater is not running\")");
    EXPECT_EQ(ask("InstallUpdate"), "Error(\"Updater is not running\")");
    // A failed install leaves the installing flag unset.
    EXPECT_FALSE(shared->get().installing);
}

TEST_F(MessageServerStateTest, LoginItemRequests) {
    EXPECT_EQ(ask("Service(Install)"), "Success");
    EXPECT_TRUE(host::login_item::registered());
    // Only the next login-item call fails, and the registration is kept; the retry then succeeds.
    host::login_item::fail_next("Operation not permitted");
    EXPECT_EQ(ask("Service(Uninstall)"), "Error(\"Operation not permitted\")");
    EXPECT_TRUE(host::login_item::registered());
    EXPECT_EQ(ask("Service(Uninstall)"), "Success");
    EXPECT_FALSE(host::login_item::registered());
}

}  // namespace
}  // namespace tavro::actor::server
