/*
 * Adds buttons so that only the first one answers Return, and sets the collection behaviour before
 * each modal run.
 */
#include "ui/alert.h"

namespace tavro::ui::alert {

void Alert::add_button(std::string title) {
    buttons.push_back(
        Button{std::move(title), buttons.empty() ? std::string(kReturnKey) : std::string()});
}

int run_modal(Alert& alert) {
    alert.collection_behavior = kCollectionBehavior;
    return host::alert::run_modal(alert);
}

}  // namespace tavro::ui::alert
