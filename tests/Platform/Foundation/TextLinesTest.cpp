/*
 * Checks how a range grows to the whole lines or paragraphs it touches, and how text is walked
 * line by line. Line and paragraph ranges take in their terminator, while contents_end and the
 * enumerated ranges stop before it. LS is the one terminator in the table that ends a line but not
 * a paragraph.
 */
#include "Platform/Foundation/TextLines.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

using plat::Range;

namespace {

// In "ab\ncd\nef" the query {1, 3} reaches unit 3, the "c", and so takes in the second line: {0,
// 6}. The query {0, 3} ends just before that unit and stays {0, 3}.
struct Row {
    const char* name;
    QString text;
    Range query;
    Range line;
    Range paragraph;
};

} // namespace

TEST(TextLinesTest, LineAndParagraphRanges) {
    const QString ls(QChar(0x2028));
    const QString ps(QChar(0x2029));
    const QString nel(QChar(0x0085));
    const Row rows[] = {
        {"empty text", "", {0, 0}, {0, 0}, {0, 0}},
        {"single line", "abc", {1, 0}, {0, 3}, {0, 3}},
        {"LF middle line", "ab\ncd\nef", {4, 0}, {3, 3}, {3, 3}},
        {"LF at line end belongs to the line", "ab\ncd", {2, 0}, {0, 3}, {0, 3}},
        {"position at text end after LF", "ab\n", {3, 0}, {3, 0}, {3, 0}},
        {"position at text end", "ab\ncd", {5, 0}, {3, 2}, {3, 2}},
        {"CR", "ab\rcd", {4, 0}, {3, 2}, {3, 2}},
        {"CRLF is one terminator", "ab\r\ncd", {0, 0}, {0, 4}, {0, 4}},
        {"position on the LF of CRLF", "ab\r\ncd", {3, 0}, {0, 4}, {0, 4}},
        {"line after CRLF", "ab\r\ncd", {4, 0}, {4, 2}, {4, 2}},
        {"NEL", "ab" + nel + "cd", {3, 0}, {3, 2}, {3, 2}},
        {"LS splits lines, not paragraphs", "ab" + ls + "cd", {3, 0}, {3, 2}, {0, 5}},
        {"PS", "ab" + ps + "cd", {0, 0}, {0, 3}, {0, 3}},
        {"range across lines", "ab\ncd\nef", {1, 3}, {0, 6}, {0, 6}},
        {"range ending after a terminator stays", "ab\ncd\nef", {0, 3}, {0, 3}, {0, 3}},
        {"range ending inside CRLF", "ab\r\ncd", {0, 3}, {0, 4}, {0, 4}},
        {"empty lines", "\n\n\n", {1, 0}, {1, 1}, {1, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(plat::line_range(r.text, r.query), r.line);
        EXPECT_EQ(plat::paragraph_range(r.text, r.query), r.paragraph);
    }
}

TEST(TextLinesTest, ContentsEndExcludesTheWholeTerminator) {
    // Position 3 is the LF of the pair, so the contents end has to step back over both units, to
    // 2.
    const auto b = plat::line_bounds(u"ab\r\ncd", Range{3, 0});
    EXPECT_EQ(b.start, 0);
    EXPECT_EQ(b.contents_end, 2);
    EXPECT_EQ(b.end, 4);
}

TEST(TextLinesTest, EnumeratesLinesWithoutTerminators) {
    auto lines = [](const QString& text) {
        QStringList out;
        plat::enumerate_lines(text, [&](Range r) {
            out << text.mid(r.location, r.length);
            return true;
        });
        return out;
    };
    EXPECT_EQ(lines(""), QStringList());
    EXPECT_EQ(lines("a"), QStringList({"a"}));
    // A terminator closes a line and does not open an empty one after it, so "a\n" is one line and
    // "\n" a single empty one.
    EXPECT_EQ(lines("a\n"), QStringList({"a"}));
    EXPECT_EQ(lines("a\r\n\nb"), QStringList({"a", "", "b"}));
    EXPECT_EQ(lines("\n"), QStringList({""}));
    EXPECT_EQ(lines(QString("x") + QChar(0x2028) + "y"), QStringList({"x", "y"}));

    int visits = 0;
    // The callback returns false on its second visit, which stops the walk before "c".
    plat::enumerate_lines(u"a\nb\nc", [&](Range) { return ++visits < 2; });
    EXPECT_EQ(visits, 2);
}
