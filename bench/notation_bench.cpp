// Writing and reading a saved-state-like document of about 1 MB in the object notation, next to
// the same data as JSON through RapidJSON (DOM parse, streaming writer) and nlohmann/json.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "notation/notation.h"
#include "sys/geometry.h"
#include "sys/screen.h"
#include "sys/session.h"
#include "sys/window_server.h"

namespace {

using namespace tavro;
using sys::geometry::CGRectDef;
using sys::screen::SpaceId;
using sys::session::LoginSessionId;
using sys::window_server::WindowId;

// make_state leaves bundle_id and space empty for some windows, so every writer and reader handles
// both the present and the absent case.
struct Window {
    WindowId id;
    CGRect frame;
    std::string title;
    std::optional<std::string> bundle_id;
    std::optional<SpaceId> space;
    bool floating = false;
};

// The whole document the benchmarks encode; its four members become the top-level fields of every
// encoding.
struct State {
    std::optional<LoginSessionId> session;
    std::set<SpaceId> enabled;
    std::vector<Window> windows;
    std::map<WindowId, CGRect> restore_frames;
};

// Builds the same state on every call, since all values come from the index and a pseudo-random
// sequence with a fixed seed. For i = 5: pid 400, idx 0x80000005, bundle bundles[2], space
// SpaceId(42), not floating, and no restore frame because the index is odd.
State make_state(size_t window_count) {
    State s;
    s.session = LoginSessionId{"3F2504E0-4F89-11D3-9A0C-0305E82C3301:1733990400"};
    // Enabled spaces are 7, 14, … 168; each window space set below, 7 * (1 + i % 24), falls in
    // this set.
    for (uint64_t i = 1; i <= 24; ++i) s.enabled.insert(SpaceId(i * 7));
    const char* titles[] = {"Documentation",           "Résumé — draft 3", "main.cpp — tavro",
                            "Inbox (1,204 messages)",  "日本語のページ",   "Say \"hello\"",
                            "Terminal — zsh — 120×40", "Untitled"};
    const char* bundles[] = {"org.example.editor", "org.example.browser", "org.example.term"};
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps modulo 2^32, and each call yields bits 8 to 23 of the new seed, a
    // value from 0 to 65535.
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) & 0xffff;
    };
    for (size_t i = 0; i < window_count; ++i) {
        Window w;
        // Sixteen windows share each pid: i = 15 has 400, i = 16 starts 401 with idx 1016, while i
        // = 10, a multiple of five, gets 0x8000000A.
        w.id = WindowId{
            static_cast<int32_t>(400 + i / 16),
            i % 5 == 0 ? 0x8000'0000u + static_cast<uint32_t>(i) : static_cast<uint32_t>(1000 + i)};
        // The four next() calls run in written order, because the clauses of a braced list are
        // evaluated left to right, so the frames match on every run; every third width gets a .5
        // fraction.
        w.frame = {{static_cast<double>(next() % 2560), 25.0 + next() % 1400},
                   {400.0 + next() % 1200 + (i % 3 == 0 ? 0.5 : 0.0), 300.0 + next() % 900}};
        w.title = titles[i % 8];
        // Every fourth window has no bundle id and every sixth no space, so empty optionals are
        // spread through the list.
        if (i % 4 != 0) w.bundle_id = bundles[i % 3];
        if (i % 6 != 0) w.space = SpaceId(7 * (1 + i % 24));
        w.floating = i % 9 == 0;
        // Even windows get a restore frame, 2250 of the 4500; adding a third gives x a value with
        // no short decimal form, unlike the whole-number origins of the frames.
        if (i % 2 == 0) {
            CGRect restore = w.frame;
            restore.origin.x += 1.0 / 3.0;
            s.restore_frames[w.id] = restore;
        }
        s.windows.push_back(std::move(w));
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Object notation

void write_state(notation::Writer& w, const State& s) {
    // Fields go out in the same order as read_state's and read_window's kFields lists.
    w.begin_record();
    w.field("session");
    notation::write_optional(w, s.session,
                             [&](const LoginSessionId& id) { (void)id.serialize(w); });
    w.field("enabled");
    (void)sys::screen::serialize_space_set(s.enabled, w);
    w.field("windows");
    w.begin_list();
    for (const Window& win : s.windows) {
        w.begin_record();
        w.field("id");
        (void)win.id.serialize(w);
        w.field("frame");
        (void)CGRectDef::serialize(win.frame, w);
        w.field("title");
        w.write_str(win.title);
        w.field("bundle_id");
        notation::write_optional(w, win.bundle_id, [&](const std::string& b) { w.write_str(b); });
        w.field("space");
        notation::write_optional(w, win.space, [&](SpaceId id) { (void)id.serialize(w); });
        w.field("floating");
        w.write_bool(win.floating);
        w.end_record();
    }
    w.end_list();
    w.field("restore_frames");
    // Each map entry is a WindowId key followed by a one-field record holding the frame;
    // read_state reads this shape back through read_map and read_restore_frame.
    w.begin_map();
    for (const auto& [id, frame] : s.restore_frames) {
        (void)id.serialize(w);
        w.begin_record();
        w.field("frame");
        (void)CGRectDef::serialize(frame, w);
        w.end_record();
    }
    w.end_map();
    w.end_record();
}

// The record callback gets the index of the field within kFields; the switch maps each index to
// its member, and default takes the last one, floating.
notation::ReadResult<Window> read_window(notation::Reader& r) {
    static constexpr notation::FieldSpec kFields[] = {{"id"},        {"frame"}, {"title"},
                                                      {"bundle_id"}, {"space"}, {"floating"}};
    Window win;
    TAVRO_TRY(notation::read_record(r, "", kFields, [&](size_t f) -> notation::ReadResult<void> {
        using notation::read_into;
        switch (f) {
        case 0: return read_into(win.id, WindowId::deserialize(r));
        case 1: return read_into(win.frame, CGRectDef::deserialize(r));
        case 2: return read_into(win.title, r.read_string());
        case 3:
            return read_into(win.bundle_id, notation::read_optional<std::string>(
                                                r, [&] { return r.read_string(); }));
        case 4:
            return read_into(win.space, notation::read_optional<SpaceId>(
                                            r, [&] { return SpaceId::deserialize(r); }));
        default: return read_into(win.floating, r.read_bool());
        }
    }));
    return win;
}

notation::ReadResult<CGRect> read_restore_frame(notation::Reader& r) {
    static constexpr notation::FieldSpec kFields[] = {{"frame"}};
    CGRect frame;
    TAVRO_TRY(notation::read_record(r, "", kFields, [&](size_t) {
        return notation::read_into(frame, CGRectDef::deserialize(r));
    }));
    return frame;
}

notation::ReadResult<State> read_state(std::string_view text) {
    notation::Reader r(text);
    static constexpr notation::FieldSpec kFields[] = {
        {"session"}, {"enabled"}, {"windows"}, {"restore_frames"}};
    State s;
    TAVRO_TRY(notation::read_record(r, "", kFields, [&](size_t f) -> notation::ReadResult<void> {
        using notation::read_into;
        switch (f) {
        case 0:
            return read_into(s.session, notation::read_optional<LoginSessionId>(
                                            r, [&] { return LoginSessionId::deserialize(r); }));
        case 1: return read_into(s.enabled, sys::screen::deserialize_space_set(r));
        case 2:
            return read_into(s.windows,
                             notation::read_list<Window>(r, [&] { return read_window(r); }));
        // Index 3, restore_frames: keys and values are read by their own readers, and the third
        // callback stores each decoded pair.
        default:
            return notation::read_map(
                r, [&] { return WindowId::deserialize(r); }, [&] { return read_restore_frame(r); },
                [&](WindowId id, CGRect frame) { s.restore_frames[id] = frame; });
        }
    }));
    TAVRO_TRY(r.finish());
    return s;
}

// Built once on first use and shared by every benchmark, so the same 4500 windows are written,
// read and measured in all encodings.
const State& state() {
    static const State s = make_state(4500);  // about 1 MB of text
    return s;
}

// Untimed helper that gives the read benchmarks their input text.
std::string notation_text() {
    std::string out;
    notation::Writer w(out);
    write_state(w, state());
    return out;
}

// Each iteration writes the whole document into the emptied string; the bytes processed use the
// last iteration's size, which is the same each time because the state is fixed.
void BM_NotationWrite(benchmark::State& bench) {
    std::string out;
    for (auto _ : bench) {
        out.clear();
        notation::Writer w(out);
        write_state(w, state());
        benchmark::DoNotOptimize(out.data());
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * out.size()));
}
BENCHMARK(BM_NotationWrite);

// Times parsing into full records, the counterpart of BM_RapidJsonParseDomToRecords.
void BM_NotationRead(benchmark::State& bench) {
    const std::string text = notation_text();
    for (auto _ : bench) {
        auto s = read_state(text);
        if (!s) bench.SkipWithError(s.error().to_string().c_str());
        benchmark::DoNotOptimize(s);
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_NotationRead);

// Checking the whole document without building records: the reader's own share.
void BM_NotationSkip(benchmark::State& bench) {
    const std::string text = notation_text();
    for (auto _ : bench) {
        notation::Reader r(text);
        // write_state emits one top-level record, so a single skip_value covers all of the text.
        auto done = r.skip_value();
        if (!done) bench.SkipWithError(done.error().to_string().c_str());
        benchmark::DoNotOptimize(done);
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_NotationSkip);

// ---------------------------------------------------------------------------------------------
// RapidJSON

template <class W>
void rj_id(W& w, WindowId id) {
    // pid is written as a signed and idx as an unsigned integer, so idx values with the top bit
    // set stay positive; rj_read_id reads them back with the same signedness.
    w.StartObject();
    w.Key("pid");
    w.Int(id.pid);
    w.Key("idx");
    w.Uint(id.idx);
    w.EndObject();
}

// Nested objects mirror CGRect's origin and size; the four doubles are formatted by RapidJSON's
// writer.
template <class W>
void rj_rect(W& w, const CGRect& r) {
    w.StartObject();
    w.Key("origin");
    w.StartObject();
    w.Key("x");
    w.Double(r.origin.x);
    w.Key("y");
    w.Double(r.origin.y);
    w.EndObject();
    w.Key("size");
    w.StartObject();
    w.Key("width");
    w.Double(r.size.width);
    w.Key("height");
    w.Double(r.size.height);
    w.EndObject();
    w.EndObject();
}

// Streams the document straight into the buffer without building a DOM; strings are passed with
// their lengths.
void rj_write(rapidjson::StringBuffer& buffer, const State& s) {
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("session");
    if (s.session) {
        w.String(s.session->value.data(),
                 static_cast<rapidjson::SizeType>(s.session->value.size()));
    } else {
        w.Null();
    }
    w.Key("enabled");
    w.StartArray();
    for (SpaceId id : s.enabled) w.Uint64(id.get());
    w.EndArray();
    w.Key("windows");
    w.StartArray();
    for (const Window& win : s.windows) {
        w.StartObject();
        w.Key("id");
        rj_id(w, win.id);
        w.Key("frame");
        rj_rect(w, win.frame);
        w.Key("title");
        w.String(win.title.data(), static_cast<rapidjson::SizeType>(win.title.size()));
        w.Key("bundle_id");
        if (win.bundle_id) {
            w.String(win.bundle_id->data(),
                     static_cast<rapidjson::SizeType>(win.bundle_id->size()));
        } else {
            w.Null();
        }
        w.Key("space");
        if (win.space) {
            w.Uint64(win.space->get());
        } else {
            w.Null();
        }
        w.Key("floating");
        w.Bool(win.floating);
        w.EndObject();
    }
    w.EndArray();
    w.Key("restore_frames");
    // JSON object keys must be strings, so the WindowId-keyed map becomes an array of objects
    // carrying the id beside the frame.
    w.StartArray();
    for (const auto& [id, frame] : s.restore_frames) {
        w.StartObject();
        w.Key("id");
        rj_id(w, id);
        w.Key("frame");
        rj_rect(w, frame);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

std::string json_text() {
    rapidjson::StringBuffer buffer;
    rj_write(buffer, state());
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Not a timing: it runs once, by Iterations(1) below, to report the byte size of each encoding of
// the same state.
void BM_DocumentSizes(benchmark::State& bench) {
    const std::string notation = notation_text();
    const std::string json = json_text();
    for (auto _ : bench) benchmark::DoNotOptimize(notation.size());
    bench.counters["notation_bytes"] = static_cast<double>(notation.size());
    bench.counters["json_bytes"] = static_cast<double>(json.size());
}

// A new StringBuffer each iteration, so the buffer's growth falls inside the timed part.
void BM_RapidJsonWrite(benchmark::State& bench) {
    size_t size = 0;
    for (auto _ : bench) {
        rapidjson::StringBuffer buffer;
        rj_write(buffer, state());
        size = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * size));
}
BENCHMARK(BM_RapidJsonWrite);
BENCHMARK(BM_DocumentSizes)->Iterations(1);

// Parses into RapidJSON's DOM only; the next benchmark adds the copy into State that the notation
// reader's time includes.
void BM_RapidJsonParseDom(benchmark::State& bench) {
    const std::string text = json_text();
    for (auto _ : bench) {
        rapidjson::Document doc;
        doc.Parse(text.data(), text.size());
        if (doc.HasParseError()) bench.SkipWithError("parse error");
        benchmark::DoNotOptimize(doc);
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_RapidJsonParseDom);

// Reads back the shape rj_rect writes, looking members up by name.
CGRect rj_read_rect(const rapidjson::Value& v) {
    const auto& o = v["origin"];
    const auto& s = v["size"];
    return {{o["x"].GetDouble(), o["y"].GetDouble()},
            {s["width"].GetDouble(), s["height"].GetDouble()}};
}

WindowId rj_read_id(const rapidjson::Value& v) {
    return WindowId{v["pid"].GetInt(), v["idx"].GetUint()};
}

void BM_RapidJsonParseDomToRecords(benchmark::State& bench) {
    const std::string text = json_text();
    for (auto _ : bench) {
        rapidjson::Document doc;
        doc.Parse(text.data(), text.size());
        State s;
        // A null session stays an empty optional, matching the writer's Null().
        if (!doc["session"].IsNull()) s.session = LoginSessionId{doc["session"].GetString()};
        for (const auto& e : doc["enabled"].GetArray()) s.enabled.insert(SpaceId(e.GetUint64()));
        for (const auto& v : doc["windows"].GetArray()) {
            Window w;
            w.id = rj_read_id(v["id"]);
            w.frame = rj_read_rect(v["frame"]);
            w.title = std::string(v["title"].GetString(), v["title"].GetStringLength());
            if (!v["bundle_id"].IsNull()) w.bundle_id = v["bundle_id"].GetString();
            if (!v["space"].IsNull()) w.space = SpaceId(v["space"].GetUint64());
            w.floating = v["floating"].GetBool();
            s.windows.push_back(std::move(w));
        }
        for (const auto& v : doc["restore_frames"].GetArray()) {
            s.restore_frames[rj_read_id(v["id"])] = rj_read_rect(v["frame"]);
        }
        benchmark::DoNotOptimize(s);
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_RapidJsonParseDomToRecords);

// ---------------------------------------------------------------------------------------------
// nlohmann/json

nlohmann::json nl_rect(const CGRect& r) {
    // A braced list of two-element lists whose first elements are strings becomes a JSON object,
    // so this yields the same nested shape as rj_rect.
    return {{"origin", {{"x", r.origin.x}, {"y", r.origin.y}}},
            {"size", {{"width", r.size.width}, {"height", r.size.height}}}};
}

nlohmann::json nl_id(WindowId id) { return {{"pid", id.pid}, {"idx", id.idx}}; }

// Builds a whole nlohmann DOM from the state and then dumps it, so each iteration times both
// building the tree and formatting it, unlike RapidJSON's streaming writer.
void BM_NlohmannWrite(benchmark::State& bench) {
    size_t size = 0;
    for (auto _ : bench) {
        const State& s = state();
        nlohmann::json doc;
        doc["session"] = s.session ? nlohmann::json(s.session->value) : nlohmann::json(nullptr);
        auto& enabled = doc["enabled"] = nlohmann::json::array();
        for (SpaceId id : s.enabled) enabled.push_back(id.get());
        auto& windows = doc["windows"] = nlohmann::json::array();
        for (const Window& w : s.windows) {
            windows.push_back(
                {{"id", nl_id(w.id)},
                 {"frame", nl_rect(w.frame)},
                 {"title", w.title},
                 {"bundle_id",
                  w.bundle_id ? nlohmann::json(*w.bundle_id) : nlohmann::json(nullptr)},
                 {"space", w.space ? nlohmann::json(w.space->get()) : nlohmann::json(nullptr)},
                 {"floating", w.floating}});
        }
        auto& frames = doc["restore_frames"] = nlohmann::json::array();
        for (const auto& [id, frame] : s.restore_frames) {
            frames.push_back({{"id", nl_id(id)}, {"frame", nl_rect(frame)}});
        }
        // dump() without an indent gives compact text, as RapidJSON's Writer does.
        std::string text = doc.dump();
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * size));
}
BENCHMARK(BM_NlohmannWrite);

// Parses the RapidJSON writer's output, so both JSON parsers read the same bytes; only a DOM is
// built, like BM_RapidJsonParseDom.
void BM_NlohmannParse(benchmark::State& bench) {
    const std::string text = json_text();
    for (auto _ : bench) {
        auto doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

}  // namespace
