#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace plat {

class Value;

// A dictionary from strings to values, sorted by key so that iteration,
// writing and comparison are deterministic.
//
// The entries live in one contiguous block shared between copies (atomic
// reference count, so copies may cross threads): a copy is one pointer, a
// change to a shared map copies the block once, a lookup is a binary search.
// The API follows QMap's, including its meanings: insert replaces, `*it` is
// the value, mutable access (begin(), find(), operator[]) detaches.
//
// Inserting one key shifts the entries after it, so building a large map key
// by key is quadratic: code that builds a map from outside input uses
// Builder, which sorts once.
//
// Members that need a complete Value are defined at the end of Value.h.
class ValueMap {
public:
    struct Entry;
    class iterator;
    class const_iterator;
    class Builder;

    using key_type = QString;
    using mapped_type = Value;
    using size_type = qsizetype;
    using difference_type = qsizetype;

    ValueMap() noexcept = default;
    ValueMap(std::initializer_list<std::pair<QString, Value>> entries);
    ValueMap(const ValueMap& other) noexcept : d(other.d) { retain(); }
    ValueMap(ValueMap&& other) noexcept : d(std::exchange(other.d, nullptr)) {}
    ValueMap& operator=(const ValueMap& other) noexcept {
        ValueMap(other).swap(*this);
        return *this;
    }
    ValueMap& operator=(ValueMap&& other) noexcept {
        ValueMap(std::move(other)).swap(*this);
        return *this;
    }
    ~ValueMap() { release(); }

    void swap(ValueMap& other) noexcept { std::swap(d, other.d); }

    qsizetype size() const noexcept { return d ? d->size : 0; }
    qsizetype count() const noexcept { return size(); }
    qsizetype count(const QString& key) const { return contains(key) ? 1 : 0; }
    bool isEmpty() const noexcept { return size() == 0; }
    bool empty() const noexcept { return isEmpty(); }

    bool contains(const QString& key) const { return index_of(key) >= 0; }
    // The value for key, or a null value (the fallback) when there is none.
    Value value(const QString& key) const;
    Value value(const QString& key, const Value& fallback) const;
    // The value for key, or nullptr; valid until the map changes.
    const Value* value_if(const QString& key) const;
    QList<QString> keys() const;
    QList<Value> values() const;
    const QString& firstKey() const;
    const QString& lastKey() const;
    const Value& first() const;
    const Value& last() const;

    // Replaces the value of an existing key.
    iterator insert(const QString& key, const Value& value);
    iterator insert(const QString& key, Value&& value);
    // Every entry of other, replacing the values of keys present in both.
    void insert(const ValueMap& other);
    qsizetype remove(const QString& key);
    Value take(const QString& key);
    iterator erase(const_iterator it);
    iterator erase(const_iterator first, const_iterator last);
    void clear() { ValueMap().swap(*this); }
    // Inserts a null value when key is missing.
    Value& operator[](const QString& key);
    Value operator[](const QString& key) const;

    iterator begin();
    iterator end();
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept;
    const_iterator cend() const noexcept;
    const_iterator constBegin() const noexcept;
    const_iterator constEnd() const noexcept;
    iterator find(const QString& key);
    const_iterator find(const QString& key) const;
    const_iterator constFind(const QString& key) const;
    // The first entry whose key is not less (greater) than key.
    const_iterator lowerBound(const QString& key) const;
    const_iterator upperBound(const QString& key) const;

    // The maps share one block (two empty maps share none, and are shared).
    bool isSharedWith(const ValueMap& other) const noexcept { return d == other.d; }
    bool isDetached() const noexcept { return !d || d->ref.load(std::memory_order_relaxed) == 1; }
    void detach();

    friend bool operator==(const ValueMap& a, const ValueMap& b);

    // How many entries single inserts and removals have moved on this thread
    // so far. Lets tests check that readers of outside input build their maps
    // in bulk rather than key by key.
    static std::uint64_t entries_moved_on_this_thread() noexcept;

private:
    friend class Builder;
    // The block: this header, then `capacity` slots of which the first `size`
    // hold entries sorted by key without duplicates.
    struct Data {
        std::atomic<int> ref;
        qsizetype size;
        qsizetype capacity;
    };

    explicit ValueMap(Data* data) noexcept : d(data) {}
    void retain() const noexcept {
        if (d)
            d->ref.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (d && d->ref.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(d);
        d = nullptr;
    }
    static Data* allocate(qsizetype capacity);
    static void destroy(Data* data) noexcept;
    static Entry* entries(Data* data) noexcept;
    // Index of key, or -1.
    qsizetype index_of(const QString& key) const;
    // Index of the first entry not less than key.
    qsizetype lower_index(const QString& key) const;
    // Makes the block unshared with room for `capacity` entries.
    void reserve_unshared(qsizetype capacity);
    template <class V> iterator insert_value(const QString& key, V&& value);

    Data* d = nullptr;
};

inline void swap(ValueMap& a, ValueMap& b) noexcept {
    a.swap(b);
}

// Collects entries in any order, then sorts them once: the way to build a
// map from outside input. Of equal keys the last one added wins, as with
// repeated ValueMap::insert.
class ValueMap::Builder {
public:
    Builder() = default;
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder();

    void reserve(qsizetype count);
    void append(const QString& key, const Value& value);
    void append(QString&& key, Value&& value);
    qsizetype size() const noexcept { return m_data ? m_data->size : 0; }
    // The map of the entries appended; the builder is empty after.
    ValueMap build();
    // How many entries the last build() dropped for a later one of the same
    // key (for readers whose format forbids a key given twice).
    qsizetype dropped_duplicates() const noexcept { return m_dropped; }

private:
    Entry* grow_for_one();

    Data* m_data = nullptr;
    qsizetype m_dropped = 0;
};

} // namespace plat
