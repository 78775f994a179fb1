#pragma once

// The shape of every message, event and command that is one of several alternatives:
//
//     struct EventCases {
//         struct Started { int32_t pid = 0; };
//         struct Stopped {};
//         using Variant = std::variant<Started, Stopped>;
//     };
//     struct Event : Message<EventCases> {
//         using Message::Message;
//     };
//     // Its printed form, found by the formatter below: `fmt::format("{}", event)`.
//     fmt::appender print_to(fmt::appender out, const Event& event);
//
// The alternatives are named through the message (`Event::Started`), and a message is built
// implicitly from any of them. Handle one with `std::visit(Overloaded{...}, event.value)`.

#include <concepts>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace tavro {

template <class Cases>
struct Message : Cases {
    using MessageCases = Cases;
    using Variant = typename Cases::Variant;

    Variant value;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
        (!std::is_base_of_v<Message, std::remove_cvref_t<T>>)Message(T&& v)
        : value(std::forward<T>(v)) {}  // NOLINT: implicit from each alternative

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    T* get() {
        return std::get_if<T>(&value);
    }

    friend bool operator==(const Message& a,
                           const Message& b) requires std::equality_comparable<Variant> {
        return a.value == b.value;
    }
};

// The two names of an alternative: its word in the object notation and its printed name.
struct Names {
    std::string_view word;
    std::string_view printed;
};

// A row of a names table, tied to the alternative T:
//     constexpr std::tuple kNames{NamesOf<Event::Started>{{"started", "Started"}}, ...};
//     names_of(kNames, event.value).word
template <class T>
struct NamesOf : Names {};

// The names of the alternative `value` holds. The table has one row per alternative, found by
// type: an alternative without a row fails to compile, and so does a table of another length.
template <class Table, class Variant>
constexpr Names names_of(const Table& table, const Variant& value) {
    static_assert(std::tuple_size_v<Table> == std::variant_size_v<Variant>,
                  "one row per alternative");
    return std::visit(
        [&](const auto& alternative) -> Names {
            return std::get<NamesOf<std::decay_t<decltype(alternative)>>>(table);
        },
        value);
}

template <class T>
concept IsMessage = requires {
    typename T::MessageCases;
}
&&std::derived_from<T, Message<typename T::MessageCases>>;

}  // namespace tavro

// Every message with a `print_to` prints through it.
template <class M>
requires tavro::IsMessage<M> && requires(fmt::appender out, const M& m) {
    { print_to(out, m) } -> std::same_as<fmt::appender>;
}
struct fmt::formatter<M> : fmt::formatter<std::string_view> {
    auto format(const M& m, fmt::format_context& ctx) const { return print_to(ctx.out(), m); }
};
