#pragma once

// Modal alerts: the permission alerts and the configuration-error alert of start-up.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro::ui::alert {

inline constexpr int kFirstButtonReturn = 1000;
inline constexpr int kSecondButtonReturn = 1001;
// Can join all spaces (1) and full-screen auxiliary (256): the alert shows on the current space,
// also over a full-screen application.
inline constexpr uint64_t kCollectionBehavior = 257;
inline constexpr std::string_view kReturnKey = "\r";

struct Button {
    std::string title;
    std::string key_equivalent;

    bool operator==(const Button&) const = default;
};

// An alert under construction; its buttons answer 1000, 1001, ... in the order added.
struct Alert {
    std::string message_text;
    std::string informative_text;
    std::vector<Button> buttons;
    // A push button below the texts; pressing it runs the action and leaves the alert open.
    std::optional<Button> accessory_button;
    std::function<void()> accessory_action;
    uint64_t collection_behavior = 0;

    // As the platform's alerts do, the first button added answers the Return key.
    void add_button(std::string title);
};

// Sets the alert window's collection behaviour, runs the alert modally on the main thread and
// returns the response it was closed with.
int run_modal(Alert& alert);

}  // namespace tavro::ui::alert
