#pragma once

// The fatal-error report. A broken invariant on any thread leaves "/tmp/tavro.<pid>.panic.log"
// behind (reports of earlier failures with the same process id stay in it), holding
//   thread 'reactor' ThreadId(3) panicked at src/actor/reactor.cpp:120:
//   <message>
//   stack backtrace:
//   <backtrace>
// says "wrote panic info to <path>" on standard error (waiting for room there no longer than
// kOutputWait: nobody may be reading it), and then hands over to the hook installed before it (the
// log flush and the default message), after which the process aborts.

#include <cstdint>
#include <string>

#include "common/fatal.h"

namespace tavro::tavro_server {

// Installs the report in front of the fatal-error hook installed now (call it after
// log::init_logging). Exceptions that escape a thread (std::terminate) take the same road, with
// "Unknown error" as the message when the exception carries no text. Installing twice changes
// nothing.
void install_panic_hook();

// The report's text, without the final line break. The location is left out when it is unknown
// (line 0: an escaped exception).
std::string format_panic_report(const FatalInfo& info, bool thread_has_name,
                                std::uint64_t thread_id, const std::string& backtrace);

}  // namespace tavro::tavro_server
