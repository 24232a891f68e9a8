/*
 * Stores a text and its attribute runs in two gap buffers and answers reads by index or range from
 * them. Readers turn a logical index into a raw one by adding the gap's length behind the gap, and
 * run ends behind the run gap are stored relative to the length. Look-ups, enumeration, slicing
 * and archiving all go through run_index_at or the run accessors, which hide both gaps. Const
 * readers may still move or close the text gap and update the run hint. Code that builds a text
 * sets the characters first and then hands the whole run table to set_runs.
 */
#include "Platform/Text/AttributedString.h"

#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/TextStorage.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

namespace plat {

namespace {

const ClassRegistration<AttributedString> kRegistration(QStringLiteral("plat.AttributedString"));
const ClassRegistration<MutableAttributedString>
    kMutableRegistration(QStringLiteral("plat.MutableAttributedString"));

// These keys are the archive format shared by encodeWithCoder and initWithCoder.
const QString kStringKey = QStringLiteral("string");
const QString kRunsKey = QStringLiteral("runs");
const QString kLengthKey = QStringLiteral("length");
const QString kAttributesKey = QStringLiteral("attributes");

// m_text_gap_at of a text without a gap that was read whole (string())
// since it last changed; MutableAttributedString.cpp keeps such a text in
// one piece as it changes.
constexpr Index TextReadWhole = -1;

} // namespace

AttributedString::AttributedString() = default;
AttributedString::~AttributedString() = default;
AttributedString::AttributedString(const AttributedString&) = default;
AttributedString& AttributedString::operator=(const AttributedString&) = default;
// The source has to end as a consistent empty text: length() subtracts the text gap from the
// string's size and run_count() the run gap from m_ends, so a gap left behind would make both
// wrong. The run hint is not taken over; it starts at 0 and is checked before use.
AttributedString::AttributedString(AttributedString&& other) noexcept
    : m_string(std::exchange(other.m_string, QString())),
      m_text_gap_at(std::exchange(other.m_text_gap_at, 0)),
      m_text_gap_length(std::exchange(other.m_text_gap_length, 0)), m_ends(std::move(other.m_ends)),
      m_attributes(std::move(other.m_attributes)), m_gap_begin(std::exchange(other.m_gap_begin, 0)),
      m_gap_end(std::exchange(other.m_gap_end, 0)) {
    other.m_ends.clear();
    other.m_attributes.clear();
}

AttributedString& AttributedString::operator=(AttributedString&& other) noexcept {
    if (this != &other) {
        m_string = std::exchange(other.m_string, QString());
        m_text_gap_at = std::exchange(other.m_text_gap_at, 0);
        m_text_gap_length = std::exchange(other.m_text_gap_length, 0);
        m_ends = std::exchange(other.m_ends, {});
        m_attributes = std::exchange(other.m_attributes, {});
        m_gap_begin = std::exchange(other.m_gap_begin, 0);
        m_gap_end = std::exchange(other.m_gap_end, 0);
    }
    return *this;
}

// An empty text has no runs, so attributes given with it are dropped. Otherwise one run covers
// everything: "hello" gets the single end 5.
AttributedString::AttributedString(const QString& string, const AttributeDictionary& attributes)
    : m_string(string) {
    if (!m_string.isEmpty())
        set_runs({m_string.size()}, {attributes});
}

// Starts with no text gap and with an empty run gap behind the last run, so all ends are read as
// plain positions from the start of the text. The two vectors must have equal length, and
// neighbouring dictionaries must differ, since nothing here merges them.
void AttributedString::set_runs(std::vector<Index> ends, std::vector<AttributeDictionary> attributes) {
    m_text_gap_at = m_text_gap_length = 0;
    m_ends = std::move(ends);
    m_attributes = std::move(attributes);
    m_gap_begin = m_gap_end = m_ends.size();
}

AttributedString AttributedString::attributedStringWithAttachment(std::shared_ptr<TextAttachment> attachment,
                                                                  const AttributeDictionary& attributes) {
    AttributeDictionary a = attributes;
    a.insert(AttributeKey::Attachment, Value(std::move(attachment)));
    return AttributedString(QString(QChar(AttachmentCharacter)), a);
}

// Moves only the characters between the old and the new place of the gap. With a gap of 4 at 8,
// moving to 5 copies raw units 5 to 7 to 9 to 11; moving to 10 copies raw units 12 and 13 to 8 and
// 9. Source and target can overlap, hence memmove. The index must lie between 0 and length().
// Without a gap only the position is noted.
void AttributedString::move_text_gap(Index index) const {
    if (m_text_gap_length == 0) {
        m_text_gap_at = index;
        return;
    }
    if (index == m_text_gap_at)
        return;
    char16_t* data = reinterpret_cast<char16_t*>(m_string.data()); // unshares the buffer
    const std::size_t unit = sizeof(char16_t);
    if (index < m_text_gap_at) {
        // The characters [index, gap) go behind the gap.
        const Index n = m_text_gap_at - index;
        std::memmove(data + index + m_text_gap_length, data + index, std::size_t(n) * unit);
    } else {
        // The characters after the gap up to `index` come in front of it.
        const Index n = index - m_text_gap_at;
        std::memmove(data + m_text_gap_at, data + m_text_gap_at + m_text_gap_length, std::size_t(n) * unit);
    }
    m_text_gap_at = index;
}

void AttributedString::close_text_gap() const {
    if (m_text_gap_length == 0)
        return;
    const Index gap = m_text_gap_length;
    const Index before = m_text_gap_at;
    const Index after = m_string.size() - before - gap;
    // Picks the shorter side to move, except that a shared buffer takes the first way: writing to
    // it copies it anyway, and the second way writes through the data pointer without detaching.
    if (after <= before || m_string.data_ptr().needsDetach()) {
        // The characters after the gap move down over it (a shared buffer
        // is copied whole anyway).
        move_text_gap(before + after);
        // Cleared only after the move, which still needs the old gap length.
        m_text_gap_length = 0;
        m_text_gap_at = TextReadWhole;
        m_string.truncate(before + after);
        return;
    }
    // The characters before the gap move up to it, and the text then
    // starts later in its buffer.
    QArrayDataPointer<char16_t>& d = m_string.data_ptr();
    char16_t* begin = d.data();
    // With 2 characters before a gap of 3 and 10 after it, the two go to raw units 3 and 4, the
    // text begins at 3 and the size drops from 15 to 12. The end stays where it was in memory, so
    // the terminating null is still in place.
    std::memmove(begin + gap, begin, std::size_t(before) * sizeof(char16_t));
    d.setBegin(begin + gap);
    d.size -= gap;
    m_text_gap_length = 0;
    m_text_gap_at = TextReadWhole;
}

// Moves the gap only when it lies strictly inside the range. For the range {10, 90} and a gap at
// 30, 20 characters lie before it and 70 after, so the gap goes to 10 and the 20 move behind it.
QStringView AttributedString::text_view(Range range) const {
    if (m_text_gap_length > 0 && range.location < m_text_gap_at && range.max() > m_text_gap_at) {
        // Move the smaller part of the range across the gap.
        if (m_text_gap_at - range.location <= range.max() - m_text_gap_at)
            move_text_gap(range.location);
        else
            move_text_gap(range.max());
    }
    // The range now lies on one side of the gap. An empty range at the gap takes the raw position
    // in front of it.
    const Index at = range.location < m_text_gap_at || (range.empty() && range.location == m_text_gap_at)
                         ? range.location
                         : range.location + m_text_gap_length;
    return QStringView(m_string.constData() + at, range.length);
}

// Leaves the gap where it is; a range across it is joined from two pieces. With a gap of 3 at 4,
// the range {2, 5} takes raw units 2 to 3 and 7 to 9.
QString AttributedString::substring(Range range) const {
    const Range r = cut(range);
    if (r.max() <= m_text_gap_at)
        return m_string.mid(r.location, r.length);
    if (r.location >= m_text_gap_at)
        return m_string.mid(r.location + m_text_gap_length, r.length);
    QString out;
    out.reserve(r.length);
    out.append(QStringView(m_string).mid(r.location, m_text_gap_at - r.location));
    out.append(QStringView(m_string).mid(m_text_gap_at + m_text_gap_length, r.max() - m_text_gap_at));
    return out;
}

LineBounds AttributedString::paragraphBounds(Range range) const {
    const Index n = length();
    const Index from = std::clamp<Index>(range.location, 0, n);
    const Index to = std::clamp<Index>(from + std::max<Index>(range.length, 0), from, n);
    // Paragraphs are short: look at a window around the range, wider until
    // both ends of the answer lie inside it.
    for (Index margin = 256;; margin *= 4) {
        const Index start = std::max<Index>(0, from - margin);
        const Index end = std::min(n, to + margin);
        LineBounds b = paragraph_bounds(text_view({start, end - start}), {from - start, to - from});
        // A paragraph that starts exactly at the window's edge may in truth start earlier, so the
        // edge counts as an answer only where it is also the start of the text. The end is judged
        // the same way.
        const bool cut_before = b.start == 0 && start > 0;
        const bool cut_after = b.end == end - start && end < n;
        if (!cut_before && !cut_after) {
            // The bounds were found relative to the window; shift them to positions in the text.
            b.start += start;
            b.end += start;
            b.contents_end += start;
            return b;
        }
    }
}

Range AttributedString::paragraphRange(Range range) const {
    const LineBounds b = paragraphBounds(range);
    return {b.start, b.end - b.start};
}

// Negative lengths count as 0. In a text of 10, {8, 5} becomes {8, 2} and {12, 3} becomes {10, 0},
// so the result can be used for raw access without further tests.
Range AttributedString::cut(Range range) const {
    if (!range.found())
        return {length(), 0};
    const Index start = std::clamp<Index>(range.location, 0, length());
    const Index end = std::clamp<Index>(range.location + std::max<Index>(range.length, 0), start, length());
    return {start, end - start};
}

// Tries the hinted run and the one after it, then searches by halves. The index must be below
// length(): the last end equals the length, so some end lies above the index and the result is a
// real run.
std::size_t AttributedString::run_index_at(Index index) const {
    const std::size_t count = run_count();
    const std::size_t hint = m_run_hint.run.load(std::memory_order_relaxed);
    if (hint < count && index >= run_start(hint)) {
        if (index < run_end(hint))
            return hint;
        if (hint + 1 < count && index < run_end(hint + 1)) {
            m_run_hint.run.store(hint + 1, std::memory_order_relaxed);
            return hint + 1;
        }
    }
    // The ends before the gap are stored as is, those after it relative to
    // the length: search the side that holds the answer.
    std::size_t found;
    const auto before_gap = m_ends.begin() + std::ptrdiff_t(m_gap_begin);
    // Ends are exclusive, so the run holding an index is the first whose end is greater. With ends
    // 3, 7 and 10, index 3 belongs to run 1.
    if (m_gap_begin > 0 && m_ends[m_gap_begin - 1] > index) {
        found = std::size_t(std::upper_bound(m_ends.begin(), before_gap, index) - m_ends.begin());
    } else {
        const auto after_gap = m_ends.begin() + std::ptrdiff_t(m_gap_end);
        // The index is made relative to the length like the stored ends: in a text of 20, an end
        // at 15 is stored as -5, and index 12 is searched as -8.
        found = m_gap_begin +
                std::size_t(std::upper_bound(after_gap, m_ends.end(), index - length()) - after_gap);
    }
    m_run_hint.run.store(found, std::memory_order_relaxed);
    return found;
}

AttributeDictionary AttributedString::attributesAtIndex(Index index, Range* effectiveRange) const {
    if (index < 0 || index >= length()) {
        if (effectiveRange)
            *effectiveRange = Range();
        return {};
    }
    const std::size_t i = run_index_at(index);
    if (effectiveRange)
        *effectiveRange = run_range(i);
    return run_attributes(i);
}

AttributeDictionary AttributedString::attributesAtIndex_longestEffectiveRange(Index index,
                                                                              Range* longestEffectiveRange,
                                                                              Range rangeLimit) const {
    Range run;
    AttributeDictionary attributes = attributesAtIndex(index, &run);
    // Neighbouring runs differ, so a run is already the longest stretch for a whole dictionary and
    // only needs cutting. A not-found range is passed on as it is, for cut() would turn the answer
    // into a position.
    if (longestEffectiveRange)
        *longestEffectiveRange = run.found() ? range_intersection(run, cut(rangeLimit)) : run;
    return attributes;
}

Value AttributedString::attribute(const QString& key, Index index, Range* effectiveRange) const {
    if (index < 0 || index >= length()) {
        if (effectiveRange)
            *effectiveRange = Range();
        return {};
    }
    const std::size_t i = run_index_at(index);
    if (effectiveRange)
        *effectiveRange = run_range(i);
    return run_attributes(i).value(key);
}

// Widens from the run at the index in both directions while the neighbour holds an equal value. If
// runs [0, 4) and [4, 9) share a font and the next differs, index 5 with the limit {2, 20} in a
// text of 30 answers {2, 7}.
Value AttributedString::attribute_longestEffectiveRange(const QString& key, Index index,
                                                        Range* longestEffectiveRange,
                                                        Range rangeLimit) const {
    if (index < 0 || index >= length()) {
        if (longestEffectiveRange)
            *longestEffectiveRange = Range();
        return {};
    }
    const Range limit = cut(rangeLimit);
    const std::size_t i = run_index_at(index);
    const Value value = run_attributes(i).value(key);
    if (longestEffectiveRange) {
        std::size_t first = i;
        // Stops once the run reaches the limit, so the cost depends on the runs within the limit
        // and not on the length of the text.
        while (first > 0 && run_start(first) > limit.location &&
               run_attributes(first - 1).value(key) == value)
            --first;
        std::size_t last = i;
        while (last + 1 < run_count() && run_end(last) < limit.max() &&
               run_attributes(last + 1).value(key) == value)
            ++last;
        // A limit that lies apart from the stretch puts the end before the start; the answer is
        // then an empty range at the index.
        const Index start = std::max(run_start(first), limit.location);
        const Index end = std::min(run_end(last), limit.max());
        *longestEffectiveRange = end >= start ? Range{start, end - start} : Range{index, 0};
    }
    return value;
}

namespace {

// Visits the stretches of `s` over `r` one by one, forward or backward.
// `find(index, bounds)` answers the stretch holding `index`, cut to
// `bounds`, and what to hand over with it. Each stretch is looked up only
// when the walk gets there, so the visitor may change the text inside the
// stretch it was given: the walk goes on after it, moved by the change in
// length.
template <class Find, class Visit>
void walk(const AttributedString& s, Range r, bool reverse, Find find, Visit visit) {
    bool stop = false;
    if (reverse) {
        // Going backward, a change inside the visited stretch does not move what lies before it,
        // so the walk resumes at the stretch's start. The minimum below keeps the position inside
        // a text that became shorter.
        for (Index pos = r.max(); pos > r.location && !stop;) {
            const auto [stretch, value] = find(pos - 1, Range{r.location, pos - r.location});
            visit(value, stretch, stop);
            pos = std::min(stretch.location, s.length());
        }
        return;
    }
    Index end = r.max();
    for (Index pos = r.location; pos < end && !stop;) {
        const auto [stretch, value] = find(pos, Range{pos, end - pos});
        const Index before = s.length();
        visit(value, stretch, stop);
        // If the range is {0, 10} and the visitor adds 2 characters to the stretch {0, 4}, the
        // walk goes on at 6 and ends at 12, so the inserted text is not visited again.
        const Index delta = s.length() - before;
        pos = stretch.max() + delta;
        end = std::min(end + delta, s.length());
    }
}

} // namespace

void AttributedString::enumerateAttributesInRange(Range range, unsigned options,
                                                  const AttributesVisitor& visit) const {
    const auto run_at = [this](Index index, Range bounds) {
        const std::size_t i = run_index_at(index);
        // A copy: the visitor may change the runs.
        return std::pair{range_intersection(run_range(i), bounds), AttributeDictionary(run_attributes(i))};
    };
    walk(*this, cut(range), options & AttributedStringEnumerationReverse, run_at, visit);
}

void AttributedString::enumerateAttribute(const QString& key, Range range, unsigned options,
                                          const AttributeVisitor& visit) const {
    const bool per_run = options & AttributedStringEnumerationLongestEffectiveRangeNotRequired;
    const auto stretch_at = [this, &key, per_run](Index index, Range bounds) {
        Range stretch;
        // The longest search is limited to the part still to be visited, so it does not run on
        // past the range. The per-run look-up answers the whole run, which the intersection below
        // cuts.
        Value value = per_run ? attribute(key, index, &stretch)
                              : attribute_longestEffectiveRange(key, index, &stretch, bounds);
        return std::pair{range_intersection(stretch, bounds), std::move(value)};
    };
    walk(*this, cut(range), options & AttributedStringEnumerationReverse, stretch_at, visit);
}

// Ends are counted from the start of the slice: for {5, 10}, a run ending at 8 gets the end 3 and
// the last one ends at 10. A slice of coalesced runs is itself coalesced, so no merging is needed.
// An empty range gives an empty text without runs.
AttributedString AttributedString::attributedSubstringFromRange(Range range) const {
    const Range r = cut(range);
    AttributedString out;
    out.m_string = substring(r);
    std::vector<Index> ends;
    std::vector<AttributeDictionary> dictionaries;
    for_each_run(r, [&](Index end, const AttributeDictionary& attributes) {
        ends.push_back(end - r.location);
        dictionaries.push_back(attributes);
    });
    out.set_runs(std::move(ends), std::move(dictionaries));
    return out;
}

std::vector<AttributedString::Run> AttributedString::runs_in(const AttributedString& s, Range range) {
    std::vector<Run> runs;
    s.for_each_run(s.cut(range), [&](Index end, const AttributeDictionary& attributes) {
        runs.push_back({end - range.location, attributes});
    });
    return runs;
}

void AttributedString::take_runs(AttributedString& s, std::span<Run> out) {
    assert(out.size() == s.run_count() && "room for every run");
    // The ends are computed while the text of `s` is still there, since those behind the run gap
    // depend on its length; only then is `s` emptied. Moving the dictionaries out needs the raw
    // slot, so the gap is skipped by hand.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {s.run_end(i), std::move(s.m_attributes[i < s.m_gap_begin ? i : i + s.gap_size()])};
    s = AttributedString();
}

// The cheap counts are compared first, because string() may have to close the gaps of both texts.
// Run ends are compared as logical positions, so texts whose gaps lie in different places can
// still be equal.
bool AttributedString::isEqualToAttributedString(const AttributedString& other) const {
    // Runs are always coalesced, so equal texts have runs that match one by one.
    if (length() != other.length() || run_count() != other.run_count() || string() != other.string())
        return false;
    for (std::size_t i = 0; i < run_count(); ++i)
        if (run_end(i) != other.run_end(i) || run_attributes(i) != other.run_attributes(i))
            return false;
    return true;
}

// Uses a cast instead of an exact type, so a text of a derived class can equal a plain one with
// the same content.
bool AttributedString::is_equal(const Object& other) const {
    const auto* o = dynamic_cast<const AttributedString*>(&other);
    return o && isEqualToAttributedString(*o);
}

QString AttributedString::description() const {
    QString out;
    for (std::size_t i = 0; i < run_count(); ++i) {
        const Range r = run_range(i);
        out += substring(r);
        out += QStringLiteral("{") + Value(run_attributes(i)).description() + QStringLiteral("}");
    }
    return out;
}

// Runs are written as lengths, not ends: ends 3 and 8 become lengths 3 and 5. The archive so shows
// nothing of either gap.
void AttributedString::encodeWithCoder(Coder& coder) const {
    coder.encode_string(kStringKey, string());
    ValueList runs;
    runs.reserve(qsizetype(run_count()));
    for (std::size_t i = 0; i < run_count(); ++i)
        runs.append(ValueMap{{kLengthKey, Value(static_cast<long long>(run_range(i).length))},
                             {kAttributesKey, Value(run_attributes(i))}});
    coder.encode_array(kRunsKey, runs);
}

// Collects the text and runs in locals and replaces the members only once all has been checked, so
// a refused archive leaves this text unchanged.
bool AttributedString::initWithCoder(Coder& coder) {
    QString string = coder.decode_string(kStringKey);
    std::vector<Index> ends;
    std::vector<AttributeDictionary> dictionaries;
    Index end = 0;
    // Each run is read field by field: tens of thousands of runs need no
    // {length, attributes} dictionary of their own.
    const QString fields[] = {kLengthKey, kAttributesKey};
    const bool read = coder.decode_records(kRunsKey, fields, [&](std::span<const Value> run) {
        // The fallback of -1 makes a length that cannot be read fail the next test.
        const Index n = run[0].to_integer(-1);
        // Compares with what is left of the text instead of adding first, so a huge length cannot
        // overflow. With 8 characters and 5 covered, a length of 4 is refused.
        if (n <= 0 || n > string.size() - end)
            return false;
        end += n;
        AttributeDictionary attributes = run[1].to_dictionary();
        // An archive written by hand (or by an older writer) may hold equal
        // neighbours; keep the runs coalesced.
        if (!dictionaries.empty() && dictionaries.back() == attributes) {
            ends.back() = end;
        } else {
            ends.push_back(end);
            dictionaries.push_back(std::move(attributes));
        }
        return true;
    });
    // Runs that stop short of the text are refused too; an empty text passes with no runs.
    if (!read || end != string.size())
        return false;
    m_string = std::move(string);
    // Also resets the text gap, which described the string just replaced.
    set_runs(std::move(ends), std::move(dictionaries));
    return true;
}

// Asks an instance of each class for its name, so the list follows class_name(). A class of this
// layer that can newly occur in such archives has to be added here.
QSet<QString> text_model_archive_classes() {
    return {AttributedString().class_name(), MutableAttributedString().class_name(),
            TextStorage().class_name(),      ParagraphStyle().class_name(),
            TextAttachment().class_name(),   FileWrapper().class_name(),
            FontObject().class_name(),       ColorObject().class_name(),
            UrlObject().class_name()};
}

} // namespace plat
