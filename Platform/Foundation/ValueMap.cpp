/*
 * Keeps a string-keyed dictionary as one sorted block of entries that copies of a map share by
 * reference count. Look-ups turn a key into an index, and changes first make the block unshared,
 * then edit it in place or replace it. Bulk input goes through Builder, which fills a block of its
 * own without ordering it and leaves sorting and duplicate removal to build(). Throughout, a
 * block's size counts just the slots that hold constructed entries, because destroy() relies on
 * it.
 */
#include "Platform/Foundation/ValueMap.h"

#include "Platform/Foundation/Value.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

namespace plat {

namespace {

// Raised by insert_value() and erase() for entries shifted within the order; merging, growing a
// block and Builder leave it alone. Being per thread, it needs no lock.
thread_local std::uint64_t t_value_map_entries_moved = 0;

// Views the key as plain 16-bit units, the size of a QChar. The pointer is borrowed from key and
// lasts while key is unchanged.
const char16_t* key_units(const QString& key) {
    return reinterpret_cast<const char16_t*>(key.constData());
}

// The order of QString::compare (case-sensitive: UTF-16 code unit by code
// unit, a prefix first), without its call: maps are small and their keys
// short, so most comparisons end at the first character. Keys are mostly the
// same shared constants, which answer at once.
int compare_keys(const QString& a, const QString& b) {
    const char16_t* x = key_units(a);
    const char16_t* y = key_units(b);
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    // The same start with another length is still another key, so both are tested.
    if (x == y && n == m)
        return 0;
    // "ab" against "b" ends at the first unit with -1, whatever the lengths.
    for (qsizetype i = 0, k = std::min(n, m); i < k; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    // One key is a prefix of the other here, or they are equal: "ab" against "abc" gives -1.
    return n < m ? -1 : n > m ? 1 : 0;
}

// Agrees with compare_keys() == 0, which lets a binary search by order be confirmed by this
// cheaper test.
bool keys_equal(const QString& a, const QString& b) {
    const qsizetype n = a.size();
    if (n != b.size())
        return false;
    const char16_t* x = key_units(a);
    const char16_t* y = key_units(b);
    return x == y || std::memcmp(x, y, std::size_t(n) * sizeof(char16_t)) == 0;
}

// Up to this many entries an exact look-up reads the keys in order: most
// differ from the one sought in length, which is one comparison each.
constexpr qsizetype kLinearLookupSize = 8;

} // namespace

std::uint64_t ValueMap::entries_moved_on_this_thread() noexcept {
    return t_value_map_entries_moved;
}

// Returns a block owned once, with raw slots and size 0. Callers construct entries by placement
// new and count them in size.
ValueMap::Data* ValueMap::allocate(qsizetype capacity) {
    assert(capacity > 0);
    void* raw = ::operator new(sizeof(Data) + std::size_t(capacity) * sizeof(Entry));
    Data* data = new (raw) Data;
    data->ref.store(1, std::memory_order_relaxed);
    data->size = 0;
    data->capacity = capacity;
    return data;
}

// Ends the counted entries; slots past size are raw memory and must not be destroyed.
void ValueMap::destroy(Data* data) noexcept {
    std::destroy_n(entries(data), data->size);
    ::operator delete(data);
}

// Goes through Builder, so the list may be unsorted and the later of two equal keys wins: b=1,
// a=2, b=3 gives a=2, b=3.
ValueMap::ValueMap(std::initializer_list<std::pair<QString, Value>> list) {
    Builder builder;
    builder.reserve(qsizetype(list.size()));
    for (const auto& [key, value] : list)
        builder.append(key, value);
    *this = builder.build();
}

// Halves the range [low, high) until it is empty. With keys a, c, e and d sought: mid 1 is less,
// so low is 2; mid 2 is not, so high is 2, and the answer is 2. A key past the last one answers
// size.
qsizetype ValueMap::lower_index(const QString& key) const {
    if (!d)
        return 0;
    const Entry* e = entries(d);
    qsizetype low = 0;
    qsizetype high = d->size;
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (compare_keys(e[mid].key, key) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

qsizetype ValueMap::index_of(const QString& key) const {
    if (!d)
        return -1;
    const Entry* e = entries(d);
    if (d->size <= kLinearLookupSize) {
        for (qsizetype i = 0, n = d->size; i < n; ++i) {
            if (keys_equal(e[i].key, key))
                return i;
        }
        return -1;
    }
    const qsizetype at = lower_index(key);
    // The index may equal size, so the bound is tested before the entry is read.
    return at < d->size && keys_equal(e[at].key, key) ? at : -1;
}

void ValueMap::reserve_unshared(qsizetype capacity) {
    if (d && isDetached() && d->capacity >= capacity)
        return;
    // A request below the current size is raised to it, so that the entries fit.
    capacity = std::max(capacity, size());
    if (capacity == 0) {
        release();
        return;
    }
    Data* fresh = allocate(capacity);
    if (d) {
        Entry* from = entries(d);
        Entry* to = entries(fresh);
        // A sole owner may give its entries away; a shared block must stay intact for the other
        // maps, so it is copied.
        if (isDetached())
            std::uninitialized_move_n(from, d->size, to);
        else
            std::uninitialized_copy_n(from, d->size, to);
        fresh->size = d->size;
    }
    // Drops this map's hold on the old block after its entries have been taken over.
    release();
    d = fresh;
}

// The new block has no spare slot, and pointers and iterators into the old one no longer belong to
// this map.
void ValueMap::detach() {
    if (d && !isDetached())
        reserve_unshared(d->size);
}

// Handles four cases in turn: the key exists, the block is shared, there is no free slot, or there
// is one. Just the first leaves the size as it is.
template <class V> ValueMap::iterator ValueMap::insert_value(const QString& key, V&& value) {
    const qsizetype at = lower_index(key);
    if (d && at < d->size && keys_equal(entries(d)[at].key, key)) {
        // Copies of the map must keep the old value. Detaching preserves positions, so the index
        // stays right.
        detach();
        Entry& e = entries(d)[at];
        e.value = std::forward<V>(value);
        return iterator(&e);
    }
    const qsizetype n = size();
    if (d && !isDetached()) {
        // A shared map usually gets a key or two more: its entries are
        // copied once, around the new one, into a block of its own with
        // room for one more (rather than copied, then moved to make room).
        Data* fresh = allocate(n + 2);
        const Entry* from = entries(d);
        Entry* to = entries(fresh);
        // With n = 3 and at = 1: entry 0 goes to slot 0, the new one to slot 1, entries 1 and 2 to
        // slots 2 and 3, with one of the five slots left free.
        std::uninitialized_copy_n(from, at, to);
        new (to + at) Entry{key, std::forward<V>(value)};
        std::uninitialized_copy_n(from + at, n - at, to + at + 1);
        fresh->size = n + 1;
        // Counted as the insertion into a copy counts them.
        t_value_map_entries_moved += std::uint64_t(n - at);
        // Comes after the new entry is built, since value may refer into the old block.
        release();
        d = fresh;
        return iterator(to + at);
    }
    if (!d || d->capacity == n) {
        // An owned map grows geometrically.
        const qsizetype room = std::max<qsizetype>(4, n * 2);
        // Copy the value first: it may live in this map's block.
        Value keep(std::forward<V>(value));
        // Capacity goes 4, 8, 16 and so on. The block then is unshared and has room, so the call
        // below doesn't get here again.
        reserve_unshared(room);
        return insert_value(key, std::move(keep));
    }
    Entry* e = entries(d);
    if (at == n) {
        new (e + n) Entry{key, std::forward<V>(value)};
    } else {
        // Built before the shift, because value may refer to an entry about to move.
        Entry incoming{key, std::forward<V>(value)};
        // Slot n is raw and needs construction; the others are assigned. With n = 4 and at = 1,
        // entry 3 is constructed in slot 4, entries 1 and 2 move to 2 and 3, and the counter rises
        // by 3.
        new (e + n) Entry(std::move(e[n - 1]));
        std::move_backward(e + at, e + n - 1, e + n);
        e[at] = std::move(incoming);
        t_value_map_entries_moved += std::uint64_t(n - at);
    }
    ++d->size;
    return iterator(e + at);
}

ValueMap::iterator ValueMap::insert(const QString& key, const Value& value) {
    return insert_value(key, value);
}

ValueMap::iterator ValueMap::insert(const QString& key, Value&& value) {
    return insert_value(key, std::move(value));
}

// Takes one pass over both maps instead of shifting entries for each key.
void ValueMap::insert(const ValueMap& other) {
    if (other.isEmpty() || isSharedWith(other))
        return;
    if (isEmpty()) {
        *this = other;
        return;
    }
    // Merge the two sorted blocks; other wins on equal keys.
    const ValueMap mine = std::move(*this);
    // Enough for disjoint keys; keys in both maps leave spare slots.
    Data* merged = allocate(mine.size() + other.size());
    Entry* out = entries(merged);
    const Entry* a = entries(mine.d);
    const Entry* a_end = a + mine.size();
    const Entry* b = entries(other.d);
    const Entry* b_end = b + other.size();
    // Owns the block from here on. Since size grows with each entry, an exception while copying
    // still frees exactly what was built.
    ValueMap result(merged);
    while (a != a_end || b != b_end) {
        // A side that has run out loses. Merging a=1, c=2 with b=3, c=4 gives a=1, b=3, c=4: on
        // equal keys c is 0, b's entry is taken and both sides advance.
        const int c = a == a_end ? 1 : b == b_end ? -1 : compare_keys(a->key, b->key);
        const Entry& next = c < 0 ? *a : *b;
        new (out) Entry(next);
        ++out;
        ++merged->size;
        if (c <= 0)
            ++a;
        if (c >= 0)
            ++b;
    }
    *this = std::move(result);
}

ValueMap::iterator ValueMap::erase(const_iterator first, const_iterator last) {
    // Offsets are taken before detach(), which may replace the block the iterators point into.
    const qsizetype from = first.entry() - (d ? entries(d) : nullptr);
    const qsizetype to = last.entry() - (d ? entries(d) : nullptr);
    if (from == to)
        return d ? iterator(entries(d) + from) : iterator();
    detach();
    Entry* e = entries(d);
    // Erasing [1, 3) of five entries moves entries 3 and 4 to slots 1 and 2, destroys slots 3 and
    // 4 and counts 2 moves. Capacity stays.
    std::move(e + to, e + d->size, e + from);
    std::destroy(e + d->size - (to - from), e + d->size);
    t_value_map_entries_moved += std::uint64_t(d->size - to);
    d->size -= to - from;
    return iterator(e + from);
}

ValueMap::iterator ValueMap::erase(const_iterator it) {
    return erase(it, it + 1);
}

qsizetype ValueMap::remove(const QString& key) {
    const qsizetype i = index_of(key);
    if (i < 0)
        return 0;
    // Letting go of the block spares a shared map the copy that erase() would make.
    if (size() == 1) {
        clear();
        return 1;
    }
    erase(constBegin() + i);
    return 1;
}

Value ValueMap::take(const QString& key) {
    const qsizetype i = index_of(key);
    if (i < 0)
        return Value();
    // Moves the value out just when no other map can see it. A missing key and a stored null both
    // answer null.
    Value taken = isDetached() ? std::move(entries(d)[i].value) : entries(d)[i].value;
    erase(constBegin() + i);
    return taken;
}

// The reference lasts until the map next changes or detaches.
Value& ValueMap::operator[](const QString& key) {
    const qsizetype i = index_of(key);
    if (i >= 0) {
        detach();
        return entries(d)[i].value;
    }
    return *insert(key, Value());
}

// Leaves the map unshared whether or not the key is found, since the non-const end() detaches too.
ValueMap::iterator ValueMap::find(const QString& key) {
    const qsizetype i = index_of(key);
    if (i < 0)
        return end();
    detach();
    return iterator(entries(d) + i);
}

ValueMap::const_iterator ValueMap::lowerBound(const QString& key) const {
    return begin() + lower_index(key);
}

// With keys a and c, both a and b answer index 1, and c answers 2, the end.
ValueMap::const_iterator ValueMap::upperBound(const QString& key) const {
    const qsizetype i = lower_index(key);
    const bool found = d && i < d->size && keys_equal(entries(d)[i].key, key);
    return begin() + (found ? i + 1 : i);
}

// In key order, so position i here matches position i of values().
QList<QString> ValueMap::keys() const {
    QList<QString> out;
    out.reserve(size());
    for (auto it = begin(); it != end(); ++it)
        out.append(it.key());
    return out;
}

QList<Value> ValueMap::values() const {
    QList<Value> out;
    out.reserve(size());
    for (auto it = begin(); it != end(); ++it)
        out.append(it.value());
    return out;
}

bool operator==(const ValueMap& a, const ValueMap& b) {
    if (a.d == b.d)
        return true;
    if (a.size() != b.size())
        return false;
    if (a.isEmpty())
        return true;
    const ValueMap::Entry* x = ValueMap::entries(a.d);
    const ValueMap::Entry* y = ValueMap::entries(b.d);
    // Both blocks are sorted without duplicates, so equal maps hold equal keys at equal positions.
    for (qsizetype i = 0, n = a.size(); i < n; ++i) {
        if (!keys_equal(x[i].key, y[i].key) || !(x[i].value == y[i].value))
            return false;
    }
    return true;
}

// ---- Builder

ValueMap::Builder::~Builder() {
    // Set just while entries await build(). The builder is the block's sole owner, so no count is
    // consulted.
    if (m_data)
        ValueMap::destroy(m_data);
}

void ValueMap::Builder::reserve(qsizetype count) {
    if (count <= 0 || (m_data && m_data->capacity >= count))
        return;
    Data* fresh = ValueMap::allocate(count);
    if (m_data) {
        std::uninitialized_move_n(ValueMap::entries(m_data), m_data->size, ValueMap::entries(fresh));
        fresh->size = m_data->size;
        ValueMap::destroy(m_data);
    }
    m_data = fresh;
}

// Returns a raw slot past the last entry. The caller constructs the entry there, then raises size,
// so a failed construction isn't counted.
ValueMap::Entry* ValueMap::Builder::grow_for_one() {
    const qsizetype n = size();
    if (!m_data || m_data->capacity == n)
        reserve(std::max<qsizetype>(8, n * 2));
    return ValueMap::entries(m_data) + n;
}

void ValueMap::Builder::append(const QString& key, const Value& value) {
    Entry* slot = grow_for_one();
    new (slot) Entry{key, value};
    ++m_data->size;
}

void ValueMap::Builder::append(QString&& key, Value&& value) {
    Entry* slot = grow_for_one();
    new (slot) Entry{std::move(key), std::move(value)};
    ++m_data->size;
}

ValueMap ValueMap::Builder::build() {
    m_dropped = 0;
    if (!m_data)
        return ValueMap();
    // The block changes hands with its reference count of 1, and the builder is left empty.
    ValueMap out(std::exchange(m_data, nullptr));
    Entry* first = ValueMap::entries(out.d);
    Entry* last = first + out.d->size;
    const auto less = [](const Entry& a, const Entry& b) { return compare_keys(a.key, b.key) < 0; };
    // Readers of our own files mostly see keys in order already.
    if (!std::is_sorted(first, last, less))
        std::stable_sort(first, last, less);
    // Keep the last of each run of equal keys: stable sorting kept their order.
    Entry* out_end = first;
    // Keys b, a, b arrive here as a, b, b: a stays, the second b moves over the first, and
    // dropped_duplicates() becomes 1.
    for (Entry* it = first; it != last;) {
        Entry* run_end = it + 1;
        while (run_end != last && keys_equal(run_end->key, it->key))
            ++run_end;
        // Skips moving an entry onto itself.
        if (out_end != run_end - 1)
            *out_end = std::move(*(run_end - 1));
        ++out_end;
        it = run_end;
    }
    std::destroy(out_end, last);
    m_dropped = last - out_end;
    out.d->size = out_end - first;
    // Space was reserved but nothing appended; the map then holds no block.
    if (out.d->size == 0)
        out.clear();
    return out;
}

} // namespace plat
