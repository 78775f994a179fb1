/*
 * Checks the printed pieces of events. debug_form must produce exactly what dbg produces for each
 * kind of value events carry. WindowListForm must give the bracketed list of pairs. Span fields
 * are formatted through field_ref. An event's text must keep one form whether it fills a string, a
 * fixed buffer or is appended to existing text.
 */
#include "actor/reactor/printed.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actor/reactor/event.h"
#include "common/debug.h"
#include "testing/log/capture.h"

namespace tavro::actor::reactor {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::reactor::test";

// debug_form() writes what dbg() writes, for every kind of value the events carry.
TEST(EventPieces, DebugFormIsTheDebugForm) {
    const WindowId wid{412, 7};
    const std::optional<WindowId> some_wid = wid;
    const std::optional<WindowId> no_wid;
    const std::optional<int32_t> pid = -3;
    const std::optional<MouseState> up = MouseState::Up;
    // A negative pid and an idx beyond the int32 range; the literal forms below expect both
    // printed as given, e.g. idx 2147483648.
    const std::vector<WindowId> wids{wid, WindowId{-1, 2147483648u}};
    const std::vector<WindowId> no_wids;
    const std::vector<std::optional<SpaceId>> spaces{SpaceId(5), std::nullopt};
    // Whole doubles such as 2.0 must still print with a fractional part, as 0 prints as "0.0" in
    // the frame report below.
    const std::vector<double> scales{2.0, 0.25, -1.0};
    const std::vector<CGRect> frames{{{0, 25}, {1440, 875}}, {{-1.5, 0}, {1e7, 3}}};
    // Quotes and a newline must come out escaped inside the quotes: Some("a \"b\"\n").
    const std::optional<std::string> title = "a \"b\"\n";
    // The minimum int32 is spelled as an expression because 2147483648 alone does not fit an int;
    // it must print as Some(-2147483648).
    const std::vector<std::optional<int32_t>> pids{7, std::nullopt, -2147483647 - 1};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fmt::format("{}", debug_form(some_wid)), fmt::format("{}", dbg(some_wid))},
        {fmt::format("{}", debug_form(no_wid)), fmt::format("{}", dbg(no_wid))},
        {fmt::format("{}", debug_form(pid)), fmt::format("{}", dbg(pid))},
        {fmt::format("{}", debug_form(up)), fmt::format("{}", dbg(up))},
        {fmt::format("{}", debug_form(wids)), fmt::format("{}", dbg(wids))},
        {fmt::format("{}", debug_form(no_wids)), fmt::format("{}", dbg(no_wids))},
        {fmt::format("{}", debug_form(spaces)), fmt::format("{}", dbg(spaces))},
        {fmt::format("{}", debug_form(scales)), fmt::format("{}", dbg(scales))},
        {fmt::format("{}", debug_form(frames)), fmt::format("{}", dbg(frames))},
        {fmt::format("{}", debug_form(title)), fmt::format("{}", dbg(title))},
        {fmt::format("{}", debug_form(pids)), fmt::format("{}", dbg(pids))},
    };
    // Matching dbg alone would miss a change made to both forms at once, so the literal checks
    // that follow pin the forms themselves.
    for (const auto& [form, expected] : cases) EXPECT_EQ(form, expected);
    // And the forms themselves.
    EXPECT_EQ(fmt::format("{}", debug_form(some_wid)), "Some(WindowId { pid: 412, idx: 7 })");
    EXPECT_EQ(fmt::format("{}", debug_form(no_wid)), "None");
    EXPECT_EQ(fmt::format("{}", debug_form(wids)),
              "[WindowId { pid: 412, idx: 7 }, WindowId { pid: -1, idx: 2147483648 }]");
    EXPECT_EQ(fmt::format("{}", debug_form(pids)), "[Some(7), None, Some(-2147483648)]");
    EXPECT_EQ(fmt::format("{}", debug_form(title)), R"(Some("a \"b\"\n"))");
}

TEST(EventPieces, WindowListAndSpanFields) {
    sys::app::WindowInfo info;
    info.title = "t";
    // The element text comes from WindowInfo's own formatter, so only the brackets, parentheses
    // and separators of the list are under test.
    const std::string info_text = fmt::format("{}", info);
    const std::vector<std::pair<WindowId, sys::app::WindowInfo>> none;
    const std::vector<std::pair<WindowId, sys::app::WindowInfo>> two{{WindowId{1, 2}, info},
                                                                     {WindowId{3, 4}, info}};
    EXPECT_EQ(fmt::format("{}", WindowListForm{none}), "[]");
    EXPECT_EQ(fmt::format("{}", WindowListForm{two}),
              "[(WindowId { pid: 1, idx: 2 }, " + info_text + "), (WindowId { pid: 3, idx: 4 }, " +
                  info_text + ")]");

    // A span's fields, each formatted straight into the span.
    log::testing::Capture capture;  // spans are made only while something records them
    const auto span =
        TAVRO_INFO_SPAN("update_layout", log::field_ref("event", Event(Event::RaiseTimeout{4})),
                        log::field_ref("skip_anim", false), log::field_ref("now", int64_t{-12}));
    // ASSERT stops the test before data() is read when no span was made.
    ASSERT_FALSE(span.is_none());
    // Each field holds its value's printed form: the event's debug form, false for the bool and
    // -12 for the int64.
    EXPECT_EQ(span.data()->fields, (log::Fields{{"event", "RaiseTimeout { sequence_id: 4 }"},
                                                {"skip_anim", "false"},
                                                {"now", "-12"}}));
}

// A frame report, written in one go, has the same form whatever text it goes to: a text of fixed
// size takes it as far as it reaches, with its full length.
TEST(EventPieces, AFixedTextTakesTheSameForm) {
    const Event event = Event::WindowFrameChanged{WindowId{502, 121},
                                                  {{0, 358}, {1440, 17}},
                                                  TransactionId(896),
                                                  Requested(false),
                                                  MouseState::Down};
    const std::string whole = fmt::format("{}", event);
    EXPECT_EQ(
        whole,
        "WindowFrameChanged(WindowId { pid: 502, idx: 121 }, CGRect { origin: CGPoint { x: "
        "0.0, y: 358.0 }, size: CGSize { width: 1440.0, height: 17.0 } }, TransactionId(896), "
        "Requested(false), Some(Down))");
    // 40 bytes is far shorter than the full text, so the output is cut off.
    char text[40];
    const auto result = fmt::format_to_n(text, sizeof text, "{}", event);
    // format_to_n reports the full length it would have written, not the 40 bytes it kept.
    EXPECT_EQ(result.size, whole.size());
    // The kept bytes must be exactly the first 40 of the whole text.
    EXPECT_EQ(std::string_view(text, sizeof text), std::string_view(whole).substr(0, sizeof text));
    std::string appended = "> ";
    // Appending through back_inserter must leave the existing "> " prefix in place.
    fmt::format_to(std::back_inserter(appended), "{}", event);
    EXPECT_EQ(appended, "> " + whole);
}

}  // namespace
}  // namespace tavro::actor::reactor
