#pragma once

// The simulated desktop a server process starts on: one 1440x900 display with one space, and
// what the simulated user has granted and will answer, taken from the environment:
//
//   TAVRO_SIM_TRUSTED=0              accessibility is not granted at start (default: granted)
//   TAVRO_SIM_TRUST_ON_PROMPT=1      the user grants it once the system's request dialog shows
//   TAVRO_SIM_INPUT_MONITORING=0     input monitoring is not granted (default: granted)
//   TAVRO_SIM_ACTIVATION_POLICY_FAILS=1
//   TAVRO_SIM_ALERTS="Request Permissions|I approved"
//                                    the user's answers to alerts, in order (host/alert.h); when
//                                    they run out the user quits
//
// A value other than "0" or "1" is ignored (the default holds).

#include <string>
#include <vector>

namespace tavro::host::server_desktop {

inline constexpr double kDefaultDisplayWidth = 1440;
inline constexpr double kDefaultDisplayHeight = 900;

// Makes the calling thread the main thread, builds the default desktop (one that keeps no journal
// of effects, no record of a closed window and only the last window list asked for) and applies
// the environment's settings. Call once, first thing in the server's process.
void set_up();

// The alert script of TAVRO_SIM_ALERTS: the steps between "|" separators, none for an empty text.
std::vector<std::string> parse_alert_script(const std::string& text);

}  // namespace tavro::host::server_desktop
