/*
 * Declares the twenty layout commands as alternatives of one variant, wrapped in Message. Five
 * alternatives carry data: a direction, an orientation, or a resize's optional direction and
 * percent. The others are empty structs whose defaulted equality lets LayoutCommand compare by
 * alternative and fields.
 */
#pragma once

// The layout commands that key bindings name; the layout manager carries them out.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "common/message.h"
#include "common/result.h"
#include "command/layout_kinds.h"
#include "command/value.h"

namespace tavro::actor::layout {

// The command alternatives, gathered so that Message can take them as one set; the order of
// `Variant` is the order that `defaulted` in the source file follows.
struct LayoutCommandCases {
    using Direction = model::size::Direction;
    using Orientation = model::size::Orientation;

    struct NextLayout {
        bool operator==(const NextLayout&) const = default;
    };
    struct PrevLayout {
        bool operator==(const PrevLayout&) const = default;
    };
    struct MoveFocus {
        Direction direction;
        bool operator==(const MoveFocus&) const = default;
    };
    struct Ascend {
        bool operator==(const Ascend&) const = default;
    };
    struct Descend {
        bool operator==(const Descend&) const = default;
    };
    struct MoveNode {
        Direction direction;
        bool operator==(const MoveNode&) const = default;
    };
    struct Split {
        Orientation orientation;
        bool operator==(const Split&) const = default;
    };
    struct ToggleOrientation {
        bool operator==(const ToggleOrientation&) const = default;
    };
    struct Group {
        Orientation orientation;
        bool operator==(const Group&) const = default;
    };
    struct Ungroup {
        bool operator==(const Ungroup&) const = default;
    };
    struct Balance {
        bool operator==(const Balance&) const = default;
    };
    struct ToggleFocusFloating {
        bool operator==(const ToggleFocusFloating&) const = default;
    };
    struct ToggleWindowFloating {
        bool operator==(const ToggleWindowFloating&) const = default;
    };
    struct ToggleFullscreen {
        bool operator==(const ToggleFullscreen&) const = default;
    };
    // The only command with more than one field and with defaults; reading it from text may leave
    // either field at its default.
    struct Resize {
        // Empty when the resize names no direction, either written as None or, in the list form,
        // as unit.
        std::optional<Direction> direction;
        // Used whenever the text gives no percent.
        double percent = 5.0;
        bool operator==(const Resize&) const = default;
    };
    struct CycleColumnWidth {
        bool operator==(const CycleColumnWidth&) const = default;
    };
    struct ChangeLayoutKind {
        bool operator==(const ChangeLayoutKind&) const = default;
    };
    struct ToggleColumnTabbed {
        bool operator==(const ToggleColumnTabbed&) const = default;
    };
    struct FocusNext {
        bool operator==(const FocusNext&) const = default;
    };
    struct FocusPrev {
        bool operator==(const FocusPrev&) const = default;
    };

    using Variant =
        std::variant<NextLayout, PrevLayout, MoveFocus, Ascend, Descend, MoveNode, Split,
                     ToggleOrientation, Group, Ungroup, Balance, ToggleFocusFloating,
                     ToggleWindowFloating, ToggleFullscreen, Resize, CycleColumnWidth,
                     ChangeLayoutKind, ToggleColumnTabbed, FocusNext, FocusPrev>;
};

// Gets its constructors and the `value` variant from Message; `name`, `deserialize` and
// `serialize` all work off that variant's current alternative.
struct LayoutCommand : Message<LayoutCommandCases> {
    using Message::Message;

    // The text name of the variant ("move_focus").
    std::string_view name() const;
    // Reads the command from a neutral value by its text name; the error text is never shown.
    static Result<LayoutCommand, std::string> deserialize(const config::Value& value);
    // The compact object notation: move_focus(left), resize(direction:None,percent:5.0).
    std::string serialize() const;

    // Equal only when both hold the same alternative with equal fields.
    bool operator==(const LayoutCommand&) const = default;
};

// The printed form, as in log lines: the variant's name and its data.
fmt::appender print_to(fmt::appender out, const LayoutCommand& c);

}  // namespace tavro::actor::layout
