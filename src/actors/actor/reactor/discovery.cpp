// Window discovery: the windows the application threads report, merged with the window server's
// list of what is on screen, and handed to the layout manager space by space.

#include <unordered_map>
#include <utility>

#include "actor/reactor/reactor.h"

namespace tavro::actor::reactor {

void Reactor::on_windows_discovered(int32_t pid, std::vector<std::pair<WindowId, WindowInfo>> new_,
                                    const std::vector<WindowId>& /*known_visible*/) {
    for (const auto& [wid, info] : new_) {
        if (info.sys_id) window_ids.insert_or_assign(*info.sys_id, wid);
    }
    for (const auto& [wid, info] : new_) windows.insert_or_assign(wid, WindowState::from(info));

    std::unordered_map<SpaceId, std::vector<std::pair<WindowId, layout::LayoutWindowInfo>>>
        on_screen;
    for (WindowServerId id : visible_window_ids) {
        auto wid = window_ids.find(id);
        if (wid == window_ids.end() || wid->second.pid != pid) continue;
        auto space = layout_space_for_window(wid->second);
        if (!space) continue;
        auto info = layout_window_info(wid->second);
        if (!info) continue;
        on_screen[*space].emplace_back(wid->second, std::move(*info));
    }

    for (const Screen& screen : screens) {
        if (!screen.space) continue;
        std::vector<std::pair<WindowId, layout::LayoutWindowInfo>> list;
        if (auto it = on_screen.find(*screen.space); it != on_screen.end()) {
            list = std::move(it->second);
        }
        send_layout_event(
            layout::LayoutEvent::WindowsOnScreenUpdated{*screen.space, pid, std::move(list)});
    }

    if (auto main = main_window(); main && main->pid == pid) {
        send_layout_event(layout::LayoutEvent::WindowFocused{shown_spaces(), *main});
    }
}

void Reactor::update_visible_windows() {
    for (const auto& [pid, app] : apps) {
        // A thread that has ended answers nothing.
        (void)app.handle.send(app::Request::GetVisibleWindows{});
    }
}

void Reactor::update_partial_window_server_info(WindowsOnScreen on_screen) {
    visible_window_ids.clear();
    visible_window_ids.insert(on_screen.visible.begin(), on_screen.visible.end());
    // Only managed windows and those on screen keep their entries: a list taken before a window
    // went may bring it back after its record was dropped, and it would stay for good.
    std::erase_if(window_server_info, [&](const auto& entry) {
        return !window_ids.contains(entry.first) && !visible_window_ids.contains(entry.first);
    });
    for (WindowServerInfo& info : on_screen.info) {
        WindowServerId id = info.id;
        window_server_info.insert_or_assign(id, std::move(info));
    }
}

void Reactor::update_complete_window_server_info(WindowsOnScreen on_screen) {
    for (const WindowServerInfo& info : on_screen.info) {
        if (info.layer != 0) continue;
        auto wid = window_ids.find(info.id);
        if (wid == window_ids.end()) continue;
        if (auto window = windows.find(wid->second); window != windows.end()) {
            window->second.frame = info.frame;
        }
    }
    update_partial_window_server_info(std::move(on_screen));
}

}  // namespace tavro::actor::reactor
