#include "bin/tavro_server/managed_source.h"

#include <gtest/gtest.h>

#include "testing/reactor/harness.h"

namespace tavro::tavro_server {
namespace {

namespace rt = actor::reactor::testing;
using actor::reactor::Event;
using actor::reactor::Screen;
using sys::screen::SpaceId;
using sys::window_server::WindowId;
using Orientation = actor::layout::LayoutCommand::Orientation;

// The picture the reactor hands out through its own queue, as the checks read it.
host::managed::Picture inspect(rt::Harness& h) {
    std::optional<host::managed::Picture> picture;
    h.handle(
        Event::Inspect{[&](const actor::reactor::Reactor& r) { picture = managed_picture(r); }});
    EXPECT_TRUE(picture.has_value());
    return picture.value_or(host::managed::Picture{});
}

TEST(ManagedPicture, TellsTiledFloatingAndTabsBehindTheSelectedOne) {
    rt::Harness h;
    h.screens({Screen{rt::rect(0, 0, 1000, 800), SpaceId(7), 1.0}});
    const WindowId a{40, 1}, b{40, 2}, c{40, 3};
    h.launch(40);
    for (WindowId w : {a, b, c}) h.create_window(w, rt::rect(10, 10, 300, 200));
    h.focus(c);
    h.handle(Event::Command{actor::layout::LayoutCommand::ToggleWindowFloating{}});
    h.focus(b);
    h.handle(Event::Command{actor::layout::LayoutCommand::Group{Orientation::Horizontal}});

    host::managed::Picture picture = inspect(h);
    EXPECT_EQ(picture.shown_spaces, std::vector<uint64_t>{7});
    ASSERT_EQ(picture.windows.size(), 3u);
    const std::string title = "Notes \"draft\"";
    auto tiled = [&](uint32_t number, bool shown) {
        host::managed::Window w{40, number, title, 1, false, shown, 7};
        w.laid_out = true;
        return w;
    };
    EXPECT_EQ(picture.windows[0], tiled(1, false));
    EXPECT_EQ(picture.windows[1], tiled(2, true));
    EXPECT_EQ(picture.windows[2], (host::managed::Window{40, 3, title, 0, true, false, 7}));

    h.handle(Event::Command{actor::layout::LayoutCommand::ToggleFullscreen{}});
    picture = inspect(h);
    EXPECT_TRUE(picture.windows[1].fullscreen);
    EXPECT_FALSE(picture.windows[2].fullscreen);
}

// Three columns in a scroll layout that shows two: the third lies off the screen on purpose.
// Once the screen shows another space, the windows are tiled still, in their own space's layout.
TEST(ManagedPicture, TellsTheColumnsAScrollLayoutParksAndTheLayoutsOfHiddenSpaces) {
    config::Config base;
    base.settings.experimental.scroll.enable = true;
    base.settings.experimental.scroll.visible_columns = 2;
    base.settings.default_layout_kind = actor::layout::LayoutKind::Scroll;
    rt::Harness h(base);
    h.screens({Screen{rt::rect(0, 0, 1000, 800), SpaceId(7), 1.0}});
    const WindowId a{40, 1}, b{40, 2}, c{40, 3};
    h.launch(40);
    for (WindowId w : {a, b, c}) h.create_window(w, rt::rect(10, 10, 300, 200));
    h.focus(a);
    h.advance(std::chrono::seconds(2));  // the view has come to rest on the first column
    h.echo(h.take_batches());            // and the windows where it placed them

    host::managed::Picture picture = inspect(h);
    EXPECT_FALSE(picture.settling);
    ASSERT_EQ(picture.windows.size(), 3u);
    for (const auto& w : picture.windows) {
        SCOPED_TRACE(w.number);
        EXPECT_EQ(w.parked, w.number == 3);
        EXPECT_EQ(w.tiled, 1u);
        EXPECT_TRUE(w.laid_out);
    }

    // The view slides to the third column until the reactor's loop settles its spring.
    h.focus(c);
    h.advance(std::chrono::seconds(2));
    EXPECT_TRUE(inspect(h).settling);
    for (auto& [id, viewport] : h.reactor.layout.viewports) {
        viewport.offset = model::scroll_viewport::ViewportOffset::Static{viewport.offset.target()};
    }
    h.echo(h.take_batches());
    EXPECT_FALSE(inspect(h).settling);

    h.screens({Screen{rt::rect(0, 0, 1000, 800), SpaceId(8), 1.0}});
    picture = inspect(h);
    ASSERT_EQ(picture.windows.size(), 3u);
    for (const auto& w : picture.windows) {
        SCOPED_TRACE(w.number);
        EXPECT_EQ(w.tiled, 0u);
        EXPECT_FALSE(w.parked);
        EXPECT_TRUE(w.laid_out);
    }
}

// The frames a layout pass asks for are on their way until each application reports its own
// set: until then the windows are settling, and a picture or a check waits.
TEST(ManagedPicture, SettlesOnceEveryFrameAskedForIsReportedSet) {
    rt::Harness h;
    h.screens({Screen{rt::rect(0, 0, 1000, 800), SpaceId(7), 1.0}});
    const WindowId a{40, 1}, b{40, 2};
    h.launch(40);
    for (WindowId w : {a, b}) h.create_window(w, rt::rect(10, 10, 300, 200));
    std::vector<actor::reactor::animation::AnimatedWindow> of_a, of_b;
    for (auto& w : h.take_batches()) (w.wid == a ? of_a : of_b).push_back(std::move(w));
    // "a" was asked twice, alone and then beside "b": the answer to its first request is no
    // answer to its last.
    ASSERT_EQ(of_a.size(), 2u);
    ASSERT_EQ(of_b.size(), 1u);
    EXPECT_TRUE(inspect(h).settling);
    h.echo({of_a.front()});
    h.echo(of_b);
    EXPECT_TRUE(inspect(h).settling);
    h.echo({of_a.back()});
    EXPECT_FALSE(inspect(h).settling);
}

// The check allows tiled neighbours to overlap by as much as a negative inner gap lays them over
// each other.
TEST(ManagedPicture, CarriesTheInnerGap) {
    config::Config base;
    base.settings.inner_gap = -12;
    rt::Harness h(base);
    EXPECT_EQ(inspect(h).inner_gap, -12);
}

TEST(ManagedPicture, ASourceAsksThroughTheReactorsQueue) {
    auto [tx, rx] = actor::reactor::channel();
    host::managed::Source source = managed_source(tx);
    std::optional<host::managed::Picture> answer;
    source([&](host::managed::Picture p) { answer = std::move(p); });
    auto sent = rx.try_recv();
    ASSERT_TRUE(sent.has_value());
    auto* inspect = std::get_if<Event::Inspect>(&sent->message.value);
    ASSERT_NE(inspect, nullptr);
    rt::Harness h;
    inspect->read(h.reactor);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->windows.empty());
}

}  // namespace
}  // namespace tavro::tavro_server
