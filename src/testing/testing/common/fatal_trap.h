#pragma once

// Broken invariants as exceptions: while a FatalTrap lives, fatal() on its thread throws
// FatalError instead of ending the process, so a test can check that an invariant is enforced.

#include <stdexcept>
#include <utility>

#include "common/fatal.h"

namespace tavro::testing {

struct FatalError : std::runtime_error {
    explicit FatalError(FatalInfo info) : std::runtime_error(info.message), info(std::move(info)) {}
    FatalInfo info;
};

// While alive, fatal() on this thread throws FatalError instead of ending the process.
class FatalTrap {
public:
    FatalTrap();
    ~FatalTrap();
    FatalTrap(const FatalTrap&) = delete;
    FatalTrap& operator=(const FatalTrap&) = delete;

private:
    FatalThrower previous_;
};

}  // namespace tavro::testing
