// The attributed string against an obviously right model: a QString and one
// attribute dictionary per character. Thousands of random edits with a fixed
// seed; after each, the text, every character's attributes, the run ranges
// (which must be the maximal stretches of equal dictionaries) and the
// longest-range answers must agree with the model.
#include "Platform/Text/MutableAttributedString.h"

#include "TextModelTestSupport.h"

#include <gtest/gtest.h>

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
        const int op = length > 150 ? 2 : random.below(8);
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
