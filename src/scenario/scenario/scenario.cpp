#include "scenario/scenario.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "common/overloaded.h"

namespace tavro::host::scenario {
namespace {

// Reading one file: every error names the file and the line of the node at fault.
class Reader {
public:
    explicit Reader(std::string_view file_name) : file_(file_name) {}

    Result<Scenario, Error> read(const toml::table& root) {
        Scenario scenario;
        bool has_displays = false;
        for (auto&& [key, node] : root) {
            std::string_view name = key.str();
            if (name == "title") {
                scenario.title = TAVRO_TRY(string(node, name));
            } else if (name == "settle") {
                scenario.settle = TAVRO_TRY(duration(node, name));
            } else if (name == "display") {
                scenario.displays.clear();
                for (const toml::table* table : TAVRO_TRY(tables(node, name)))
                    scenario.displays.push_back(TAVRO_TRY(display(*table)));
                has_displays = true;
            } else if (name == "step") {
                for (const toml::table* table : TAVRO_TRY(tables(node, name)))
                    scenario.steps.push_back(TAVRO_TRY(step(*table)));
            } else {
                return unknown(key, "the scenario");
            }
        }
        if (has_displays && scenario.displays.empty())
            return unexpected(
                Error(fmt::format("{}: a scenario with displays needs at least one", file_)));
        if (scenario.steps.empty())
            return unexpected(Error(fmt::format("{}: a scenario needs at least one step", file_)));
        return scenario;
    }

private:
    Unexpected<Error> fail(const toml::source_region& where, std::string message) const {
        return unexpected(Error(fmt::format("{}:{}: {}", file_, where.begin.line, message)));
    }
    Unexpected<Error> unknown(const toml::key& key, std::string_view where) const {
        return fail(key.source(), fmt::format("unknown key \"{}\" in {}", key.str(), where));
    }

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
    Result<double, Error> number(const toml::node& node, std::string_view name) const {
        std::optional<double> value;
        if (const auto* i = node.as_integer()) value = static_cast<double>(i->get());
        if (const auto* f = node.as_floating_point()) value = f->get();
        if (!value || !std::isfinite(*value))
            return fail(node.source(), fmt::format("\"{}\" must be a finite number", name));
        return *value;
    }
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
    Result<std::vector<const toml::table*>, Error> tables(const toml::node& node,
                                                          std::string_view name) const {
        const auto* array = node.as_array();
        if (!array)
            return fail(node.source(), fmt::format("\"{}\" must be an array of tables", name));
        std::vector<const toml::table*> out;
        for (const toml::node& element : *array) out.push_back(TAVRO_TRY(table(element, name)));
        return out;
    }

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
    Result<int, Error> space_count(const toml::node& node) const {
        const auto* i = node.as_integer();
        if (!i || i->get() < 1 || i->get() > kMaxSpaces)
            return fail(node.source(),
                        fmt::format("\"spaces\" must be a whole number from 1 to {}", kMaxSpaces));
        return static_cast<int>(i->get());
    }

    Result<Step, Error> step(const toml::table& table) {
        const toml::source_region& where = table.source();
        std::optional<Action> action;
        std::optional<std::string> caption;
        for (auto&& [key, node] : table) {
            std::string_view name = key.str();
            if (name == "caption") {
                caption = TAVRO_TRY(string(node, name));
                continue;
            }
            std::optional<Action> found;
            if (name == "launch")
                found = TAVRO_TRY(launch(node));
            else if (name == "open")
                found = TAVRO_TRY(open(node));
            else if (name == "press")
                found = TAVRO_TRY(press(node));
            else if (name == "click")
                found = ClickMenuItem{TAVRO_TRY(nonempty_string(node, name))};
            else if (name == "wait")
                found = Wait{TAVRO_TRY(duration(node, name))};
            else if (name == "check")
                found = TAVRO_TRY(check(node));
            else
                return unknown(key, "a step");
            if (!action) action = std::move(found);
        }
        if (!action || count_actions(table) != 1)
            return fail(where, "a step needs exactly one of launch, open, press, click, wait, check");
        TAVRO_TRY(check_application(*action, where));
        std::string text = caption ? *caption : describe(*action);
        return Step{std::move(*action), std::move(text), where.begin.line};
    }
    static size_t count_actions(const toml::table& table) {
        size_t n = 0;
        for (std::string_view name : {"launch", "open", "press", "click", "wait", "check"})
            n += table.contains(name) ? 1 : 0;
        return n;
    }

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

    Result<Check, Error> check(const toml::node& node) const {
        const auto* on = node.as_boolean();
        if (!on || !on->get()) return fail(node.source(), "\"check\" must be true");
        return Check{};
    }

    Result<PressKey, Error> press(const toml::node& node) const {
        std::string text = TAVRO_TRY(string(node, "press"));
        auto key = hotkey::HotKey::parse(text);
        if (!key) return fail(node.source(), fmt::format("\"{}\" is not a key combination", text));
        return PressKey{std::move(text), *key};
    }

    // Windows open only in applications that an earlier step launched, and a name is launched
    // once, so that "app" always names one application.
    Result<void, Error> check_application(const Action& action, const toml::source_region& where) {
        if (const auto* launch = std::get_if<Launch>(&action)) {
            if (!launched_.insert(launch->name).second)
                return fail(
                    where, fmt::format("an application \"{}\" was launched already", launch->name));
        } else if (const auto* open = std::get_if<OpenWindow>(&action)) {
            if (!launched_.contains(open->app))
                return fail(
                    where,
                    fmt::format("no application \"{}\" was launched before this step", open->app));
        }
        return {};
    }

    static constexpr int64_t kMaxSpaces = 16;
    std::string file_;
    std::set<std::string, std::less<>> launched_;
};

std::string format_seconds(double seconds) { return fmt::format("{}", seconds); }

}  // namespace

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
            [](const Check&) { return std::string("Check what the window manager manages"); },
        },
        action);
}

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
