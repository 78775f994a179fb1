/*
 * Implements the accessibility calls against the shared Desktop model. Each element call builds a
 * PacedGuard, which sleeps out an application's delay or hang before it holds the model lock. The
 * call then turns the element into a Target with resolve; a bad element, a dead process, an
 * injected failure or a stale window ends the call with a code. Reads go through read_app and
 * read_window. set_attribute records an Effect and passes frame changes through write_frame, which
 * applies the clamps and the delay. Observers are shared records that the Desktop references
 * weakly, holding their registrations and the loop their source was added to.
 */
#include "host/ax.h"

#include <algorithm>

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "host/fault.h"
#include "posix/injectable_clock.h"

namespace tavro::host::ax {
namespace {

// Finds the element's application and window, applying the platform's failure rules; sets the
// code when the call cannot go on.
struct Target {
    App* app = nullptr;
    Window* window = nullptr;  // null for the application element
    Code code = kSuccess;
    bool injected = false;  // an injected result: the call returns the code and does nothing
    // An injected code counts as done even when it is kSuccess, so the call returns it without
    // acting.
    bool done() const { return code != kSuccess || injected; }
};

// The checks run in a fixed order: the element's form, the calling thread, the pending frames, the
// live process, any injected failure, then the window. So an injected failure is reported even
// when the window id is stale.
Target resolve(Desktop& d, const Value& element, AxCall call, std::string_view name) {
    Target t;
    auto ref = element.as_element();
    if (!ref) {
        t.code = kIllegalArgument;
        return t;
    }
    d.check_element_thread(ref->pid);
    d.settle_pending_frames();
    t.app = d.live_app(ref->pid);
    if (!t.app) {
        // A process that is gone (or never was) cannot answer.
        t.code = kCannotComplete;
        return t;
    }
    if (auto code = d.take_ax_failure(*t.app, call, name)) {
        t.code = *code;
        t.injected = true;
        return t;
    }
    // Id 0 stands for the application element; any other id must be a window that is not destroyed
    // and that belongs to the same pid.
    if (ref->id != 0) {
        t.window = d.window(ref->id);
        if (!t.window || t.window->destroyed || t.window->pid != ref->pid) {
            t.code = kInvalidUIElement;
            return t;
        }
    }
    return t;
}

std::vector<Value> window_elements(Desktop& d, int32_t pid) {
    std::vector<Value> out;
    for (uint64_t key : d.z_order) {
        const Window* w = d.window(key);
        if (w && w->pid == pid && !w->destroyed) out.push_back(Value::element({pid, key}));
    }
    // Windows not in the z-order yet (never shown) come last, in creation order.
    for (const auto& [key, w] : d.windows) {
        if (w.pid != pid || w.destroyed) continue;
        // Keys already listed from z_order are skipped, so each window appears once.
        if (std::find(d.z_order.begin(), d.z_order.end(), key) == d.z_order.end())
            out.push_back(Value::element({pid, key}));
    }
    return out;
}

Code read_app(Desktop& d, App& a, std::string_view name, Value* out) {
    // An extra attribute overrides the built-in answer, and a stored value that tests false reads
    // as kNoValue.
    if (auto it = a.extra_attributes.find(std::string(name)); it != a.extra_attributes.end()) {
        *out = it->second;
        return it->second ? kSuccess : kNoValue;
    }
    if (name == "AXRole")
        *out = Value::string("AXApplication");
    else if (name == "AXTitle")
        *out = a.name ? Value::string(*a.name) : Value();
    else if (name == "AXWindows")
        *out = Value::array(window_elements(d, a.pid));
    else if (name == "AXFrontmost")
        *out = Value::boolean(d.front_pid == a.pid);
    else if (name == "AXHidden")
        *out = Value::boolean(a.hidden);
    else if (name == "AXMainWindow" || name == "AXFocusedWindow") {
        uint64_t key = name == "AXMainWindow" ? a.main_window : a.focused_window;
        const Window* w = d.window(key);
        // A key with no window, or a destroyed one, gives kNoValue instead of an element.
        if (!w || w->destroyed) return kNoValue;
        *out = Value::element({a.pid, key});
    } else if (name == "AXEnhancedUserInterface") {
        // The attribute is unsupported until set_attribute has stored a value, which is then
        // returned as stored.
        if (!a.enhanced_user_interface) return kAttributeUnsupported;
        *out = a.enhanced_user_interface;
    } else {
        return kAttributeUnsupported;
    }
    return kSuccess;
}

Code read_window(Desktop& d, App& a, Window& w, std::string_view name, Value* out) {
    if (auto it = w.attribute_overrides.find(std::string(name));
        it != w.attribute_overrides.end()) {
        *out = it->second;
        return it->second ? kSuccess : kNoValue;
    }
    if (name == "AXRole")
        *out = Value::string(w.role);
    else if (name == "AXSubrole") {
        if (!w.subrole) return kNoValue;
        *out = Value::string(*w.subrole);
    } else if (name == "AXTitle")
        *out = Value::string(w.title);
    else if (name == "AXFrame")
        *out = Value::ax_value(AxValue::rect(w.frame));
    else if (name == "AXPosition")
        *out = Value::ax_value(AxValue::point(w.frame.origin));
    else if (name == "AXSize")
        *out = Value::ax_value(AxValue::size(w.frame.size));
    else if (name == "AXMinimized")
        *out = Value::boolean(w.minimized);
    else if (name == "AXMain")
        *out = Value::boolean(a.main_window == w.key);
    else if (name == "AXFocused")
        *out = Value::boolean(a.focused_window == w.key);
    else
        return kAttributeUnsupported;
    (void)d;
    return kSuccess;
}

// Applies the minimum, then the maximum, then snaps down to a whole step but never below one step:
// width 250 with step 40 becomes floor(6.25) * 40 = 240, and width 30 becomes 40.
CGSize clamp_size(const App& a, CGSize size) {
    if (a.min_size) {
        size.width = std::max(size.width, a.min_size->width);
        size.height = std::max(size.height, a.min_size->height);
    }
    if (a.max_size) {
        size.width = std::min(size.width, a.max_size->width);
        size.height = std::min(size.height, a.max_size->height);
    }
    if (a.size_step) {
        auto snap = [](double v, double step) {
            // A step of zero or less leaves the length as it is.
            return step > 0 ? std::max(step, std::floor(v / step) * step) : v;
        };
        size.width = snap(size.width, a.size_step->width);
        size.height = snap(size.height, a.size_step->height);
    }
    return size;
}

// Writes a new frame through the application's clamps and delay.
void write_frame(Desktop& d, App& a, Window& w, CGRect frame) {
    // A refused frame is dropped silently; set_attribute has already recorded it and still returns
    // kSuccess.
    if (a.refuse_frames) return;
    frame.size = clamp_size(a, frame.size);
    double delay = a.apply_delay;
    // An application animating with its enhanced user interface on lands the frame late.
    if (a.eui_animation_delay > 0 && a.enhanced_user_interface.as_boolean() == true)
        delay = std::max(delay, a.eui_animation_delay);
    // A delayed frame replaces any pending one and falls due at now plus the delay; the desktop's
    // settling flag is raised so the pending frame is settled later.
    if (delay > 0) {
        w.pending_frame = frame;
        w.pending_due = d.now + delay;
        d.settling = true;
        return;
    }
    d.apply_frame(w, frame);
}

// The model's lock for one accessibility call. A slow application answers late, a hung one not
// at all until the messaging timeout; the wait happens before the call takes the model's lock, as
// the caller's thread waits for the reply. An application that answers at once is looked up under
// the same lock as the call itself.
class PacedGuard {
public:
    // The lock is held while the application's pacing is read, then released for the sleep so that
    // other calls proceed meanwhile. After a hang it is not taken again, which hung() reports.
    explicit PacedGuard(const Value& element) {
        guard_.emplace(Desktop::instance());
        auto ref = element.as_element();
        if (!ref) return;
        App* a = (*guard_)->live_app(ref->pid);
        // Non-element values and dead pids keep the lock and skip the pacing; resolve then reports
        // their error.
        if (!a || (!a->hung && !(a->call_delay > 0))) return;
        const bool hung = a->hung;
        const double delay = hung ? a->hang_timeout : a->call_delay;
        guard_.reset();
        posix::clock::sleep_for(delay);
        // The application is looked up again by resolve under the new lock, since it may have
        // changed during the sleep.
        if (!hung) guard_.emplace(Desktop::instance());
    }
    // The call is to fail as hung; the lock is not held then.
    bool hung() const { return !guard_; }
    Desktop* operator->() { return &**guard_; }
    Desktop& operator*() { return **guard_; }

private:
    std::optional<Desktop::Guard> guard_;
};

}  // namespace

Value create_application(int32_t pid) { return Value::element({pid, 0}); }

Code copy_attribute(const Value& element, std::string_view name, Value* out) {
    PacedGuard d(element);
    // A hung application fails before out is cleared, so out keeps what it held.
    if (d.hung()) return kCannotComplete;
    *out = Value();
    Target t = resolve(*d, element, AxCall::CopyAttribute, name);
    if (t.done()) return t.code;
    if (!t.window) return read_app(*d, *t.app, name, out);
    return read_window(*d, *t.app, *t.window, name, out);
}

Code set_attribute(const Value& element, std::string_view name, const Value& value) {
    PacedGuard d(element);
    if (d.hung()) return kCannotComplete;
    Target t = resolve(*d, element, AxCall::SetAttribute, name);
    if (t.done()) return t.code;
    App& a = *t.app;
    auto journal = [&] {
        Effect e;
        e.kind = EffectKind::SetAttribute;
        e.pid = a.pid;
        if (t.window) {
            e.window = t.window->number;
            e.window_key = t.window->key;
        }
        e.name = std::string(name);
        e.value = value;
        d->record(std::move(e));
    };
    if (!t.window) {
        if (name == "AXEnhancedUserInterface") {
            if (!value.as_boolean()) return kIllegalArgument;
            a.enhanced_user_interface = value;
        } else if (name == "AXFrontmost") {
            auto b = value.as_boolean();
            if (!b) return kIllegalArgument;
            if (*b) d->front_pid = a.pid;
        } else {
            return kAttributeUnsupported;
        }
        journal();
        return kSuccess;
    }
    Window& w = *t.window;
    if (name == "AXPosition" || name == "AXSize") {
        bool settable = name == "AXPosition" ? w.position_settable : w.size_settable;
        if (!settable) return kAttributeUnsupported;
        auto v = value.as_ax_value();
        auto want = name == "AXPosition" ? AxValueType::CGPoint : AxValueType::CGSize;
        if (!v || v->type != want) return kIllegalArgument;
        // Starting from the pending frame keeps an earlier delayed write: a position set and then
        // a size set within one delay both land.
        CGRect frame = w.pending_frame ? *w.pending_frame : w.frame;
        if (want == AxValueType::CGPoint)
            frame.origin = {v->payload[0], v->payload[1]};
        else
            frame.size = {v->payload[0], v->payload[1]};
        // The effect is recorded before the write, so it appears even when the frame is refused or
        // clamped.
        journal();
        write_frame(*d, a, w, frame);
        return kSuccess;
    }
    if (name == "AXMinimized") {
        auto b = value.as_boolean();
        if (!b) return kIllegalArgument;
        journal();
        // A notification is sent only on a real change; setting the current value records the
        // effect but notifies nothing.
        if (w.minimized != *b) {
            w.minimized = *b;
            d->notify_ax(a.pid, {a.pid, w.key},
                         *b ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
        }
        return kSuccess;
    }
    if (name == "AXMain") {
        auto b = value.as_boolean();
        if (!b) return kIllegalArgument;
        journal();
        // False is accepted and recorded but changes nothing.
        if (*b) d->raise_window(a, w);
        return kSuccess;
    }
    return kAttributeUnsupported;
}

Code is_settable(const Value& element, std::string_view name, bool* out) {
    PacedGuard d(element);
    if (d.hung()) return kCannotComplete;
    *out = false;
    Target t = resolve(*d, element, AxCall::IsSettable, name);
    if (t.done()) return t.code;
    if (!t.window) {
        Value ignored;
        Code code = read_app(*d, *t.app, name, &ignored);
        // On the application element any readable attribute, kNoValue included, answers kSuccess;
        // only AXFrontmost and AXEnhancedUserInterface are settable.
        if (code == kAttributeUnsupported) return code;
        *out = name == "AXFrontmost" || name == "AXEnhancedUserInterface";
        return kSuccess;
    }
    Window& w = *t.window;
    if (name == "AXPosition")
        *out = w.position_settable;
    else if (name == "AXSize")
        *out = w.size_settable;
    else if (name == "AXMinimized" || name == "AXMain")
        *out = true;
    else {
        // Other window attributes are settable nowhere; they only need to be readable to answer
        // kSuccess with false.
        Value ignored;
        Code code = read_window(*d, *t.app, w, name, &ignored);
        if (code == kAttributeUnsupported) return code;
    }
    return kSuccess;
}

Code perform_action(const Value& element, std::string_view action) {
    PacedGuard d(element);
    if (d.hung()) return kCannotComplete;
    Target t = resolve(*d, element, AxCall::PerformAction, action);
    if (t.done()) return t.code;
    // Only AXRaise on a window is supported; the application element supports no action at all.
    if (!t.window || action != "AXRaise") return kActionUnsupported;
    Effect e;
    e.kind = EffectKind::Action;
    e.pid = t.app->pid;
    e.window = t.window->number;
    e.window_key = t.window->key;
    e.name = std::string(action);
    d->record(std::move(e));
    d->raise_window(*t.app, *t.window);
    return kSuccess;
}

Code window_number_of(const Value& element, uint32_t* out) {
    PacedGuard d(element);
    if (d.hung()) return kCannotComplete;
    *out = 0;
    Target t = resolve(*d, element, AxCall::WindowNumber, kWindowNumberCall);
    if (t.done()) return t.code;
    if (!t.window) return kIllegalArgument;
    // A window without a number fails with kFailure, and out stays 0.
    if (!t.window->number) return kFailure;
    *out = *t.window->number;
    return kSuccess;
}

Value value_create(const AxValue& value) {
    // An injected fault makes creation return an empty Value, as an Illegal type does.
    if (take_fault_if_any(Fault::AxValueCreate)) return {};
    if (value.type == AxValueType::Illegal) return {};
    return Value::ax_value(value);
}

AxValueType value_type(const Value& value) {
    auto v = value.as_ax_value();
    return v ? v->type : AxValueType::Illegal;
}

bool value_get(const Value& value, AxValueType type, AxValue* out) {
    auto v = value.as_ax_value();
    if (!v || v->type != type) return false;
    *out = *v;
    return true;
}

Code observer_create(int32_t pid, ObserverCallback callback, Value* out) {
    auto d = Desktop::instance().lock();
    *out = Value();
    // The checks run in order: the callback, then the live process, then any injected failure.
    if (!callback) return kIllegalArgument;
    App* a = d->live_app(pid);
    if (!a) return kCannotComplete;
    if (auto code = d->take_ax_failure(*a, AxCall::CreateObserver, kCreateObserverCall))
        return *code;
    auto record = std::make_shared<ObserverRecord>();
    record->pid = pid;
    record->callback = callback;
    // The observers that went: a weak reference keeps the memory of one made with make_shared.
    std::erase_if(d->observers, [](const auto& weak) { return weak.expired(); });
    d->observers.push_back(record);
    *out = observer_value(record);
    return kSuccess;
}

Value observer_source(const Value& observer) {
    auto record = observer_record(observer);
    if (!record) return {};
    return Value::opaque(type_ids::kRunLoopSource, record,
                         fmt::format("<CFRunLoopSource AXObserver pid={}>", record->pid));
}

void add_source_to_current_loop(const Value& source) {
    auto record = observer_record(source);
    if (!record) return;
    auto d = Desktop::instance().lock();
    // Adding the source again from another thread moves its loop there, while the installed list
    // holds the record only once.
    record->loop = current_loop();
    if (!record->source_installed) {
        record->source_installed = true;
        d->installed_sources.push_back(record);
    }
}

void remove_source_from_current_loop(const Value& source) {
    auto record = observer_record(source);
    if (!record) return;
    // It is declared before the Desktop guard, so it is destroyed after the guard and drops the
    // record's reference with the lock already released.
    std::shared_ptr<ObserverRecord> keep;  // released after the lock
    auto d = Desktop::instance().lock();
    // Removing from a loop other than the one the source was added to does nothing.
    if (record->loop != current_loop()) return;
    record->source_installed = false;
    auto& sources = d->installed_sources;
    auto it = std::find(sources.begin(), sources.end(), record);
    if (it != sources.end()) {
        keep = std::move(*it);
        sources.erase(it);
    }
}

Code observer_add(const Value& observer, const Value& element, std::string_view name,
                  void* refcon) {
    auto record = observer_record(observer);
    if (!record) return kInvalidUIElementObserver;
    auto d = Desktop::instance().lock();
    Target t = resolve(*d, element, AxCall::AddNotification, name);
    if (t.done()) return t.code;
    // An observer only watches elements of the pid it was created for.
    if (t.app->pid != record->pid) return kIllegalArgument;
    ElementRef ref = *element.as_element();
    // Each pair of element and name registers once; a different refcon does not make a second
    // registration.
    for (const auto& r : record->registrations)
        if (r.element == ref && r.name == name) return kNotificationAlreadyRegistered;
    record->registrations.push_back({ref, std::string(name), refcon});
    return kSuccess;
}

Code observer_remove(const Value& observer, const Value& element, std::string_view name) {
    auto record = observer_record(observer);
    if (!record) return kInvalidUIElementObserver;
    auto d = Desktop::instance().lock();
    auto ref = element.as_element();
    if (!ref) return kIllegalArgument;
    d->check_element_thread(ref->pid);
    // For a dead process the failure injection is skipped, and the registration is still removed.
    if (App* a = d->live_app(ref->pid)) {
        if (auto code = d->take_ax_failure(*a, AxCall::RemoveNotification, name)) return *code;
    }
    auto& regs = record->registrations;
    auto it = std::find_if(regs.begin(), regs.end(),
                           [&](const auto& r) { return r.element == *ref && r.name == name; });
    if (it == regs.end()) return kNotificationNotRegistered;
    regs.erase(it);
    return kSuccess;
}

}  // namespace tavro::host::ax
