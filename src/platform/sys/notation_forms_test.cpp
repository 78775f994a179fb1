/*
 * Checks the platform notation forms in both directions: the exact written text of each record, id
 * and optional, and reading with accepted variations and located refusals. written() runs one
 * write against a fresh Writer and returns the text. expect_refusals() reads each Refusal case and
 * compares the error kind, the one-based line and column, and the message. Read tests also call
 * finish() to confirm that only whitespace or comments are left.
 */
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "notation/notation.h"
#include "sys/app.h"
#include "sys/event.h"
#include "sys/geometry.h"
#include "sys/screen.h"
#include "sys/session.h"
#include "sys/window_server.h"

namespace tavro::sys {
namespace {

using geometry::CGRectDef;
using notation::Reader;
using notation::ReadErrorKind;
using notation::Writer;
using screen::CoordinateConverter;
using screen::SpaceId;
using window_server::WindowId;
using window_server::WindowServerId;

// The written form of one value.
template <class F>
std::string written(F&& write) {
    std::string out;
    Writer writer(out);
    write(writer);
    // The text is returned even when the status fails, so the comparing test still shows what was
    // written.
    EXPECT_TRUE(writer.status());
    return out;
}

TEST(PlatformForms, Written) {
    struct Case {
        std::string text;
        std::string_view expected;
    };
    // Only ax_role is set, so the expected text shows the defaults of every other field.
    app::WindowInfo untitled;
    untitled.ax_role = "AXWindow";
    // Each case's text is produced while the array is built. The loop at the end compares them
    // all.
    const Case cases[] = {
        {written([](Writer& w) {
             (void)WindowId{412, 7}.serialize(w);
         }),
         "(pid:412,idx:7)"},
        {written([](Writer& w) {
             (void)WindowId{412, 2147483649u}.serialize(w);
         }),
         "(pid:412,idx:2147483649)"},
        {written([](Writer& w) {
             (void)WindowId{-1, 1}.serialize(w);
         }),
         "(pid:-1,idx:1)"},
        {written([](Writer& w) { (void)SpaceId(5).serialize(w); }), "(5)"},
        {written([](Writer& w) { (void)WindowServerId(417).serialize(w); }), "(417)"},
        {written([](Writer& w) {
             // Each Some wraps the id's own tuple, giving Some((5)), and an empty optional writes
             // None.
             std::vector<std::optional<SpaceId>> spaces{SpaceId(5), std::nullopt};
             notation::write_list(w, spaces, [&](const std::optional<SpaceId>& s) {
                 notation::write_optional(w, s, [&](SpaceId id) { (void)id.serialize(w); });
             });
         }),
         "[Some((5)),None]"},
        {written([](Writer& w) {
             (void)screen::serialize_space_set({SpaceId(7), SpaceId(3)}, w);
         }),
         "[(3),(7)]"},
        {written([](Writer& w) {
             (void)CGRectDef::serialize({{0, 0}, {100, 50}}, w);
         }),
         "(origin:(x:0.0,y:0.0),size:(width:100.0,height:50.0))"},
        {written([](Writer& w) {
             (void)CGRectDef::serialize({{1.0 / 3.0, -0.0}, {0.1 + 0.2, 1e-7}}, w);
         }),
         "(origin:(x:0.3333333333333333,y:-0.0),size:(width:0.30000000000000004,height:0.0000001)"
         ")"},
        {written([](Writer& w) {
             (void)geometry::CGPointDef::serialize({3, 4.5}, w);
         }),
         "(x:3.0,y:4.5)"},
        {written([](Writer& w) { (void)CoordinateConverter{}.serialize(w); }),
         "(screen_height:NaN)"},
        {written([](Writer& w) { (void)event::MouseState(event::MouseState::Up).serialize(w); }),
         "Up"},
        {written([](Writer& w) {
             // The two optionals are written one after another with nothing between them, which
             // gives NoneSome(Down).
             std::optional<event::MouseState> state;
             notation::write_optional(w, state, [&](event::MouseState s) { (void)s.serialize(w); });
             state = event::MouseState::Down;
             notation::write_optional(w, state, [&](event::MouseState s) { (void)s.serialize(w); });
         }),
         "NoneSome(Down)"},
        {written([](Writer& w) { (void)session::LoginSessionId{"T\"1"}.serialize(w); }),
         "(\"T\\\"1\")"},
        {written([](Writer& w) {
             std::optional<session::LoginSessionId> session{{"abc"}};
             notation::write_optional(w, session, [&](const auto& s) { (void)s.serialize(w); });
         }),
         "Some((\"abc\"))"},
        {written([](Writer& w) {
             (void)app::AppInfo{std::nullopt, "Editor"}.serialize(w);
         }),
         "(bundle_id:None,localized_name:Some(\"Editor\"))"},
        {written([&](Writer& w) { (void)untitled.serialize(w); }),
         "(is_standard:false,title:\"\",frame:(origin:(x:0.0,y:0.0),size:(width:0.0,height:0.0)),"
         "sys_id:None,is_resizable:false,ax_role:\"AXWindow\",ax_subrole:None)"},
        {written([](Writer& w) {
             // Aggregate order is id, pid, layer, frame, spaces. A layer of -3 checks that a
             // negative value is written.
             window_server::WindowServerInfo info{
                 WindowServerId(9), 412, -3, {{1, 2}, {3, 4}}, {SpaceId(1), SpaceId(2)}};
             window_server::WindowsOnScreen on_screen{{WindowServerId(9)}, {info}};
             (void)on_screen.serialize(w);
         }),
         "(visible:[(9)],info:[(id:(9),pid:412,layer:-3,frame:(origin:(x:1.0,y:2.0),size:(width:"
         "3.0,height:4.0)),spaces:[(1),(2)])])"},
        {written([](Writer& w) {
             // The variant wraps the record's own parentheses, giving
             // WindowDestroyed((pid:1,idx:2)).
             w.begin_variant("WindowDestroyed");
             (void)WindowId{1, 2}.serialize(w);
             w.end_variant();
         }),
         "WindowDestroyed((pid:1,idx:2))"},
        {written([](Writer& w) {
             // A record can serve as a map key: it is written before its value, separated by a
             // colon, as in {(pid:1,idx:2):3}.
             std::map<WindowId, int> m{{{1, 2}, 3}};
             w.begin_map();
             for (const auto& [k, v] : m) {
                 (void)k.serialize(w);
                 w.write_i64(v);
             }
             w.end_map();
         }),
         "{(pid:1,idx:2):3}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// A fully populated window, written with each optional as Some(...) and whole floats as 25.0,
// 800.0 and 600.0.
TEST(PlatformForms, WindowInfoExample) {
    app::WindowInfo info;
    info.is_standard = true;
    info.title = "Documentation";
    info.frame = {{0, 25}, {800, 600}};
    info.sys_id = WindowServerId(417);
    info.is_resizable = true;
    info.ax_role = "AXWindow";
    info.ax_subrole = "AXStandardWindow";
    EXPECT_EQ(written([&](Writer& w) { (void)info.serialize(w); }),
              "(is_standard:true,title:\"Documentation\",frame:(origin:(x:0.0,y:25.0),size:(width:"
              "800.0,height:600.0)),sys_id:Some((417)),is_resizable:true,ax_role:\"AXWindow\","
              "ax_subrole:Some(\"AXStandardWindow\"))");
}

TEST(PlatformForms, TitleIsWrittenInFullWithEscapes) {
    app::WindowInfo info;
    info.title = "a\nb\tc\"d'e é e\u0301 👨\u200d👩 ❤\ufe0f x\u00a0y";
    std::string text = written([&](Writer& w) { (void)info.serialize(w); });
    EXPECT_NE(text.find("title:\"a\\nb\\tc\\\"d\\'e é e\\u{301} 👨\\u{200d}👩 ❤\\u{fe0f} "
                        "x\\u{a0}y\""),
              std::string::npos)
        << text;
}

// Each text must read as {412, 7}. Accepted: reordered fields, a type name, spaces, a trailing
// comma, line and nested block comments, an ignored extra field, hexadecimal 0x19c and a u32
// suffix.
TEST(PlatformForms, WindowIdReads) {
    const std::string_view texts[] = {
        "(pid:412,idx:7)",
        "(idx:7,pid:412)",
        "WindowId(pid:412,idx:7)",
        "( pid : 412 , idx : 7 , ) // the window\n",
        "(pid:412,idx:7,extra:[1,2])",
        "/* a /* nested */ comment */ (idx:7, // line\n extra:Some((x:1)), pid:412)",
        "(pid:0x19c,idx:7u32)",
    };
    for (auto text : texts) {
        Reader r(text);
        auto id = WindowId::deserialize(r);
        ASSERT_TRUE(id) << text << ": " << id.error().to_string();
        EXPECT_EQ(*id, (WindowId{412, 7})) << text;
        // finish() must also succeed, so a trailing line comment counts as nothing left over.
        EXPECT_TRUE(r.finish()) << text;
    }
    // A negative pid and an idx above the i32 maximum read back unchanged, matching the written
    // case.
    Reader synthetic("(pid:-1,idx:2147483649)");
    EXPECT_EQ(*WindowId::deserialize(synthetic), (WindowId{-1, 2147483649u}));
}

// One expected failure. An empty message skips the message check.
struct Refusal {
    std::string_view text;
    ReadErrorKind kind;
    size_t line;
    size_t column;
    std::string_view message;
};

template <class Read>
void expect_refusals(std::span<const Refusal> cases, Read&& read) {
    for (const auto& c : cases) {
        Reader r(c.text);
        auto result = read(r);
        ASSERT_FALSE(result) << c.text;
        const auto& e = result.error();
        EXPECT_EQ(e.kind, c.kind) << c.text << " -> " << e.to_string();
        EXPECT_EQ(e.line, c.line) << c.text << " -> " << e.to_string();
        EXPECT_EQ(e.column, c.column) << c.text << " -> " << e.to_string();
        if (!c.message.empty()) {
            EXPECT_EQ(e.message(), c.message) << c.text;
        }
    }
}

TEST(PlatformForms, WindowIdRefusals) {
    const Refusal cases[] = {
        {"(pid:412)", ReadErrorKind::MissingField, 1, 9, "missing field `idx` in WindowId"},
        {"(pid:412,idx:0)", ReadErrorKind::InvalidValue, 1, 14,
         "invalid value 0, expected a non-zero window index"},
        {"(pid:412,pid:413,idx:7)", ReadErrorKind::DuplicateField, 1, 10,
         "duplicate field `pid` in WindowId"},
        {"Window(pid:412,idx:7)", ReadErrorKind::TypeNameMismatch, 1, 1,
         "expected type name `WindowId`, found `Window`"},
        {"(pid:412,idx:4294967296)", ReadErrorKind::OutOfBounds, 1, 14, ""},
        {"(pid:2147483648,idx:1)", ReadErrorKind::OutOfBounds, 1, 6, ""},
        {"(pid:1,idx:-1)", ReadErrorKind::OutOfBounds, 1, 12, ""},
        {"pid:412,idx:7)", ReadErrorKind::TypeNameMismatch, 1, 1, ""},
        {"(pid:412,idx:7", ReadErrorKind::ExpectedClosingParen, 1, 15, ""},
        {"(pid 412,idx:7)", ReadErrorKind::ExpectedColon, 1, 6, ""},
        {"(pid:412\n idx:7)", ReadErrorKind::ExpectedComma, 2, 2, ""},
        {"(pid:1.5,idx:7)", ReadErrorKind::ExpectedInteger, 1, 6, ""},
        {"(pid:1,idx:7,x:\"\\q\")", ReadErrorKind::InvalidEscape, 1, 17, ""},
        {"(pid:1,idx:7,x:\"open)", ReadErrorKind::UnclosedString, 1, 16, ""},
        {"(pid:1,/* open idx:7)", ReadErrorKind::UnclosedBlockComment, 1, 8, ""},
        {"", ReadErrorKind::UnexpectedEnd, 1, 1, ""},
    };
    expect_refusals(cases, [](Reader& r) { return WindowId::deserialize(r); });
}

TEST(PlatformForms, SpaceIdReadsAndRefusals) {
    // Accepted: a type name, a trailing comma, hexadecimal 0x10 read as 16, and the u64 maximum
    // with spaces around it.
    const std::pair<std::string_view, uint64_t> good[] = {
        {"(5)", 5},
        {"SpaceId(5)", 5},
        {"(5,)", 5},
        {"(0x10)", 16},
        {" ( 18446744073709551615 ) ", 18446744073709551615ull},
    };
    for (auto [text, value] : good) {
        Reader r(text);
        auto id = SpaceId::deserialize(r);
        ASSERT_TRUE(id) << text << ": " << id.error().to_string();
        EXPECT_EQ(id->get(), value);
        EXPECT_TRUE(r.finish());
    }
    // A bare 5 lacks the parentheses. The zero and the negative number both fail at column 2,
    // where the number starts. The doubled comma fails at the second comma, column 4.
    const Refusal cases[] = {
        {"5", ReadErrorKind::ExpectedOpeningParen, 1, 1, "expected opening `(` of `SpaceId`"},
        {"(0)", ReadErrorKind::InvalidValue, 1, 2, ""},
        {"Space(5)", ReadErrorKind::TypeNameMismatch, 1, 1, ""},
        {"(5", ReadErrorKind::ExpectedClosingParen, 1, 3, ""},
        {"(5,,)", ReadErrorKind::ExpectedClosingParen, 1, 4, ""},
        {"(5 6)", ReadErrorKind::ExpectedComma, 1, 4, ""},
        {"(-5)", ReadErrorKind::OutOfBounds, 1, 2, ""},
    };
    expect_refusals(cases, [](Reader& r) { return SpaceId::deserialize(r); });
}

TEST(PlatformForms, SpaceSetsAndOptionalSpaces) {
    // Duplicates and a trailing comma are accepted, and the set holds 3 and 7 once each.
    Reader r("[(7),(3),(7),]");
    auto set = screen::deserialize_space_set(r);
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (std::set<SpaceId>{SpaceId(3), SpaceId(7)}));

    Reader optional("Some((5))");
    auto space =
        notation::read_optional<SpaceId>(optional, [&] { return SpaceId::deserialize(optional); });
    ASSERT_TRUE(space);
    EXPECT_EQ(*space, SpaceId(5));

    // A zero element fails the whole list at column 7, where the zero starts. A bare tuple is
    // refused because a list must open with [.
    const Refusal cases[] = {
        {"[(3) (4)]", ReadErrorKind::ExpectedComma, 1, 6, ""},
        {"[(3),(0)]", ReadErrorKind::InvalidValue, 1, 7, ""},
        {"(3)", ReadErrorKind::ExpectedOpeningBracket, 1, 1, ""},
        {"[(3)", ReadErrorKind::ExpectedClosingBracket, 1, 5, ""},
    };
    expect_refusals(cases, [](Reader& r) { return screen::deserialize_space_set(r); });
}

// Keys are read through WindowId::deserialize, so both the plain key and the type-named, reordered
// key work. Each value is a one-field record whose frame holds the rectangle in either field
// order.
TEST(PlatformForms, MapKeyedByWindowId) {
    Reader r(
        "{(pid:1,idx:2):(frame:(origin:(x:0,y:0),size:(width:1,height:1))),"
        "WindowId(idx:5,pid:1):(frame:(size:(width:2,height:2),origin:(x:1,y:1)))}");
    std::map<WindowId, CGRect> frames;
    auto done = notation::read_map(
        r, [&] { return WindowId::deserialize(r); },
        [&]() -> notation::ReadResult<CGRect> {
            static constexpr notation::FieldSpec kFields[] = {{"frame"}};
            CGRect frame;
            // The lambda ignores the field index because kFields holds only frame.
            auto rec = notation::read_record(r, "FloatingRestoreFrame", kFields, [&](size_t) {
                return notation::read_into(frame, CGRectDef::deserialize(r));
            });
            // The void record result is turned into a CGRect result by moving its error across.
            if (!rec) return unexpected(std::move(rec).error());
            return frame;
        },
        [&](WindowId id, CGRect frame) { frames[id] = frame; });
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames.at(WindowId{1, 5}), (CGRect{{1, 1}, {2, 2}}));
}

TEST(PlatformForms, LoginSessionIdReads) {
    // Accepted: a one-letter string, an empty string after the type name, and the raw string
    // r#"a"b"# with a trailing comma, which reads as a"b.
    const std::pair<std::string_view, std::string_view> good[] = {
        {"(\"T\")", "T"},
        {"LoginSessionId(\"\")", ""},
        {"(r#\"a\"b\"#,)", "a\"b"},
    };
    for (auto [text, value] : good) {
        Reader r(text);
        auto id = session::LoginSessionId::deserialize(r);
        ASSERT_TRUE(id) << text << ": " << id.error().to_string();
        EXPECT_EQ(id->value, value);
    }
    // None reads as an empty optional rather than as an error.
    Reader none("None");
    auto absent = notation::read_optional<session::LoginSessionId>(
        none, [&] { return session::LoginSessionId::deserialize(none); });
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    // A bare string lacks the wrapper parentheses. (5) fails at column 2 because the content must
    // be a string.
    const Refusal cases[] = {
        {"\"T\"", ReadErrorKind::ExpectedOpeningParen, 1, 1, ""},
        {"(5)", ReadErrorKind::ExpectedString, 1, 2, ""},
        {"Session(\"T\")", ReadErrorKind::TypeNameMismatch, 1, 1, ""},
    };
    expect_refusals(cases, [](Reader& r) { return session::LoginSessionId::deserialize(r); });
}

TEST(PlatformForms, RectangleReads) {
    // All three read as {{0, 0}, {100, 50}}. Integers are taken as floats, fields may come in any
    // order, nested records may carry their own type names, and extra fields such as depth and z
    // are skipped.
    const std::string_view texts[] = {
        "(origin:(x:0.0,y:0.0),size:(width:100.0,height:50.0))",
        "(size:(height:50,width:100),origin:(y:0,x:0))",
        "CGRectDef(origin:CGPointDef(x:0,y:0),size:CGSizeDef(width:100,height:50,depth:3),z:1)",
    };
    for (auto text : texts) {
        Reader r(text);
        auto rect = CGRectDef::deserialize(r);
        ASSERT_TRUE(rect) << text << ": " << rect.error().to_string();
        EXPECT_EQ(*rect, (CGRect{{0, 0}, {100, 50}}));
    }
    // The special float spellings NaN, -inf and inf are accepted.
    Reader special("(origin:(x:NaN,y:-inf),size:(width:-5,height:inf))");
    auto rect = CGRectDef::deserialize(special);
    ASSERT_TRUE(rect);
    EXPECT_TRUE(std::isnan(rect->origin.x));
    EXPECT_EQ(rect->size.width, -5.0);
    // Errors name the record where they occur. The missing y is reported against CGPointDef at
    // column 13, the inner closing paren. The duplicate width is reported at column 42, where the
    // second width starts. A quoted "0" fails as ExpectedFloat.
    const Refusal cases[] = {
        {"CGRect(origin:(x:0,y:0),size:(width:1,height:1))", ReadErrorKind::TypeNameMismatch, 1, 1,
         "expected type name `CGRectDef`, found `CGRect`"},
        {"(origin:(x:0),size:(width:1,height:1))", ReadErrorKind::MissingField, 1, 13,
         "missing field `y` in CGPointDef"},
        {"(origin:(x:0,y:0))", ReadErrorKind::MissingField, 1, 18,
         "missing field `size` in CGRectDef"},
        {"(origin:(x:0,y:0),size:(width:1,height:1,width:2))", ReadErrorKind::DuplicateField, 1, 42,
         "duplicate field `width` in CGSizeDef"},
        {"(origin:(x:\"0\",y:0),size:(width:1,height:1))", ReadErrorKind::ExpectedFloat, 1, 12, ""},
    };
    expect_refusals(cases, [](Reader& r) { return CGRectDef::deserialize(r); });
}

}  // namespace
}  // namespace tavro::sys
