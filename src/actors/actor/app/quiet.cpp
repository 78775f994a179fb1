/*
 * Writes a Quiet as its bare variant name and reads it back, accepting only the identifiers Yes
 * and No.
 */
#include "actor/app/quiet.h"

#include <string>

#include "notation/notation.h"

namespace tavro::actor::app {

notation::WriteResult serialize(Quiet quiet, notation::Writer& writer) {
    writer.write_identifier(name(quiet));
    return writer.status();
}

notation::ReadResult<Quiet> deserialize_quiet(notation::Reader& reader) {
    auto word = TAVRO_TRY(reader.read_identifier());
    if (word == "Yes") return Quiet::Yes;
    if (word == "No") return Quiet::No;
    // Any other identifier fails as an unknown variant, and the error carries the word read, the
    // type name and both accepted names.
    notation::ReadError error = reader.error_at_last(notation::ReadErrorKind::UnknownVariant);
    error.name = std::string(word);
    error.type_name = "Quiet";
    error.expected = {"Yes", "No"};
    return unexpected(std::move(error));
}

}  // namespace tavro::actor::app
