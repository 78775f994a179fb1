#pragma once

// An accessibility observer of one process: the platform observer, installed on the creating
// thread's run loop, and a callback of ours that receives each notification with an owned element
// and the notification's name. Created, used and dropped on that thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "accessibility/cf.h"
#include "accessibility/error.h"
#include "accessibility/ui_element.h"
#include "common/result.h"

namespace tavro::sys::observer {

using accessibility::AXUIElement;

// The boxed callback; its address is the context the platform hands back with each delivery.
struct CallbackBox {
    virtual ~CallbackBox() = default;
    virtual void call(AXUIElement element, std::string name) = 0;
};

template <class F>
struct TypedCallbackBox final : CallbackBox {
    explicit TypedCallbackBox(F f) : callback(std::move(f)) {}
    void call(AXUIElement element, std::string name) override {
        callback(std::move(element), std::move(name));
    }
    F callback;
};

// Destroys a boxed callback of one callback type.
template <class F>
void destruct(CallbackBox* box) {
    delete static_cast<TypedCallbackBox<F>*>(box);
}

// The entry point the platform calls with (observer, element lent for the call, notification
// name, context); never called by the system itself.
void internal_callback(const accessibility::PlatformRef& observer,
                       const accessibility::PlatformRef& element,
                       const accessibility::PlatformRef& name, void* context);

namespace detail {
// Creates the platform observer and installs its source on the current thread's run loop.
Result<accessibility::PlatformRef, accessibility::Error> create_and_install(int32_t pid);
// Takes the source out of the run loop, so nothing more is delivered.
void uninstall(const accessibility::PlatformRef& observer);
}  // namespace detail

class Observer {
public:
    template <class F>
    static Result<Observer, accessibility::Error> create(int32_t pid, F callback) {
        auto platform = TAVRO_TRY(detail::create_and_install(pid));
        return Observer(std::move(platform), new TypedCallbackBox<F>(std::move(callback)),
                        &destruct<F>);
    }

    Observer(Observer&& other) noexcept
        : destruct_(std::exchange(other.destruct_, nullptr)),
          observer_(std::move(other.observer_)),
          callback_(std::exchange(other.callback_, nullptr)) {}
    Observer& operator=(Observer&& other) noexcept {
        if (this != &other) {
            clean_up();
            destruct_ = std::exchange(other.destruct_, nullptr);
            observer_ = std::move(other.observer_);
            callback_ = std::exchange(other.callback_, nullptr);
        }
        return *this;
    }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    ~Observer() { clean_up(); }

    // Asks the platform to report this notification of the element (the application's element or
    // one of its windows). A repeat gives Ax(NotificationAlreadyRegistered).
    Result<void, accessibility::Error> add_notification(const AXUIElement& element,
                                                        std::string_view notification);
    Result<void, accessibility::Error> remove_notification(const AXUIElement& element,
                                                           std::string_view notification);

private:
    using Destructor = void (*)(CallbackBox*);
    Observer(accessibility::PlatformRef observer, CallbackBox* callback, Destructor destructor)
        : destruct_(destructor), observer_(std::move(observer)), callback_(callback) {}

    // Takes the source out of the run loop before releasing the observer and destroying the
    // callback: a notification still on its way must never reach a destroyed callback.
    void clean_up();

    Destructor destruct_ = nullptr;
    accessibility::PlatformRef observer_;
    CallbackBox* callback_ = nullptr;
};

}  // namespace tavro::sys::observer
