/*
 * Reads and writes SpaceState as a notation record made of the two space sets and the global
 * switch.
 */
#include "actor/space_manager/space_state.h"

#include "notation/notation.h"

namespace tavro::actor::space_manager {

using notation::FieldSpec;
using notation::Reader;
using notation::ReadResult;
using notation::Writer;
using notation::WriteResult;

// Writes the fields in a fixed order; the set writers' results are discarded, and the outcome is
// writer.status() once the record is closed.
WriteResult SpaceState::serialize(Writer& writer) const {
    writer.begin_record();
    writer.field("enabled");
    (void)sys::screen::serialize_space_set(enabled, writer);
    writer.field("disabled");
    (void)sys::screen::serialize_space_set(disabled, writer);
    writer.field("globally_enabled");
    writer.write_bool(globally_enabled);
    writer.end_record();
    return writer.status();
}

ReadResult<SpaceState> SpaceState::deserialize(Reader& reader) {
    // The callback receives a field's index in kFields, so the switch cases must follow this
    // array's order; default covers index 2, globally_enabled.
    static constexpr FieldSpec kFields[] = {{"enabled"}, {"disabled"}, {"globally_enabled"}};
    // Starts from the defaults, globally_enabled true, which the fields read overwrite.
    SpaceState state;
    TAVRO_TRY(
        notation::read_record(reader, "SpaceState", kFields, [&](size_t field) -> ReadResult<void> {
            switch (field) {
            case 0:
                return notation::read_into(state.enabled,
                                           sys::screen::deserialize_space_set(reader));
            case 1:
                return notation::read_into(state.disabled,
                                           sys::screen::deserialize_space_set(reader));
            default: return notation::read_into(state.globally_enabled, reader.read_bool());
            }
        }));
    return state;
}

}  // namespace tavro::actor::space_manager
