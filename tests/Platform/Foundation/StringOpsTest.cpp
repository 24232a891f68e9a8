/*
 * Checks text functions that follow Unicode rules rather than treating each UTF-16 unit as a
 * character: grapheme clusters, words, case mapping, canonical equivalence, character sets,
 * trimming, searching and percent coding. Ranges count UTF-16 units while the grapheme functions
 * count clusters, so the expected numbers part ways for emoji, combining marks and CRLF. Tables
 * and small lambdas feed the functions, and there is no state shared between tests.
 */
#include "Platform/Foundation/StringOps.h"

#include <QStringList>

#include <gtest/gtest.h>

using plat::CharacterSet;
using plat::Range;

// The family is three emoji joined by two ZWJ, 2 + 1 + 2 + 1 + 2 = 8 UTF-16 units but one cluster.
// The flag is likewise one cluster made of two code points.
TEST(StringOpsTest, GraphemeClustersCountWhatUsersSee) {
    struct Row {
        const char* name;
        QString text;
        plat::Index count;
    } rows[] = {
        {"ascii", "abc", 3},
        {"combining acute", QString("e") + QChar(0x0301) + "x", 2},
        {"emoji outside the BMP", QString::fromUtf8("\xF0\x9F\x98\x80"), 1},
        {"family ZWJ sequence",
         QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 1},
        {"flag", QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"), 1},
        {"CRLF is one", "a\r\nb", 3},
        {"empty", "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(plat::grapheme_count(r.text), r.count);
    }
    const QString smiles = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82");
    EXPECT_EQ(plat::grapheme_prefix(smiles, 2), smiles.left(4)); // never splits a surrogate pair
    EXPECT_EQ(plat::grapheme_prefix(smiles, 10), smiles);
    EXPECT_EQ(plat::grapheme_prefix(smiles, 0), QString());
    // As many code units as asked for, or fewer characters than units.
    EXPECT_EQ(plat::grapheme_prefix(QStringLiteral("a\r\nb"), 4), QStringLiteral("a\r\nb"));
    // CRLF is one cluster, so a prefix of two clusters is three units long.
    EXPECT_EQ(plat::grapheme_prefix(QStringLiteral("a\r\nb"), 2), QStringLiteral("a\r\n"));
}

TEST(StringOpsTest, WordsSkipSpacesAndPunctuation) {
    auto words = [](const QString& text) {
        QStringList out;
        plat::enumerate_words(text, [&](Range r) {
            // The range is in units of the whole text, so it can be passed to mid() as it is.
            out << text.mid(r.location, r.length);
            return true;
        });
        return out;
    };
    EXPECT_EQ(words("Hello, world!"), QStringList({"Hello", "world"}));
    // An apostrophe between letters and a point between digits do not end a word.
    EXPECT_EQ(words("it's 3.5 km"), QStringList({"it's", "3.5", "km"}));
    EXPECT_EQ(words("  ...  "), QStringList());
}

TEST(StringOpsTest, CaseMapping) {
    // One letter becomes two here, so the result can be longer than the input and offsets into one
    // do not fit the other.
    EXPECT_EQ(plat::to_upper(u"straße"), "STRASSE");
    EXPECT_EQ(plat::to_lower(u"ÀÉÎ"), "àéî");
    // Space, tab and line feed start a new word but a hyphen does not, and the letters after the
    // first are lowered.
    EXPECT_EQ(plat::capitalized(u"hello wORLD\tfoo-bar\nx"), "Hello World\tFoo-bar\nX");
    // The comparison folds ß to "ss", so strings of six and seven letters come out equal.
    EXPECT_EQ(plat::compare_case_insensitive(u"Straße", u"STRASSE"), 0);
    EXPECT_NE(plat::compare_case_insensitive(u"a", u"b"), 0);
}

// Lowering goes a line at a time, ASCII lines without ICU, to UTF-16 or
// straight to UTF-8: the contexts of the root locale's mappings (a final
// sigma) and mappings that change the length still come out as for the text
// as a whole.
TEST(StringOpsTest, LoweringLongTextLineByLineKeepsEveryMapping) {
    // The last row holds a sigma standing alone: with no letter before it, it is not a final sigma
    // and lowers to σ, not ς.
    const struct {
        const char16_t* text;
        const char16_t* lowered;
    } rows[] = {
        {u"", u""},
        {u"\n\n", u"\n\n"},
        {u"Plain ASCII, [Link](HTTP://X.ORG) 42\nSECOND Line",
         u"plain ascii, [link](http://x.org) 42\nsecond line"},
        {u"ΟΔΟΣ ΣΑΣ", u"οδος σας"},
        {u"ΑΣ\nΒΣΑ", u"ας\nβσα"},                 // the sigma before a line feed ends its word
        {u"ΑΣ.\n", u"ας.\n"},                     // ...and one before punctuation too
        {u"A\r\nİX\r\nZ", u"a\r\ni\u0307x\r\nz"}, // İ lowers to two units
        {u"one\nÀÉÎ and MORE\nTWO", u"one\nàéî and more\ntwo"},
        {u"NO FEED AT THE END Σ", u"no feed at the end σ"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.text).toStdString());
        EXPECT_EQ(plat::to_lower(QString::fromUtf16(row.text)), QString::fromUtf16(row.lowered));
        // The direct UTF-8 path has to give the same bytes as lowering first and encoding
        // afterwards.
        EXPECT_EQ(plat::to_lower_utf8(QString::fromUtf16(row.text)),
                  QString::fromUtf16(row.lowered).toUtf8());
    }
}

TEST(StringOpsTest, CanonicalEquivalence) {
    const QString precomposed(QChar(0x00E9));
    const QString decomposed = QString("e") + QChar(0x0301);
    // The two strings differ unit by unit (one against two) but stand for the same character. The
    // next check shows that the accent still counts.
    EXPECT_TRUE(plat::canonically_equal(precomposed, decomposed));
    EXPECT_FALSE(plat::canonically_equal(precomposed, u"e"));
}

TEST(StringOpsTest, CharacterSets) {
    const auto ws = CharacterSet::whitespace();
    EXPECT_TRUE(ws.contains(' '));
    EXPECT_TRUE(ws.contains('\t'));
    EXPECT_TRUE(ws.contains(0x00A0)); // no-break space is Zs
    EXPECT_FALSE(ws.contains('\n'));
    EXPECT_TRUE(CharacterSet::whitespace_and_newline().contains('\n'));
    EXPECT_TRUE(CharacterSet::whitespace_and_newline().contains(0x2028));
    EXPECT_TRUE(CharacterSet::newline().contains(0x2029));
    EXPECT_TRUE(CharacterSet::control().contains(0x07));       // Cc
    EXPECT_TRUE(CharacterSet::control().contains(0x200B));     // zero-width space is Cf
    EXPECT_TRUE(CharacterSet::control().contains(0x200D));     // ZWJ is Cf
    EXPECT_TRUE(CharacterSet::punctuation().contains(0x00BF)); // ¿

    // The tag break set: punctuation minus the characters a tag keeps.
    const auto breaks = CharacterSet::control()
                            .united(CharacterSet::whitespace_and_newline())
                            .united(CharacterSet::punctuation())
                            .removing(u"#-_.");
    EXPECT_TRUE(breaks.contains(','));
    // These characters are punctuation themselves, so they have to be removed after the union; the
    // other way round the union would bring them back.
    EXPECT_FALSE(breaks.contains('#'));
    EXPECT_FALSE(breaks.contains('_'));
    EXPECT_FALSE(breaks.contains('+')); // a symbol, not punctuation
    EXPECT_TRUE(breaks.inverted().contains('#'));
}

TEST(StringOpsTest, TrimAndFindWithSurrogates) {
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(plat::trimmed(u"  a b \n", CharacterSet::whitespace_and_newline()), "a b");
    // The emoji takes two units. Trimming must remove the pair as a whole, or half of it would
    // stay beside the "x".
    EXPECT_EQ(plat::trimmed(smile + "x" + smile, CharacterSet::of(smile)), "x");
    EXPECT_EQ(plat::trimmed(u"   ", CharacterSet::whitespace()), "");

    const QString text = "ab" + smile + "c,d";
    // The units are a 0, b 1, the emoji 2 and 3, c 4, comma 5 and d 6, so a match outside the BMP
    // has length 2 and the comma is found at 5.
    EXPECT_EQ(plat::find_character(text, CharacterSet::of(smile), {0, text.size()}), Range(2, 2));
    EXPECT_EQ(plat::find_character(text, CharacterSet::punctuation(), {0, text.size()}, true), Range(5, 1));
    EXPECT_FALSE(plat::find_character(text, CharacterSet::of(u"z"), {0, text.size()}).found());
}

TEST(StringOpsTest, PercentEncodingWithTheHostSet) {
    const auto host = CharacterSet::url_host_allowed();
    EXPECT_EQ(plat::percent_encoded(u"a b/c?d", host), "a%20b%2Fc%3Fd");
    // The character is encoded as its UTF-8 bytes, one escape for each byte.
    EXPECT_EQ(plat::percent_encoded(u"é", host), "%C3%A9");
    EXPECT_EQ(plat::percent_encoded(u"[::1]:80", host), "[::1]:80");
    EXPECT_EQ(plat::percent_decoded(u"a%20b%C3%A9"), "a bé");
    // The byte FF never occurs in UTF-8, and the next input breaks off inside an escape. Both
    // answer a null string, while decoding empty text gives one that is not null, so callers tell
    // failure by isNull() and not by isEmpty().
    EXPECT_TRUE(plat::percent_decoded(u"%FF").isNull());
    EXPECT_TRUE(plat::percent_decoded(u"%4").isNull());
    EXPECT_FALSE(plat::percent_decoded(u"").isNull());
}
