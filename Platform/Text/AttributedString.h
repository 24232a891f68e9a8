#pragma once

#include "Platform/Foundation/Coder.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace plat {

class TextAttachment;
struct LineBounds;

// The attributes of a stretch of text: string keys (AttributeKeys.h and the
// framework's own) to values. Copies share their contents.
using AttributeDictionary = ValueMap;

// Options of the enumerate… calls.
enum AttributedStringEnumerationOptions : unsigned {
    // From the end of the range towards its start.
    AttributedStringEnumerationReverse = 1u << 1,
    // One call per stored run (split wherever any attribute changes) instead
    // of one per longest stretch over which the enumerated value stays equal.
    AttributedStringEnumerationLongestEffectiveRangeNotRequired = 1u << 20,
};

// A text with attributes. Indices and lengths are UTF-16 code units.
//
// The attributes are kept as runs: each run a stretch of text whose whole
// dictionary is the same, neighbouring runs always different by value (they
// coalesce otherwise). So the effective range of an index is its run, and two
// neighbouring headings or tags stay apart as long as one entry of their
// dictionaries differs (the framework keys them by a uuid for that).
//
// Values placed in attributes must not change afterwards (paragraph styles
// are mutable objects: change a copy and set the copy), or runs that were
// told apart could become equal unnoticed.
//
// Reading past the end is allowed and answers nothing: an index at or past
// the length has no attributes and the effective range {NotFound, 0}; ranges
// are cut to the text.
//
// The characters, like the runs, keep a gap where a mutable text was last
// changed, so that typing in a long text moves only the characters between
// one edit and the next. string() closes the gap (moving the shorter side
// of it) and answers the whole text in one piece; the readers of a part
// (characterAtIndex, substring, paragraphRange, paragraphBounds) leave it
// open. A reference from string() sees later edits only through another
// call of string(). Reading may so rearrange a text that has pending edits:
// like any mutable object, such a text is read from one thread at a time.
class AttributedString : public Object, public Coding {
public:
    using AttributeVisitor = std::function<void(const Value& value, Range range, bool& stop)>;
    using AttributesVisitor =
        std::function<void(const AttributeDictionary& attributes, Range range, bool& stop)>;

    AttributedString();
    explicit AttributedString(const QString& string, const AttributeDictionary& attributes = {});
    ~AttributedString() override;
    AttributedString(const AttributedString&);
    AttributedString& operator=(const AttributedString&);
    AttributedString(AttributedString&&) noexcept;
    AttributedString& operator=(AttributedString&&) noexcept;

    // One attachment character carrying the attachment (and `attributes`).
    static AttributedString attributedStringWithAttachment(std::shared_ptr<TextAttachment> attachment,
                                                           const AttributeDictionary& attributes = {});

    Index length() const { return m_string.size() - m_text_gap_length; }
    // The whole text in one piece (see the class comment).
    const QString& string() const {
        if (m_text_gap_length > 0)
            close_text_gap();
        return m_string;
    }
    // The character at `index` (0 ≤ index < length).
    QChar characterAtIndex(Index index) const {
        return m_string[index < m_text_gap_at ? index : index + m_text_gap_length];
    }
    // The characters of `range`, cut to the text.
    QString substring(Range range) const;
    // paragraph_range and paragraph_bounds (TextLines.h) of this text,
    // reading only around the range.
    Range paragraphRange(Range range) const;
    LineBounds paragraphBounds(Range range) const;

    // The attributes at `index`, and the run they hold over.
    AttributeDictionary attributesAtIndex(Index index, Range* effectiveRange = nullptr) const;
    // The same, with the run cut to `rangeLimit` (which must hold `index`).
    AttributeDictionary attributesAtIndex_longestEffectiveRange(Index index, Range* longestEffectiveRange,
                                                                Range rangeLimit) const;
    // The value of one attribute at `index` (null when absent), and the run
    // it was read from.
    Value attribute(const QString& key, Index index, Range* effectiveRange = nullptr) const;
    // The value at `index` and the longest range within `rangeLimit` around
    // it over which the attribute keeps an equal value (or stays absent).
    Value attribute_longestEffectiveRange(const QString& key, Index index, Range* longestEffectiveRange,
                                          Range rangeLimit) const;

    // Visits the values of one attribute over `range` (null where absent):
    // by default once per longest stretch of an equal value, with
    // ...LongestEffectiveRangeNotRequired once per run. Ranges are cut to
    // `range`. The visitor may change the text inside the range it is
    // handed (characters or attributes, through the mutable text); the visit
    // goes on after that range, moved by the change in length.
    void enumerateAttribute(const QString& key, Range range, unsigned options,
                            const AttributeVisitor& visit) const;
    // Visits the runs over `range`, each cut to it.
    void enumerateAttributesInRange(Range range, unsigned options, const AttributesVisitor& visit) const;

    AttributedString attributedSubstringFromRange(Range range) const;

    // Same text and, character by character, attributes equal by value.
    bool isEqualToAttributedString(const AttributedString& other) const;
    friend bool operator==(const AttributedString& a, const AttributedString& b) {
        return a.isEqualToAttributedString(b);
    }

    // Object
    QString class_name() const override { return QStringLiteral("plat.AttributedString"); }
    bool is_equal(const Object& other) const override;
    QString description() const override;
    // Coding: the text under "string", the runs under "runs" as
    // [{"length": n, "attributes": {...}}, ...]. Decoding refuses runs that
    // do not cover the text exactly.
    void encodeWithCoder(Coder& coder) const override;
    bool initWithCoder(Coder& coder) override;

    // Number of runs (for tests and diagnostics).
    std::size_t run_count() const { return m_ends.size() - gap_size(); }

protected:
    // A run handed between the functions that change runs.
    struct Run {
        Index end; // past the run's last character
        AttributeDictionary attributes;
    };

    // The range cut to the text; {length, 0} for the not-found range.
    Range cut(Range range) const;
    // The run holding `index` (< length).
    std::size_t run_index_at(Index index) const;
    Index run_end(std::size_t i) const {
        return i < m_gap_begin ? m_ends[i] : m_ends[i + gap_size()] + length();
    }
    const AttributeDictionary& run_attributes(std::size_t i) const {
        return m_attributes[i < m_gap_begin ? i : i + gap_size()];
    }
    Index run_start(std::size_t i) const { return i == 0 ? 0 : run_end(i - 1); }
    Range run_range(std::size_t i) const { return {run_start(i), run_end(i) - run_start(i)}; }
    // The runs of `s` over `range`, cut to it, with ends relative to its start.
    static std::vector<Run> runs_in(const AttributedString& s, Range range);
    // The runs of `s` into `out`, which holds run_count() of them, their
    // dictionaries moved out; `s` is left empty.
    static void take_runs(AttributedString& s, std::span<Run> out);
    // Replaces the whole run table (ends ascending, ending at the length);
    // m_string, set before, is the whole text.
    void set_runs(std::vector<Index> ends, std::vector<AttributeDictionary> attributes);
    // Calls `visit(end, attributes)` for each run over `range` (inside the
    // text), its end cut to the range, in order: copying a text's runs
    // takes one search for the first of them.
    template <class Visit> void for_each_run(Range range, Visit visit) const {
        if (range.length <= 0)
            return;
        for (std::size_t i = run_index_at(range.location); i < run_count(); ++i) {
            const Index end = run_end(i);
            visit(end < range.max() ? end : range.max(), run_attributes(i));
            if (end >= range.max())
                break;
        }
    }

    std::size_t gap_size() const { return m_gap_end - m_gap_begin; }

    // The characters of `range` (inside the text) in one piece of m_string,
    // the text's gap moved out of the range first: valid until the text
    // changes or is read again.
    QStringView text_view(Range range) const;
    // Moves the text's gap so that it starts before character `index`.
    void move_text_gap(Index index) const;
    void close_text_gap() const;

    // The characters, with m_text_gap_length unused ones at m_text_gap_at
    // (none in a text that was not changed since it was made, read whole or
    // copied into).
    mutable QString m_string;
    mutable Index m_text_gap_at = 0;
    mutable Index m_text_gap_length = 0;
    // The runs, logical run i covering [end of run i - 1, end of run i) and
    // carrying its dictionary. Both arrays hold a gap of unused slots at
    // [m_gap_begin, m_gap_end) where the last change happened: runs before
    // the gap store their end as is, runs after it store end - length(), so
    // a change of length moves every later run without touching it, and a
    // series of changes going forward through the text only ever moves the
    // runs it passes (rather than every run to the end on each change). The
    // runs cover the text without gaps; none for an empty text.
    std::vector<Index> m_ends;
    std::vector<AttributeDictionary> m_attributes;
    std::size_t m_gap_begin = 0;
    std::size_t m_gap_end = 0;

    // The run the last look-up by index found. Rules go through a text from
    // its start, so the next look-up mostly lands in that run or the next:
    // run_index_at tries them before searching. Only a hint, checked before
    // use; atomic (relaxed, as cheap as a plain variable) because texts no
    // one changes are read from several threads at once.
    struct RunHint {
        std::atomic<std::size_t> run{0};
        RunHint() = default;
        RunHint(const RunHint& other) : run(other.run.load(std::memory_order_relaxed)) {}
        RunHint& operator=(const RunHint& other) {
            run.store(other.run.load(std::memory_order_relaxed), std::memory_order_relaxed);
            return *this;
        }
    };
    mutable RunHint m_run_hint;
};

// The class names an archive of attributed strings may hold, for the
// whitelist of unarchiving: the attributed strings, text storages, paragraph
// styles, text attachments and their file wrappers, fonts, colours and
// addresses of this layer. Subclasses made
// elsewhere add their own names.
QSet<QString> text_model_archive_classes();

} // namespace plat
