#pragma once

// A value each thread keeps for reuse (buffers a hot path fills again on every call). A destructor
// run at thread exit may still reach for it after it is destroyed: then get() gives null and the
// caller uses a fresh one. The flag that says so is trivially destructible, so it stays valid to
// the end of the thread.
//
// T names the use: each type is kept once per thread.

namespace tavro {

template <class T>
class ThreadKept {
public:
    static T* get() { return gone_ ? nullptr : &holder_.value; }

private:
    struct Holder {
        T value;
        ~Holder() { gone_ = true; }
    };
    static inline thread_local bool gone_ = false;
    static inline thread_local Holder holder_;
};

}  // namespace tavro
