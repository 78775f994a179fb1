/*
 * Checks the desktop snapshot and its SVG and HTML rendering. One test drives the testing host
 * through apps, windows and group bars, then compares `take()` with an expected `Picture` and
 * `render_svg` with exact markup. Further tests cover an empty picture, `escape_xml` and
 * `scenario::render_page`, which lists steps with or without a picture. The expected strings hold
 * exact coordinates, colours and order, so any layout change in the renderer must be matched here.
 */
#include "scenario/picture.h"

#include <gtest/gtest.h>

#include "scenario/scenario_page.h"
#include "host/scene.h"
#include "testing/host/driver.h"

namespace tavro::host::picture {
namespace {

// Of the five editor, shell and hidden windows, only two reach `windows`, back to front. The
// minimized one, the one moved to the second space and the hidden app's one are left out. The
// layer-25 panel shows up only as the display's 25 in `Display` and as the light 400x25 strip at
// the top of the SVG.
TEST(DesktopPicture, ShowsWindowsOnScreenBackToFrontWithTheFocusedOneMarked) {
    testing::Driver d;
    auto screen = d.add_display({{0, 0}, {400, 300}}, 2);
    auto editor = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
    auto shell = d.launch_app({.pid = 501, .name = "Shell"});
    auto hidden = d.launch_app({.pid = 502, .name = "Hidden"});
    d.create_window(editor, {.frame = {{10, 30}, {180, 120}}, .title = "a <b> & \"c\""});
    auto minimized = d.create_window(editor, {.frame = {{0, 30}, {50, 50}}, .title = "min"});
    d.minimize(minimized);
    auto other_space = d.create_window(editor, {.frame = {{0, 30}, {50, 50}}, .title = "away"});
    d.set_window_spaces(other_space, {d.space_ids(screen)[1]});
    d.create_window(hidden, {.frame = {{0, 30}, {50, 50}}, .title = "hidden"});
    d.hide_app(hidden, true);
    d.create_window(editor, {.frame = {{0, 0}, {400, 25}}, .title = "panel", .layer = 25});
    auto sh = d.create_window(shell, {.frame = {{200, 30}, {180, 240}}, .title = "sh"});
    d.activate_app(shell);
    d.raise_window(sh);

    // Our group bars: a tabbed one shown over the shell's window, a stacked one never shown. The
    // scene keeps the window server's bottom-left frames.
    auto bar = [](CGRect frame, scene::GroupDescription group) {
        // The bar is a scene window whose content view carries the group description; only windows
        // ordered front appear in the picture.
        auto window = scene::new_window({});
        auto view = scene::new_view({});
        scene::set_content_view(window, view);
        scene::describe_group(view, group);
        scene::set_window_frame(window, frame, false);
        return window;
    };
    // Scene frames are bottom-left. On the 300-high screen, y 238 with height 10 becomes top-left
    // y 300 - 238 - 10 = 52, as in the expected `GroupBar`.
    scene::make_key_and_order_front(bar({{200, 238}, {180, 10}}, {3, 1, true, true}));
    // This bar is never ordered front, so `take()` leaves it out. Its frame would map to y 300 -
    // 188 - 60 = 52.
    bar({{10, 188}, {8, 60}}, {2, 0, false, false});

    // The expected values follow the scene. The window title keeps its raw characters here;
    // escaping happens only in `render_svg`.
    Picture picture = take();
    EXPECT_EQ(picture, (Picture{{Display{{{0, 0}, {400, 300}}, 25}},
                                {Window{"a <b> & \"c\"", "Editor", {{10, 30}, {180, 120}}, false},
                                 Window{"sh", "Shell", {{200, 30}, {180, 240}}, true}},
                                {GroupBar{{{200, 52}, {180, 10}}, 3, 1, false}}}));

    // The hidden bar is added by hand with its last field true, so the SVG draws it split along
    // its 60-point height. Its 2 tabs give a 30-high highlight for index 0, with the divider at 52
    // + 30 - 0.5 = 81.5.
    picture.group_bars.push_back(GroupBar{{{10, 52}, {8, 60}}, 2, 0, true});
    EXPECT_EQ(
        render_svg(picture),
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-20 -20 440 340" width="440" height="340" font-family="sans-serif">
<rect x="-20" y="-20" width="440" height="340" fill="#1f232b"/>
<rect x="0" y="0" width="400" height="300" fill="#5e81ac"/>
<rect x="0" y="0" width="400" height="25" fill="#e5e9f0"/>
<g>
<clipPath id="clip-0"><rect x="10" y="30" width="180" height="120" /></clipPath>
<rect x="10" y="30" width="180" height="120" rx="6" fill="#eceff4" stroke="#4c566a" stroke-width="1"/>
<rect x="10" y="30" width="180" height="22" fill="#d8dee9" clip-path="url(#clip-0)"/>
<text x="18" y="45" font-size="13" fill="#2e3440" clip-path="url(#clip-0)">a &lt;b&gt; &amp; &quot;c&quot;</text>
<text x="18" y="70" font-size="11" fill="#4c566a" clip-path="url(#clip-0)">Editor</text>
</g>
<g>
<clipPath id="clip-1"><rect x="200" y="30" width="180" height="240" /></clipPath>
<rect x="200" y="30" width="180" height="240" rx="6" fill="#eceff4" stroke="#4c566a" stroke-width="1"/>
<rect x="200" y="30" width="180" height="22" fill="#d8dee9" clip-path="url(#clip-1)"/>
<text x="208" y="45" font-size="13" fill="#2e3440" clip-path="url(#clip-1)">sh</text>
<text x="208" y="70" font-size="11" fill="#4c566a" clip-path="url(#clip-1)">Shell</text>
</g>
<rect x="200" y="52" width="180" height="10" fill="#4c566a" stroke="#2e3440" stroke-width="1"/>
<rect x="260" y="52" width="60" height="10" fill="#88c0d0"/>
<rect x="259.5" y="52" width="1" height="10" fill="#2e3440"/>
<rect x="319.5" y="52" width="1" height="10" fill="#2e3440"/>
<rect x="10" y="52" width="8" height="60" fill="#4c566a" stroke="#2e3440" stroke-width="1"/>
<rect x="10" y="52" width="8" height="30" fill="#88c0d0"/>
<rect x="10" y="81.5" width="8" height="1" fill="#2e3440"/>
<rect x="200" y="30" width="180" height="240" fill="none" stroke="#d08770" stroke-width="4"/>
</svg>
)svg");
}

TEST(DesktopPicture, AnEmptyDesktopIsStillADocument) {
    // With nothing to draw, the view box is only the 20-point margin on each side, 40 by 40, with
    // the background and nothing else.
    EXPECT_EQ(render_svg(Picture{}),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-20 -20 40 40\" width=\"40\" "
              "height=\"40\" font-family=\"sans-serif\">\n"
              "<rect x=\"-20\" y=\"-20\" width=\"40\" height=\"40\" fill=\"#1f232b\"/>\n</svg>\n");
}

// Markup characters become entities, and valid multi-byte text, tab and newline pass through. Each
// control byte, stray lead byte, overlong, surrogate or cut sequence is replaced by the same
// three-byte sequence, one per rejected byte or group as the cases show.
TEST(DesktopPicture, EscapesTextForXml) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"<&>\"'", "&lt;&amp;&gt;&quot;&#39;"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
        {"tab\tline\n", "tab\tline\n"},
        {std::string("nul\0bell\x07", 9),
         "nul\xEF\xBF\xBD"
         "bell\xEF\xBF\xBD"},
        {"bad \xC3 lead", "bad \xEF\xBF\xBD lead"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut \xE2\x80", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // The raw input is streamed on failure so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(escape_xml(c.in), c.out) << c.in;
}

// The title and captions are escaped both as text and inside the `alt` attribute. A step whose
// picture is `std::nullopt` gets a paragraph instead of an `img`.
TEST(ScenarioPage, ListsStepsInOrderWithTheirPictures) {
    std::string page = scenario::render_page(
        "Demo <1>", {{"Open \"a&b\"", "step-01.svg"}, {"Quit", std::nullopt}});
    EXPECT_EQ(page, R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Demo &lt;1&gt;</title>
<style>body{font-family:sans-serif;margin:2em;background:#f4f5f7;color:#2e3440}li{margin-bottom:2em}img{width:100%;max-width:960px;border:1px solid #ccc}</style>
</head>
<body>
<h1>Demo &lt;1&gt;</h1>
<ol>
<li>
<h2>Open &quot;a&amp;b&quot;</h2>
<img src="step-01.svg" alt="Open &quot;a&amp;b&quot;">
</li>
<li>
<h2>Quit</h2>
<p>No picture: the run ended before it was taken.</p>
</li>
</ol>
</body>
</html>
)");
}

}  // namespace
}  // namespace tavro::host::picture
