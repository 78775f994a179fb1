/*
 * Keeps this process's simulated application state in a mutex-guarded Settings, which configure
 * replaces, and in an Observed record that the calls update and that observed copies out.
 * is_process_trusted models the accessibility prompt: it counts the prompt, may grant trust for
 * later calls and may start the dialog's application in the shared Desktop model.
 * activate_from_current makes a live application the front one in the Desktop and notes its pid.
 */
#include "host/application.h"

#include <mutex>

#include "host/appkit.h"
#include "host/desktop.h"

namespace tavro::host::application {
namespace {

struct Process {
    std::mutex mutex;
    Settings settings;
    Observed observed;
};

Process& process() {
    static Process p;
    return p;
}

// Starts the dialog's application unless it runs already, on the first free pid from its usual one.
void launch_prompt_app() {
    auto d = Desktop::instance().lock();
    for (const auto& [pid, app] : d->apps) {
        // A live prompt application already present means nothing starts, so repeated prompts
        // leave at most one running.
        if (!app.terminated && app.bundle_id == kPromptAppBundleId) return;
    }
    int32_t pid = kPromptAppPid;
    while (d->app(pid) != nullptr) ++pid;
    App app;
    app.pid = pid;
    app.bundle_id = std::string(kPromptAppBundleId);
    app.name = "universalAccessAuthWarn";
    d->apps[pid] = std::move(app);
}

}  // namespace

void configure(Settings settings) {
    auto& p = process();
    std::lock_guard lock(p.mutex);
    p.settings = settings;
}

bool set_activation_policy(int32_t policy) {
    appkit::check_main_thread("NSApplication setActivationPolicy");
    auto& p = process();
    std::lock_guard lock(p.mutex);
    if (p.settings.activation_policy_fails) return false;
    p.observed.activation_policy = policy;
    return true;
}

void finish_launching() {
    appkit::check_main_thread("NSApplication finishLaunching");
    auto& p = process();
    std::lock_guard lock(p.mutex);
    p.observed.finished_launching = true;
}

bool is_process_trusted(bool prompt) {
    bool appears = false;
    {
        auto& p = process();
        std::lock_guard lock(p.mutex);
        // A trusted process answers true and is not prompted; an untrusted one without prompt
        // answers false and changes nothing.
        if (p.settings.trusted || !prompt) return p.settings.trusted;
        ++p.observed.prompts;
        // Trust granted here shows only on the next call, which then takes the trusted path.
        if (p.settings.trust_on_prompt) p.settings.trusted = true;
        appears = p.settings.prompt_app_appears;
    }
    // The Desktop lock is taken only after the Process lock is released, so this call never holds
    // both.
    if (appears) launch_prompt_app();
    // The answer is the one from before the dialog: the user acts on it afterwards.
    return false;
}

bool activate_from_current(int32_t pid) {
    appkit::check_main_thread("NSRunningApplication activateFromApplication");
    {
        auto d = Desktop::instance().lock();
        App* app = d->live_app(pid);
        if (!app) return false;
        d->activate(*app);
    }
    // The Desktop guard ends with its block before the Process lock is taken, keeping the two
    // locks apart.
    auto& p = process();
    std::lock_guard lock(p.mutex);
    p.observed.activated.push_back(pid);
    return true;
}

Observed observed() {
    auto& p = process();
    std::lock_guard lock(p.mutex);
    return p.observed;
}

void reset() {
    auto& p = process();
    std::lock_guard lock(p.mutex);
    p.settings = Settings{};
    p.observed = Observed{};
}

}  // namespace tavro::host::application
