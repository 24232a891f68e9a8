/*
 * Defines the entry type, the two iterators and the short accessors of the dictionary, which need
 * to know the size and members of a value. Iterators are bare pointers into the map's entry block,
 * and they dereference to the value, with the key at hand through key(). Const accessors read the
 * shared block as it is, while the non-const begin() and end() detach first. A change or detach
 * that replaces the block leaves earlier iterators and pointers behind.
 */
#pragma once

// The members of ValueMap that need a complete Value. Value.h includes this
// after defining Value; include Value.h rather than this file. (Included on
// its own, it brings Value.h first; from Value.h that include is skipped.)
#include "Platform/Foundation/Value.h"

namespace plat {

// One slot of the block. Changing a key in place would break the sort order that look-ups depend
// on.
struct ValueMap::Entry {
    QString key;
    Value value;
};

// Holds no reference to the block, so the map must outlive it and keep its block.
class ValueMap::const_iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using difference_type = qsizetype;
    using value_type = Value;
    using pointer = const Value*;
    using reference = const Value&;

    const_iterator() = default;
    explicit const_iterator(const Entry* entry) : m_entry(entry) {}

    const QString& key() const { return m_entry->key; }
    const Value& value() const { return m_entry->value; }
    const Value& operator*() const { return m_entry->value; }
    const Value* operator->() const { return &m_entry->value; }

    const_iterator& operator++() {
        ++m_entry;
        return *this;
    }
    // Hands back the old position while this iterator steps on.
    const_iterator operator++(int) { return const_iterator(m_entry++); }
    const_iterator& operator--() {
        --m_entry;
        return *this;
    }
    const_iterator operator--(int) { return const_iterator(m_entry--); }
    const_iterator& operator+=(qsizetype n) {
        m_entry += n;
        return *this;
    }
    const_iterator& operator-=(qsizetype n) {
        m_entry -= n;
        return *this;
    }
    friend const_iterator operator+(const_iterator it, qsizetype n) { return it += n; }
    friend const_iterator operator-(const_iterator it, qsizetype n) { return it -= n; }
    // The distance has a meaning just within one block, as pointer subtraction does.
    friend qsizetype operator-(const_iterator a, const_iterator b) { return a.m_entry - b.m_entry; }
    friend bool operator==(const_iterator a, const_iterator b) { return a.m_entry == b.m_entry; }
    friend auto operator<=>(const_iterator a, const_iterator b) { return a.m_entry <=> b.m_entry; }

    // Lets ValueMap::erase() turn the iterator into an index.
    const Entry* entry() const { return m_entry; }

private:
    const Entry* m_entry = nullptr;
};

// Gives write access to values but not to keys. The map has already detached when it hands one
// out, so writing doesn't reach copies made earlier; a copy made afterwards shares the block and
// would see the write.
class ValueMap::iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using difference_type = qsizetype;
    using value_type = Value;
    using pointer = Value*;
    using reference = Value&;

    iterator() = default;
    explicit iterator(Entry* entry) : m_entry(entry) {}
    // Lets the result of find() or begin() be passed to erase(), which takes const iterators.
    operator const_iterator() const { return const_iterator(m_entry); }

    const QString& key() const { return m_entry->key; }
    Value& value() const { return m_entry->value; }
    Value& operator*() const { return m_entry->value; }
    Value* operator->() const { return &m_entry->value; }

    iterator& operator++() {
        ++m_entry;
        return *this;
    }
    iterator operator++(int) { return iterator(m_entry++); }
    iterator& operator--() {
        --m_entry;
        return *this;
    }
    iterator operator--(int) { return iterator(m_entry--); }
    iterator& operator+=(qsizetype n) {
        m_entry += n;
        return *this;
    }
    iterator& operator-=(qsizetype n) {
        m_entry -= n;
        return *this;
    }
    friend iterator operator+(iterator it, qsizetype n) { return it += n; }
    friend iterator operator-(iterator it, qsizetype n) { return it -= n; }
    friend qsizetype operator-(iterator a, iterator b) { return a.m_entry - b.m_entry; }
    friend bool operator==(iterator a, iterator b) { return a.m_entry == b.m_entry; }
    friend auto operator<=>(iterator a, iterator b) { return a.m_entry <=> b.m_entry; }

private:
    Entry* m_entry = nullptr;
};

// The slots start right behind the header. data must not be null, so callers test d or know that
// the map has entries.
inline ValueMap::Entry* ValueMap::entries(Data* data) noexcept {
    // Without this the first slot could be misaligned for an Entry.
    static_assert(sizeof(Data) % alignof(Entry) == 0);
    return reinterpret_cast<Entry*>(data + 1);
}

// A map without a block gives null for both begin() and end(), which makes an empty range.
inline ValueMap::const_iterator ValueMap::begin() const noexcept {
    return const_iterator(d ? entries(d) : nullptr);
}
inline ValueMap::const_iterator ValueMap::end() const noexcept {
    return const_iterator(d ? entries(d) + d->size : nullptr);
}
inline ValueMap::const_iterator ValueMap::cbegin() const noexcept {
    return begin();
}
inline ValueMap::const_iterator ValueMap::cend() const noexcept {
    return end();
}
inline ValueMap::const_iterator ValueMap::constBegin() const noexcept {
    return begin();
}
inline ValueMap::const_iterator ValueMap::constEnd() const noexcept {
    return end();
}
inline ValueMap::iterator ValueMap::begin() {
    // Copying the map between begin() and end() would make end() detach to another block, and the
    // two would no longer form a range.
    detach();
    return iterator(d ? entries(d) : nullptr);
}
inline ValueMap::iterator ValueMap::end() {
    detach();
    return iterator(d ? entries(d) + d->size : nullptr);
}

// Looks up without detaching. The pointer leads into the block itself, so a change to the map can
// invalidate it.
inline const Value* ValueMap::value_if(const QString& key) const {
    const qsizetype i = index_of(key);
    return i >= 0 ? &entries(d)[i].value : nullptr;
}
inline Value ValueMap::value(const QString& key) const {
    const Value* v = value_if(key);
    return v ? *v : Value();
}
// The fallback stands in for a missing key; a key stored with a null value answers that null.
inline Value ValueMap::value(const QString& key, const Value& fallback) const {
    const Value* v = value_if(key);
    return v ? *v : fallback;
}
inline Value ValueMap::operator[](const QString& key) const {
    return value(key);
}

// Doesn't detach, unlike the non-const find().
inline ValueMap::const_iterator ValueMap::constFind(const QString& key) const {
    const qsizetype i = index_of(key);
    return i >= 0 ? const_iterator(entries(d) + i) : end();
}

inline ValueMap::const_iterator ValueMap::find(const QString& key) const {
    return constFind(key);
}

// Needs a map with at least one entry, as do lastKey(), first() and last(): none of them tests d.
inline const QString& ValueMap::firstKey() const {
    return entries(d)[0].key;
}
// The block is sorted, so the last slot holds the greatest key.
inline const QString& ValueMap::lastKey() const {
    return entries(d)[d->size - 1].key;
}
inline const Value& ValueMap::first() const {
    return entries(d)[0].value;
}
inline const Value& ValueMap::last() const {
    return entries(d)[d->size - 1].value;
}

} // namespace plat
