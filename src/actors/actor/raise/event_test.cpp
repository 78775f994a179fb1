/*
 * Checks the printed forms of a raise request and of the failure and time-out events. The request
 * is printed inside an event and on its own after its focus and handles are emptied.
 */
#include "actor/raise/event.h"

#include <gtest/gtest.h>

namespace tavro::actor::raise {
namespace {

TEST(RaiseEvent, PrintedForms) {
    // The channel exists only to build application handles; both handles share the one sender.
    auto [tx, rx] = actor::channel<app::Request>();
    const WindowId a{412, 7}, b{412, 8}, c{500, 1};
    RaiseRequest request{{{a, b}, {c}},
                         std::pair{c, std::optional<CGPoint>(CGPoint{5, 6})},
                         {{500, app::AppThreadHandle(tx)}, {412, app::AppThreadHandle(tx)}}};
    const std::string wa = fmt::format("{}", a), wb = fmt::format("{}", b),
                      wc = fmt::format("{}", c);
    EXPECT_EQ(fmt::format("{}", Event(Event::RaiseRequest{request})),
              "RaiseRequest(RaiseRequest { raise_windows: [[" + wa + ", " + wb + "], [" + wc +
                  "]], focus_window: Some((" + wc +
                  ", Some(CGPoint { x: 5.0, y: 6.0 }))), app_handles: {412: ThreadHandle, 500: "
                  "ThreadHandle} })");
    // Emptying focus and handles checks the None and {} forms.
    request.focus_window.reset();
    request.app_handles.clear();
    EXPECT_EQ(fmt::format("{}", request), "RaiseRequest { raise_windows: [[" + wa + ", " + wb +
                                              "], [" + wc +
                                              "]], focus_window: None, app_handles: {} }");
    EXPECT_EQ(fmt::format("{}", Event(Event::RaiseFailed{{a}, 9})),
              "RaiseFailed { windows: [" + wa + "], sequence_id: 9 }");
    EXPECT_EQ(fmt::format("{}", Event(Event::RaiseTimeout{9})), "RaiseTimeout { sequence_id: 9 }");
}

}  // namespace
}  // namespace tavro::actor::raise
