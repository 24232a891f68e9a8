#include "Platform/Text/MutableAttributedString.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <functional>
#include <iterator>

#include <QVarLengthArray>

namespace plat {

namespace {

// m_text_gap_at of a text without a gap that was read whole since it last
// changed (set where the gap closes, in AttributedString.cpp).
constexpr Index TextReadWhole = -1;

// Replaces [at, at + removed) of `s` by `text`. A replacement that shortens
// the text nearer its start than its end moves the characters in front of it
// rather than all those after it, and the string then simply starts later in
// its buffer: the rules of a pass go through a long text from its start,
// each taking out marks, and would otherwise move most of the text on every
// one of them.
void replace_moving_shorter_side(QString& s, Index at, Index removed, QStringView text) {
    const Index shrink = removed - text.size();
    // Text read from this very buffer is left to QString, which copies it.
    const bool aliases = !text.isEmpty() && std::less_equal<>()(s.constData(), text.constData()) &&
                         std::less<>()(text.constData(), s.constData() + s.size());
    const bool nearer_start = at < s.size() - at - removed;
    if (shrink < 0 && nearer_start && !aliases) {
        // A lengthening nearer the start moves the characters in front of it
        // into the room the buffer has before the text, where there is
        // enough: what shortenings took off the front left it there.
        QArrayDataPointer<char16_t>& d = s.data_ptr();
        const Index grow = -shrink;
        if (!d.needsDetach() && d.freeSpaceAtBegin() >= grow) {
            char16_t* begin = d.data();
            std::memmove(begin - grow, begin, std::size_t(at) * sizeof(char16_t));
            d.setBegin(begin - grow);
            d.size += grow;
            std::copy(text.utf16(), text.utf16() + text.size(), d.data() + at);
            return;
        }
    }
    if (shrink <= 0 || !nearer_start || aliases) {
        // QString grows its buffer to the exact new length: room is made in
        // proportion to the text, so that a text built up by many additions
        // (a pass appending what it is done with) is not copied every time.
        const Index needed = s.size() - shrink;
        if (shrink < 0 && !aliases && needed > s.capacity() - s.data_ptr().freeSpaceAtBegin())
            s.reserve(std::max<Index>(needed, 2 * s.size()));
        s.replace(at, removed, text.data(), text.size());
        return;
    }
    QChar* data = s.data(); // unshares `s`
    std::copy(text.begin(), text.end(), data + at + shrink);
    std::memmove(data + shrink, data, std::size_t(at) * sizeof(QChar));
    s.remove(0, shrink);
}

// Brings a gap of `gap` characters at the very end of `s` (where an edit of
// a text read whole leaves it) to `at`, where that moves fewer characters;
// answers whether it did.
bool open_text_gap_near_start(QString& s, Index gap, Index at) {
    // Brought from the end to an edit near the start, the gap would move
    // nearly the whole text (a pass working at the head of a long window
    // would pay that on every edit that follows a read); the characters in
    // front of the edit move down into the room before the text instead,
    // and the gap opens between them and the rest, which stays in place.
    const Index before = s.size() - gap; // where the gap begins
    if (gap == 0 || at >= before - at)
        return false;
    QArrayDataPointer<char16_t>& d = s.data_ptr();
    if (d.needsDetach() || d.freeSpaceAtBegin() < gap)
        return false;
    char16_t* begin = d.data();
    std::memmove(begin - gap, begin, std::size_t(at) * sizeof(char16_t));
    d.setBegin(begin - gap); // the same size: the gap at the end is dropped
    d.data()[d.size] = u'\0';
    return true;
}

} // namespace

// The runs a splice puts in, in order: on the stack up to a few, else on
// the heap.
class MutableAttributedString::SplicedPieces {
public:
    explicit SplicedPieces(std::size_t most) {
        if (most > m_few.size())
            m_many.reserve(most);
    }
    bool empty() const { return m_count == 0; }
    Run& back() { return data()[m_count - 1]; }
    Run& front() { return data()[0]; }
    void push_back(Run run) {
        if (m_count < m_few.size() && m_many.empty())
            m_few[m_count] = std::move(run);
        else {
            if (m_many.empty())
                std::move(m_few.begin(), m_few.begin() + std::ptrdiff_t(m_count), std::back_inserter(m_many));
            m_many.push_back(std::move(run));
        }
        ++m_count;
    }
    void pop_back() {
        back() = Run{};
        --m_count;
        if (!m_many.empty())
            m_many.pop_back();
    }
    std::size_t size() const { return m_count; }
    Run* begin() { return data(); }
    Run* end() { return data() + m_count; }

private:
    Run* data() { return m_many.empty() ? m_few.data() : m_many.data(); }

    std::array<Run, 6> m_few;
    std::vector<Run> m_many;
    std::size_t m_count = 0;
};

MutableAttributedString& MutableAttributedString::operator=(const AttributedString& other) {
    AttributedString::operator=(other);
    return *this;
}

Range MutableAttributedString::checked(Range range) const {
    assert(range.found() && range.location >= 0 && range.length >= 0 && range.max() <= length() &&
           "range outside the attributed string");
    return cut(range);
}

void MutableAttributedString::replaceCharactersInRange(Range range, const QString& string) {
    const Range r = checked(range);
    if (r.length == 0 && !string.isEmpty() && run_count() > 0) {
        // Insertion: the run of the character before (or, at the start, the
        // first run) grows over the new text.
        const std::size_t i = run_index_at(r.location == 0 ? 0 : r.location - 1);
        const Index n = string.size();
        // The runs after run i move with the length once it changes.
        move_gap(i + 1);
        m_ends[i] += n;
        replace_text(r.location, 0, string);
        edited(TextStorageEditedCharacters, r, n);
        return;
    }
    const std::size_t i = r.length > 0 ? run_index_at(r.location) : 0;
    if (r.length > 0 && !string.isEmpty() && r.max() <= run_end(i)) {
        // Characters of one run replaced by others with its attributes:
        // the run only changes length, between the same neighbours.
        move_gap(i + 1);
        m_ends[i] += string.size() - r.length;
        replace_text(r.location, r.length, string);
        edited(TextStorageEditedCharacters, r, string.size() - r.length);
        return;
    }
    // Replacement takes the attributes of the first replaced character; an
    // empty text has none.
    Run run{string.size(), string.isEmpty() ? AttributeDictionary() : attributesAtIndex(r.location)};
    replace(r, string, std::span<Run>(&run, string.isEmpty() ? 0 : 1), TextStorageEditedCharacters);
}

void MutableAttributedString::replaceCharactersInRange(Range range, const AttributedString& string) {
    // Copies first: `string` may be this very text (the characters are
    // shared, and copied only as this text changes them).
    const QString text = string.string();
    std::vector<Run> runs = runs_in(string, {0, string.length()});
    replace(checked(range), text, runs, TextStorageEditedCharacters | TextStorageEditedAttributes);
}

void MutableAttributedString::replaceCharactersInRange(Range range, AttributedString&& string) {
    if (&string == this) {
        replaceCharactersInRange(range, static_cast<const AttributedString&>(string));
        return;
    }
    const QString text = string.string();
    // Texts put in are mostly a run or two: their runs stay on the stack.
    const std::size_t count = string.run_count();
    std::array<Run, 4> few;
    std::vector<Run> many;
    if (count > few.size())
        many.resize(count);
    const std::span<Run> runs = count > few.size() ? std::span<Run>(many) : std::span<Run>(few.data(), count);
    take_runs(string, runs);
    replace(checked(range), text, runs, TextStorageEditedCharacters | TextStorageEditedAttributes);
}

void MutableAttributedString::replaceCharactersInRange(Range range, QStringView string,
                                                       const AttributeDictionary& attributes) {
    const Range r = checked(range);
    const Index n = string.size();
    const unsigned mask = TextStorageEditedCharacters | TextStorageEditedAttributes;
    if (n > 0 && run_count() > 0) {
        // The new characters fall in a run that has their attributes: it
        // only changes length, between the same neighbours. An insertion
        // between two runs may join either (at most one can be equal, as
        // neighbours differ).
        const std::size_t holding = run_index_at(r.location < length() ? r.location : r.location - 1);
        std::size_t i = holding;
        bool same = r.max() <= run_end(i) && run_attributes(i) == attributes;
        if (!same && r.length == 0 && i > 0 && run_start(i) == r.location) {
            --i;
            same = run_attributes(i) == attributes;
        }
        if (same) {
            move_gap(i + 1);
            m_ends[i] += n - r.length;
            replace_text(r.location, r.length, string);
            edited(mask, r, n - r.length);
            return;
        }
        // Or inside a run of other attributes, which they split.
        i = holding;
        if (r.max() <= run_end(i) && split_run(i, r, n, attributes)) {
            replace_text(r.location, r.length, string);
            edited(mask, r, n - r.length);
            return;
        }
    }
    Run run{n, n > 0 ? attributes : AttributeDictionary()};
    replace(r, string, std::span<Run>(&run, n > 0 ? 1 : 0), mask);
}

void MutableAttributedString::replaceCharactersInRange(Range range, QStringView string, Index split,
                                                       const AttributeDictionary& head_attributes,
                                                       const AttributeDictionary& attributes) {
    const Index n = string.size();
    split = std::clamp<Index>(split, 0, n);
    // A part without characters makes no run; equal dictionaries make one.
    std::array<Run, 2> two{Run{split, head_attributes}, Run{n, attributes}};
    const std::size_t first = split > 0 ? 0 : 1;
    const std::size_t count = (split > 0 ? 1 : 0) + (split < n ? 1 : 0);
    replace(checked(range), string, std::span<Run>(two.data() + first, count),
            TextStorageEditedCharacters | TextStorageEditedAttributes);
}

void MutableAttributedString::appendString(QStringView string, const AttributeDictionary& attributes) {
    if (string.isEmpty())
        return;
    const Index at = length();
    const Index n = string.size();
    // Every run lies in front of the gap, whose first slot takes the new
    // run unless the last run has the same attributes and grows instead.
    move_gap(run_count());
    if (m_gap_begin > 0 && m_attributes[m_gap_begin - 1] == attributes) {
        m_ends[m_gap_begin - 1] = at + n;
    } else {
        widen_gap(1);
        m_ends[m_gap_begin] = at + n;
        m_attributes[m_gap_begin] = attributes;
        ++m_gap_begin;
    }
    replace_text(at, 0, string);
    edited(TextStorageEditedCharacters | TextStorageEditedAttributes, {at, 0}, n);
}

void MutableAttributedString::insertAttributedString(const AttributedString& string, Index index) {
    replaceCharactersInRange(Range{index, 0}, string);
}

void MutableAttributedString::appendAttributedString(const AttributedString& string) {
    replaceCharactersInRange(Range{length(), 0}, string);
}

void MutableAttributedString::deleteCharactersInRange(Range range) {
    const Range r = checked(range);
    const std::size_t i = r.length > 0 ? run_index_at(r.location) : 0;
    if (r.length > 0 && r.max() <= run_end(i) && r.length < run_end(i) - run_start(i)) {
        // Characters taken out of one run that stays: it only gets
        // shorter, between the same neighbours, and nothing can coalesce.
        move_gap(i + 1);
        m_ends[i] -= r.length;
        replace_text(r.location, r.length, {});
        edited(TextStorageEditedCharacters, r, -r.length);
        return;
    }
    replace(r, QString(), {}, TextStorageEditedCharacters);
}

void MutableAttributedString::setAttributedString(const AttributedString& string) {
    replaceCharactersInRange(Range{0, length()}, string);
}

void MutableAttributedString::takeAttributedString(AttributedString&& string) {
    const Index old_length = length();
    AttributedString::operator=(std::move(string));
    string = AttributedString();
    edited(TextStorageEditedCharacters | TextStorageEditedAttributes, {0, old_length}, length() - old_length);
}

MutableAttributedString MutableAttributedString::takeTailFromIndex(Index index) {
    MutableAttributedString tail;
    moveTailFromIndex(index, tail);
    return tail;
}

void MutableAttributedString::moveTailFromIndex(Index index, MutableAttributedString& tail) {
    assert(&tail != this && tail.length() == 0 && "the tail goes to another, empty text");
    const Range r = checked({index, length() - index});
    if (r.length == 0)
        return;
    const Index old_length = length();
    // The room of the tail's table and characters. The tail is empty, so
    // every slot of its table is a slot of its gap, holding an empty
    // dictionary: the slots are taken over as they are, rather than
    // cleared and made again.
    std::vector<Index> ends = std::move(tail.m_ends);
    std::vector<AttributeDictionary> dictionaries = std::move(tail.m_attributes);
    QString room = std::move(tail.m_string);

    // The run holding `index` is split where it starts before it: one side
    // gets a copy of its dictionary, every other run's dictionary moves.
    const std::size_t first = run_index_at(r.location);
    const bool split = run_start(first) < r.location;
    const std::size_t count = run_count();
    const std::size_t kept = split ? first + 1 : first;
    // The tail keeps its runs after a gap at the start of its table, their
    // ends relative to its length (end - r.location - r.length, which is
    // end - old_length): the runs after this text's gap are stored so
    // already, and handing the tail's runs back from its start moves none.
    std::size_t tail_gap_end = 0;
    if (first < count - first) {
        // Fewer runs stay than go (a pass's window mostly starts near the
        // text's start): the tail takes this table, and the runs that stay
        // move to the room, whose other slots make this text's gap. The
        // runs that go must all lie behind the gap; a gap at the table's
        // end, where appending leaves it, is dropped first, so that
        // bringing it forward rewrites their ends and moves no dictionary.
        if (m_gap_begin > first && m_gap_end == m_ends.size()) {
            m_ends.resize(m_gap_begin);
            m_attributes.resize(m_gap_begin);
            m_gap_end = m_gap_begin;
        }
        move_gap(first);
        // The room gets as many slots as the table has: the runs that go
        // mostly come back to this text, which then has room for them.
        if (ends.size() < m_ends.size()) {
            ends.resize(m_ends.size());
            dictionaries.resize(m_ends.size());
        }
        for (std::size_t i = 0; i < first; ++i) {
            ends[i] = m_ends[i];
            dictionaries[i].swap(m_attributes[i]); // the slots left empty join the tail's gap
        }
        if (split) {
            ends[first] = r.location;
            dictionaries[first] = m_attributes[m_gap_end]; // the head's part
        }
        tail_gap_end = m_gap_end;
        m_ends.swap(ends);
        m_attributes.swap(dictionaries);
        m_gap_begin = kept;
        m_gap_end = m_ends.size();
    } else {
        // The runs that go move to the end of the room, behind its slots.
        const std::size_t gap = gap_size();
        if (ends.size() < count - first) {
            ends.resize(count - first);
            dictionaries.resize(count - first);
        }
        tail_gap_end = ends.size() - (count - first);
        std::size_t to = tail_gap_end;
        for (std::size_t i = first; i < std::min(count, m_gap_begin); ++i, ++to) {
            ends[to] = m_ends[i] - old_length;
            dictionaries[to].swap(m_attributes[i]);
        }
        for (std::size_t i = std::max(first, m_gap_begin); i < count; ++i, ++to) {
            ends[to] = m_ends[i + gap];
            dictionaries[to].swap(m_attributes[i + gap]);
        }
        if (split) // the head's part
            m_attributes[first < m_gap_begin ? first : first + gap] = dictionaries[tail_gap_end];
        // The runs that stay end up in front of the gap (their ends as is),
        // the slots after it are dropped: those of the runs that went are
        // left empty by the moves, and join the gap where they lie in front
        // of it.
        if (kept <= m_gap_begin)
            m_gap_begin = kept;
        else
            move_gap(kept);
        m_ends.resize(m_gap_end);
        m_attributes.resize(m_gap_end);
        if (split)
            m_ends[kept - 1] = r.location;
    }

    // The characters: the head copied into the room, which this text keeps
    // (wide enough for all it had, as what it gives away usually comes back
    // to it), while the tail takes the buffer, starting later in it.
    move_text_gap(r.location); // the head in one piece at the buffer's start
    room.resize(0);
    QArrayDataPointer<char16_t>& d = room.data_ptr();
    if (!d.needsDetach())
        d.setBegin(d.data() - d.freeSpaceAtBegin()); // all the room at its end
    room.reserve(old_length + std::clamp<Index>(old_length / 16, 64, Index(1) << 16));
    room.append(QStringView(m_string.constData(), r.location));
    QString buffer = std::move(m_string);
    buffer.remove(0, r.location + m_text_gap_length);
    m_string = std::move(room);
    m_text_gap_at = r.location;
    m_text_gap_length = 0;

    tail.m_string = std::move(buffer);
    tail.set_runs(std::move(ends), std::move(dictionaries));
    tail.m_gap_begin = 0;
    tail.m_gap_end = tail_gap_end;
    edited(TextStorageEditedCharacters, r, -r.length);
}

void MutableAttributedString::appendTakingHeadOf(MutableAttributedString& source, Index length) {
    assert(&source != this && "a text can't move characters to itself");
    const Range r = source.checked({0, length});
    if (r.length == 0)
        return;
    const Index at = this->length();
    if (at == 0 && r.length == source.length()) {
        // This text takes the other's contents whole, and leaves it its
        // own room.
        QString room = std::move(m_string);
        std::vector<Index> ends = std::move(m_ends);
        std::vector<AttributeDictionary> dictionaries = std::move(m_attributes);
        AttributedString::operator=(std::move(static_cast<AttributedString&>(source)));
        room.resize(0);
        ends.clear();
        dictionaries.clear();
        source.m_string = std::move(room);
        source.m_ends = std::move(ends);
        source.m_attributes = std::move(dictionaries);
        source.edited(TextStorageEditedCharacters, r, -r.length);
        edited(TextStorageEditedCharacters | TextStorageEditedAttributes, {0, 0}, r.length);
        return;
    }
    // The run holding the last moved character is split where it goes on
    // after it: this text gets a copy of its dictionary, and every run in
    // front of it moves.
    const std::size_t last = source.run_index_at(r.max() - 1);
    const bool split = source.run_end(last) > r.max();
    // The first run that stays in `source`. The runs in front of it are
    // read where they lie, on either side of its gap; only the runs that
    // stay yet lie in front of the gap move behind it, so that the gap can
    // then take the slots of every run that left.
    const std::size_t staying = split ? last : last + 1;
    if (source.m_gap_begin > staying)
        source.move_gap(staying);
    const std::size_t source_gap_begin = source.m_gap_begin;
    const std::size_t source_gap = source.gap_size();
    const Index source_length = source.length();
    move_gap(run_count());
    widen_gap(last + 1);
    // Read the tables through pointers from here on: nothing reallocates
    // them, and the loops over whole runs then carry no other test.
    Index* to_ends = m_ends.data();
    AttributeDictionary* to_attributes = m_attributes.data();
    const Index* from_ends = source.m_ends.data();
    AttributeDictionary* from_attributes = source.m_attributes.data();
    std::size_t to = m_gap_begin;
    std::size_t i = 0;
    // The runs of `source` are coalesced among themselves: only the first
    // can join the run in front of it, and it is then dropped (a run split
    // off keeps its dictionary in `source`).
    AttributeDictionary& first_moving = from_attributes[source_gap_begin > 0 ? 0 : source_gap];
    if (to > 0 && to_attributes[to - 1] == first_moving) {
        const Index first_end = source_gap_begin > 0 ? from_ends[0] : from_ends[source_gap] + source_length;
        to_ends[to - 1] = at + std::min(first_end, r.max());
        if (staying > 0)
            first_moving = AttributeDictionary();
        i = 1;
    }
    // The runs that move whole end inside the moved characters: their
    // ends as stored in front of the gap, relative to the length after it;
    // their dictionaries go into the empty slots of this text's gap.
    for (; i < std::min(staying, source_gap_begin); ++i, ++to) {
        to_ends[to] = at + from_ends[i];
        to_attributes[to].swap(from_attributes[i]);
    }
    for (; i < staying; ++i, ++to) {
        to_ends[to] = at + from_ends[i + source_gap] + source_length;
        to_attributes[to].swap(from_attributes[i + source_gap]);
    }
    if (split && i == last) {
        // Goes on after the moved characters, always behind the gap.
        to_ends[to] = r.max() + at;
        to_attributes[to] = from_attributes[last + source_gap];
        ++to;
    }
    m_gap_begin = to;
    // The moved runs' slots, emptied by the moves, join the gap, which now
    // starts the table; the runs after it keep their ends relative to the
    // length.
    source.m_gap_begin = 0;
    source.m_gap_end = staying + source_gap;

    replace_text(at, 0, source.text_view(r));
    source.remove_text_head(r.length);
    source.edited(TextStorageEditedCharacters, r, -r.length);
    edited(TextStorageEditedCharacters | TextStorageEditedAttributes, {at, 0}, r.length);
}

void MutableAttributedString::truncate_text(Index keep) {
    if (m_text_gap_length > 0 && m_text_gap_at <= keep) {
        // The characters kept run on after the gap.
        m_string.truncate(keep + m_text_gap_length);
        return;
    }
    // The gap, if any, lies among the characters cut.
    m_string.truncate(keep);
    if (m_text_gap_length > 0 || m_text_gap_at > keep) {
        m_text_gap_length = 0;
        m_text_gap_at = keep;
    }
}

void MutableAttributedString::remove_text_head(Index count) {
    // QString takes characters off the front of a buffer it alone holds by
    // starting the text later in it: nothing moves.
    if (m_text_gap_length > 0 && m_text_gap_at < count) {
        // The gap lies among the characters taken out: it goes with them.
        m_string.remove(0, count + m_text_gap_length);
        m_text_gap_length = 0;
        m_text_gap_at = 0;
        return;
    }
    m_string.remove(0, count);
    if (m_text_gap_at != TextReadWhole)
        m_text_gap_at = std::max<Index>(m_text_gap_at - count, 0);
}

void MutableAttributedString::replace(Range range, QStringView string, std::span<Run> runs, unsigned mask) {
    splice_runs(range.location, range.max(), string.size(), runs);
    replace_text(range.location, range.length, string);
    edited(mask, range, string.size() - range.length);
}

void MutableAttributedString::replace_text(Index at, Index removed, QStringView replacement) {
    // Text read from this very buffer through a view is copied first, as the
    // buffer is about to change; a QString sharing the buffer keeps the old
    // one when this text unshares it below.
    const char16_t* buffer = reinterpret_cast<const char16_t*>(m_string.constData());
    const char16_t* source = replacement.utf16();
    const bool aliases = !replacement.isEmpty() && std::less_equal<>()(buffer, source) &&
                         std::less<>()(source, buffer + m_string.size());
    // Mostly a word or a line: copied on the stack.
    QVarLengthArray<char16_t, 256> copy;
    if (aliases)
        copy.append(source, replacement.size());
    const QStringView text = aliases ? QStringView(copy.constData(), copy.size()) : replacement;
    const Index n = text.size();
    if (m_text_gap_at == TextReadWhole) {
        // The text was read whole since it last changed, and likely will be
        // again: it stays in one piece, changed in place. A gap of one
        // character at its end tells the next read whole (which closes it
        // at no cost) from no read at all, after which the next change
        // opens a gap where it happens.
        replace_moving_shorter_side(m_string, at, removed, text);
        QArrayDataPointer<char16_t>& d = m_string.data_ptr();
        m_text_gap_at = m_string.size();
        if (!d.needsDetach() && d.freeSpaceAtEnd() > 1) {
            m_string.resize(m_string.size() + 1);
            m_text_gap_length = 1;
        }
        return;
    }
    if (m_text_gap_at + m_text_gap_length == m_string.size() &&
        open_text_gap_near_start(m_string, m_text_gap_length, at))
        m_text_gap_at = at;
    // The replaced characters join the gap, which moves to them first: a
    // series of edits near each other moves only the characters between.
    move_text_gap(at);
    m_text_gap_length += removed;
    if (n > m_text_gap_length)
        widen_text_gap(n);
    char16_t* data = reinterpret_cast<char16_t*>(m_string.data()); // unshares the buffer
    std::copy(text.utf16(), text.utf16() + n, data + m_text_gap_at);
    m_text_gap_at += n;
    m_text_gap_length -= n;
}

void MutableAttributedString::widen_text_gap(Index needed) {
    // Room for later insertions too, in proportion to the text, so that
    // widening (which moves the characters after the gap) stays rare.
    const Index extra = needed - m_text_gap_length + std::clamp<Index>(length() / 64, 64, Index(1) << 16);
    const Index size = m_string.size();
    const Index tail_at = m_text_gap_at + m_text_gap_length;
    QArrayDataPointer<char16_t>& d = m_string.data_ptr();
    if (!d.needsDetach() && m_text_gap_at < size - tail_at && d.freeSpaceAtBegin() >= extra) {
        // The characters in front of the gap are fewer: they move down into
        // the room before the text that closing the gap there left.
        char16_t* begin = d.data();
        std::memmove(begin - extra, begin, std::size_t(m_text_gap_at) * sizeof(char16_t));
        d.setBegin(begin - extra);
        d.size += extra;
    } else if (d.needsDetach() || d.freeSpaceAtEnd() <= extra) {
        // A new buffer, grown in proportion, so that a text built up by
        // many additions is not copied every time.
        QString grown;
        grown.reserve(std::max(size + extra, size + size / 2) + 1);
        grown.resize(size + extra);
        const char16_t* from = reinterpret_cast<const char16_t*>(m_string.constData());
        char16_t* to = reinterpret_cast<char16_t*>(grown.data());
        std::copy(from, from + m_text_gap_at, to);
        std::copy(from + tail_at, from + size, to + tail_at + extra);
        m_string = std::move(grown);
    } else {
        m_string.resize(size + extra);
        char16_t* data = reinterpret_cast<char16_t*>(m_string.data());
        std::memmove(data + tail_at + extra, data + tail_at, std::size_t(size - tail_at) * sizeof(char16_t));
    }
    m_text_gap_length += extra;
}

void MutableAttributedString::move_gap(std::size_t to) {
    const Index length = this->length();
    const std::size_t gap = gap_size();
    if (to == m_gap_begin)
        return;
    if (gap == 0) {
        // Without a gap only the way the ends are stored changes.
        for (std::size_t i = to; i < m_gap_begin; ++i)
            m_ends[i] -= length;
        for (std::size_t i = m_gap_begin; i < to; ++i)
            m_ends[i] += length;
        m_gap_begin = m_gap_end = to;
        return;
    }
    Index* ends = m_ends.data();
    AttributeDictionary* attributes = m_attributes.data();
    // The slots of the gap hold empty dictionaries: a swap moves a run's
    // dictionary into one and leaves its old slot empty, with no reference
    // count touched.
    if (to < m_gap_begin) {
        // Runs [to, gap begin) go behind the gap, their ends made relative.
        for (std::size_t i = m_gap_begin; i-- > to;) {
            ends[i + gap] = ends[i] - length;
            attributes[i + gap].swap(attributes[i]);
        }
    } else {
        for (std::size_t i = m_gap_begin; i < to; ++i) {
            ends[i] = ends[i + gap] + length;
            attributes[i].swap(attributes[i + gap]);
        }
    }
    m_gap_begin = to;
    m_gap_end = to + gap;
}

void MutableAttributedString::widen_gap(std::size_t needed) {
    if (gap_size() >= needed)
        return;
    // Grow in proportion to the table, so that widening stays rare.
    const std::size_t added = std::max(needed - gap_size(), run_count() / 4 + 8);
    const auto at = std::ptrdiff_t(m_gap_end);
    m_ends.insert(m_ends.begin() + at, added, 0);
    m_attributes.insert(m_attributes.begin() + at, added, AttributeDictionary());
    m_gap_end += added;
}

void MutableAttributedString::splice_runs(Index from, Index to, Index new_length, std::span<Run> runs) {
    const std::size_t count = run_count();
    const Index old_length = length();
    const Index delta = new_length - (to - from);
    std::size_t first = from < old_length ? run_index_at(from) : count;
    // The run holding the first character after the replaced stretch.
    const std::size_t last = to < old_length ? run_index_at(to) : count;

    // What replaces runs first..last: the part of `first` before the
    // stretch, the new runs, the part of `last` after it; coalesced. Most
    // changes make a few: they are gathered on the stack.
    SplicedPieces pieces(runs.size() + 2);
    auto add = [&pieces](Index end, auto&& attributes) {
        if (!pieces.empty() && end <= pieces.back().end)
            return; // empty
        if (!pieces.empty() && pieces.back().attributes == attributes)
            pieces.back().end = end;
        else
            pieces.push_back({end, std::forward<decltype(attributes)>(attributes)});
    };
    // The runs first..last go: their dictionaries move to the pieces, but
    // for one run on both sides of the stretch, which gives a copy first.
    const auto slot = [this](std::size_t i) -> AttributeDictionary& {
        return m_attributes[i < m_gap_begin ? i : i + gap_size()];
    };
    if (first < count && run_start(first) < from)
        add(from, first == last ? AttributeDictionary(slot(first)) : std::move(slot(first)));
    for (Run& run : runs)
        add(from + run.end, std::move(run.attributes));
    if (last < count)
        add(run_end(last) + delta, std::move(slot(last)));
    std::size_t end = last < count ? last + 1 : count;

    // The pieces are coalesced among themselves; only their two outer
    // boundaries can join a neighbour. A run absorbed by its neighbour is
    // simply dropped: the neighbour's end already covers it.
    if (end < count && !pieces.empty() && pieces.back().attributes == run_attributes(end))
        pieces.pop_back();
    if (first > 0) {
        const AttributeDictionary& before = run_attributes(first - 1);
        if (pieces.empty() ? end < count && before == run_attributes(end)
                           : before == pieces.front().attributes)
            --first;
    }

    // Runs first..end-1 make way for the pieces at the gap, which then
    // sits just after them, in front of the runs that move with the length.
    move_gap(end);
    for (std::size_t i = first; i < end; ++i)
        m_attributes[i] = AttributeDictionary();
    m_gap_begin = first;
    widen_gap(pieces.size());
    for (Run& piece : pieces) {
        m_ends[m_gap_begin] = piece.end;
        m_attributes[m_gap_begin].swap(piece.attributes); // into an empty slot of the gap
        ++m_gap_begin;
    }
}

template <class Change> void MutableAttributedString::change_attributes(Range range, Change change) {
    const Range r = checked(range);
    if (r.length > 0) {
        // Most changes cover a run or two: the runs and the dictionaries
        // made stay on the stack.
        SplicedPieces runs(0);
        // Runs that shared a dictionary share its changed one too: it is made
        // once, and the runs' dictionaries keep comparing in constant time.
        std::array<std::pair<AttributeDictionary, AttributeDictionary>, 8> made;
        std::size_t made_count = 0;
        // The runs are read in place: nothing changes until the splice.
        for_each_run(r, [&](Index end, const AttributeDictionary& attributes) {
            const auto made_end = made.begin() + std::ptrdiff_t(made_count);
            const auto same = std::find_if(made.begin(), made_end,
                                           [&](const auto& m) { return m.first.isSharedWith(attributes); });
            if (same != made_end) {
                runs.push_back({end - r.location, same->second});
                return;
            }
            AttributeDictionary changed = change(attributes);
            if (made_count < made.size())
                made[made_count++] = {attributes, changed};
            runs.push_back({end - r.location, std::move(changed)});
        });
        splice_runs(r.location, r.max(), r.length, std::span<Run>(runs.begin(), runs.size()));
    }
    edited(TextStorageEditedAttributes, r, 0);
}

bool MutableAttributedString::split_run(std::size_t i, Range r, Index length,
                                        const AttributeDictionary& attributes) {
    const Index start = run_start(i);
    const Index end = run_end(i);
    const bool at_start = r.location == start;
    const bool at_end = r.max() == end;
    if (at_start && at_end)
        return false; // the whole run: it may join both neighbours
    // Only the side where the range meets the run's edge can join a
    // neighbour; inside the run, its own parts keep the new characters
    // apart from them.
    if (at_start && i > 0 && run_attributes(i - 1) == attributes)
        return false;
    if (at_end && i + 1 < run_count() && run_attributes(i + 1) == attributes)
        return false;
    // Run i ends up last in front of the table's gap, whose empty slots
    // take the new runs after it; the runs behind the gap follow the
    // change of length by themselves.
    move_gap(i + 1);
    const std::size_t added = (at_start || at_end) ? 1 : 2;
    widen_gap(added);
    const Index new_end = end + length - r.length;
    Index* ends = m_ends.data();
    AttributeDictionary* held = m_attributes.data();
    if (at_start) {
        held[i + 1].swap(held[i]);
        held[i] = attributes;
        ends[i] = r.location + length;
        ends[i + 1] = new_end;
    } else if (at_end) {
        ends[i] = r.location;
        ends[i + 1] = new_end;
        held[i + 1] = attributes;
    } else {
        ends[i] = r.location;
        ends[i + 1] = r.location + length;
        held[i + 1] = attributes;
        ends[i + 2] = new_end;
        held[i + 2] = held[i];
    }
    m_gap_begin += added;
    return true;
}

void MutableAttributedString::setAttributes(const AttributeDictionary& attributes, Range range) {
    const Range r = checked(range);
    if (r.length > 0) {
        // Most changes fall inside one run: it is split in place.
        const std::size_t i = run_index_at(r.location);
        if (r.max() <= run_end(i)) {
            if (run_attributes(i) == attributes || split_run(i, r, r.length, attributes)) {
                edited(TextStorageEditedAttributes, r, 0);
                return;
            }
        }
    }
    change_attributes(range, [&attributes](const AttributeDictionary&) { return attributes; });
}

namespace {

// Whether `attributes` already holds exactly `value` (same kind: 1 and 1.0
// are equal values but not the same attribute).
bool holds(const AttributeDictionary& attributes, const QString& key, const Value& value) {
    const auto it = attributes.constFind(key);
    return it != attributes.constEnd() && it->kind() == value.kind() && *it == value;
}

} // namespace

void MutableAttributedString::addAttribute(const QString& key, const Value& value, Range range) {
    if (value.is_null()) {
        removeAttribute(key, range);
        return;
    }
    change_attributes(range, [&](const AttributeDictionary& attributes) {
        if (holds(attributes, key, value))
            return attributes;
        AttributeDictionary changed = attributes;
        changed.insert(key, value);
        return changed;
    });
}

void MutableAttributedString::addAttributes(const AttributeDictionary& add, Range range) {
    change_attributes(range, [&](const AttributeDictionary& attributes) {
        AttributeDictionary changed = attributes;
        bool changed_any = false;
        for (auto it = add.cbegin(); it != add.cend(); ++it) {
            if (it.value().is_null()) {
                changed_any |= changed.remove(it.key()) > 0;
            } else if (!holds(attributes, it.key(), it.value())) {
                changed.insert(it.key(), it.value());
                changed_any = true;
            }
        }
        return changed_any ? changed : attributes;
    });
}

void MutableAttributedString::removeAttribute(const QString& key, Range range) {
    // Removing what no run holds changes nothing and reports no edit: a
    // save clears its passing attributes over the whole text, which
    // otherwise has every paragraph laid out again.
    bool held = false;
    for_each_run(checked(range), [&](Index, const AttributeDictionary& attributes) {
        held = held || attributes.contains(key);
    });
    if (!held)
        return;
    change_attributes(range, [&key](const AttributeDictionary& attributes) {
        if (!attributes.contains(key))
            return attributes;
        AttributeDictionary changed = attributes;
        changed.remove(key);
        return changed;
    });
}

} // namespace plat
