// The object-notation forms of the platform records.

#include "notation/notation.h"
#include "sys/app.h"
#include "sys/event.h"
#include "sys/geometry.h"
#include "sys/screen.h"
#include "sys/session.h"
#include "sys/window_server.h"

namespace tavro::sys {

using notation::FieldSpec;
using notation::read_into;
using notation::Reader;
using notation::ReadResult;
using notation::Writer;
using notation::WriteResult;

// ---------------------------------------------------------------------------------------------
// Geometry

namespace geometry {

// Writes a record with x then y, each as f64. The test shows {3, 4.5} written as (x:3.0,y:4.5):
// whole numbers keep a trailing .0.
WriteResult CGPointDef::serialize(const CGPoint& point, Writer& writer) {
    writer.begin_record();
    writer.field("x");
    writer.write_f64(point.x);
    writer.field("y");
    writer.write_f64(point.y);
    writer.end_record();
    return writer.status();
}

// Same record shape as the point form, with width written before height. CGSizeDef::deserialize
// reads the two fields in either order.
WriteResult CGSizeDef::serialize(const CGSize& size, Writer& writer) {
    writer.begin_record();
    writer.field("width");
    writer.write_f64(size.width);
    writer.field("height");
    writer.write_f64(size.height);
    writer.end_record();
    return writer.status();
}

// Nests the point and size records under origin and size. The nested results are dropped, and the
// outcome reaches the caller only through writer.status() on the same writer.
WriteResult CGRectDef::serialize(const CGRect& rect, Writer& writer) {
    writer.begin_record();
    writer.field("origin");
    (void)CGPointDef::serialize(rect.origin, writer);
    writer.field("size");
    (void)CGSizeDef::serialize(rect.size, writer);
    writer.end_record();
    return writer.status();
}

ReadResult<CGPoint> CGPointDef::deserialize(Reader& reader) {
    // The order of kFields sets the index passed to the lambda below: 0 is x, 1 is y.
    static constexpr FieldSpec kFields[] = {{"x"}, {"y"}};
    CGPoint point;
    // The scan matches only the exact compact text (x:..,y:..) and returns the point when it
    // commits. Any other spelling, such as reordered fields, a type name, comments or extra
    // fields, falls through to read_record on the same reader.
    notation::CompactScan scan(reader, 2);
    if (scan.open().name("x").f64(point.x).comma().name("y").f64(point.y).close().commit()) {
        return point;
    }
    // read_record calls the lambda once per field with its kFields index. It reports missing,
    // duplicate or wrongly named fields against the name CGPointDef, as the tests show.
    TAVRO_TRY(notation::read_record(reader, "CGPointDef", kFields, [&](size_t field) {
        return read_into(field == 0 ? point.x : point.y, reader.read_f64());
    }));
    return point;
}

ReadResult<CGSize> CGSizeDef::deserialize(Reader& reader) {
    static constexpr FieldSpec kFields[] = {{"width"}, {"height"}};
    CGSize size;
    notation::CompactScan scan(reader, 2);
    if (scan.open()
            .name("width")
            .f64(size.width)
            .comma()
            .name("height")
            .f64(size.height)
            .close()
            .commit()) {
        return size;
    }
    TAVRO_TRY(notation::read_record(reader, "CGSizeDef", kFields, [&](size_t field) {
        return read_into(field == 0 ? size.width : size.height, reader.read_f64());
    }));
    return size;
}

ReadResult<CGRect> CGRectDef::deserialize(Reader& reader) {
    static constexpr FieldSpec kFields[] = {{"origin"}, {"size"}};
    CGRect rect;
    // One scan covers the whole nested text, split over the chained statements below. Only the
    // final commit decides whether the fast result is taken.
    notation::CompactScan scan(reader, 4);
    scan.open()
        .name("origin")
        .open()
        .name("x")
        .f64(rect.origin.x)
        .comma()
        .name("y")
        .f64(rect.origin.y)
        .close();
    scan.comma().name("size").open().name("width").f64(rect.size.width).comma().name("height");
    if (scan.f64(rect.size.height).close().close().commit()) return rect;
    // Any other spelling is read field by field, and each nested record goes through its own
    // deserialize. Nested records may therefore carry their own type names, field orders and extra
    // fields.
    TAVRO_TRY(
        notation::read_record(reader, "CGRectDef", kFields, [&](size_t field) -> ReadResult<void> {
            if (field == 0) {
                return read_into(rect.origin, CGPointDef::deserialize(reader));
            }
            return read_into(rect.size, CGSizeDef::deserialize(reader));
        }));
    return rect;
}

}  // namespace geometry

// ---------------------------------------------------------------------------------------------
// Windows

namespace window_server {

WriteResult WindowServerId::serialize(Writer& writer) const {
    writer.begin_tuple();
    writer.write_u64(value);
    writer.end_tuple();
    return writer.status();
}

// pid is written as signed 64-bit and idx as unsigned. A pid of -1 and an idx of 2147483649 both
// print as plain numbers.
WriteResult WindowId::serialize(Writer& writer) const {
    writer.begin_record();
    writer.field("pid");
    writer.write_i64(pid);
    writer.field("idx");
    writer.write_u64(idx);
    writer.end_record();
    return writer.status();
}

ReadResult<WindowId> WindowId::deserialize(Reader& reader) {
    static constexpr FieldSpec kFields[] = {{"pid"}, {"idx"}};
    WindowId id;
    // The scan below takes only the exact compact text, and its zero check comes before commit. A
    // zero index is never committed, so the general path reads the text again and raises the
    // located error.
    notation::CompactScan scan(reader, 2);
    // Index 0 is refused, by the general path.
    if (scan.open().name("pid").integer(id.pid).comma().name("idx").integer(id.idx).close() &&
        id.idx != 0 && scan.commit()) {
        return id;
    }
    TAVRO_TRY(
        notation::read_record(reader, "WindowId", kFields, [&](size_t field) -> ReadResult<void> {
            // pid is read as i32 and idx as u32, so a pid of 2147483648 or an idx of 4294967296 is
            // refused as out of bounds.
            if (field == 0) return read_into(id.pid, reader.read_i32());
            auto idx = reader.read_u32();
            // The zero check runs only when the read succeeded. A failed read is passed on
            // unchanged through read_into.
            if (idx && *idx == 0) {
                return unexpected(reader.invalid_value("0", "a non-zero window index"));
            }
            return read_into(id.idx, std::move(idx));
        }));
    return id;
}

WriteResult WindowServerInfo::serialize(Writer& writer) const {
    writer.begin_record();
    writer.field("id");
    (void)id.serialize(writer);
    writer.field("pid");
    writer.write_i64(pid);
    writer.field("layer");
    writer.write_i64(layer);
    writer.field("frame");
    (void)geometry::CGRectDef::serialize(frame, writer);
    writer.field("spaces");
    // Each space is written as its one-element tuple, so spaces {1, 2} appear as [(1),(2)].
    notation::write_list(writer, spaces,
                         [&](const screen::SpaceId& s) { (void)s.serialize(writer); });
    writer.end_record();
    return writer.status();
}

WriteResult WindowsOnScreen::serialize(Writer& writer) const {
    writer.begin_record();
    writer.field("visible");
    notation::write_list(writer, visible,
                         [&](const WindowServerId& w) { (void)w.serialize(writer); });
    writer.field("info");
    notation::write_list(writer, info,
                         [&](const WindowServerInfo& w) { (void)w.serialize(writer); });
    writer.end_record();
    return writer.status();
}

}  // namespace window_server

// ---------------------------------------------------------------------------------------------
// Screens and spaces

namespace screen {

WriteResult SpaceId::serialize(Writer& writer) const {
    writer.begin_tuple();
    writer.write_u64(value);
    writer.end_tuple();
    return writer.status();
}

ReadResult<SpaceId> SpaceId::deserialize(Reader& reader) {
    uint64_t number = 0;
    notation::CompactScan scan(reader, 2);
    // Space 0 is refused, by the general path.
    if (scan.open().integer(number).close() && number != 0 && scan.commit()) return SpaceId(number);
    // begin_wrapper takes the opening, accepting the SpaceId type name and refusing others such as
    // Space(5). The zero test comes before end_wrapper, so the error points at the number: (0)
    // fails at column 2.
    TAVRO_TRY(reader.begin_wrapper("SpaceId"));
    auto value = TAVRO_TRY(reader.read_u64());
    if (value == 0) return unexpected(reader.invalid_value("0", "a non-zero space number"));
    TAVRO_TRY(reader.end_wrapper());
    return SpaceId(value);
}

WriteResult CoordinateConverter::serialize(Writer& writer) const {
    writer.begin_record();
    writer.field("screen_height");
    writer.write_f64(screen_height);
    writer.end_record();
    return writer.status();
}

// A std::set iterates in ascending order, so {7, 3} is written as [(3),(7)] whatever the insertion
// order.
WriteResult serialize_space_set(const std::set<SpaceId>& spaces, Writer& writer) {
    notation::write_list(writer, spaces, [&](const SpaceId& s) { (void)s.serialize(writer); });
    return writer.status();
}

// Duplicates collapse on insertion, so [(7),(3),(7),] reads as {3, 7}. A zero element fails the
// whole read.
ReadResult<std::set<SpaceId>> deserialize_space_set(Reader& reader) {
    return notation::read_set<SpaceId>(reader, [&] { return SpaceId::deserialize(reader); });
}

}  // namespace screen

// ---------------------------------------------------------------------------------------------
// Events, sessions, applications

namespace event {

// Writes the bare identifier from name() with no parentheses, so Up is written as Up.
WriteResult MouseState::serialize(Writer& writer) const {
    writer.write_identifier(name());
    return writer.status();
}

}  // namespace event

namespace session {

WriteResult LoginSessionId::serialize(Writer& writer) const {
    writer.begin_tuple();
    writer.write_str(value);
    writer.end_tuple();
    return writer.status();
}

// Only the wrapper path exists here. The text must be a string inside parentheses, optionally
// preceded by the LoginSessionId type name.
ReadResult<LoginSessionId> LoginSessionId::deserialize(Reader& reader) {
    TAVRO_TRY(reader.begin_wrapper("LoginSessionId"));
    auto text = TAVRO_TRY(reader.read_string());
    TAVRO_TRY(reader.end_wrapper());
    return LoginSessionId{std::move(text)};
}

}  // namespace session

namespace app {

namespace {
// Writes None for an empty optional and Some("...") otherwise, as in
// localized_name:Some("Editor").
void write_optional_text(Writer& writer, const std::optional<std::string>& text) {
    notation::write_optional(writer, text, [&](const std::string& t) { writer.write_str(t); });
}
}  // namespace

WriteResult AppInfo::serialize(Writer& writer) const {
    writer.begin_record();
    writer.field("bundle_id");
    write_optional_text(writer, bundle_id);
    writer.field("localized_name");
    write_optional_text(writer, localized_name);
    writer.end_record();
    return writer.status();
}

// Fields are written in a fixed order, with optional ones as None or Some(...). A default window
// with only ax_role set still writes all seven fields.
WriteResult WindowInfo::serialize(Writer& writer) const {
    writer.begin_record();
    writer.field("is_standard");
    writer.write_bool(is_standard);
    writer.field("title");
    writer.write_str(*title);
    writer.field("frame");
    (void)geometry::CGRectDef::serialize(frame, writer);
    writer.field("sys_id");
    // sys_id appears as Some((417)): the optional's parentheses around the identifier's own tuple.
    notation::write_optional(writer, sys_id, [&](const window_server::WindowServerId& id) {
        (void)id.serialize(writer);
    });
    writer.field("is_resizable");
    writer.write_bool(is_resizable);
    writer.field("ax_role");
    writer.write_str(ax_role);
    writer.field("ax_subrole");
    write_optional_text(writer, ax_subrole);
    writer.end_record();
    return writer.status();
}

}  // namespace app

}  // namespace tavro::sys
