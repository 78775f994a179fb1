#include "actor/reactor/focus_raises.h"

#include <gtest/gtest.h>

namespace tavro::actor::reactor {
namespace {

using namespace std::chrono_literals;
using sys::window_server::WindowId;

// The windows of replaced raises are looked through only once the oldest may have expired; each
// must still be let go as its own lifetime ends, not the oldest's alone.
TEST(FocusRaises, EachReplacedRaiseIsLetGoAtTheEndOfItsOwnLifetime) {
    const WindowId first{1, 1}, second{1, 2}, latest{1, 3};
    const FocusRaises::Instant t0{};
    FocusRaises raises;
    raises.asked(first, 1, {}, t0);
    raises.asked(second, 2, {}, t0 + 400ms);
    raises.asked(latest, 3, {}, t0 + 800ms);
    raises.followed(latest);  // no raise on its way: only the replaced ones hold reports back
    for (const auto& [at, first_through, second_through] :
         {std::tuple{t0 + 900ms, false, false}, std::tuple{t0 + 1001ms, true, false},
          std::tuple{t0 + 1300ms, true, false}, std::tuple{t0 + 1401ms, true, true}}) {
        raises.expire(at);
        EXPECT_EQ(raises.lets_through(first), first_through) << (at - t0).count();
        EXPECT_EQ(raises.lets_through(second), second_through) << (at - t0).count();
    }
}

}  // namespace
}  // namespace tavro::actor::reactor
