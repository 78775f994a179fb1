/*
 * Tests the application thread handle and the printed and notation forms of requests. A handle and
 * its copy must feed one channel in send order, each message with the sender's span. A send with
 * the receiver gone, or through a default sender, must hand the request back whole. Each request
 * case must print its fixed form, and Quiet must round-trip through notation and reject an unknown
 * name.
 */
#include "actor/app/request.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "testing/log/capture.h"
#include "notation/notation.h"

namespace tavro::actor::app {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::app::test";
// Used in every test below; a second window shares its first number and differs in the second.
constexpr WindowId kWid{412, 7};

TEST(AppThreadHandle, ClonesFeedOneQueueInOrderWithTheSendersSpan) {
    log::testing::Capture capture;  // makes spans recordable
    auto [tx, rx] = channel<Request>();
    AppThreadHandle handle(std::move(tx));
    // The copy shares the original's Sender, so both sends land in the one receiver.
    AppThreadHandle clone = handle;
    ASSERT_TRUE(handle.send(Request::GetVisibleWindows{}));
    {
        // Only the second send happens inside an entered span, so only its Received carries a
        // span.
        auto span = TAVRO_INFO_SPAN("layout::update");
        auto entered = span.enter();
        ASSERT_TRUE(
            clone.send(Request::SetWindowFrame{kWid, {{1, 2}, {3, 4}}, reactor::TransactionId(9)}));
    }
    auto first = rx.try_recv();
    auto second = rx.try_recv();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->message.get<Request::GetVisibleWindows>());
    // Sent outside any span, so nothing was recorded with it.
    EXPECT_TRUE(first->span.is_none());
    const auto* frame = second->message.get<Request::SetWindowFrame>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->txid, reactor::TransactionId(9));
    EXPECT_EQ(tavro::log::testing::span_names(second->span),
              std::vector<std::string>{"layout::update"});
}

TEST(AppThreadHandle, SendAfterTheThreadEndedHandsTheRequestBack) {
    auto [tx, rx] = channel<Request>();
    AppThreadHandle handle(std::move(tx));
    { auto gone = std::move(rx); }
    sys::executor::CancellationToken token;
    // Every field is checked below, to show the request comes back exactly as sent.
    auto sent = handle.send(Request::Raise{{kWid, WindowId{412, 8}}, token, 17, Quiet::Yes});
    ASSERT_FALSE(sent);
    const auto* raise = sent.error().request.get<Request::Raise>();
    ASSERT_TRUE(raise);
    EXPECT_EQ(raise->windows, (std::vector<WindowId>{kWid, WindowId{412, 8}}));
    EXPECT_EQ(raise->sequence_id, 17u);
    EXPECT_EQ(raise->quiet, Quiet::Yes);
    // The handed-back token is the raise manager's own: cancelling it reaches the original.
    raise->token.cancel();
    EXPECT_TRUE(token.is_cancelled());
}

TEST(AppThreadHandle, DefaultHandleReportsEveryRequestAsUnsent) {
    // A default-made Sender has no queue behind it, so every send fails.
    AppThreadHandle handle{Sender<Request>()};
    auto sent = handle.send(Request::Terminate{});
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().request.get<Request::Terminate>());
}

TEST(AppRequest, PrintedForms) {
    // The fractional height and the zero coordinate pin how numbers print, checked below as 600.5
    // and 0.0.
    const CGRect frame{{0, 25}, {800, 600.5}};
    const std::string wid = fmt::format("{}", kWid);
    const std::string rect = fmt::format("{}", frame);
    sys::executor::CancellationToken cancelled;
    cancelled.cancel();
    const std::pair<Request, std::string> cases[] = {
        {Request::Terminate{}, "Terminate"},
        {Request::GetVisibleWindows{}, "GetVisibleWindows"},
        {Request::SetWindowFrame{kWid, frame, reactor::TransactionId(3)},
         "SetWindowFrame(" + wid + ", " + rect + ", TransactionId(3))"},
        {Request::AnimationFrame{kWid, frame, true, reactor::TransactionId(4)},
         "AnimationFrame { wid: " + wid + ", frame: " + rect +
             ", set_size: true, txid: TransactionId(4) }"},
        {Request::BeginWindowAnimation{kWid}, "BeginWindowAnimation(" + wid + ")"},
        {Request::EndWindowAnimation{kWid}, "EndWindowAnimation(" + wid + ")"},
        {Request::Raise{{kWid}, cancelled, 5, Quiet::No},
         "Raise([" + wid + "], CancellationToken { cancelled: true }, 5, No)"},
        {Request::WindowDestroyed{kWid}, "WindowDestroyed(" + wid + ")"},
    };
    for (const auto& [request, text] : cases) EXPECT_EQ(fmt::format("{}", request), text);
    // Pins the rectangle form that the expected strings above are built from.
    EXPECT_EQ(rect,
              "CGRect { origin: CGPoint { x: 0.0, y: 25.0 }, size: CGSize { width: 800.0, height: "
              "600.5 } }");
    // A handle prints as a fixed name, whatever queue it holds.
    EXPECT_EQ(fmt::format("{}", AppThreadHandle{Sender<Request>()}), "ThreadHandle");
}

TEST(Quiet, NotationIsTheBareNameBothWays) {
    for (Quiet quiet : {Quiet::Yes, Quiet::No}) {
        std::string out;
        notation::Writer writer(out);
        ASSERT_TRUE(serialize(quiet, writer));
        // The written form equals the formatted name.
        EXPECT_EQ(out, fmt::format("{}", quiet));
        notation::Reader reader(out);
        auto read = deserialize_quiet(reader);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, quiet);
    }
    // An identifier that names no variant must fail with that word in the error.
    notation::Reader reader("Maybe");
    auto read = deserialize_quiet(reader);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, notation::ReadErrorKind::UnknownVariant);
    EXPECT_EQ(read.error().name, "Maybe");
}

}  // namespace
}  // namespace tavro::actor::app
