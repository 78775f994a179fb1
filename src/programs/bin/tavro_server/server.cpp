#include "bin/tavro_server/server.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "actor/reactor/replay.h"
#include "actor/reactor/saved_state/saved_state.h"
#include "bin/tavro_server/managed_source.h"
#include "bin/tavro_server/panic_hook.h"
#include "bin/tavro_server/start.h"
#include "common/fatal.h"
#include "config/paths.h"
#include "host/managed.h"
#include "log/log.h"
#include "posix/process_exit.h"
#include "sys/executor.h"
#include "sys/session.h"
#include "ui/alert.h"
#include "ui/application.h"
#include "ui/permission_flow.h"

namespace tavro::tavro_server {
namespace {

constexpr std::string_view kLogTarget = "tavro_server";

namespace saved_state = actor::reactor::saved_state;

// Every deliberate end of the process writes out both log writers first (bounded wait), so the
// reason for an exit status is never lost.
[[noreturn]] void exit_process(int status) { posix::flush_and_exit(status); }

// ERROR events reach the console (standard error) unless the log filter turns them off.
[[noreturn]] void fail_start(int status, const std::string& message) {
    TAVRO_ERROR("{}", message);
    exit_process(status);
}

// The report as plain text, without its last line break: its colours are for a terminal, and the
// log file has none.
std::string without_colours(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\x1b[") == 0) {
            size_t end = i + 2;
            while (end < text.size() &&
                   ((text[end] >= '0' && text[end] <= '9') || text[end] == ';'))
                ++end;
            if (end < text.size() && text[end] == 'm') {
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

config::Config load_config_or_exit(const Cli& cli) {
    auto loaded = config::Config::load(cli.config);
    if (loaded) return std::move(*loaded);
    std::printf("%s\n", std::string(kConfigErrorText).c_str());
    std::fflush(stdout);
    // The alert's sentence points at a command this build does not have: the reason follows it,
    // on standard error and in the log file.
    const std::string reason = without_colours(loaded.error());
    TAVRO_ERROR("Failed to load config:{}{}", reason.find('\n') == std::string::npos ? " " : "\n",
                reason);
    ui::alert::Alert alert;
    alert.message_text = std::string(kConfigErrorText);
    alert.add_button("OK");
    ui::alert::run_modal(alert);
    exit_process(kStatusConfigError);
}

// The --config path as the updater takes it; none when it cannot be made canonical.
std::optional<std::filesystem::path> updater_config_path(const Cli& cli) {
    if (!cli.config) return std::nullopt;
    std::error_code ec;
    auto canonical = std::filesystem::canonical(std::filesystem::absolute(*cli.config, ec), ec);
    if (ec) return std::nullopt;
    return canonical;
}

}  // namespace

config::Config apply_options(config::Config config, const Cli& cli) {
    config.settings.animate = config.settings.animate && !cli.no_animate;
    config.settings.default_disable = config.settings.default_disable || cli.default_disable;
    return config;
}

bool restore_wanted(const Cli& cli, const config::Config& config) {
    if (cli.restore) return true;
    if (cli.no_restore) return false;
    return config.settings.auto_restore;
}

RestoredStart restore(const Cli& cli, const SharedConfig& config) {
    if (!restore_wanted(cli, *config))
        return RestoredStart{actor::layout::LayoutManager(config), std::nullopt};
    saved_state::RestoreRequest request{
        config::saved_state_file(),
        config::restore_file(),
        sys::session::LoginSessionId::current(),
        sys::session::boot_time(),
        cli.restore,
    };
    auto restored = saved_state::restore_for_start(request, config);
    for (const Error& error : restored.errors) TAVRO_ERROR("{}", error.to_string());
    for (const auto& moved : restored.moved_aside) {
        TAVRO_WARN("Moved {} aside to {}, as it could not be read", moved.from.string(),
                   moved.to.string());
    }
    return RestoredStart{std::move(restored.layout), std::move(restored.spaces)};
}

std::optional<saved_state::Saver> saver(const Cli& cli) {
    if (cli.no_save || cli.one) return std::nullopt;
    auto session = sys::session::LoginSessionId::current();
    if (!session) {
        TAVRO_WARN("Not saving state because the login session is unknown");
        return std::nullopt;
    }
    auto spawned = saved_state::Saver::spawn(config::saved_state_file(), std::move(*session));
    // Running on without the saver would report a state saved that never was.
    if (!spawned)
        fatal(fmt::format("Could not start the saver thread: {}", spawned.error().to_string()));
    return std::move(*spawned);
}

int main(int argc, const char* const* argv) {
    // A reader that closes our standard output (a pipe) must not end the server, not even while
    // it prints its help.
    std::signal(SIGPIPE, SIG_IGN);

    Cli cli = parse_cli_or_exit(argc, argv);

    log::init_logging();
    install_panic_hook();

    TAVRO_CHECK(ui::application::on_main_thread(), "start-up must run on the main thread");
    if (!ui::application::set_accessory_activation_policy())
        TAVRO_WARN("Failed to set activation policy");

    if (ui::permission_flow::obtain_permissions()) {
        std::fprintf(stderr, "Permissions not granted; exiting\n");
        exit_process(kStatusPermissionsRefused);
    }

    auto config =
        std::make_shared<const config::Config>(apply_options(load_config_or_exit(cli), cli));

    ui::application::finish_launching();

    if (cli.validate) {
        auto state = saved_state::SavedState::load(config::saved_state_file(), config);
        if (!state)
            fail_start(kStatusFailure, fmt::format("Could not load the saved state: {}",
                                                   state.error().to_string()));
        return 0;
    }

    RestoredStart restored = restore(cli, config);

    auto record = actor::reactor::replay::Record::open(
        cli.record ? std::optional<std::string>(cli.record->string()) : std::nullopt);
    if (!record)
        fail_start(kStatusFailure,
                   fmt::format("Could not record events: {}", record.error().to_string()));

    auto task = start_window_manager(WindowManagerInputs{
        config,
        cli.one,
        std::move(restored.layout),
        std::move(restored.spaces),
        std::move(*record),
        saver(cli),
        updater_config_path(cli),
        {},
        {},  // the threads run detached
        // The simulated desktop's checks read what the reactor manages.
        [](actor::Sender<actor::reactor::Event> reactor_tx) {
            host::managed::set_source(managed_source(std::move(reactor_tx)));
        },
        true,
    });
    if (!task)
        fail_start(kStatusFailure, fmt::format("Tavro may be already running: {}", task.error()));
    config.reset();

    sys::executor::Executor::run_with_loop_fn(std::move(*task), ui::application::run_once);
    return 0;
}

}  // namespace tavro::tavro_server
