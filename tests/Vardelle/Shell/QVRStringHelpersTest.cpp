/*
 * Pins three text helpers by example: cutting a text to a length, dropping characters that a file
 * name can't hold, and folding white space. The first two run through tables whose row name is
 * printed on failure, so a new case is one more row. The tests share no state and can run in any
 * order.
 */
#include "Vardelle/Shell/QVRStringHelpers.h"

#include <gtest/gtest.h>

namespace {

// An accented letter or an emoji counts as one, however many QChars it takes. The dots come on top
// of the length and only if something was cut: 31 letters cut to 30 give 33 characters.
TEST(QVRStringHelpersTest, CutToLengthCountsWhatTheUserSees) {
    const QString thirty(30, u'a');
    struct Row {
        const char* name;
        QString text;
        int length;
        QString expected;
    } rows[] = {
        {"exactly the length", thirty, 30, thirty},
        {"one over", thirty + "b", 30, thirty + "..."},
        {"length 0", "x", 0, "..."},
        {"empty", "", 0, ""},
        {"negative counts as 0", "x", -3, "..."},
        {"accent written as two code points is one", QString("e\u0301e\u0301e\u0301"), 2,
         QString("e\u0301e\u0301...")},
        {"emoji pair is never split", QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x91\x8D"), 1,
         QString::fromUtf8("\xF0\x9F\x91\x8D...")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(QVRString::cut_to_length(row.text, row.length), row.expected) << row.name;
}

// Forbidden characters vanish without a substitute, so different texts can give the same name:
// "a/b:c?" and "abc" both end as "abc".
TEST(QVRStringHelpersTest, FileNameSanitizedRemovesForbiddenCharacters) {
    struct Row {
        const char* name;
        QString text;
        QString expected;
    } rows[] = {
        {"the nine", "a/b:c?", "abc"},
        {"all nine", "\\/:*?\"<>|x", "x"},
        {"line break joins the halves", "first\nsecond", "firstsecond"},
        {"other breaks and controls", QString("a\r\u2028b\u0007c\u200Bd"), "abcd"},
        {"lone surrogate and non-character", QString("a") + QChar(0xD800) + QChar(0xFFFF) + "b", "ab"},
        {"spaces stay, nothing trimmed", " two  words ", " two  words "},
        {"emoji stays", QString::fromUtf8("note \xF0\x9F\x8C\xB1"),
         QString::fromUtf8("note \xF0\x9F\x8C\xB1")},
        {"empty", "", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(QVRString::file_name_sanitized(row.text), row.expected) << row.name;
}

TEST(QVRStringHelpersTest, SingleSpacedJoinsTheWords) {
    EXPECT_EQ(QVRString::single_spaced("  two   words\n here "), "two words here");
    // The no-break space counts as white space, and the pair \r\n becomes one space, not two.
    EXPECT_EQ(QVRString::single_spaced("tab\tand\u00A0nbsp\r\nend"), "tab and nbsp end");
    EXPECT_EQ(QVRString::single_spaced(" \n\t "), "");
    EXPECT_EQ(QVRString::single_spaced(""), "");
}

} // namespace
