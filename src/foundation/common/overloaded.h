#pragma once

// The visitor of an exhaustive dispatch: `std::visit(Overloaded{[](const A&) {...}, ...}, v)`.
// An alternative that no lambda accepts fails to compile, so a new message is never silently
// ignored. Avoid a catch-all `auto` lambda where every alternative must be handled by name.

namespace tavro {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Ends an `if constexpr` chain over the alternatives, where one lambda per alternative does not
// fit: `else { static_assert(kUnhandled<T>, "..."); }` fails to compile for the type no branch
// took.
template <class>
inline constexpr bool kUnhandled = false;

}  // namespace tavro
