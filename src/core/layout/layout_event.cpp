#include "layout/layout_event.h"

#include "common/debug.h"

namespace tavro::actor::layout {
namespace {

template <class A, class B>
std::string pair_form(const std::pair<A, B>& p) {
    return fmt::format("({}, {})", p.first, p.second);
}

template <class A, class B>
std::string pairs_form(const std::vector<std::pair<A, B>>& pairs) {
    std::string out = "[";
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ", ";
        out += pair_form(pairs[i]);
    }
    return out + "]";
}

struct Describe {
    using E = LayoutEvent;
    std::string operator()(const E::AppsRunningUpdated& e) const {
        std::string out = "{";
        bool first = true;
        for (int32_t pid : e.pids) {
            if (!first) out += ", ";
            first = false;
            out += fmt::to_string(pid);
        }
        return fmt::format("AppsRunningUpdated({}}})", out);
    }
    std::string operator()(const E::AppClosed& e) const {
        return fmt::format("AppClosed({})", e.pid);
    }
    std::string operator()(const E::WindowsOnScreenUpdated& e) const {
        return fmt::format("WindowsOnScreenUpdated({}, {}, {})", e.space, e.pid,
                           pairs_form(e.windows));
    }
    std::string operator()(const E::WindowAdded& e) const {
        return fmt::format("WindowAdded({}, {}, {})", e.space, e.wid, e.info);
    }
    std::string operator()(const E::WindowRemoved& e) const {
        return fmt::format("WindowRemoved({})", e.wid);
    }
    std::string operator()(const E::WindowSpaceChanged& e) const {
        return fmt::format("WindowSpaceChanged {{ wid: {}, added: {}, removed: {}, info: {} }}",
                           e.wid, dbg(e.added), dbg(e.removed), e.info);
    }
    std::string operator()(const E::WindowFocused& e) const {
        return fmt::format("WindowFocused({}, {})", dbg(e.spaces), e.wid);
    }
    std::string operator()(const E::WindowResized& e) const {
        return fmt::format("WindowResized {{ wid: {}, old_frame: {}, new_frame: {}, screens: {} }}",
                           e.wid, e.old_frame, e.new_frame, pairs_form(e.screens));
    }
    std::string operator()(const E::WindowFrameChanged& e) const {
        return fmt::format("WindowFrameChanged {{ wid: {}, frame: {} }}", e.wid, e.frame);
    }
    std::string operator()(const E::SpaceExposed& e) const {
        return fmt::format("SpaceExposed({}, {})", e.space, e.size);
    }
    std::string operator()(const E::MouseMovedOverWindow& e) const {
        return fmt::format(
            "MouseMovedOverWindow {{ over: {}, current_main: {} }}", pair_form(e.over),
            e.current_main ? "Some(" + pair_form(*e.current_main) + ")" : std::string("None"));
    }
};

}  // namespace
}  // namespace tavro::actor::layout

fmt::appender tavro::actor::layout::print_to(fmt::appender out,
                                             const tavro::actor::layout::LayoutEvent& e) {
    return fmt::format_to(out, "{}", std::visit(tavro::actor::layout::Describe{}, e.value));
}
