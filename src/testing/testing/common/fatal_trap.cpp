/*
 * A FatalTrap makes fatal() on its thread throw FatalError, restoring the previous thrower when
 * destroyed.
 */
#include "testing/common/fatal_trap.h"

namespace tavro::testing {
namespace {
void throw_fatal_error(const FatalInfo& info) { throw FatalError(info); }
}  // namespace

FatalTrap::FatalTrap() : previous_(set_thread_fatal_thrower(&throw_fatal_error)) {}
FatalTrap::~FatalTrap() { set_thread_fatal_thrower(previous_); }

}  // namespace tavro::testing
