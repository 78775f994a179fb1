/*
 * Simulates the platform's event taps and cursor calls against the shared Desktop, each call
 * holding the Desktop lock for its whole body. tap_create hands out increasing ids and stores a
 * record, and the other tap calls look a record up by id and do nothing for an unknown one. Each
 * cursor call first checks for an injected fault of its kind, whose code it returns instead of
 * acting. Otherwise it records an Effect and updates the mouse position or the hide count.
 */
#include "host/input.h"

#include <algorithm>

namespace tavro::host::input {
namespace {

EventTapRecord* find_tap(Desktop& d, uint64_t tap) {
    for (auto& r : d.event_taps)
        if (r.id == tap) return &r;
    return nullptr;
}

int32_t cursor_effect(EffectKind kind, Fault fault, CGPoint point = {}) {
    auto d = Desktop::instance().lock();
    int32_t code = 0;
    if (d->take_fault(fault, &code)) return code;
    Effect e;
    e.kind = kind;
    e.point = point;
    d->record(std::move(e));
    if (kind == EffectKind::WarpCursor) d->mouse_position = point;
    if (kind == EffectKind::HideCursor) ++d->cursor_hide_count;
    // Show never takes the hide count below zero: two hides then three shows leave it at 0.
    if (kind == EffectKind::ShowCursor && d->cursor_hide_count > 0) --d->cursor_hide_count;
    return 0;
}

}  // namespace

uint64_t tap_create(uint32_t location, uint32_t /*placement*/, uint32_t options, uint64_t mask,
                    EventTapCallback callback, void* refcon) {
    auto d = Desktop::instance().lock();
    // An injected creation fault refuses the tap with 0 before the arguments are even checked.
    if (d->take_fault(Fault::EventTapCreate, nullptr)) return 0;
    // A null callback or any location but the session one also yields 0, the same answer as a
    // refusal.
    if (!callback || location != kSessionEventTap) return 0;
    uint64_t id = d->next_event_tap++;
    // Listen-only is taken from its bit in the options; the other option bits are not kept.
    d->event_taps.push_back(EventTapRecord{id, mask, (options & kTapOptionListenOnly) != 0,
                                           callback, refcon, nullptr, false});
    return id;
}

void tap_add_source_to_current_loop(uint64_t tap) {
    auto d = Desktop::instance().lock();
    if (auto* r = find_tap(*d, tap)) r->loop = current_loop();
}

void tap_enable(uint64_t tap, bool enable) {
    auto d = Desktop::instance().lock();
    if (auto* r = find_tap(*d, tap)) r->enabled = enable;
}

void tap_remove(uint64_t tap) {
    auto d = Desktop::instance().lock();
    std::erase_if(d->event_taps, [&](const auto& r) { return r.id == tap; });
}

int32_t warp_cursor(CGPoint point) {
    return cursor_effect(EffectKind::WarpCursor, Fault::WarpCursor, point);
}
int32_t hide_cursor(uint32_t /*display*/) {
    return cursor_effect(EffectKind::HideCursor, Fault::HideCursor);
}
int32_t show_cursor(uint32_t /*display*/) {
    return cursor_effect(EffectKind::ShowCursor, Fault::ShowCursor);
}

}  // namespace tavro::host::input
