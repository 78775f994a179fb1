#pragma once

#include <cstddef>

namespace tavro::posix {

// The bytes the allocator holds in live blocks over every arena (glibc's in-use and mapped
// blocks), or, in a build under a sanitizer, its own allocator's count, which glibc's figures do
// not see. RSS also counts the freed pages the allocator keeps: this is the measure of growth.
// glibc's figure also counts the freed blocks each thread's cache keeps, which come and go with the
// thread's work: a measure of growth over a long run turns the caches off (the soak does).
std::size_t live_heap_bytes();

}  // namespace tavro::posix
