#include "model/slot_map.h"

#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"

namespace tavro::model {
namespace {

struct Key {
    uint32_t idx = 0;
    uint32_t version = 0;
    bool operator==(const Key&) const = default;
};

}  // namespace
}  // namespace tavro::model

template <>
struct fmt::formatter<tavro::model::Key> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::Key& k, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "Key({}v{})", k.idx, k.version);
    }
};

namespace tavro::model {
namespace {

TEST(KeyTable, VersionChecked) {
    KeyTable<Key, int> t;
    EXPECT_FALSE(t.contains(Key{5, 1}));
    EXPECT_EQ(t.insert((Key{2, 3}), 10), std::nullopt);
    EXPECT_FALSE(t.contains(Key{2, 1}));
    EXPECT_EQ(*t.get((Key{2, 3})), 10);
    // An older key does not overwrite a newer entry.
    t.insert(Key{2, 1}, 99);
    EXPECT_EQ((t[Key{2, 3}]), 10);
    // The same version replaces and hands back the old value; a newer one replaces silently.
    EXPECT_EQ(t.insert((Key{2, 3}), 11), 10);
    EXPECT_EQ(t.insert((Key{2, 5}), 12), std::nullopt);
    EXPECT_EQ((t[Key{2, 5}]), 12);
    // Wrap-around: version 1 is newer than 0xFFFFFFFF.
    t.insert(Key{3, 0xFFFF'FFFFu}, 1);
    t.insert(Key{3, 1}, 2);
    EXPECT_EQ((t[Key{3, 1}]), 2);
    EXPECT_EQ(t.remove((Key{2, 3})), std::nullopt);
    EXPECT_EQ(t.remove((Key{2, 5})), 12);
    EXPECT_FALSE(t.contains(Key{2, 5}));
    tavro::testing::FatalTrap trap;
    EXPECT_THROW((t[Key{2, 5}]), tavro::testing::FatalError);
}

TEST(SlotMap, RebuiltFreeListReusesHighestVacantSlotFirst) {
    std::vector<std::pair<std::optional<int>, uint32_t>> saved{
        {std::nullopt, 0}, {1, 1}, {std::nullopt, 2}, {3, 1}, {4, 1}, {std::nullopt, 2}, {6, 1}};
    auto map = SlotMap<Key, int>::from_slots(saved);
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.insert(0), (Key{5, 3}));
    EXPECT_EQ(map.insert(0), (Key{2, 3}));
    EXPECT_EQ(map.insert(0), (Key{7, 1}));
}

}  // namespace
}  // namespace tavro::model
