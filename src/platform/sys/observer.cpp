/*
 * Connects host accessibility notifications to a CallbackBox. create_and_install makes a host
 * observer for a process with platform_entry as its callback and adds its run-loop source to the
 * current loop. add_notification and remove_notification register or drop a notification name on
 * an element, passing callback_ as the context. Each delivery goes from platform_entry to
 * internal_callback, which keeps a reference to the element and passes it, with the name text, to
 * the box.
 */
#include "sys/observer.h"

#include "common/fatal.h"
#include "host/ax.h"
#include "host/window_server.h"

namespace tavro::sys::observer {
namespace {

using accessibility::AXError;
using accessibility::Error;

void platform_entry(const host::Value& observer, const host::Value& element,
                    const host::Value& name, void* context) {
    internal_callback(observer.object(), element.object(), name.object(), context);
}

host::Value make_name(std::string_view notification) {
    host::Value name = host::window_server::make_string(notification);
    // A failed name creation is fatal rather than returned.
    TAVRO_CHECK(name, "failed creating CFString");
    return name;
}

}  // namespace

void internal_callback(const accessibility::PlatformRef& /*observer*/,
                       const accessibility::PlatformRef& element,
                       const accessibility::PlatformRef& name, void* context) {
    // The element is only lent for the call: our reference keeps it for the callback.
    AXUIElement owned(element);
    auto text = host::Value::from_object(name).as_string();
    // A name that does not convert to text is passed on as an empty string.
    static_cast<CallbackBox*>(context)->call(std::move(owned), text ? *text : std::string());
}

namespace detail {

Result<accessibility::PlatformRef, Error> create_and_install(int32_t pid) {
    host::Value observer;
    int32_t code = host::ax::observer_create(pid, &platform_entry, &observer);
    // A non-zero host code is returned as an accessibility error before any source is added.
    if (code != 0) return unexpected(Error(AXError::from_code(code)));
    host::Value source = host::ax::observer_source(observer);
    TAVRO_CHECK(source, "AXObserverGetRunLoopSource returned NULL");
    host::ax::add_source_to_current_loop(source);
    return observer.object();
}

void uninstall(const accessibility::PlatformRef& observer) {
    host::Value source = host::ax::observer_source(host::Value::from_object(observer));
    // A null source is skipped, so uninstalling does nothing when no source is found.
    if (source) host::ax::remove_source_from_current_loop(source);
}

}  // namespace detail

// The callback box is destroyed only after the observer and its registrations are released, since
// each registration was made with callback_ as its context.
void Observer::clean_up() {
    if (observer_) {
        detail::uninstall(observer_);
        observer_.reset();  // releases the platform observer and its registrations
    }
    if (callback_) {
        destruct_(callback_);
        callback_ = nullptr;
    }
}

Result<void, Error> Observer::add_notification(const AXUIElement& element,
                                               std::string_view notification) {
    host::Value name = make_name(notification);
    int32_t code = host::ax::observer_add(host::Value::from_object(observer_),
                                          host::Value::from_object(element.ref()),
                                          *name.as_string(), callback_);
    if (code != 0) return unexpected(Error(AXError::from_code(code)));
    return {};
}

Result<void, Error> Observer::remove_notification(const AXUIElement& element,
                                                  std::string_view notification) {
    host::Value name = make_name(notification);
    int32_t code =
        host::ax::observer_remove(host::Value::from_object(observer_),
                                  host::Value::from_object(element.ref()), *name.as_string());
    if (code != 0) return unexpected(Error(AXError::from_code(code)));
    return {};
}

}  // namespace tavro::sys::observer
