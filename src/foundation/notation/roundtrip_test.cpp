// Written then read: every value comes back the same.

#include <bit>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include "notation/notation.h"
#include "notation/utf8.h"
#include "sys/geometry.h"
#include "sys/screen.h"
#include "sys/window_server.h"

namespace tavro::notation {
namespace {

// Equal, or both NaN with the same sign.
template <class F>
bool same_float(F a, F b) {
    // NaN compares unequal to itself, so it is matched separately; signbit also tells 0.0 from
    // -0.0.
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    }
    return a == b && std::signbit(a) == std::signbit(b);
}

// Reinterprets the bits of U as F; memcpy avoids aliasing rules, and the caller pairs types of
// equal size.
template <class F, class U>
F float_from_bits(U bits) {
    F value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Each random 64-bit pattern is turned into a double, so infinities and signed zeros come up too.
RC_GTEST_PROP(NotationRoundTrip, F64, ()) {
    // Uniform bit patterns reach every exponent, subnormals and NaN payloads included.
    uint64_t bits = *rc::gen::inRange<uint64_t>(0, std::numeric_limits<uint64_t>::max());
    double value = float_from_bits<double>(bits);
    std::string text = f64_to_string(value);
    // The writer must never use exponent notation, even for subnormals or very large values.
    RC_ASSERT(text.find_first_of("eE") == std::string::npos);
    Reader reader(text);
    auto read = reader.read_f64();
    RC_ASSERT(read.has_value());
    RC_ASSERT(same_float(*read, value));
}

RC_GTEST_PROP(NotationRoundTrip, F32, ()) {
    uint32_t bits = *rc::gen::inRange<uint32_t>(0, std::numeric_limits<uint32_t>::max());
    float value = float_from_bits<float>(bits);
    std::string text = f32_to_string(value);
    Reader reader(text);
    auto read = reader.read_f32();
    RC_ASSERT(read.has_value());
    RC_ASSERT(same_float(*read, value));
}

// int8 % 24 keeps the sign, so the power of ten ranges from 10^-23 to 10^23.
RC_GTEST_PROP(NotationRoundTrip, FloatsOfOrdinarySize, (int32_t mantissa, int8_t exponent)) {
    // Values like 12.5 or 0.003 are far more common than random bit patterns.
    double value = mantissa * std::pow(10.0, exponent % 24);
    auto text = f64_to_string(value);
    Reader r(text);
    RC_ASSERT(same_float(*r.read_f64(), value));
}

// One range per UTF-8 length, 1 to 4 bytes; oneOf picks ranges evenly, so long characters are
// common. The surrogates D800–DFFF are excluded because they are not scalar values.
rc::Gen<char32_t> scalar_value() {
    return rc::gen::oneOf(rc::gen::inRange<char32_t>(0, 0x80),
                          rc::gen::inRange<char32_t>(0x80, 0x800),
                          rc::gen::suchThat(rc::gen::inRange<char32_t>(0x800, 0x10000),
                                            [](char32_t c) { return c < 0xD800 || c > 0xDFFF; }),
                          rc::gen::inRange<char32_t>(0x10000, 0x110000));
}

// append_quoted escapes the text; reading it back must give the same bytes and consume all of the
// output.
RC_GTEST_PROP(NotationRoundTrip, Text, ()) {
    auto code_points = *rc::gen::container<std::vector<char32_t>>(scalar_value());
    std::string text;
    for (char32_t c : code_points) utf8::encode(text, c);
    std::string out;
    append_quoted(out, text);
    Reader reader(out);
    auto read = reader.read_string();
    RC_ASSERT(read.has_value());
    RC_ASSERT(*read == text);
    RC_ASSERT(reader.finish().has_value());
}

struct Sample {
    sys::window_server::WindowId id;
    sys::screen::SpaceId space;
    CGRect frame;
    std::optional<std::string> title;
    std::vector<sys::screen::SpaceId> spaces;
};

// Fields are written in the same order as kFields in read_sample, so reading takes the in-order
// lookup path.
void write_sample(Writer& w, const Sample& s) {
    w.begin_record();
    w.field("id");
    (void)s.id.serialize(w);
    w.field("space");
    (void)s.space.serialize(w);
    w.field("frame");
    (void)sys::geometry::CGRectDef::serialize(s.frame, w);
    w.field("title");
    write_optional(w, s.title, [&](const std::string& t) { w.write_str(t); });
    w.field("spaces");
    write_list(w, s.spaces, [&](sys::screen::SpaceId id) { (void)id.serialize(w); });
    w.end_record();
}

// Field indexes follow kFields; default covers index 4, spaces.
ReadResult<Sample> read_sample(Reader& r) {
    static constexpr FieldSpec kFields[] = {{"id"}, {"space"}, {"frame"}, {"title"}, {"spaces"}};
    Sample s;
    auto done = read_record(r, "Sample", kFields, [&](size_t field) -> ReadResult<void> {
        switch (field) {
        case 0: return read_into(s.id, sys::window_server::WindowId::deserialize(r));
        case 1: return read_into(s.space, sys::screen::SpaceId::deserialize(r));
        case 2: return read_into(s.frame, sys::geometry::CGRectDef::deserialize(r));
        case 3:
            return read_into(s.title,
                             read_optional<std::string>(r, [&] { return r.read_string(); }));
        default:
            return read_into(s.spaces, read_list<sys::screen::SpaceId>(r, [&] {
                                 return sys::screen::SpaceId::deserialize(r);
                             }));
        }
    });
    if (!done) return unexpected(std::move(done).error());
    return s;
}

RC_GTEST_PROP(NotationRoundTrip, Records, ()) {
    Sample s;
    s.id.pid = *rc::gen::arbitrary<int32_t>();
    // idx and the space ids start at 1, so zero is never generated.
    s.id.idx = *rc::gen::inRange<uint32_t>(1, std::numeric_limits<uint32_t>::max());
    s.space = sys::screen::SpaceId(*rc::gen::inRange<uint64_t>(1, 1ull << 63));
    auto coordinate = [] {
        return float_from_bits<double>(
            *rc::gen::inRange<uint64_t>(0, std::numeric_limits<uint64_t>::max()));
    };
    // Coordinates are arbitrary bit patterns, NaN included, which is why they are compared with
    // same_float.
    s.frame = {{coordinate(), coordinate()}, {coordinate(), coordinate()}};
    if (*rc::gen::arbitrary<bool>()) {
        std::string title;
        for (char32_t c : *rc::gen::container<std::vector<char32_t>>(scalar_value())) {
            utf8::encode(title, c);
        }
        s.title = title;
    }
    for (uint64_t v :
         *rc::gen::container<std::vector<uint64_t>>(rc::gen::inRange<uint64_t>(1, 1000))) {
        s.spaces.emplace_back(v);
    }
    std::string text;
    Writer w(text);
    write_sample(w, s);
    // The writer must report success before its text is read back.
    RC_ASSERT(w.status().has_value());
    Reader r(text);
    auto read = read_sample(r);
    RC_ASSERT(read.has_value());
    RC_ASSERT(read->id == s.id);
    RC_ASSERT(read->space == s.space);
    RC_ASSERT(same_float(read->frame.origin.x, s.frame.origin.x));
    RC_ASSERT(same_float(read->frame.origin.y, s.frame.origin.y));
    RC_ASSERT(same_float(read->frame.size.width, s.frame.size.width));
    RC_ASSERT(same_float(read->frame.size.height, s.frame.size.height));
    RC_ASSERT(read->title == s.title);
    RC_ASSERT(read->spaces == s.spaces);
    // finish checks that nothing follows the record.
    RC_ASSERT(r.finish().has_value());
}

}  // namespace
}  // namespace tavro::notation
