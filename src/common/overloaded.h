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

}  // namespace tavro
