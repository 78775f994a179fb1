// The reader's fast paths against its general path, and skipping against reading.

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include "common/result.h"
#include "notation/notation.h"
#include "sys/geometry.h"
#include "sys/window_server.h"

namespace tavro::notation {
namespace {

using sys::geometry::CGRectDef;
using sys::window_server::WindowId;

// A saved-state-like record: what the fast paths are made for, and the shapes around them.
struct Entry {
    WindowId id;
    CGRect frame;
    std::string title;
    std::optional<int64_t> space;
    double weight = 0;
    float share = 0;
    bool floating = false;
};

// Writes the fields in the same order as kFields in read_entry, which is the written order that
// the reader's fast paths look for first.
void write_entry(Writer& w, const Entry& e) {
    w.begin_record();
    w.field("id");
    (void)e.id.serialize(w);
    // CGRectDef writes the four numbers of the frame as a nested record, so every entry has one
    // container inside the record.
    w.field("frame");
    (void)CGRectDef::serialize(e.frame, w);
    w.field("title");
    w.write_str(e.title);
    w.field("space");
    // An absent space and a present one give texts of different shape, so both option paths (None
    // and Some( ... )) are exercised.
    write_optional(w, e.space, [&](int64_t s) { w.write_i64(s); });
    w.field("weight");
    w.write_f64(e.weight);
    w.field("share");
    w.write_f32(e.share);
    w.field("floating");
    w.write_bool(e.floating);
    w.end_record();
}

ReadResult<Entry> read_entry(Reader& r) {
    // The position of a name here is the index f passed to the callback, so the case numbers below
    // must follow this order; the default case is index 6, floating.
    static constexpr FieldSpec kFields[] = {{"id"},     {"frame"}, {"title"},   {"space"},
                                            {"weight"}, {"share"}, {"floating"}};
    Entry e;
    auto done = read_record(r, "Entry", kFields, [&](size_t f) -> ReadResult<void> {
        switch (f) {
        case 0: return read_into(e.id, WindowId::deserialize(r));
        case 1: return read_into(e.frame, CGRectDef::deserialize(r));
        case 2: return read_into(e.title, r.read_string());
        case 3: return read_into(e.space, read_optional<int64_t>(r, [&] { return r.read_i64(); }));
        case 4: return read_into(e.weight, r.read_f64());
        case 5: return read_into(e.share, r.read_f32());
        default: return read_into(e.floating, r.read_bool());
        }
    });
    // The partly filled e is dropped on failure, as the reader's rule of no partial results
    // requires.
    if (!done) return unexpected(std::move(done).error());
    return e;
}

// Everything a read produced, as text: the values (floats by their bits) or the error.
std::string outcome(std::string_view text, ReadPaths paths) {
    // Only the paths differ between the two runs; the depth limit and the extensions keep their
    // defaults.
    Reader r(text, ReaderOptions{.paths = paths});
    auto entries = read_list<Entry>(r, [&] { return read_entry(r); });
    // The error text carries the kind, line and column, so a damaged text passes only when both
    // paths fail with the same fault at the same place.
    if (!entries) return "error " + entries.error().to_string();
    if (auto end = r.finish(); !end) return "error " + end.error().to_string();
    std::string out;
    // Compares numbers by their bytes, so -0.0 and 0.0 differ, and so do different NaNs; for a
    // float only four bytes are copied and the rest of b stays zero.
    auto bits = [](auto v) {
        uint64_t b = 0;
        std::memcpy(&b, &v, sizeof v);
        return std::to_string(b);
    };
    for (const Entry& e : *entries) {
        // r.offset() is taken after finish(), so every line shows the same final position, and a
        // path that stopped elsewhere gives a different outcome.
        out += fmt::format("{} {} {} {} {} {} [{}] {} {} {} {} {}\n", e.id.pid, e.id.idx,
                           bits(e.frame.origin.x), bits(e.frame.origin.y), bits(e.frame.size.width),
                           bits(e.frame.size.height), e.title, e.space ? *e.space : -1,
                           bits(e.weight), bits(e.share), e.floating, r.offset());
    }
    return out;
}

// Numbers of every shape: short and long, fractions, huge, tiny, negative zero.
rc::Gen<double> gen_number() {
    // inRange excludes its upper bound, so the halves run from -2500 to 2499.5: short decimals
    // that compact_decimal takes. Arbitrary bit patterns add NaNs, infinities, subnormals and long
    // digit strings. 123456789012345.6 has sixteen significant digits, one more than the 15
    // compact_decimal accepts for a double.
    return rc::gen::oneOf(
        rc::gen::map(rc::gen::inRange(-5000, 5000), [](int v) { return v / 2.0; }),
        rc::gen::map(rc::gen::arbitrary<uint64_t>(),
                     [](uint64_t b) {
                         double d;
                         std::memcpy(&d, &b, sizeof d);
                         return d;
                     }),
        rc::gen::element(0.1, 1.0 / 3.0, -0.0, 1e22, 123456789012345.6, 2560.5, 0.000001));
}

// Pieces that turn a well-formed text into the near-misses the fast paths must hand over.
const std::vector<std::string> kPieces = {
    " ",    "\n",   "/* c */", "// c\n",    ",",
    "(",    ")",    ":",       "-",         "+",
    ".",    "e",    "E5",      "_",         "f32",
    "u8",   "i32",  "0",       "9",         "1234567890123456",
    "x",    "\"",   "\\",      "é",         "Some(",
    "None", "inf",  "NaN",     "CGRectDef", "WindowId",
    "pid:", "idx:", "origin:", "0x1f",      "b'a'",
    "[",    "]",
};

// Up to max_edits - 1 random cuts and insertions of pieces, so that damaged texts reach every error
// path of both readers.
void damage(std::string& text, int max_edits) {
    // inRange excludes max_edits, so max_edits 4 gives 0 to 3 edits.
    const auto edits = *rc::gen::inRange(0, max_edits);
    for (int i = 0; i < edits; ++i) {
        const size_t at = *rc::gen::inRange<size_t>(0, text.size() + 1);
        // A cut is made only before the end of the text; at the end, a piece is always inserted. A
        // cut of 1 to 3 characters that runs past the end stops at the end, as std::string::erase
        // does.
        if (*rc::gen::arbitrary<bool>() && at < text.size()) {
            text.erase(at, *rc::gen::inRange<size_t>(1, 4));
        } else {
            text.insert(at, *rc::gen::elementOf(kPieces));
        }
    }
}

RC_GTEST_PROP(NotationReaderPaths, FastAndReferencePathsAgree, ()) {
    const auto count = *rc::gen::inRange<size_t>(0, 4);
    std::vector<Entry> entries;
    for (size_t i = 0; i < count; ++i) {
        Entry e;
        // Any int32 and uint32 values, so negative pids and idx values above the int32 range
        // appear.
        e.id = WindowId{*rc::gen::arbitrary<int32_t>(), *rc::gen::arbitrary<uint32_t>()};
        e.frame = {{*gen_number(), *gen_number()}, {*gen_number(), *gen_number()}};
        // The titles cover an empty text, quotes that need escapes, non-ASCII bytes and a line
        // break.
        e.title = *rc::gen::element<std::string>("", "Untitled", "a \"b\" c", "é日", "x\ny");
        if (*rc::gen::arbitrary<bool>()) e.space = *rc::gen::arbitrary<int64_t>();
        e.weight = *gen_number();
        e.share = static_cast<float>(*gen_number());
        e.floating = *rc::gen::arbitrary<bool>();
        entries.push_back(std::move(e));
    }
    std::string text;
    Writer w(text);
    write_list(w, entries, [&](const Entry& e) { write_entry(w, e); });

    damage(text, 4);
    // Compares whole outcomes: the values and final offset when reading succeeds, the error text
    // when it fails.
    RC_ASSERT(outcome(text, ReadPaths::Fast) == outcome(text, ReadPaths::Reference));
}

// Maps, tuples, bare names and optional values, read under a tight nesting budget: the fast
// paths must take a container or an element only where the general path would.
struct Group {
    std::string kind;  // a bare name
    std::optional<bool> open;
    std::vector<std::pair<uint32_t, std::vector<float>>> sizes;  // a map of lists
};

// A tuple of an identifier, an optional bool and a map from u32 to a list of f32, so one value
// holds every container kind.
void write_group(Writer& w, const Group& g) {
    w.begin_tuple();
    w.write_identifier(g.kind);
    write_optional(w, g.open, [&](bool b) { w.write_bool(b); });
    w.begin_map();
    for (const auto& [key, values] : g.sizes) {
        w.write_u64(key);
        write_list(w, values, [&](float v) { w.write_f32(v); });
    }
    w.end_map();
    w.end_tuple();
}

std::string group_outcome(std::string_view text, ReadPaths paths, int depth_limit) {
    Reader r(text, ReaderOptions{.depth_limit = depth_limit, .paths = paths});
    std::string out;
    auto read_group = [&]() -> ReadResult<void> {
        TAVRO_TRY(r.begin_tuple());
        // i counts the tuple's elements: 0 is the name, 1 the optional, and any later one is read
        // as a map. Elements that damage adds are therefore still read.
        for (int i = 0;; ++i) {
            // A tuple that closes early ends the group without error on both paths alike.
            if (!TAVRO_TRY(r.next_element())) return {};
            if (i == 0) {
                // TAVRO_TRY yields the value or returns the error from this lambda, so a failed
                // read leaves out as it stood.
                out += fmt::format("kind {} ", TAVRO_TRY(r.read_identifier()));
            } else if (i == 1) {
                auto open = TAVRO_TRY(read_optional<bool>(r, [&] { return r.read_bool(); }));
                out += open ? fmt::format("open {} ", *open) : "closed ";
            } else {
                TAVRO_TRY(read_map(
                    r, [&] { return r.read_u32(); },
                    [&] { return read_list<float>(r, [&] { return r.read_f32(); }); },
                    [&](uint32_t key, std::vector<float>&& values) {
                        out += fmt::format("{}:{} ", key, values.size());
                        for (float v : values) out += f32_to_string(v) + " ";
                    }));
            }
        }
    };
    // The list's values are dummies; all results go into out. On error the lines already written
    // stay and the error is appended, so both paths must also agree on how far they got.
    auto groups = read_list<int>(r, [&]() -> ReadResult<int> {
        TAVRO_TRY(read_group());
        // The offset after each group's closing token checks that the fast close leaves pos_ where
        // the general path does.
        out += fmt::format("@{}\n", r.offset());
        return 0;
    });
    if (!groups) return out + "error " + groups.error().to_string();
    if (auto end = r.finish(); !end) return out + "error " + end.error().to_string();
    return out;
}

RC_GTEST_PROP(NotationReaderPaths, FastAndReferencePathsAgreeOnMapsTuplesAndNesting, ()) {
    const auto count = *rc::gen::inRange<size_t>(0, 3);
    std::vector<Group> groups(count);
    for (Group& g : groups) {
        // "Some", "None" and "true" are also option and bool literals; read_identifier must still
        // take them as plain names.
        g.kind = *rc::gen::element<std::string>("tree", "scroll", "Some", "None", "true", "x_1");
        if (*rc::gen::arbitrary<bool>()) g.open = *rc::gen::arbitrary<bool>();
        const auto entries = *rc::gen::inRange(0, 3);
        for (int i = 0; i < entries; ++i) {
            std::vector<float> values;
            const auto n = *rc::gen::inRange(0, 3);
            for (int j = 0; j < n; ++j) values.push_back(static_cast<float>(*gen_number()));
            g.sizes.emplace_back(*rc::gen::arbitrary<uint32_t>(), std::move(values));
        }
    }
    std::string text;
    Writer w(text);
    write_list(w, groups, [&](const Group& g) { write_group(w, g); });

    damage(text, 3);
    // On the compact path a float inside a map's list sits under eight units: the outer list and
    // its element, the tuple and its element, the map and its entry, and the inner list and its
    // element. So only a limit of 8 leaves room for it, and lower limits fail at some level.
    const int depth_limit = *rc::gen::inRange(1, 9);
    RC_ASSERT(group_outcome(text, ReadPaths::Fast, depth_limit) ==
              group_outcome(text, ReadPaths::Reference, depth_limit));
}

// Number-like texts: signs, digits, radix prefixes, points, exponents, suffixes, words.
rc::Gen<std::string> gen_number_text() {
    static const std::vector<std::string> kNumberPieces = {
        "-",   "+",   "0",  "1",  "7",   "9",   "99999999999", "_",   ".",
        "e",   "E",   "-",  "x",  "o",   "b",   "'",           "a",   "f",
        "f32", "f64", "i8", "u8", "i32", "u64", "inf",         "NaN", "1e400"};
    return rc::gen::map(
        rc::gen::container<std::vector<std::string>>(rc::gen::elementOf(kNumberPieces)),
        [](const std::vector<std::string>& pieces) {
            std::string s;
            for (const auto& p : pieces) s += p;
            return s;
        });
}

// Any number text that one of the four readers accepts whole must also be skipped whole as a
// field's value.
RC_GTEST_PROP(NotationReaderPaths, WhatAnyNumberReaderAcceptsIsSkipped, ()) {
    const std::string text = *gen_number_text();
    auto accepted = [&](auto read) {
        Reader r(text);
        return read(r) && r.finish();
    };
    const bool read = accepted([](Reader& r) { return bool(r.read_i64()); }) ||
                      accepted([](Reader& r) { return bool(r.read_u64()); }) ||
                      accepted([](Reader& r) { return bool(r.read_f64()); }) ||
                      accepted([](Reader& r) { return bool(r.read_f32()); });
    if (!read) return;
    // Inside "(a:...)" the value is followed by ")", the separator a number must end at.
    const std::string field = "(a:" + text + ")";
    Reader r(field);
    auto skipped = r.skip_value();
    RC_ASSERT(skipped.has_value());
    RC_ASSERT(r.finish().has_value());
}

TEST(NotationReader, InfinityAndNaNTakeATypeSuffix) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string_view text;
        double value;  // NaN: a NaN of that sign
    };
    const Case cases[] = {{"inff32", inf}, {"-inff64", -inf}, {"+inff64", inf},
                          {"NaNf64", NAN}, {"-NaNf64", -NAN}, {"NaNf32", NAN}};
    for (const auto& c : cases) {
        Reader r(c.text);
        auto v = r.read_f64();
        ASSERT_TRUE(v) << c.text << ": " << v.error().to_string();
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(*v)) << c.text;
        } else {
            EXPECT_EQ(*v, c.value) << c.text;
        }
        EXPECT_EQ(std::signbit(*v), std::signbit(c.value)) << c.text;
        EXPECT_TRUE(r.finish()) << c.text;
        // read_f32 must accept the same texts, the f64 suffix included; only its success is
        // checked.
        auto f = Reader(c.text).read_f32();
        EXPECT_TRUE(f) << c.text;
    }
    // Only the two float suffixes, and nothing glued after them.
    for (std::string_view text : {"infi32", "NaNf16", "inff32x", "-NaNx"}) {
        auto v = Reader(text).read_f64();
        ASSERT_FALSE(v) << text;
        // The error points at 1:1, the start of the token, not at the suffix.
        EXPECT_EQ(v.error().to_string(), "1:1: expected a floating-point number") << text;
    }
}

TEST(NotationReader, SkippedFieldsTakeEveryNumberTheReaderTakes) {
    // Read as a window id, whose unknown field is skipped.
    for (std::string_view extra : {"3f32", "3.5f32", "3", "-7f64", "-inff64", "-NaNf64", "inff32",
                                   "1_000f64", "5u8", "0x1f", "99999999999999999999", "1e400"}) {
        // "(pid:1,idx:2,extra:" is 19 characters long, so the value starts at column 20.
        const std::string text = fmt::format("(pid:1,idx:2,extra:{})", extra);
        Reader r(text);
        auto id = WindowId::deserialize(r);
        ASSERT_TRUE(id) << text << ": " << id.error().to_string();
        // Checking idx shows that the known fields were still read after the unknown one was
        // skipped.
        EXPECT_EQ(id->idx, 2u) << text;
    }
    // Skipping refuses what reading refuses, with the same error.
    struct Refused {
        std::string_view extra;
        std::string_view error;
    };
    const Refused refused[] = {
        {"3f16", "1:21: invalid number"},
        {"256u8", "1:20: integer 256u8 out of bounds (the value does not fit its suffix u8)"},
        {"1e", "1:22: invalid number"},
    };
    for (const auto& c : refused) {
        const std::string text = fmt::format("(pid:1,idx:2,extra:{})", c.extra);
        Reader r(text);
        auto id = WindowId::deserialize(r);
        ASSERT_FALSE(id) << text;
        EXPECT_EQ(id.error().to_string(), c.error) << text;
    }
}

}  // namespace
}  // namespace tavro::notation
