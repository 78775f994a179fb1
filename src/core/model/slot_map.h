#pragma once

// Arenas with versioned keys, and tables keyed by the same keys.
//
// A key is a slot index and a version. A slot is occupied exactly when its version is odd; freeing
// it bumps the version to the next even number and pushes the slot on a last-in-first-out free
// list, so its next occupant's key has the same index and a version two higher and every older key
// of the slot stays recognisably stale. Slot 0 is a never-occupied sentinel: no key has index 0.
//
// A KeyTable keeps per-key data beside an arena without consulting it: each entry remembers the
// version it was written with and is found only with that exact version.
//
// Both count the times they were handed out for writing (`changes`): what is made from their
// contents holds while the count stays.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/fatal.h"

namespace tavro::model {

template <class K, class V>
class SlotMap {
public:
    struct Slot {
        std::optional<V> value;  // engaged exactly when the version is odd
        uint32_t version = 0;
        uint32_t next_free = 0;  // meaningful only while free
    };

    // The largest number of slots: the all-ones index is the null key's and is never handed out.
    static constexpr uint32_t kMaxSlots = 0xFFFF'FFFFu;

    SlotMap() { slots_.push_back(Slot{}); }

    K insert(V value) {
        ++changes_;
        uint32_t idx;
        if (free_head_ < slots_.size()) {
            idx = free_head_;
            Slot& slot = slots_[idx];
            free_head_ = slot.next_free;
            slot.version |= 1u;
            slot.value.emplace(std::move(value));
        } else {
            TAVRO_CHECK(slots_.size() < kMaxSlots, "arena is full: {} slots", slots_.size());
            idx = static_cast<uint32_t>(slots_.size());
            slots_.push_back(Slot{std::optional<V>(std::move(value)), 1u, 0u});
            free_head_ = static_cast<uint32_t>(slots_.size());
        }
        ++count_;
        return K{idx, slots_[idx].version};
    }

    bool contains(K key) const {
        return key.idx < slots_.size() && slots_[key.idx].version == key.version &&
               (key.version & 1u) != 0;
    }

    V* get(K key) {
        ++changes_;
        return contains(key) ? &*slots_[key.idx].value : nullptr;
    }
    const V* get(K key) const { return contains(key) ? &*slots_[key.idx].value : nullptr; }

    // Indexing with a stale or never-issued key is a broken invariant.
    V& operator[](K key) {
        check_live(key);
        ++changes_;
        return *slots_[key.idx].value;
    }
    [[gnu::always_inline]] const V& operator[](K key) const {
        check_live(key);
        return *slots_[key.idx].value;
    }

    // Frees the key's slot and hands back its value.
    V remove(K key) {
        check_live(key);
        ++changes_;
        Slot& slot = slots_[key.idx];
        V value = std::move(*std::exchange(slot.value, std::nullopt));
        slot.next_free = free_head_;
        free_head_ = key.idx;
        --count_;
        ++slot.version;
        return value;
    }

    uint32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    uint64_t changes() const { return changes_; }
    uint32_t free_head() const { return free_head_; }
    const std::vector<Slot>& slots() const { return slots_; }

    // Every live key, in slot order.
    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(count_);
        for (uint32_t i = 1; i < slots_.size(); ++i) {
            if (slots_[i].version & 1u) out.push_back(K{i, slots_[i].version});
        }
        return out;
    }

    // Rebuilds an arena from saved slots (value, version); slot 0 must be vacant. Vacant slots are
    // reused from the highest index down, then new slots are appended.
    static SlotMap from_slots(std::vector<std::pair<std::optional<V>, uint32_t>> saved) {
        SlotMap map;
        map.slots_.clear();
        map.slots_.reserve(saved.size());
        uint32_t head = static_cast<uint32_t>(saved.size());
        for (uint32_t i = 0; i < saved.size(); ++i) {
            auto& [value, version] = saved[i];
            Slot slot;
            slot.version = i == 0 ? 0 : version;  // slot 0 is the sentinel again
            if (value) {
                slot.value = std::move(value);
                ++map.count_;
            } else if (i != 0) {
                slot.next_free = head;
                head = i;
            }
            map.slots_.push_back(std::move(slot));
        }
        if (map.slots_.empty()) map.slots_.push_back(Slot{});
        map.free_head_ = head;
        return map;
    }

private:
    // Inline on every access (a call per access shows in the drawing walk); the message is not.
    [[gnu::always_inline]] void check_live(K key) const {
        if (!contains(key)) [[unlikely]]
            stale_key(key);
    }
    [[noreturn, gnu::cold, gnu::noinline]] static void stale_key(K key) {
        fatal(fmt::format("invalid key {} (stale or never issued)", key));
    }

    std::vector<Slot> slots_;
    uint32_t free_head_ = 1;
    uint32_t count_ = 0;
    uint64_t changes_ = 0;
};

// Per-key data kept beside an arena, indexed by the key's slot index.
template <class K, class V>
class KeyTable {
public:
    struct Entry {
        std::optional<V> value;
        uint32_t version = 0;
    };

    bool contains(K key) const {
        return key.idx < entries_.size() && entries_[key.idx].value &&
               entries_[key.idx].version == key.version;
    }

    V* get(K key) {
        ++changes_, last_written_ = key;
        return contains(key) ? &*entries_[key.idx].value : nullptr;
    }
    const V* get(K key) const { return contains(key) ? &*entries_[key.idx].value : nullptr; }

    // Indexing an absent entry (as opposed to looking it up) is a broken invariant.
    V& operator[](K key) {
        check_present(key);
        ++changes_, last_written_ = key;
        return *entries_[key.idx].value;
    }
    [[gnu::always_inline]] const V& operator[](K key) const {
        check_present(key);
        return *entries_[key.idx].value;
    }

    // Writes the value unless the stored entry belongs to a newer key of the same slot (versions
    // compared with wrap-around). Hands back the value it replaced, if it had the same version.
    std::optional<V> insert(K key, V value) {
        ++changes_, last_written_ = key;
        if (key.idx >= entries_.size()) entries_.resize(static_cast<size_t>(key.idx) + 1);
        Entry& entry = entries_[key.idx];
        std::optional<V> old;
        if (entry.value) {
            auto age = static_cast<int32_t>(key.version - entry.version);
            if (age < 0) return std::nullopt;
            if (age == 0) old = std::move(entry.value);
        }
        entry.value.emplace(std::move(value));
        entry.version = key.version;
        return old;
    }

    // Takes the entry only when the versions match.
    std::optional<V> remove(K key) {
        if (!contains(key)) return std::nullopt;
        ++changes_, last_written_ = key;
        return std::exchange(entries_[key.idx].value, std::nullopt);
    }

    const std::vector<Entry>& entries() const { return entries_; }
    uint64_t changes() const { return changes_; }
    K last_written() const { return last_written_; }  // the key of the last write access

    // Rebuilds a table from saved entries (value, version); vacant entries keep no version.
    static KeyTable from_entries(std::vector<std::pair<std::optional<V>, uint32_t>> saved) {
        KeyTable table;
        table.entries_.reserve(saved.size());
        for (auto& [value, version] : saved) {
            Entry entry;
            if (value) {
                entry.value = std::move(value);
                entry.version = version;
            }
            table.entries_.push_back(std::move(entry));
        }
        return table;
    }

private:
    // Inline like the arena's check, with the message formatted out of line.
    [[gnu::always_inline]] void check_present(K key) const {
        if (!contains(key)) [[unlikely]]
            absent_key(key);
    }
    [[noreturn, gnu::cold, gnu::noinline]] static void absent_key(K key) {
        fatal(fmt::format("no entry for key {}", key));
    }

    std::vector<Entry> entries_;
    uint64_t changes_ = 0;
    K last_written_{};
};

}  // namespace tavro::model
