// One index from names to a small value, shared by the download plan (each local name to its
// first entry) and the name rules (each folded path to what stands under it). Portable.
//
// Open addressing over one flat array, grown at half full, so that a lookup costs a cache
// line or two rather than a chain of nodes: the lists are large (a real game lists 100,000
// files), and std::unordered_map with a reserve in its place made the plan benchmark's
// median 12-36 % slower (docs/version-list.md). The keys are views: their bytes must outlive the
// index and stay where they are while it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

template <class tValue> class cNameIndex
{
public:
    // Room for `expected` names before the first growth.
    explicit cNameIndex(size_t expected)
    {
        size_t capacity = 16;
        while (capacity < expected * 2)
            capacity *= 2;
        m_slots.resize(capacity);
    }

    // The hash that Enter and Find take. A caller with many keys at hand hashes them all in
    // a loop of its own first: the probes that follow then overlap their cache misses.
    static uint32_t HashOf(std::string_view key)
    {
        return static_cast<uint32_t>(std::hash<std::string_view>()(key));
    }

    // Enters `value` under `key` unless the key is taken. Returns the value under the key
    // (the earlier one when it was taken) and whether `value` was entered; the pointer holds
    // until the next Enter.
    std::pair<const tValue*, bool> Enter(std::string_view key, const tValue& value)
    {
        return Enter(key, HashOf(key), value);
    }
    // As above, with `hash` == HashOf(key).
    std::pair<const tValue*, bool> Enter(std::string_view key, uint32_t hash, const tValue& value)
    {
        cSlot* slot = &SlotFor(key, hash);
        if (slot->key != nullptr)
            return {&slot->value, false};
        *slot = {key.data(), static_cast<uint32_t>(key.size()), hash, value};
        if (++m_count * 2 > m_slots.size())
        {
            Grow();
            slot = &SlotFor(key, hash);
        }
        return {&slot->value, true};
    }

    // The value under `key`, or nullptr.
    const tValue* Find(std::string_view key) const { return Find(key, HashOf(key)); }
    // As above, with `hash` == HashOf(key).
    const tValue* Find(std::string_view key, uint32_t hash) const
    {
        const cSlot& slot = const_cast<cNameIndex*>(this)->SlotFor(key, hash);
        return slot.key == nullptr ? nullptr : &slot.value;
    }

private:
    struct cSlot
    {
        const char* key = nullptr; // nullptr marks a free slot
        uint32_t length = 0;
        uint32_t hash = 0;
        tValue value{};
    };

    cSlot& SlotFor(std::string_view key, uint32_t hash)
    {
        const size_t mask = m_slots.size() - 1;
        size_t at = hash & mask;
        while (m_slots[at].key != nullptr &&
               (m_slots[at].hash != hash ||
                std::string_view(m_slots[at].key, m_slots[at].length) != key))
            at = (at + 1) & mask;
        return m_slots[at];
    }

    void Grow()
    {
        std::vector<cSlot> old(m_slots.size() * 2);
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (const cSlot& slot : old)
        {
            if (slot.key == nullptr)
                continue;
            size_t at = slot.hash & mask;
            while (m_slots[at].key != nullptr)
                at = (at + 1) & mask;
            m_slots[at] = slot;
        }
    }

    std::vector<cSlot> m_slots; // a power of two, at least twice the names
    size_t m_count = 0;
};
