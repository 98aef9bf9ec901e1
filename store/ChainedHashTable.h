#pragma once
// The INI store's map from names to values: a chained hash table of 17
// buckets whose enumeration order is part of the file format.
//
//   hash   = for each UTF-16 code unit c: hash * 33 + c  (unsigned 32-bit, wrapping)
//   bucket = hash % 17
//   a new entry goes to the FRONT of its bucket's chain; replacing a value keeps
//   the entry where it is; removing unlinks it and leaves the others in order;
//   enumeration visits buckets 0..16, each chain front to back (newest first);
//   lookup compares the stored hash first, then the name (exact case).
//
// Entries live in one vector (slots of removed entries are reused) and the chains
// link them by index, so a table costs one allocation, not one per entry. Past
// kIndexThreshold entries (the section table of a long list) an index from name to
// slot sits beside the chains so that lookups do not walk 1/17 of the table. The
// index only speeds up lookups; the chains alone decide the order.
#include <QHash>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

template <class Value>
class ChainedHashTable {
public:
    static constexpr int kBuckets = 17;
    static constexpr int kIndexThreshold = 64;

    static std::uint32_t Hash(QStringView name) {
        std::uint32_t hash = 0;
        for (QChar c : name) hash = hash * 33u + c.unicode();
        return hash;
    }
    static int BucketOf(QStringView name) { return static_cast<int>(Hash(name) % kBuckets); }

    ChainedHashTable() { m_heads.fill(kNone); }

    int Size() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }

    // Exact-case lookup; nullptr when absent. A pointer into the table stays valid
    // until the next insertion into this same table.
    Value* Find(const QString& name) {
        const std::int32_t slot = SlotOf(name, Hash(name));
        return slot == kNone ? nullptr : &m_slots[slot].value;
    }
    const Value* Find(const QString& name) const {
        const std::int32_t slot = SlotOf(name, Hash(name));
        return slot == kNone ? nullptr : &m_slots[slot].value;
    }

    // The entry of that name, created with a default value at the front of its chain
    // when missing; second is true when it was created.
    std::pair<Value*, bool> FindOrInsert(const QString& name) {
        const std::uint32_t hash = Hash(name);
        std::int32_t slot = SlotOf(name, hash);
        if (slot != kNone) return {&m_slots[slot].value, false};
        if (m_free != kNone) {
            slot = m_free;
            m_free = m_slots[slot].next;
        } else {
            slot = static_cast<std::int32_t>(m_slots.size());
            m_slots.emplace_back();
        }
        Slot& s = m_slots[slot];
        s.name = name;
        s.hash = hash;
        std::int32_t& head = m_heads[hash % kBuckets];
        s.prev = kNone;
        s.next = head;
        if (head != kNone) m_slots[head].prev = slot;
        head = slot;
        ++m_size;
        if (!m_index.isEmpty()) {
            m_index.insert(name, slot);
        } else if (m_size > kIndexThreshold) {
            BuildIndex();
        }
        return {&s.value, true};
    }

    // Stores value under name: an existing entry keeps its place, a new one goes to
    // the front of its chain. Returns true when the entry was created.
    template <class V>
    bool Set(const QString& name, V&& value) {
        auto [slot, created] = FindOrInsert(name);
        *slot = std::forward<V>(value);
        return created;
    }

    // Unlinks the entry; false when there was none.
    bool Remove(const QString& name) {
        const std::uint32_t hash = Hash(name);
        const std::int32_t slot = SlotOf(name, hash);
        if (slot == kNone) return false;
        Slot& s = m_slots[slot];
        if (s.prev != kNone) {
            m_slots[s.prev].next = s.next;
        } else {
            m_heads[hash % kBuckets] = s.next;
        }
        if (s.next != kNone) m_slots[s.next].prev = s.prev;
        if (!m_index.isEmpty()) m_index.remove(name);
        s.name = QString();
        s.value = Value();
        s.next = m_free;
        m_free = slot;
        --m_size;
        return true;
    }

    void Clear() {
        m_slots.clear();
        m_heads.fill(kNone);
        m_index.clear();
        m_free = kNone;
        m_size = 0;
    }

    // Calls f(name, value) for every entry in enumeration order.
    template <class F>
    void ForEach(F&& f) const {
        for (std::int32_t head : m_heads)
            for (std::int32_t i = head; i != kNone; i = m_slots[i].next)
                f(m_slots[i].name, m_slots[i].value);
    }

private:
    static constexpr std::int32_t kNone = -1;

    struct Slot {
        QString name;
        Value value{};
        std::uint32_t hash = 0;
        std::int32_t prev = kNone;
        std::int32_t next = kNone;  // also links the free slots
    };

    std::int32_t SlotOf(const QString& name, std::uint32_t hash) const {
        if (!m_index.isEmpty()) return m_index.value(name, kNone);
        for (std::int32_t i = m_heads[hash % kBuckets]; i != kNone; i = m_slots[i].next)
            if (m_slots[i].hash == hash && m_slots[i].name == name) return i;
        return kNone;
    }

    void BuildIndex() {
        m_index.reserve(m_size * 2);
        for (std::int32_t head : m_heads)
            for (std::int32_t i = head; i != kNone; i = m_slots[i].next)
                m_index.insert(m_slots[i].name, i);
    }

    std::vector<Slot> m_slots;
    std::array<std::int32_t, kBuckets> m_heads;
    std::int32_t m_free = kNone;
    int m_size = 0;
    QHash<QString, std::int32_t> m_index;  // empty until the table outgrows kIndexThreshold
};
