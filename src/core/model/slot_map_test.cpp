#include "model/slot_map.h"

#include <functional>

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

// A drawing mends the one title whose node's entry was written last: every write access names it.
TEST(KeyTable, EveryWriteAccessCountsAndNamesItsKey) {
    KeyTable<Key, int> t;
    const std::pair<const char*, std::function<void(KeyTable<Key, int>&, Key)>> writes[] = {
        {"insert", [](auto& t, Key k) { t.insert(k, 1); }},
        {"index", [](auto& t, Key k) { t[k] = 2; }},
        {"get", [](auto& t, Key k) { *t.get(k) = 3; }},
        {"remove", [](auto& t, Key k) { t.remove(k); }},
    };
    uint32_t idx = 1;
    for (const auto& [what, write] : writes) {
        const Key key{++idx, 1};
        t.insert(key, 0);
        t.insert(Key{1, 1}, 0);
        const uint64_t before = t.changes();
        write(t, key);
        EXPECT_EQ(t.changes(), before + 1) << what;
        EXPECT_EQ(t.last_written(), key) << what;
    }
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
