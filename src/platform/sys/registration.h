#pragma once

// A callback registered with the platform under an id, the platform calling it with the boxed
// callback's address as context. Move-only; dropping it ends the registration before the callback
// goes, so nothing is delivered to a callback that is gone.

#include <cstdint>
#include <memory>
#include <utility>

namespace tavro::sys {

template <class Callback>
class Registration {
public:
    using Remove = void (*)(uint64_t id);

    Registration(uint64_t id, std::unique_ptr<Callback> callback, Remove remove)
        : id_(id), callback_(std::move(callback)), remove_(remove) {}
    Registration(Registration&& other) noexcept
        : id_(std::exchange(other.id_, 0)),
          callback_(std::move(other.callback_)),
          remove_(other.remove_) {}
    Registration& operator=(Registration&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, 0);
            callback_ = std::move(other.callback_);
            remove_ = other.remove_;
        }
        return *this;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }

    uint64_t id() const { return id_; }

private:
    void reset() {
        if (id_ != 0) remove_(std::exchange(id_, 0));
        callback_.reset();
    }

    uint64_t id_ = 0;
    std::unique_ptr<Callback> callback_;
    Remove remove_ = nullptr;
};

}  // namespace tavro::sys
