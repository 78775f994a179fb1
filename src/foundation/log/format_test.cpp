/*
 * Tests both written forms of log events and the console filter. While a BothForms lives, every
 * event becomes a file line and goes through a ConsoleTree, and a ManualClock fixes the time. The
 * text is compared with fixed expectations. Other tests cover messages, how span fields are
 * formatted and kept, chains written when a span is made or worked out by hand, colour, redaction,
 * and the directive grammar of Filter::parse.
 */
#include "log/format.h"

#include <gtest/gtest.h>

#include "common/redacted.h"
#include "posix/injectable_clock.h"
#include "log/filter.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "testing/log/chatty.h"

namespace tavro::log::testing {
// Counts the times it is formatted.
struct CountedFormats {
    // Incremented by each formatting; the printed value is the new count.
    int* count;
};
}  // namespace tavro::log::testing

// Prints the incremented count, so the text and the counter show how many times formatting ran.
template <>
struct fmt::formatter<tavro::log::testing::CountedFormats> : fmt::formatter<int> {
    auto format(const tavro::log::testing::CountedFormats& c, fmt::format_context& ctx) const {
        return fmt::formatter<int>::format(++*c.count, ctx);
    }
};

namespace tavro::log {
namespace {
// The target that every expected line below carries; Span::create is given it too.
constexpr std::string_view kLogTarget = "tavro::log::test";
using testing::Chatty;

// Routes every event through both written forms while alive.
class BothForms {
public:
    // The file form takes every event the writer is given, and the console form only what the
    // parsed filter passes.
    explicit BothForms(std::string_view filter, bool color = false)
        : tree_(Filter::parse(filter), color) {
        // Both forms are appended from one writer call, so they see events in the same order. The
        // id is kept so that the destructor can remove the writer.
        id_ = add_writer([this](const Record& r) {
            file += format_file_line(r);
            console += tree_.format(r);
        });
    }
    ~BothForms() { remove_writer(id_); }
    std::string file, console;

private:
    ConsoleTree tree_;
    int id_;
};

// Chatty{1} logs an event of its own while it is being formatted. The inner event is captured
// first, and neither message is cut or mixed with the other.
TEST(LogEvents, AnEventLoggedWhileAMessageIsFormattedLeavesBothWhole) {
    testing::Capture capture;
    TAVRO_INFO("outer {} then a tail longer than the inner message", Chatty{1});
    EXPECT_EQ(capture.messages(Level::Info),
              (std::vector<std::string>{"inner 10",
                                        "outer 1 then a tail longer than the inner message"}));
}

// A message without arguments reads as fmt gives it: its own text, or with braces the text they
// stand for.
TEST(LogEvents, MessagesWithoutArguments) {
    testing::Capture capture;
    TAVRO_INFO("plain");
    // Doubled braces come out single even with no arguments.
    TAVRO_INFO("braces {{kept}} once");
    // An empty message is kept as an empty string.
    TAVRO_INFO("");
    EXPECT_EQ(capture.messages(Level::Info),
              (std::vector<std::string>{"plain", "braces {kept} once", ""}));
}

// A span that nothing could record is none, and its fields are not even formatted.
TEST(LogSpans, FieldsAreFormattedOnlyForASpanThatIsRecorded) {
    int formats = 0;
    // With nothing recording, a DEBUG span is none and its field's formatter never runs, so
    // formats stays 0.
    EXPECT_TRUE(TAVRO_DEBUG_SPAN("quiet", field("n", testing::CountedFormats{&formats})).is_none());
    EXPECT_EQ(formats, 0);

    testing::Capture capture;
    // With a capture, the field is formatted exactly once, when the span is made, and stored as
    // "1".
    auto span = TAVRO_DEBUG_SPAN("recorded", field("n", testing::CountedFormats{&formats}));
    ASSERT_FALSE(span.is_none());
    EXPECT_EQ(span.data()->fields, (Fields{{"n", "1"}}));
    EXPECT_EQ(formats, 1);
}

// A span keeps its fields in its own memory, whatever their number and size and however they were
// given, and reads them back as given, after its parents' chain.
TEST(LogSpans, FieldsOfAnySizeAndNumberReadAsGiven) {
    testing::Capture capture;
    const std::string long_value(600, 'v');  // longer than the text a span is first written in
    Fields many;
    std::string many_text;
    // Ten fields, and their chain text "{f0=0 ... f9=9" without the closing brace, which the case
    // adds.
    for (int i = 0; i < 10; ++i) {
        many.push_back(field(fmt::format("f{}", i), i));
        many_text += fmt::format("{}f{}={}", i == 0 ? "{" : " ", i, i);
    }
    auto outer = TAVRO_INFO_SPAN("outer", field("a", 1));
    auto in_outer = outer.enter();
    struct Case {
        Span span;
        Fields fields;
        std::string own_chain;
    };
    // Three ways to give fields: none, by value and by reference with a long value, and a ready
    // Fields list through Span::create.
    const Case cases[] = {
        {TAVRO_INFO_SPAN("none"), {}, "none:"},
        {TAVRO_INFO_SPAN("mixed", field("f", 2), field_ref("r", "x y"),
                         field_ref("long", long_value)),
         {{"f", "2"}, {"r", "x y"}, {"long", long_value}},
         "mixed{f=2 r=x y long=" + long_value + "}:"},
        {Span::create(Level::Info, kLogTarget, "many", many), many, "many" + many_text + "}:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own_chain.substr(0, 20));
        ASSERT_FALSE(c.span.is_none());
        EXPECT_EQ(c.span.data()->fields, c.fields);
        // Every chain begins with the entered outer span's part, "outer{a=1}:".
        EXPECT_EQ(c.span.data()->chain, "outer{a=1}:" + c.own_chain);
    }
}

// A guard given a span's handle keeps the span, current, until the guard goes; then the span
// before is current again.
TEST(LogSpans, AGuardGivenTheHandleKeepsTheSpanUntilItGoes) {
    BothForms out("info");
    auto outer = TAVRO_INFO_SPAN("outer");
    auto in_outer = outer.enter();
    {
        // The span is a temporary; the guard from enter() keeps it alive and current until the
        // block ends.
        auto in_inner = TAVRO_INFO_SPAN("inner", field_ref("n", 1)).enter();
        TAVRO_INFO("inside");
    }
    TAVRO_INFO("after");
    // After the inner guard is gone, outer is current again.
    EXPECT_EQ(Span::current(), outer);
    EXPECT_NE(out.file.find("outer:inner{n=1}: tavro::log::test: inside\n"), std::string::npos);
    EXPECT_NE(out.file.find("outer: tavro::log::test: after\n"), std::string::npos);
}

TEST(LogFormat, UtcTimes) {
    EXPECT_EQ(format_utc(0), "1970-01-01T00:00:00.000000Z");
    // 978307200 seconds is the start of 2001; 1000 seconds more is 00:16:40, and the rest gives
    // .250000.
    EXPECT_EQ(format_utc(978308200'250000), "2001-01-01T00:16:40.250000Z");
    // One microsecond before the epoch: the negative remainder borrows a second.
    EXPECT_EQ(format_utc(-1), "1969-12-31T23:59:59.999999Z");
}

TEST(LogFormat, FileLinesAndConsoleTreeForAFixedSequence) {
    posix::clock::ManualClock clock(1000.0);  // 2001-01-01T00:16:40Z
    BothForms out("info");
    // Declared outside the blocks so that handle, made inside quiet, can be entered again after
    // its parents' guards are gone.
    Span inner;
    {
        auto outer = TAVRO_INFO_SPAN("hotkey::press", field("key_code", 4), field("seq", 1));
        auto in_outer = outer.enter();
        TAVRO_INFO("pressed");
        // DEBUG is below the console's info filter, so only the file shows it.
        TAVRO_DEBUG("only in the file");
        // quiet is DEBUG: it stays in handle's file chain, but the console tree leaves it out.
        auto quiet = TAVRO_DEBUG_SPAN("quiet");
        {
            auto in_quiet = quiet.enter();
            // handle's parent is quiet, the span current when handle is made, not the one it is
            // later entered under.
            inner = TAVRO_INFO_SPAN("handle");
        }
        {
            auto in_inner = inner.enter();
            // The clock moves 0.25 s, so this line and every later one read .250000.
            clock.advance(0.25);
            TAVRO_WARN(Fields{field("wid", 7)}, "no window");
        }
        TAVRO_INFO("back in outer");
    }
    {
        auto other = TAVRO_INFO_SPAN("other");
        auto in_other = other.enter();
        // Another chain comes between, so the console prints other's header and later prints
        // hotkey::press and handle again.
        TAVRO_ERROR("elsewhere");
    }
    {
        // Entered outside its parents, handle still shows the full chain it was made with.
        auto again = inner.enter();
        TAVRO_INFO("inside handle again");
    }
    // Outside any span, the file line has no chain and the console line no guides.
    TAVRO_ERROR("top level");

    EXPECT_EQ(out.file,
              "2001-01-01T00:16:40.000000Z  INFO hotkey::press{key_code=4 seq=1}: "
              "tavro::log::test: pressed\n"
              "2001-01-01T00:16:40.000000Z DEBUG hotkey::press{key_code=4 seq=1}: "
              "tavro::log::test: only in the file\n"
              "2001-01-01T00:16:40.250000Z  WARN hotkey::press{key_code=4 seq=1}:quiet:handle: "
              "tavro::log::test: no window wid=7\n"
              "2001-01-01T00:16:40.250000Z  INFO hotkey::press{key_code=4 seq=1}: "
              "tavro::log::test: back in outer\n"
              "2001-01-01T00:16:40.250000Z ERROR other: tavro::log::test: elsewhere\n"
              "2001-01-01T00:16:40.250000Z  INFO hotkey::press{key_code=4 seq=1}:quiet:handle: "
              "tavro::log::test: inside handle again\n"
              "2001-01-01T00:16:40.250000Z ERROR tavro::log::test: top level\n");
    // A span header comes only before its first printed event, and again only when the chain
    // differs from the last one printed.
    EXPECT_EQ(out.console,
              "hotkey::press key_code=4 seq=1\n"
              "│ 2001-01-01T00:16:40.000000Z  INFO tavro::log::test: pressed\n"
              "│ handle\n"
              "│ │ 2001-01-01T00:16:40.250000Z  WARN tavro::log::test: no window wid=7\n"
              "│ 2001-01-01T00:16:40.250000Z  INFO tavro::log::test: back in outer\n"
              "other\n"
              "│ 2001-01-01T00:16:40.250000Z ERROR tavro::log::test: elsewhere\n"
              "hotkey::press key_code=4 seq=1\n"
              "│ handle\n"
              "│ │ 2001-01-01T00:16:40.250000Z  INFO tavro::log::test: inside handle again\n"
              "2001-01-01T00:16:40.250000Z ERROR tavro::log::test: top level\n");
}

// A span writes its chain once, when it is made; a span made by hand (no chain written) has its
// chain worked out from its parents where a line uses it, and both read the same.
TEST(LogFormat, ASpansChainReadsTheSameWrittenWhenMadeOrWhereUsed) {
    BothForms out("info");  // spans are made only while something records them
    auto outer = TAVRO_INFO_SPAN("outer", field("a", 1), field("b", "x"));
    auto in_outer = outer.enter();
    auto mid = TAVRO_DEBUG_SPAN("mid");
    auto in_mid = mid.enter();
    auto inner = TAVRO_TRACE_SPAN("inner", field("c", 2));
    // The DEBUG and TRACE spans are made and chained too, since the file writer records every
    // level.
    EXPECT_EQ(inner.data()->chain, "outer{a=1 b=x}:mid:inner{c=2}:");

    // The same chain by hand, every link without its written chain.
    std::shared_ptr<const SpanData> by_hand;
    std::vector<const SpanData*> links;
    // Links are gathered outermost first, so that each copy can point at the copy of its parent.
    for (auto* s = inner.data(); s; s = s->parent.get()) links.insert(links.begin(), s);
    for (const SpanData* s : links) {
        // Each copy's chain, the last member, is empty, so a line that uses it goes through
        // append_head_by_hand.
        by_hand = std::make_shared<const SpanData>(
            SpanData{s->id, s->level, s->target, s->name, s->fields, by_hand, {}});
    }
    for (const auto& span : {inner, Span(by_hand)}) {
        // 1'000'000'000 microseconds are 1000 seconds, hence 1970-01-01T00:16:40.
        Record r{Level::Info, "tavro::x", "text", "t", {Field{"k", "v"}}, span, 1'000'000'000};
        EXPECT_EQ(format_file_line(r),
                  "1970-01-01T00:16:40.000000Z  INFO outer{a=1 b=x}:mid:inner{c=2}: tavro::x: "
                  "text k=v\n");
    }
    // A span made inside one made by hand works its parents' chain out once.
    auto in_by_hand = Span(by_hand).enter();
    // The new span's chain builds on the hand-made parent's chain, worked out when the leaf is
    // made.
    EXPECT_EQ(TAVRO_INFO_SPAN("leaf").data()->chain, "outer{a=1 b=x}:mid:inner{c=2}:leaf:");
}

TEST(LogFormat, SpansWithoutPrintedEventsNeverAppear) {
    posix::clock::ManualClock clock(1000.0);
    // An empty filter text parses no directive, so only ERROR passes.
    BothForms out("");  // only errors
    {
        auto s = TAVRO_INFO_SPAN("busy");
        auto e = s.enter();
        // The INFO span and event are both filtered out, so not even the header is printed.
        TAVRO_INFO("hidden");
    }
    EXPECT_EQ(out.console, "");
    {
        auto s = TAVRO_INFO_SPAN("busy");
        auto e = s.enter();
        TAVRO_ERROR("shown");
    }
    // The span itself is INFO, below the filter, so the error stands alone.
    EXPECT_EQ(out.console, "2001-01-01T00:16:40.000000Z ERROR tavro::log::test: shown\n");
}

TEST(LogFormat, ColourOnlyWhenAsked) {
    posix::clock::ManualClock clock(1000.0);
    // Both see the same events; only the coloured one's console carries escape sequences.
    BothForms plain("info", false), coloured("info", true);
    {
        auto s = TAVRO_INFO_SPAN("s");
        auto e = s.enter();
        TAVRO_WARN("w");
    }
    EXPECT_EQ(plain.console.find('\x1b'), std::string::npos);
    EXPECT_EQ(coloured.file.find('\x1b'), std::string::npos);
    // A bold span name, a dim guide, a dim time and target, and a yellow WARN right-aligned in
    // five columns.
    EXPECT_EQ(coloured.console,
              "\x1b[1ms\x1b[0m\n"
              "\x1b[2m│ \x1b[0m\x1b[2m2001-01-01T00:16:40.000000Z\x1b[0m \x1b[33m WARN\x1b[0m "
              "\x1b[2mtavro::log::test:\x1b[0m w\n");
}

TEST(LogFormat, TitlesAreRedacted) {
    posix::clock::ManualClock clock(1000.0);
    BothForms out("info");
    Redacted<std::string> title("Secret plans.txt");
    TAVRO_INFO("window title {}", title);
    // The title prints as its redacted tag, and its text reaches neither form.
    EXPECT_NE(out.file.find("window title [REDACTED String]"), std::string::npos);
    EXPECT_EQ(out.file.find("Secret"), std::string::npos);
    EXPECT_EQ(out.console.find("Secret"), std::string::npos);
}

// One filter check: the TAVRO_LOG text, an event's level and target, an optional enclosing span's
// name, and the expected answer.
struct FilterCase {
    const char* variable;
    Level level;
    const char* target;
    const char* span;  // name of the enclosing span, or null
    bool passes;
};

TEST(LogFilter, Directives) {
    // The cases cover the default, levels alone in any case, target prefixes on whole segments,
    // off, the more specific directive winning, span names and fields, and rejected directives.
    const FilterCase cases[] = {
        {"", Level::Error, "tavro_server", nullptr, true},
        {"", Level::Warn, "tavro_server", nullptr, false},
        {"   ", Level::Warn, "tavro_server", nullptr, false},
        {"bogus!!", Level::Error, "tavro_server", nullptr, true},
        {"bogus!!", Level::Warn, "tavro_server", nullptr, false},
        {"info", Level::Info, "tavro::actor::reactor", nullptr, true},
        {"info", Level::Debug, "tavro::actor::reactor", nullptr, false},
        {"INFO", Level::Warn, "x", nullptr, true},
        {"warn,tavro::actor=debug", Level::Debug, "tavro::actor::reactor", nullptr, true},
        {"warn,tavro::actor=debug", Level::Debug, "tavro::actor", nullptr, true},
        {"warn,tavro::actor=debug", Level::Debug, "tavro::actorx", nullptr, false},
        {"warn,tavro::actor=debug", Level::Info, "tavro::sys::app", nullptr, false},
        {"warn,tavro::actor=debug", Level::Warn, "tavro::sys::app", nullptr, true},
        {"trace,tavro::actor=off", Level::Error, "tavro::actor::mouse", nullptr, false},
        {"trace,tavro::actor=off", Level::Trace, "tavro::sys", nullptr, true},
        {"tavro::sys", Level::Trace, "tavro::sys::event", nullptr, true},
        {"tavro::sys", Level::Error, "tavro::actor", nullptr, false},
        {"tavro::actor=debug,tavro::actor::reactor=warn", Level::Info, "tavro::actor::reactor",
         nullptr, false},
        {"tavro::actor=debug,tavro::actor::reactor=warn", Level::Info, "tavro::actor::app", nullptr,
         true},
        {"[hotkey::press]=trace", Level::Trace, "tavro::sys::event", "hotkey::press", true},
        {"[hotkey::press]=trace", Level::Trace, "tavro::sys::event", "other", false},
        {"error,[hotkey::press{seq=2}]=debug", Level::Debug, "x", "hotkey::press", true},
        {"error,[hotkey::press{seq=3}]=debug", Level::Debug, "x", "hotkey::press", false},
        {"=info", Level::Error, "x", nullptr, true},
        {"=info", Level::Info, "x", nullptr, false},
        {"tavro=loud,info", Level::Info, "tavro", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("TAVRO_LOG={:?} level={} target={}", c.variable,
                                 level_name(c.level), c.target));
        auto filter = Filter::parse(c.variable);
        // The test span always carries seq=2, so a directive asking seq=2 matches and one asking
        // seq=3 does not.
        const SpanField seq{"seq", "2"};
        std::shared_ptr<SpanData> span;
        if (c.span) {
            // The span has target x and level INFO, no parent, and an empty chain.
            span = std::make_shared<SpanData>(
                SpanData{1, Level::Info, "x", c.span, SpanFields(&seq, 1), nullptr, {}});
        }
        EXPECT_EQ(filter.enabled(c.level, c.target, span.get()), c.passes);
    }
}

TEST(LogFilter, NamesEachIgnoredDirective) {
    std::vector<std::string> ignored;
    // " bad dir " is reported trimmed and has a space in its name. "=warn" has no target, and in
    // "tavro[=x" the x is no level.
    auto filter = Filter::parse("info, bad dir ,=warn,tavro[=x,debug", &ignored);
    EXPECT_EQ(ignored, (std::vector<std::string>{"bad dir", "=warn", "tavro[=x"}));
    // Of the two parts kept, info and debug, debug is the most verbose.
    EXPECT_EQ(filter.most_verbose(), Level::Debug);
}

}  // namespace
}  // namespace tavro::log
