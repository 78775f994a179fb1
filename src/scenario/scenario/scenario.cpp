/*
 * Parses a scenario written in TOML into a `Scenario`, reporting every problem as an `Error`
 * prefixed with the file and line. `parse` turns toml++ parse exceptions into such errors, then
 * hands the root table to `Reader`. `Reader` checks each key's type and range, builds displays,
 * apps and steps, and finally replays the steps in `check_script` to check application names and
 * display numbers at each point of the run. `describe` supplies a step's default caption, and
 * `read_file` loads a file and feeds its text to `parse`.
 */
#include "scenario/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "common/overloaded.h"

namespace tavro::host::scenario {
namespace {

// Reading one file: every error names the file and the line of the node at fault.
class Reader {
public:
    // The file name is the only state; every message is prefixed with it.
    explicit Reader(std::string_view file_name) : file_(file_name) {}

    // Root keys are read in table order. Steps accumulate in file order, and two apps with the
    // same name fail at the later table's line. Any other root key fails at once. Only after all
    // keys are read come the whole-scenario checks, ending with `check_script`.
    Result<Scenario, Error> read(const toml::table& root) {
        Scenario scenario;
        bool has_displays = false;
        for (auto&& [key, node] : root) {
            std::string_view name = key.str();
            if (name == "title") {
                scenario.title = TAVRO_TRY(string(node, name));
            } else if (name == "settle") {
                scenario.settle = TAVRO_TRY(duration(node, name));
            } else if (name == "patience") {
                scenario.patience = TAVRO_TRY(extent(node, name));
            } else if (name == "display") {
                scenario.displays.clear();
                for (const toml::table* table : TAVRO_TRY(tables(node, name)))
                    scenario.displays.push_back(TAVRO_TRY(display(*table)));
                has_displays = true;
            } else if (name == "step") {
                for (const toml::table* table : TAVRO_TRY(tables(node, name)))
                    scenario.steps.push_back(TAVRO_TRY(step(*table)));
            } else if (name == "app") {
                for (const toml::table* table : TAVRO_TRY(tables(node, name))) {
                    AppSpec app = TAVRO_TRY(this->app(*table));
                    for (const auto& other : scenario.apps)
                        if (other.name == app.name)
                            return fail(table->source(),
                                        fmt::format("an app \"{}\" is listed already", app.name));
                    scenario.apps.push_back(std::move(app));
                }
            } else {
                return unknown(key, "the scenario");
            }
        }
        // `has_displays` separates an absent `display` key, which keeps the default displays, from
        // `display = []`, which is rejected.
        if (has_displays && scenario.displays.empty())
            return unexpected(
                Error(fmt::format("{}: a scenario with displays needs at least one", file_)));
        if (scenario.steps.empty())
            return unexpected(Error(fmt::format("{}: a scenario needs at least one step", file_)));
        TAVRO_TRY(check_script(scenario));
        return scenario;
    }

private:
    // The line is where the offending node or key begins, so a message reads like `file.toml:12:
    // ...`.
    Unexpected<Error> fail(const toml::source_region& where, std::string message) const {
        return unexpected(Error(fmt::format("{}:{}: {}", file_, where.begin.line, message)));
    }
    Unexpected<Error> unknown(const toml::key& key, std::string_view where) const {
        return fail(key.source(), fmt::format("unknown key \"{}\" in {}", key.str(), where));
    }

    // No conversion is made: a number or boolean where a string is expected fails.
    Result<std::string, Error> string(const toml::node& node, std::string_view name) const {
        if (const auto* s = node.as_string()) return s->get();
        return fail(node.source(), fmt::format("\"{}\" must be a string", name));
    }
    Result<std::string, Error> nonempty_string(const toml::node& node,
                                               std::string_view name) const {
        std::string s = TAVRO_TRY(string(node, name));
        if (s.empty()) return fail(node.source(), fmt::format("\"{}\" must not be empty", name));
        return s;
    }
    // Integers and floats are both accepted, so `x = 3` gives 3.0. The infinity and NaN values
    // that TOML floats allow are rejected.
    Result<double, Error> number(const toml::node& node, std::string_view name) const {
        std::optional<double> value;
        if (const auto* i = node.as_integer()) value = static_cast<double>(i->get());
        if (const auto* f = node.as_floating_point()) value = f->get();
        if (!value || !std::isfinite(*value))
            return fail(node.source(), fmt::format("\"{}\" must be a finite number", name));
        return *value;
    }
    // A duration may be zero; an extent must be above zero, so `width = 0` fails while `wait = 0`
    // passes.
    Result<double, Error> duration(const toml::node& node, std::string_view name) const {
        double seconds = TAVRO_TRY(number(node, name));
        if (seconds < 0)
            return fail(node.source(), fmt::format("\"{}\" must not be negative", name));
        return seconds;
    }
    Result<double, Error> extent(const toml::node& node, std::string_view name) const {
        double value = TAVRO_TRY(number(node, name));
        if (value <= 0) return fail(node.source(), fmt::format("\"{}\" must be positive", name));
        return value;
    }
    Result<const toml::table*, Error> table(const toml::node& node, std::string_view name) const {
        if (const auto* t = node.as_table()) return t;
        return fail(node.source(), fmt::format("\"{}\" must be a table", name));
    }
    // The first element that is not a table fails the whole array, and no partial list is
    // returned.
    Result<std::vector<const toml::table*>, Error> tables(const toml::node& node,
                                                          std::string_view name) const {
        const auto* array = node.as_array();
        if (!array)
            return fail(node.source(), fmt::format("\"{}\" must be an array of tables", name));
        std::vector<const toml::table*> out;
        for (const toml::node& element : *array) out.push_back(TAVRO_TRY(table(element, name)));
        return out;
    }

    // Keys not given keep whatever `DisplaySpec` starts with; only known keys are accepted.
    Result<DisplaySpec, Error> display(const toml::table& table) const {
        DisplaySpec spec;
        for (auto&& [key, node] : table) {
            std::string_view name = key.str();
            if (name == "width")
                spec.bounds.size.width = TAVRO_TRY(extent(node, name));
            else if (name == "height")
                spec.bounds.size.height = TAVRO_TRY(extent(node, name));
            else if (name == "x")
                spec.bounds.origin.x = TAVRO_TRY(number(node, name));
            else if (name == "y")
                spec.bounds.origin.y = TAVRO_TRY(number(node, name));
            else if (name == "spaces")
                spec.spaces = TAVRO_TRY(space_count(node));
            else
                return unknown(key, "a display");
        }
        return spec;
    }
    // Ids run from 1 to `kMaxDisplayId`, so the cast to 32 bits keeps the value.
    Result<uint32_t, Error> display_id(const toml::node& node) const {
        return static_cast<uint32_t>(TAVRO_TRY(whole_number(node, "id", kMaxDisplayId)));
    }
    Result<int, Error> space_count(const toml::node& node) const {
        return space_number(node, "spaces");
    }

    // A caption is read separately. Every other key is parsed as an action, so a second action's
    // type errors are still reported, but only the first is kept. Zero or two actions both fail at
    // the table's line, and the step keeps that line for `check_script`'s messages.
    Result<Step, Error> step(const toml::table& table) const {
        const toml::source_region& where = table.source();
        std::optional<Action> action;
        std::optional<std::string> caption;
        size_t actions = 0;
        for (auto&& [key, node] : table) {
            std::string_view name = key.str();
            if (name == "caption") {
                caption = TAVRO_TRY(string(node, name));
                continue;
            }
            Action found = TAVRO_TRY(step_action(key, node));
            if (actions++ == 0) action = std::move(found);
        }
        if (actions != 1)
            return fail(where, fmt::format("a step needs exactly one of {}", kActionNames));
        // Without a caption, the text is the action's `describe` output, for example "Launch
        // Editor".
        std::string text = caption ? *caption : describe(*action);
        return Step{std::move(*action), std::move(text), where.begin.line};
    }
    // A key matching no action reaches `unknown`, reported against the key's own line.
    Result<Action, Error> step_action(const toml::key& key, const toml::node& node) const {
        std::string_view name = key.str();
        if (name == "launch") return Action{TAVRO_TRY(launch(node))};
        if (name == "open") return Action{TAVRO_TRY(open(node))};
        if (name == "press") return Action{TAVRO_TRY(press(node))};
        if (name == "click") return Action{ClickMenuItem{TAVRO_TRY(nonempty_string(node, name))}};
        if (name == "wait") return Action{Wait{TAVRO_TRY(duration(node, name))}};
        if (name == "close") return Action{CloseWindow{TAVRO_TRY(window_name(node, name, {}))}};
        if (name == "quit") return Action{Quit{TAVRO_TRY(nonempty_string(node, name))}};
        if (name == "crash") return Action{Crash{TAVRO_TRY(nonempty_string(node, name))}};
        if (name == "drag") return Action{TAVRO_TRY(drag(node))};
        if (name == "resize") return Action{TAVRO_TRY(resize(node))};
        if (name == "add_display") return Action{TAVRO_TRY(add_display(node))};
        if (name == "remove_display")
            return Action{RemoveDisplay{TAVRO_TRY(ordinal(node, name, "a display's number"))}};
        if (name == "space") return Action{SwitchSpace{TAVRO_TRY(space_number(node, name))}};
        if (name == "mission_control") {
            // Both true and false are valid, opening or closing; anything else fails.
            if (const auto* b = node.as_boolean()) return Action{MissionControl{b->get()}};
            return fail(node.source(), "\"mission_control\" must be true or false");
        }
        if (name == "check") return Action{TAVRO_TRY(check(node))};
        return unknown(key, "a step");
    }
    static constexpr const char* kActionNames =
        "launch, open, press, click, wait, close, quit, crash, drag, resize, add_display, "
        "remove_display, space, mission_control, check";

    // The upper bound keeps the later cast to `int` exact.
    Result<int, Error> ordinal(const toml::node& node, std::string_view name,
                               std::string_view what) const {
        const auto* i = node.as_integer();
        if (!i || i->get() < 1 || i->get() > std::numeric_limits<int>::max())
            return fail(node.source(), fmt::format("\"{}\" must be {}, from 1", name, what));
        return static_cast<int>(i->get());
    }
    Result<int, Error> space_number(const toml::node& node, std::string_view name) const {
        return static_cast<int>(TAVRO_TRY(whole_number(node, name, kMaxSpaces)));
    }
    // For example, `space = 17` fails with "must be a whole number from 1 to 16".
    Result<int64_t, Error> whole_number(const toml::node& node, std::string_view name,
                                        int64_t most) const {
        const auto* i = node.as_integer();
        if (!i || i->get() < 1 || i->get() > most)
            return fail(node.source(),
                        fmt::format("\"{}\" must be a whole number from 1 to {}", name, most));
        return i->get();
    }

    // The keys of a step that names a window: "app" and "title", both required, and the step's
    // own keys, which `other` reads.
    using OtherKey = std::function<Result<bool, Error>(std::string_view, const toml::node&)>;
    // Keys other than "app" and "title" are passed to `other`. It returns false for a key it does
    // not own, which then counts as unknown, and true once it has stored the value. Without
    // `other`, as for `close`, any extra key is unknown. The title must be present but may be
    // empty.
    Result<WindowName, Error> window_name(const toml::node& node, std::string_view action,
                                          const OtherKey& other) const {
        const toml::table* t = TAVRO_TRY(table(node, action));
        WindowName window;
        bool has_app = false, has_title = false;
        for (auto&& [key, value] : *t) {
            std::string_view name = key.str();
            if (name == "app") {
                window.app = TAVRO_TRY(nonempty_string(value, name));
                has_app = true;
            } else if (name == "title") {
                window.title = TAVRO_TRY(string(value, name));
                has_title = true;
            } else if (!other || !TAVRO_TRY(other(name, value))) {
                return unknown(key, action);
            }
        }
        if (!has_app || !has_title)
            return fail(node.source(), fmt::format("{} needs an \"app\" and a \"title\"", action));
        return window;
    }

    // "by" must be a two-element array of finite numbers. Its absence is reported at the drag
    // table's line, after the window keys are read.
    Result<Drag, Error> drag(const toml::node& node) const {
        std::optional<CGPoint> by;
        WindowName window = TAVRO_TRY(
            window_name(node, "drag",
                        [&](std::string_view name, const toml::node& value) -> Result<bool, Error> {
                            if (name != "by") return false;
                            const auto* array = value.as_array();
                            if (!array || array->size() != 2)
                                return fail(value.source(), "\"by\" must be [dx, dy]");
                            by = CGPoint{TAVRO_TRY(number(*array->get(0), "by")),
                                         TAVRO_TRY(number(*array->get(1), "by"))};
                            return true;
                        }));
        if (!by) return fail(node.source(), "drag needs \"by\"");
        return Drag{std::move(window), *by};
    }

    // The edge word must match one of `kEdges` exactly. "by" may be any finite number, including
    // zero or negative.
    Result<Resize, Error> resize(const toml::node& node) const {
        std::optional<Edge> edge;
        std::optional<double> by;
        WindowName window = TAVRO_TRY(window_name(
            node, "resize",
            [&](std::string_view name, const toml::node& value) -> Result<bool, Error> {
                if (name == "by") {
                    by = TAVRO_TRY(number(value, name));
                    return true;
                }
                if (name != "edge") return false;
                std::string text = TAVRO_TRY(string(value, name));
                for (auto [word, e] : kEdges)
                    if (text == word) edge = e;
                if (!edge)
                    return fail(value.source(),
                                "\"edge\" must be \"left\", \"right\", \"top\" or \"bottom\"");
                return true;
            }));
        if (!edge || !by) return fail(node.source(), "resize needs an \"edge\" and \"by\"");
        return Resize{std::move(window), *edge, *by};
    }

    // Width and height are required. The origin is set only when x or y is given, and the missing
    // one defaults to 0, so `x = 1920` alone gives (1920, 0). The id stays unset unless given;
    // `check_script` then assigns the next one.
    Result<AddDisplay, Error> add_display(const toml::node& node) const {
        const toml::table* t = TAVRO_TRY(table(node, "add_display"));
        AddDisplay add;
        std::optional<double> width, height, x, y;
        for (auto&& [key, value] : *t) {
            std::string_view name = key.str();
            if (name == "width")
                width = TAVRO_TRY(extent(value, name));
            else if (name == "height")
                height = TAVRO_TRY(extent(value, name));
            else if (name == "x")
                x = TAVRO_TRY(number(value, name));
            else if (name == "y")
                y = TAVRO_TRY(number(value, name));
            else if (name == "spaces")
                add.spaces = TAVRO_TRY(space_count(value));
            else if (name == "id")
                add.id = TAVRO_TRY(display_id(value));
            else
                return unknown(key, "add_display");
        }
        if (!width || !height)
            return fail(node.source(), "add_display needs a \"width\" and a \"height\"");
        add.size = CGSize{*width, *height};
        if (x || y) add.origin = CGPoint{x.value_or(0), y.value_or(0)};
        return add;
    }

    // Only the name is required; the bundle id stays at its default unless given.
    Result<Launch, Error> launch(const toml::node& node) const {
        const toml::table* t = TAVRO_TRY(table(node, "launch"));
        Launch launch;
        bool named = false;
        for (auto&& [key, value] : *t) {
            std::string_view name = key.str();
            if (name == "name") {
                launch.name = TAVRO_TRY(nonempty_string(value, name));
                named = true;
            } else if (name == "bundle_id") {
                launch.bundle_id = TAVRO_TRY(nonempty_string(value, name));
            } else {
                return unknown(key, "launch");
            }
        }
        if (!named) return fail(node.source(), "launch needs a \"name\"");
        return launch;
    }

    // Title and frame are optional, so a window can be opened with just its app.
    Result<OpenWindow, Error> open(const toml::node& node) const {
        const toml::table* t = TAVRO_TRY(table(node, "open"));
        OpenWindow open;
        bool has_app = false;
        for (auto&& [key, value] : *t) {
            std::string_view name = key.str();
            if (name == "app") {
                open.app = TAVRO_TRY(nonempty_string(value, name));
                has_app = true;
            } else if (name == "title") {
                open.title = TAVRO_TRY(string(value, name));
            } else if (name == "frame") {
                open.frame = TAVRO_TRY(frame(value));
            } else {
                return unknown(key, "open");
            }
        }
        if (!has_app) return fail(node.source(), "open needs an \"app\"");
        return open;
    }
    // Position may be any finite number, negative included; width and height must be positive.
    Result<CGRect, Error> frame(const toml::node& node) const {
        const auto* array = node.as_array();
        if (!array || array->size() != 4)
            return fail(node.source(), "\"frame\" must be [x, y, width, height]");
        double x = TAVRO_TRY(number(*array->get(0), "frame"));
        double y = TAVRO_TRY(number(*array->get(1), "frame"));
        double width = TAVRO_TRY(extent(*array->get(2), "frame"));
        double height = TAVRO_TRY(extent(*array->get(3), "frame"));
        return CGRect{{x, y}, {width, height}};
    }

    // Only `check = true` is accepted; false is an error, not a no-op.
    Result<Check, Error> check(const toml::node& node) const {
        const auto* on = node.as_boolean();
        if (!on || !on->get()) return fail(node.source(), "\"check\" must be true");
        return Check{};
    }

    // The text as written is kept alongside the parsed key, and `describe` prints it unchanged.
    Result<PressKey, Error> press(const toml::node& node) const {
        std::string text = TAVRO_TRY(string(node, "press"));
        auto key = hotkey::HotKey::parse(text);
        if (!key) return fail(node.source(), fmt::format("\"{}\" is not a key combination", text));
        return PressKey{std::move(text), *key};
    }

    // The script as a whole, step by step: an application is named only while it runs (so that
    // "app" always names one application) and a display number names a display of the moment.
    // An application that quit or crashed may be launched again.
    Result<void, Error> check_script(const Scenario& scenario) const {
        // Apps listed under `app` count as running from the start. `ended` only makes the message
        // say "no longer running" rather than "never launched". A quit or crashed app is erased
        // from `running`, so launching it again succeeds.
        std::set<std::string, std::less<>> running, ended;
        for (const auto& app : scenario.apps) running.insert(app.name);
        // The ids of the displays plugged in, in the display list's order, as the desktop gives
        // them: the first listed 1, 2, ..., each new one without an id the next after any given.
        std::vector<uint32_t> displays;
        // The listed displays get ids 1 to n, matching their order in the display list.
        for (size_t i = 1; i <= scenario.displays.size(); ++i)
            displays.push_back(static_cast<uint32_t>(i));
        // New displays without an id continue from here.
        uint32_t next_id = static_cast<uint32_t>(displays.size()) + 1;
        for (const Step& step : scenario.steps) {
            auto at = [&](std::string message) {
                return unexpected(Error(fmt::format("{}:{}: {}", file_, step.line, message)));
            };
            auto needs_running = [&](const std::string& app) -> Result<void, Error> {
                if (running.contains(app)) return {};
                if (ended.contains(app))
                    return at(fmt::format(
                        "the application \"{}\" is no longer running at this step", app));
                return at(fmt::format("no application \"{}\" was launched before this step", app));
            };
            auto end = [&](const std::string& app) -> Result<void, Error> {
                TAVRO_TRY(needs_running(app));
                running.erase(app);
                ended.insert(app);
                return {};
            };
            Result<void, Error> checked = std::visit(
                Overloaded{
                    [&](const Launch& a) -> Result<void, Error> {
                        if (!running.insert(a.name).second)
                            return at(
                                fmt::format("an application \"{}\" was launched already", a.name));
                        return {};
                    },
                    [&](const OpenWindow& a) { return needs_running(a.app); },
                    [&](const CloseWindow& a) { return needs_running(a.window.app); },
                    [&](const Drag& a) { return needs_running(a.window.app); },
                    [&](const Resize& a) { return needs_running(a.window.app); },
                    [&](const Quit& a) { return end(a.app); },
                    [&](const Crash& a) { return end(a.app); },
                    [&](const AddDisplay& a) -> Result<void, Error> {
                        // With displays [1, 2], next_id is 3. Plugging in id 7 makes next_id 8,
                        // and a later one without an id gets 8. A later id 5 leaves next_id at 8
                        // because of the max. An id already in the list fails.
                        const uint32_t id = a.id.value_or(next_id);
                        if (std::ranges::find(displays, id) != displays.end())
                            return at(fmt::format("display {} is plugged in at this step", id));
                        displays.push_back(id);
                        next_id = std::max(next_id, id + 1);
                        return {};
                    },
                    [&](const RemoveDisplay& a) -> Result<void, Error> {
                        // `number` is at least 1 from `ordinal`. With the list [1, 2, 7], removing
                        // 2 drops id 2 and leaves [1, 7], so a later remove of 3 fails.
                        if (static_cast<size_t>(a.number) > displays.size())
                            return at(fmt::format("there is no display {} at this step", a.number));
                        // The range check comes first, so removing 2 with one display reports that
                        // there is no display 2.
                        if (displays.size() == 1) return at("the only display cannot be removed");
                        displays.erase(displays.begin() + (a.number - 1));
                        return {};
                    },
                    [](const auto&) -> Result<void, Error> { return {}; },
                },
                step.action);
            // The first failing step stops the check; later steps are not examined.
            TAVRO_TRY(std::move(checked));
        }
        return {};
    }

    // Each entry of "windows" is read by `window_spec`; a non-array value fails before any entry
    // is read.
    Result<AppSpec, Error> app(const toml::table& table) const {
        AppSpec app;
        bool named = false;
        for (auto&& [key, node] : table) {
            std::string_view name = key.str();
            if (name == "name") {
                app.name = TAVRO_TRY(nonempty_string(node, name));
                named = true;
            } else if (name == "bundle_id") {
                app.bundle_id = TAVRO_TRY(nonempty_string(node, name));
            } else if (name == "windows") {
                const auto* array = node.as_array();
                if (!array) return fail(node.source(), "\"windows\" must be an array of tables");
                for (const toml::node& element : *array)
                    app.windows.push_back(TAVRO_TRY(window_spec(element)));
            } else {
                return unknown(key, "an app");
            }
        }
        if (!named) return fail(table.source(), "an app needs a \"name\"");
        return app;
    }
    // A window spec has no required keys; title, frame and space are all optional.
    Result<WindowSpec, Error> window_spec(const toml::node& node) const {
        const toml::table* t = TAVRO_TRY(table(node, "windows"));
        WindowSpec window;
        for (auto&& [key, value] : *t) {
            std::string_view name = key.str();
            if (name == "title")
                window.title = TAVRO_TRY(string(value, name));
            else if (name == "frame")
                window.frame = TAVRO_TRY(frame(value));
            else if (name == "space")
                window.space = TAVRO_TRY(space_number(value, name));
            else
                return unknown(key, "a window");
        }
        return window;
    }

    // This caps both the space count of a display and a space number in steps and window specs.
    static constexpr int64_t kMaxSpaces = 16;
    static constexpr int64_t kMaxDisplayId = 255;  // two hex digits of the display's identifier
    static constexpr std::pair<std::string_view, Edge> kEdges[] = {
        {"left", Edge::Left}, {"right", Edge::Right}, {"top", Edge::Top}, {"bottom", Edge::Bottom}};
    std::string file_;
};

// Uses fmt's shortest round-trip form for doubles, so a value such as 0.25 prints as written.
std::string format_seconds(double seconds) { return fmt::format("{}", seconds); }

// A value outside the four enumerators falls through to "right".
std::string_view edge_name(Edge edge) {
    switch (edge) {
    case Edge::Left: return "left";
    case Edge::Right: return "right";
    case Edge::Top: return "top";
    case Edge::Bottom: return "bottom";
    }
    return "right";
}

}  // namespace

// Builds the default step caption. Numbers go through `format_seconds`; `AddDisplay` mentions only
// the size, never the origin or id.
std::string describe(const Action& action) {
    return std::visit(
        Overloaded{
            [](const Launch& a) { return fmt::format("Launch {}", a.name); },
            [](const OpenWindow& a) {
                return a.title.empty() ? fmt::format("{} opens a window", a.app)
                                       : fmt::format("{} opens \"{}\"", a.app, a.title);
            },
            [](const PressKey& a) { return fmt::format("Press {}", a.text); },
            [](const ClickMenuItem& a) {
                return fmt::format("Click \"{}\" in the status menu", a.title);
            },
            [](const Wait& a) { return fmt::format("Wait {} s", format_seconds(a.seconds)); },
            [](const CloseWindow& a) {
                return fmt::format("{} closes \"{}\"", a.window.app, a.window.title);
            },
            [](const Quit& a) { return fmt::format("{} quits", a.app); },
            [](const Crash& a) { return fmt::format("{} crashes", a.app); },
            [](const Drag& a) {
                return fmt::format("Drag \"{}\" of {} by {}, {}", a.window.title, a.window.app,
                                   format_seconds(a.by.x), format_seconds(a.by.y));
            },
            [](const Resize& a) {
                return fmt::format("Drag the {} edge of \"{}\" of {} by {}", edge_name(a.edge),
                                   a.window.title, a.window.app, format_seconds(a.by));
            },
            [](const AddDisplay& a) {
                return fmt::format("Plug in a {}x{} display", format_seconds(a.size.width),
                                   format_seconds(a.size.height));
            },
            [](const RemoveDisplay& a) { return fmt::format("Unplug display {}", a.number); },
            [](const SwitchSpace& a) { return fmt::format("Switch to space {}", a.number); },
            [](const MissionControl& a) {
                return std::string(a.open ? "Open Mission Control" : "Close Mission Control");
            },
            [](const Check&) { return std::string("Check what the window manager manages"); },
        },
        action);
}

// toml++ is used in its exception mode here: a syntax error becomes an `Error` with the file and
// the error's starting line. Only a table that parses is handed to `Reader`.
Result<Scenario, Error> parse(std::string_view text, std::string_view file_name) {
    toml::table root;
    try {
        root = toml::parse(text, file_name);
    } catch (const toml::parse_error& e) {
        return unexpected(
            Error(fmt::format("{}:{}: {}", file_name, e.source().begin.line, e.description())));
    }
    return Reader(file_name).read(root);
}

// A directory gets its own message. The error code is ignored, so a failed directory check falls
// through to opening the file. An open failure reports `errno`'s text, and a stream gone bad while
// copying fails as a read error.
Result<Scenario, Error> read_file(const std::filesystem::path& path) {
    auto cannot_read = [&](std::string_view why) {
        return unexpected(Error(fmt::format("{}: cannot read: {}", path.string(), why)));
    };
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return cannot_read("it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) return cannot_read(std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return cannot_read("read error");
    return parse(text.str(), path.string());
}

}  // namespace tavro::host::scenario
