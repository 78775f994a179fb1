/*
 * Converts a tree value to a float when it holds an integer or a float, and reads a text or a
 * one-entry table as a named enumeration variant.
 */
#include "command/value.h"

namespace tavro::config {

std::optional<double> Value::number() const {
    if (auto* i = std::get_if<std::int64_t>(&data)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&data)) return *d;
    return std::nullopt;
}

std::optional<NamedVariant> as_named_variant(const Value& value) {
    if (auto* t = value.text()) return NamedVariant{*t, nullptr};
    if (auto* table = value.table(); table && table->size() == 1) {
        return NamedVariant{table->front().first, &table->front().second};
    }
    return std::nullopt;
}

}  // namespace tavro::config
