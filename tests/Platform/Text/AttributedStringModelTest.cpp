// The attributed string against an obviously right model: a QString and one
// attribute dictionary per character. Thousands of random edits with a fixed
// seed; after each, the text, every character's attributes, the run ranges
// (which must be the maximal stretches of equal dictionaries) and the
// longest-range answers must agree with the model.
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"

#include "Platform/Foundation/TextLines.h"
#include "TextModelTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using plat::AttributeDictionary;
using plat::AttributedString;
using plat::Index;
using plat::MutableAttributedString;
using plat::Range;
using plat::Value;
using plat::ValueMap;

namespace {

struct Model {
    QString text;
    std::vector<AttributeDictionary> attributes;

    void replace(Range r, const QString& s, const std::vector<AttributeDictionary>& a) {
        text.replace(r.location, r.length, s);
        attributes.erase(attributes.begin() + r.location, attributes.begin() + r.max());
        attributes.insert(attributes.begin() + r.location, a.begin(), a.end());
    }
    // The platform rule for plain text: the first replaced character's
    // attributes, else the one before, else the one after, else none.
    AttributeDictionary inherited(Range r) const {
        if (r.length > 0)
            return attributes[std::size_t(r.location)];
        if (r.location > 0)
            return attributes[std::size_t(r.location - 1)];
        if (!attributes.empty())
            return attributes[0];
        return {};
    }
};

class Random {
public:
    explicit Random(unsigned seed) : m_engine(seed) {}
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_engine); }
    Range range(Index length) {
        const Index a = below(int(length) + 1);
        const Index b = below(int(length) + 1);
        return {std::min(a, b), std::abs(a - b)};
    }
    QString text(int max) {
        QString s;
        for (int n = below(max + 1); n > 0; --n)
            s += QChar(u"abc\n\uFFFC"[below(5)]);
        return s;
    }
    QString key() { return QStringLiteral("k%1").arg(below(3)); }
    Value value() {
        switch (below(5)) {
        case 0:
            return 1;
        case 1:
            return 1.0; // equal to 1: must coalesce with it
        case 2:
            return "s";
        case 3:
            return ValueMap{{"outline_type", 10}};
        default:
            return 2;
        }
    }
    AttributeDictionary dictionary() {
        AttributeDictionary d;
        for (int n = below(3); n > 0; --n)
            d.insert(key(), value());
        return d;
    }

private:
    std::mt19937 m_engine;
};

// The model's maximal stretch of equal values of `key` around `index`,
// within `limit`.
Range model_longest(const Model& m, const QString& key, Index index, Range limit) {
    const Value v = m.attributes[std::size_t(index)].value(key);
    Index start = index;
    while (start > limit.location && m.attributes[std::size_t(start - 1)].value(key) == v)
        --start;
    Index end = index + 1;
    while (end < limit.max() && m.attributes[std::size_t(end)].value(key) == v)
        ++end;
    return {start, end - start};
}

void expect_agrees(const MutableAttributedString& s, const Model& m, Random& random) {
    ASSERT_EQ(s.string(), m.text);
    const auto& a = m.attributes;
    Index runs = 0;
    for (Index i = 0; i < s.length();) {
        Range r;
        const AttributeDictionary d = s.attributesAtIndex(i, &r);
        ASSERT_EQ(r.location, i) << "runs must tile the text";
        ASSERT_GT(r.length, 0);
        for (Index j = r.location; j < r.max(); ++j)
            ASSERT_EQ(d, a[std::size_t(j)]) << "attributes at " << j;
        // Maximal: the neighbours differ.
        if (r.location > 0) {
            ASSERT_NE(a[std::size_t(r.location - 1)], d) << "run at " << r.location << " not coalesced";
        }
        if (r.max() < s.length()) {
            ASSERT_NE(a[std::size_t(r.max())], d) << "run ending at " << r.max() << " not coalesced";
        }
        i = r.max();
        ++runs;
    }
    ASSERT_EQ(std::size_t(runs), s.run_count());
    if (s.length() == 0)
        return;

    // Longest effective range of one attribute, within a random limit.
    const QString key = random.key();
    const Range limit = random.range(s.length());
    if (limit.length > 0) {
        const Index index = limit.location + random.below(int(limit.length));
        Range got;
        const Value v = s.attribute_longestEffectiveRange(key, index, &got, limit);
        ASSERT_EQ(v, a[std::size_t(index)].value(key));
        ASSERT_EQ(got, model_longest(m, key, index, limit));
    }
    // Enumeration by longest range visits exactly the model's stretches.
    Index next = limit.location;
    s.enumerateAttribute(key, limit, 0, [&](const Value& v, Range r, bool&) {
        ASSERT_EQ(r.location, next);
        ASSERT_EQ(r, model_longest(m, key, r.location, limit));
        ASSERT_EQ(v, a[std::size_t(r.location)].value(key));
        next = r.max();
    });
    ASSERT_EQ(next, limit.max());
}

// The model's text built afresh, one character at a time: the same content
// as the edited string, its run table laid out differently.
AttributedString rebuilt(const Model& m) {
    MutableAttributedString out;
    for (Index i = 0; i < m.text.size(); ++i)
        out.appendAttributedString(AttributedString(m.text.mid(i, 1), m.attributes[std::size_t(i)]));
    return out;
}

// Whatever state edits left the run table in, copies, moves, equality and
// the archive see only the content.
void expect_same_content(const MutableAttributedString& s, const Model& m) {
    const AttributedString fresh = rebuilt(m);
    ASSERT_TRUE(s == fresh);
    AttributedString copy(s);
    ASSERT_TRUE(copy == fresh);
    ASSERT_TRUE(s.attributedSubstringFromRange({0, s.length()}) == fresh);
    AttributedString moved(std::move(copy));
    ASSERT_TRUE(moved == fresh);
    ASSERT_EQ(copy.length(), 0);
    ASSERT_EQ(copy.run_count(), 0u);
    ASSERT_TRUE(copy == AttributedString());
}

} // namespace

TEST(AttributedStringModelTest, RandomEditsAgreeWithThePerCharacterModel) {
    Random random(20240611);
    MutableAttributedString s;
    Model m;
    for (int step = 0; step < 6000; ++step) {
        const Index length = s.length();
        // Keep the text short enough that every check stays cheap, long
        // enough to hold many runs.
        const int op = length > 150 ? 2 : random.below(10);
        const Range r = random.range(length);
        SCOPED_TRACE(testing::Message()
                     << "step " << step << ", op " << op << ", range " << r.location << "+" << r.length);
        switch (op) {
        case 0:
        case 1: {
            const QString text = random.text(4);
            m.replace(r, text, std::vector<AttributeDictionary>(std::size_t(text.size()), m.inherited(r)));
            s.replaceCharactersInRange(r, text);
            break;
        }
        case 2:
            m.replace(r, QString(), {});
            s.deleteCharactersInRange(r);
            break;
        case 3: {
            MutableAttributedString insert;
            std::vector<AttributeDictionary> per_char;
            for (int pieces = random.below(4); pieces > 0; --pieces) {
                const QString text = random.text(3);
                const AttributeDictionary d = random.dictionary();
                insert.appendAttributedString(AttributedString(text, d));
                per_char.insert(per_char.end(), std::size_t(text.size()), d);
            }
            m.replace(r, insert.string(), per_char);
            s.replaceCharactersInRange(r, insert);
            break;
        }
        case 4: {
            const AttributeDictionary d = random.dictionary();
            std::fill(m.attributes.begin() + r.location, m.attributes.begin() + r.max(), d);
            s.setAttributes(d, r);
            break;
        }
        case 5: {
            const QString key = random.key();
            const Value v = random.value();
            for (Index i = r.location; i < r.max(); ++i) {
                AttributeDictionary& d = m.attributes[std::size_t(i)];
                if (!(d.contains(key) && d.value(key).kind() == v.kind() && d.value(key) == v))
                    d.insert(key, v);
            }
            s.addAttribute(key, v, r);
            break;
        }
        case 6: {
            const QString key = random.key();
            for (Index i = r.location; i < r.max(); ++i)
                m.attributes[std::size_t(i)].remove(key);
            s.removeAttribute(key, r);
            break;
        }
        case 8: {
            // Characters appended with attributes of their own, or with
            // those of the last run (which then only grows).
            const QString text = random.text(4);
            const AttributeDictionary d =
                random.below(3) == 0 && length > 0 ? m.attributes.back() : random.dictionary();
            m.replace({length, 0}, text, std::vector<AttributeDictionary>(std::size_t(text.size()), d));
            s.appendString(text, d);
            break;
        }
        case 9: {
            // A text built by appending pieces, moved in rather than copied;
            // now and then of many runs, as a table or a list puts in.
            MutableAttributedString insert;
            std::vector<AttributeDictionary> per_char;
            for (int pieces = random.below(4) == 0 ? 5 + random.below(8) : random.below(4); pieces > 0;
                 --pieces) {
                const QString text = random.text(3);
                const AttributeDictionary d = random.dictionary();
                insert.appendString(text, d);
                per_char.insert(per_char.end(), std::size_t(text.size()), d);
            }
            m.replace(r, insert.string(), per_char);
            s.replaceCharactersInRange(r, std::move(insert));
            ASSERT_EQ(insert.length(), 0);
            break;
        }
        default: {
            // A copy of a piece of the text itself, put elsewhere.
            const Range from = random.range(length);
            const AttributedString piece = s.attributedSubstringFromRange(from);
            const std::vector<AttributeDictionary> per_char(m.attributes.begin() + from.location,
                                                            m.attributes.begin() + from.max());
            ASSERT_EQ(piece.string(), m.text.mid(from.location, from.length));
            m.replace(r, piece.string(), per_char);
            s.replaceCharactersInRange(r, piece);
            break;
        }
        }
        expect_agrees(s, m, random);
        if (step % 100 == 0)
            expect_same_content(s, m);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Replacing a range by characters of one dictionary against what it stands
// for, a plain replacement and then setAttributes over the new characters:
// the same content, the same runs and the same edit gathered by a text
// storage's batch. The text is mostly edited near where it was last, read
// whole now and then (which changes how its characters are kept), and the
// characters put in are at times taken from the text itself.
TEST(AttributedStringModelTest, ReplacingWithOneDictionaryEqualsReplacingThenSettingAttributes) {
    Random random(1107);
    plat::TextStorage one;
    plat::TextStorage two;
    Model m;
    // A few dictionaries, so that new characters often meet runs equal to
    // theirs on either side, or fall inside one.
    std::vector<AttributeDictionary> dictionaries;
    for (int i = 0; i < 4; ++i)
        dictionaries.push_back(random.dictionary());
    const auto pick = [&] { return dictionaries[std::size_t(random.below(int(dictionaries.size())))]; };
    Index last = 0;
    for (int step = 0; step < 8000; ++step) {
        const Index length = one.length();
        Range r = random.range(length);
        switch (random.below(6)) {
        case 0: // at the start
            r.location = 0;
            break;
        case 1: // at the end
            r = {length - std::min<Index>(r.length, 3), std::min<Index>(r.length, 3)};
            break;
        case 2: // near the last edit, short
            r.location = std::min(last, length);
            r.length = std::min<Index>(random.below(4), length - r.location);
            break;
        default:
            break;
        }
        if (random.below(4) == 0)
            r.length = 0;
        QString text = length > 150 ? QString() : random.text(5);
        const bool from_itself = random.below(5) == 0 && length > 0;
        if (from_itself) {
            const Range from = random.range(length);
            text = one.string().mid(from.location, std::min<Index>(from.length, 6));
        }
        const AttributeDictionary d = pick();
        SCOPED_TRACE(testing::Message() << "step " << step << ", range " << r.location << "+" << r.length
                                        << ", " << text.size() << " new");

        one.beginEditing();
        if (from_itself) {
            // The view points into the text's own characters.
            const Index at = Index(one.string().indexOf(text));
            ASSERT_GE(at, 0);
            one.replaceCharactersInRange(r, QStringView(one.string()).mid(at, text.size()), d);
        } else {
            one.replaceCharactersInRange(r, QStringView(text), d);
        }
        two.beginEditing();
        two.replaceCharactersInRange(r, text);
        two.setAttributes(d, {r.location, text.size()});
        ASSERT_EQ(one.editedMask(), two.editedMask());
        ASSERT_EQ(one.editedRange(), two.editedRange());
        ASSERT_EQ(one.changeInLength(), two.changeInLength());
        one.endEditing();
        two.endEditing();

        m.replace(r, text, std::vector<AttributeDictionary>(std::size_t(text.size()), d));
        last = r.location + text.size();
        expect_agrees(one, m, random);
        ASSERT_EQ(one.run_count(), two.run_count());
        ASSERT_TRUE(one == two);
        // Now and then other edits in between, restyling inside runs.
        if (random.below(3) == 0 && one.length() > 0) {
            const Range s = random.range(one.length());
            const AttributeDictionary e = pick();
            one.setAttributes(e, s);
            two.setAttributes(e, s);
            std::fill(m.attributes.begin() + s.location, m.attributes.begin() + s.max(), e);
            expect_agrees(one, m, random);
        }
        if (random.below(7) == 0)
            (void)one.string();
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// How the Markdown rules change a long text: sweeps from its start to its
// end, each taking out marks, restyling what they enclosed and putting in
// new characters, then starting over from the start. Long enough for the
// run table to grow well past its first size.
TEST(AttributedStringModelTest, ForwardSweepsOverALongTextAgreeWithTheModel) {
    Random random(7);
    MutableAttributedString s;
    Model m;
    for (int i = 0; i < 3000; ++i) {
        const QString text = random.text(6);
        const AttributeDictionary d = random.dictionary();
        s.appendAttributedString(AttributedString(text, d));
        m.replace({m.text.size(), 0}, text, std::vector<AttributeDictionary>(std::size_t(text.size()), d));
    }
    for (int sweep = 0; sweep < 3; ++sweep) {
        SCOPED_TRACE(testing::Message() << "sweep " << sweep);
        for (Index at = 0; at + 8 < s.length(); at += 5 + random.below(20)) {
            const Range mark{at, 1 + random.below(2)};
            m.replace(mark, QString(), {});
            s.deleteCharactersInRange(mark);
            const Range enclosed{at, random.below(6)};
            const AttributeDictionary d = random.dictionary();
            std::fill(m.attributes.begin() + enclosed.location, m.attributes.begin() + enclosed.max(), d);
            s.setAttributes(d, enclosed);
            const Range put{enclosed.max(), random.below(2)};
            const QString text = random.text(3);
            m.replace(put, text,
                      std::vector<AttributeDictionary>(std::size_t(text.size()), m.inherited(put)));
            s.replaceCharactersInRange(put, text);
        }
        expect_agrees(s, m, random);
        expect_same_content(s, m);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

namespace {

// Text with lines of every terminator kind, some paragraphs long enough
// that a paragraph's bounds lie far from the range asked about.
QString lines_text(Random& random, int max) {
    static const QString pieces[] = {QStringLiteral("ab"), QStringLiteral("\n"),     QStringLiteral("\r\n"),
                                     QStringLiteral("\r"), QStringLiteral("\u2028"), QStringLiteral("xyz ")};
    QString s;
    for (int n = random.below(max + 1); n > 0; --n)
        s += pieces[random.below(6)];
    if (random.below(40) == 0)
        s += QString(300 + random.below(900), u'w');
    return s;
}

// Checks the readers that leave an edited text's gap where it is, against
// the model: characters one by one, pieces, paragraph bounds and attributes.
void expect_reads_agree(const MutableAttributedString& s, const Model& m, Random& random) {
    // Now and then read whole first, which closes the gap: the next edit
    // then changes the text in one piece.
    if (random.below(5) == 0) {
        ASSERT_EQ(s.string(), m.text);
    }
    ASSERT_EQ(s.length(), m.text.size());
    for (Index i = 0; i < s.length(); ++i)
        ASSERT_EQ(s.characterAtIndex(i), m.text[i]) << "character " << i;
    for (int k = 0; k < 4; ++k) {
        const Range r = random.range(s.length());
        ASSERT_EQ(s.substring(r), m.text.mid(r.location, r.length)) << r.location << "+" << r.length;
        const plat::LineBounds want = plat::paragraph_bounds(m.text, r);
        const plat::LineBounds got = s.paragraphBounds(r);
        ASSERT_EQ(got.start, want.start) << r.location << "+" << r.length;
        ASSERT_EQ(got.end, want.end) << r.location << "+" << r.length;
        ASSERT_EQ(got.contents_end, want.contents_end) << r.location << "+" << r.length;
        ASSERT_EQ(s.paragraphRange(r), plat::paragraph_range(m.text, r));
        if (s.length() > 0) {
            const Index i = random.below(int(s.length()));
            ASSERT_EQ(s.attributesAtIndex(i), m.attributes[std::size_t(i)]) << "attributes at " << i;
        }
    }
}

} // namespace

// Edits of a long text keep a gap in its characters where they happen;
// reads of a part leave it there, reading the whole closes it, copies carry
// it. Random edits, reads and copies in any order must all see the model's
// text, the copies and the original apart from the moment they part.
TEST(AttributedStringModelTest, TextGapAgreesWithTheModelThroughEditsReadsAndCopies) {
    Random random(90210);
    MutableAttributedString s;
    Model m;
    std::optional<std::pair<MutableAttributedString, Model>> copy;
    for (int step = 0; step < 4000; ++step) {
        const Index length = s.length();
        const int op = length > 3000 ? 1 : random.below(7);
        // Edits cluster like typing, with jumps now and then.
        Range r = random.range(length);
        if (random.below(3) > 0 && length > 0) {
            const Index at = std::min<Index>(length, std::max<Index>(0, r.location % 40 + length / 2));
            r = {at, std::min<Index>(random.below(3), length - at)};
        }
        SCOPED_TRACE(testing::Message()
                     << "step " << step << ", op " << op << ", range " << r.location << "+" << r.length);
        switch (op) {
        case 0:
        case 2: {
            const QString text = lines_text(random, 6);
            m.replace(r, text, std::vector<AttributeDictionary>(std::size_t(text.size()), m.inherited(r)));
            s.replaceCharactersInRange(r, text);
            break;
        }
        case 1:
            m.replace(r, QString(), {});
            s.deleteCharactersInRange(r);
            break;
        case 3: {
            const AttributeDictionary d = random.dictionary();
            const QString text = lines_text(random, 4);
            m.replace(r, text, std::vector<AttributeDictionary>(std::size_t(text.size()), d));
            s.replaceCharactersInRange(r, AttributedString(text, d));
            break;
        }
        case 4: {
            // The text's own characters put back in: the whole text (which
            // shares its buffer), a raw view into that buffer, or a piece.
            const Range from = random.range(length);
            const int kind = random.below(3);
            const QString text =
                kind == 0   ? s.string()
                : kind == 1 ? QString::fromRawData(s.string().constData() + from.location, from.length)
                            : s.substring(from);
            const QString put = kind == 0 ? m.text : m.text.mid(from.location, from.length);
            m.replace(r, put, std::vector<AttributeDictionary>(std::size_t(put.size()), m.inherited(r)));
            s.replaceCharactersInRange(r, text);
            break;
        }
        case 5:
            // A copy parts from the text while its gap is open.
            copy.emplace(s, m);
            break;
        default: {
            const AttributeDictionary d = random.dictionary();
            std::fill(m.attributes.begin() + r.location, m.attributes.begin() + r.max(), d);
            s.setAttributes(d, r);
            break;
        }
        }
        expect_reads_agree(s, m, random);
        if (copy && random.below(4) == 0) {
            auto& [c, cm] = *copy;
            const Range cr = random.range(c.length());
            const QString text = lines_text(random, 3);
            cm.replace(cr, text,
                       std::vector<AttributeDictionary>(std::size_t(text.size()), cm.inherited(cr)));
            c.replaceCharactersInRange(cr, text);
            expect_reads_agree(c, cm, random);
        }
        if (step % 97 == 0) {
            expect_agrees(s, m, random);
            if (copy) {
                ASSERT_EQ(copy->first.string(), copy->second.text);
            }
        }
        if (testing::Test::HasFatalFailure())
            return;
    }
    expect_agrees(s, m, random);
    expect_same_content(s, m);
}

namespace {

// A random edit of `s` (and its model) near its middle or anywhere, which
// leaves the text's gap and the run table's gap in varied places.
void random_edit(MutableAttributedString& s, Model& m, Random& random) {
    Range r = random.range(s.length());
    if (random.below(2) == 0 && s.length() > 0) {
        const Index at = std::min<Index>(s.length(), r.location % 40 + s.length() / 2);
        r = {at, std::min<Index>(random.below(3), s.length() - at)};
    }
    switch (random.below(4)) {
    case 0: {
        const QString text = lines_text(random, 5);
        m.replace(r, text, std::vector<AttributeDictionary>(std::size_t(text.size()), m.inherited(r)));
        s.replaceCharactersInRange(r, text);
        break;
    }
    case 1:
        m.replace(r, QString(), {});
        s.deleteCharactersInRange(r);
        break;
    case 2: {
        const AttributeDictionary d = random.dictionary();
        const QString text = lines_text(random, 4);
        m.replace(r, text, std::vector<AttributeDictionary>(std::size_t(text.size()), d));
        s.replaceCharactersInRange(r, AttributedString(text, d));
        break;
    }
    default: {
        const AttributeDictionary d = random.dictionary();
        std::fill(m.attributes.begin() + r.location, m.attributes.begin() + r.max(), d);
        s.setAttributes(d, r);
        break;
    }
    }
}

} // namespace

// Two texts hand characters back and forth as a windowed pass does: the
// tail of one taken out as a text of its own, the head of the other moved
// to its end, with edits and reads in between that leave their gaps
// anywhere. Both must agree with their models throughout, runs coalesced
// across each join.
TEST(AttributedStringModelTest, MovesBetweenTextsAgreeWithTheModel) {
    Random random(4711);
    MutableAttributedString front;
    MutableAttributedString window;
    // Empty between steps; lends its room to a tail (as a pass's window
    // does) and gets another's back.
    MutableAttributedString spare;
    Model fm;
    Model wm;
    for (int step = 0; step < 3000; ++step) {
        const int op = random.below(8);
        SCOPED_TRACE(testing::Message() << "step " << step << ", op " << op);
        switch (op) {
        case 0: {
            // The window takes the front's tail, in front of what it holds.
            const Index at = random.below(int(front.length()) + 1);
            if (random.below(2) == 0) {
                MutableAttributedString tail = front.takeTailFromIndex(at);
                tail.appendTakingHeadOf(window, window.length());
                ASSERT_EQ(window.length(), 0);
                ASSERT_EQ(window.run_count(), 0u);
                window = std::move(tail);
            } else {
                front.moveTailFromIndex(at, spare);
                spare.appendTakingHeadOf(window, window.length());
                ASSERT_EQ(window.length(), 0);
                ASSERT_EQ(window.run_count(), 0u);
                window.appendTakingHeadOf(spare, spare.length());
                ASSERT_EQ(spare.length(), 0);
                ASSERT_EQ(spare.run_count(), 0u);
            }
            Model moved{fm.text.mid(at), {fm.attributes.begin() + at, fm.attributes.end()}};
            moved.replace({moved.text.size(), 0}, wm.text, wm.attributes);
            fm.replace({at, fm.text.size() - at}, QString(), {});
            wm = std::move(moved);
            break;
        }
        case 1:
        case 2: {
            // The front takes the window's head (now and then all of it).
            const Index n = random.below(4) == 0 ? window.length() : random.below(int(window.length()) + 1);
            front.appendTakingHeadOf(window, n);
            fm.replace({fm.text.size(), 0}, wm.text.left(n),
                       {wm.attributes.begin(), wm.attributes.begin() + n});
            wm.replace({0, n}, QString(), {});
            break;
        }
        case 3:
        case 4:
            random_edit(window, wm, random);
            break;
        case 5:
            random_edit(front, fm, random);
            break;
        default:
            // Keeps the texts short enough to check whole every step.
            if (window.length() > 400) {
                wm.replace({0, 200}, QString(), {});
                window.deleteCharactersInRange({0, 200});
            }
            if (front.length() > 400) {
                fm.replace({0, 200}, QString(), {});
                front.deleteCharactersInRange({0, 200});
            }
            break;
        }
        expect_reads_agree(front, fm, random);
        expect_reads_agree(window, wm, random);
        if (step % 7 == 0) {
            expect_agrees(front, fm, random);
            expect_agrees(window, wm, random);
        }
        if (testing::Test::HasFatalFailure())
            return;
    }
    expect_same_content(front, fm);
    expect_same_content(window, wm);
}
