/*
 * Thin wrappers over the host application and the POSIX run loop.
 */
#include "ui/application.h"

#include "host/application.h"
#include "posix/run_loop.h"

namespace tavro::ui::application {

bool on_main_thread() {
    auto main = posix::RunLoop::main();
    // A process without a main run loop counts as not being on the main thread, rather than
    // failing.
    return main != nullptr && main->is_current();
}

bool set_accessory_activation_policy() {
    return host::application::set_activation_policy(host::application::kActivationPolicyAccessory);
}

void finish_launching() { host::application::finish_launching(); }

void run_once() { posix::RunLoop::current()->run(); }

}  // namespace tavro::ui::application
