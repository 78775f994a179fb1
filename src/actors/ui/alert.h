#pragma once

// Modal alerts: the permission alerts and the configuration-error alert of start-up.

#include <cstdint>
#include <string>

#include "host/alert.h"

namespace tavro::ui::alert {

inline constexpr int kFirstButtonReturn = host::alert::kFirstButtonResponse;
inline constexpr int kSecondButtonReturn = kFirstButtonReturn + 1;
// Can join all spaces (1) and full-screen auxiliary (256): the alert shows on the current space,
// also over a full-screen application.
inline constexpr uint64_t kCollectionBehavior = 257;
inline constexpr std::string_view kReturnKey = host::alert::kReturnKey;

using Button = host::alert::Button;

// An alert under construction; its buttons answer 1000, 1001, ... in the order added. The
// accessory button's action runs inside the modal loop and leaves the alert open.
struct Alert : host::alert::Alert {
    // As the platform's alerts do, the first button added answers the Return key.
    void add_button(std::string title);
};

// Sets the alert window's collection behaviour, runs the alert modally on the main thread and
// returns the response it was closed with.
int run_modal(Alert& alert);

}  // namespace tavro::ui::alert
