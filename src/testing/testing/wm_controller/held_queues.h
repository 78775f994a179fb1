#pragma once

// A controller for tests, with every queue it sends to held by the test.

#include <optional>
#include <utility>

#include "actor/wm_controller/wm_controller.h"

namespace tavro::actor::wm_controller::testing {

struct HeldQueues {
    std::optional<Receiver<space_manager::Event>> space_manager_rx;
    std::optional<Receiver<mouse::Request>> mouse_rx;
    std::optional<Receiver<status::Event>> status_rx;
    std::optional<Receiver<window_server::Event>> window_server_rx;
    std::optional<WmController> controller;
    std::optional<Sender<WmEvent>> wm_tx;

    // Makes the queues and the controller (on the calling thread, which must be the main one).
    void create(SharedConfig config) {
        auto [sm_tx, sm] = channel<space_manager::Event>();
        auto [mouse_tx, mouse] = channel<mouse::Request>();
        auto [status_tx, status] = channel<status::Event>();
        auto [ws_tx, ws] = channel<window_server::Event>();
        space_manager_rx.emplace(std::move(sm));
        mouse_rx.emplace(std::move(mouse));
        status_rx.emplace(std::move(status));
        window_server_rx.emplace(std::move(ws));
        auto [c, tx] =
            WmController::create(std::move(config), std::move(sm_tx), std::move(mouse_tx),
                                 std::move(status_tx), std::move(ws_tx));
        controller.emplace(std::move(c));
        wm_tx = std::move(tx);
    }
};

}  // namespace tavro::actor::wm_controller::testing
