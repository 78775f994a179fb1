/*
 * Converts a parsed TOML node, recursively, into the neutral Value tree: scalars become the
 * matching Value kinds, arrays become lists, and tables become key/value lists. Date and time
 * values instead become a one-entry table under a private key holding their printed text, so a
 * boolean reader reports "map" and a struct reader reports that key as an unknown field.
 */
#include "config/toml_value.h"

#include <sstream>

namespace tavro::config {

Value from_toml(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return Value(std::string(*node.as_string()));
    case toml::node_type::integer: return Value(std::int64_t{node.as_integer()->get()});
    case toml::node_type::floating_point: return Value(node.as_floating_point()->get());
    case toml::node_type::boolean: return Value(node.as_boolean()->get());
    case toml::node_type::array: {
        ValueList list;
        for (const auto& item : *node.as_array()) list.push_back(from_toml(item));
        return Value(std::move(list));
    }
    case toml::node_type::table: {
        ValueTable table;
        // Entries are appended in the table's iteration order, which is the order the readers
        // later walk them.
        for (const auto& [key, value] : *node.as_table()) {
            table.emplace_back(std::string(key.str()), from_toml(value));
        }
        return Value(std::move(table));
    }
    default: {
        // Dates and times: a table no command accepts.
        std::ostringstream text;
        // visit hands the lambda the concrete node type; if constexpr streams only the date, time
        // and date-time kinds, so any other kind leaves the text empty.
        node.visit([&](const auto& n) {
            if constexpr (toml::is_date<decltype(n)> || toml::is_time<decltype(n)> ||
                          toml::is_date_time<decltype(n)>) {
                text << n;
            }
        });
        ValueTable table;
        table.emplace_back("$__toml_private_datetime", Value(text.str()));
        return Value(std::move(table));
    }
    }
}

}  // namespace tavro::config
