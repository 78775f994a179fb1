#pragma once

// Reading a record by field name: any order, unknown fields skipped (or refused), a repeated
// field refused, missing required fields refused in declared order.
//
//   static constexpr notation::FieldSpec kFields[] = {{"pid"}, {"idx"}};
//   auto r = notation::read_record(reader, "WindowId", kFields, [&](size_t field) {
//       return field == 0 ? read_into(pid, reader.read_i32()) : read_into(idx, reader.read_u32());
//   });

#include <bitset>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/fatal.h"
#include "notation/reader.h"

namespace tavro::notation {

struct FieldSpec {
    std::string_view name;
    bool required = true;
};

enum class UnknownFields { Skip, Refuse };

inline constexpr size_t kMaxRecordFields = 64;

// Looks a field up in a record's fields; -1 when it has none of that name.
inline int field_index(std::span<const FieldSpec> fields, std::string_view name) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// Reads a record whose fields are `fields`: read_field(index) reads the value of the field with
// that index, the reader standing at the value. type_name is the record's own name, accepted in
// front of it and named in errors.
template <class ReadField>
ReadResult<void> read_record(Reader& reader, std::string_view type_name,
                             std::span<const FieldSpec> fields, ReadField&& read_field,
                             UnknownFields unknown = UnknownFields::Skip) {
    TAVRO_CHECK(fields.size() <= kMaxRecordFields, "record {} has too many fields", type_name);
    TAVRO_TRY(reader.begin_record(type_name));
    std::bitset<kMaxRecordFields> seen;
    std::string_view name;
    size_t expected = 0;  // written fields come in the declared order: try the next one first
    while (true) {
        const std::string_view next = expected < fields.size() ? fields[expected].name : "";
        auto more = TAVRO_TRY(reader.next_field(name, next));
        if (!more) break;
        // The reader hands back `next` itself when it found it in place.
        int index = name.data() == next.data() && !next.empty() ? static_cast<int>(expected)
                                                                : field_index(fields, name);
        if (index < 0) {
            if (unknown == UnknownFields::Refuse) {
                ReadError error = reader.error_at_last(ReadErrorKind::UnknownField);
                error.name = std::string(name);
                error.type_name = std::string(type_name);
                for (const auto& f : fields) error.expected.emplace_back(f.name);
                return unexpected(std::move(error));
            }
            TAVRO_TRY(reader.skip_value());
            continue;
        }
        if (seen[static_cast<size_t>(index)]) {
            ReadError error = reader.error_at_last(ReadErrorKind::DuplicateField);
            error.name = std::string(name);
            error.type_name = std::string(type_name);
            return unexpected(std::move(error));
        }
        seen[static_cast<size_t>(index)] = true;
        expected = static_cast<size_t>(index) + 1;
        TAVRO_TRY(read_field(static_cast<size_t>(index)));
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) {
            ReadError error = reader.error_at_last(ReadErrorKind::MissingField);
            error.name = std::string(fields[i].name);
            error.type_name = std::string(type_name);
            return unexpected(std::move(error));
        }
    }
    return {};
}

// Stores a read value into a field, passing an error on.
template <class T, class U>
ReadResult<void> read_into(T& target, ReadResult<U>&& result) {
    target = TAVRO_TRY(std::move(result));
    return {};
}

}  // namespace tavro::notation
