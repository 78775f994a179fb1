#pragma once

// Reading and writing the common container forms over element readers and writers: lists,
// ordered sets, maps and optional values.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "notation/reader.h"
#include "notation/writer.h"

namespace tavro::notation {

// read_element() -> ReadResult<T>
template <class T, class ReadElement>
ReadResult<std::vector<T>> read_list(Reader& reader, ReadElement&& read_element) {
    TAVRO_TRY(reader.begin_list());
    std::vector<T> out;
    while (true) {
        auto more = TAVRO_TRY(reader.next_element());
        if (!more) return out;
        auto element = TAVRO_TRY(read_element());
        out.push_back(std::move(element));
    }
}

// A list read into an ordered set: any order, repeated elements kept once.
template <class T, class ReadElement>
ReadResult<std::set<T>> read_set(Reader& reader, ReadElement&& read_element) {
    TAVRO_TRY(reader.begin_list());
    std::set<T> out;
    while (true) {
        auto more = TAVRO_TRY(reader.next_element());
        if (!more) return out;
        auto element = TAVRO_TRY(read_element());
        out.insert(std::move(element));
    }
}

// Reads "{key:value,...}": read_key() -> ReadResult<K>, read_value() -> ReadResult<V>,
// insert(K&&, V&&) decides what a repeated key does.
template <class ReadKey, class ReadValue, class Insert>
ReadResult<void> read_map(Reader& reader, ReadKey&& read_key, ReadValue&& read_value,
                          Insert&& insert) {
    TAVRO_TRY(reader.begin_map());
    while (true) {
        auto more = TAVRO_TRY(reader.next_entry());
        if (!more) return {};
        auto key = TAVRO_TRY(read_key());
        TAVRO_TRY(reader.map_value());
        auto value = TAVRO_TRY(read_value());
        insert(std::move(key), std::move(value));
    }
}

// Reads None or Some(value): read_value() -> ReadResult<T>.
template <class T, class ReadValue>
ReadResult<std::optional<T>> read_optional(Reader& reader, ReadValue&& read_value) {
    auto present = TAVRO_TRY(reader.begin_option());
    if (!present) return std::optional<T>();
    auto value = TAVRO_TRY(read_value());
    TAVRO_TRY(reader.end_option());
    return std::optional<T>(std::move(value));
}

// Writes None or Some(value) with write_value(const T&).
template <class T, class WriteValue>
void write_optional(Writer& writer, const std::optional<T>& value, WriteValue&& write_value) {
    if (!value) {
        writer.write_none();
        return;
    }
    writer.begin_some();
    write_value(*value);
    writer.end_some();
}

// Writes None or Some("text").
inline void write_optional_str(Writer& writer, const std::optional<std::string>& value) {
    write_optional(writer, value, [&](const std::string& text) { writer.write_str(text); });
}

template <class Range, class WriteElement>
void write_list(Writer& writer, const Range& range, WriteElement&& write_element) {
    writer.begin_list();
    for (const auto& element : range) write_element(element);
    writer.end_list();
}

}  // namespace tavro::notation
