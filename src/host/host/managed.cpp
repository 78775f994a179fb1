/*
 * Keeps one process-wide source in a mutex-guarded static slot. ask copies the source under the
 * lock and calls it unlocked, so a source that answers at once or calls set_source does not block
 * on the slot.
 */
#include "host/managed.h"

#include <mutex>
#include <utility>

namespace tavro::host::managed {
namespace {

struct Slot {
    std::mutex mutex;
    Source source;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

void set_source(Source source) {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    s.source = std::move(source);
}

bool has_source() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return static_cast<bool>(s.source);
}

bool ask(Reply reply) {
    Source source;
    {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        source = s.source;
    }
    if (!source) return false;
    source(std::move(reply));
    return true;
}

}  // namespace tavro::host::managed
