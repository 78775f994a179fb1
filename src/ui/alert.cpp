/*
 * Alerts are built in the UI layer's own types and copied field by field into the host layer's
 * alert when run.
 */
#include "ui/alert.h"

#include "host/alert.h"

namespace tavro::ui::alert {
namespace {

host::alert::Button to_host(const Button& b) {
    return host::alert::Button{b.title, b.key_equivalent};
}

}  // namespace

void Alert::add_button(std::string title) {
    // Only the first button added gets the Return key; later ones get an empty key equivalent.
    buttons.push_back(
        Button{std::move(title), buttons.empty() ? std::string(kReturnKey) : std::string()});
}

int run_modal(Alert& alert) {
    // The caller's alert is changed too, and the copy below takes the value 257 from it.
    alert.collection_behavior = kCollectionBehavior;
    host::alert::Alert shown;
    shown.message_text = alert.message_text;
    shown.informative_text = alert.informative_text;
    for (const Button& b : alert.buttons) shown.buttons.push_back(to_host(b));
    if (alert.accessory_button) shown.accessory_button = to_host(*alert.accessory_button);
    shown.on_accessory = alert.accessory_action;
    shown.collection_behavior = alert.collection_behavior;
    return host::alert::run_modal(shown);
}

}  // namespace tavro::ui::alert
