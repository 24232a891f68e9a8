/*
 * Checks the helpers for text ranges, lines, file names, tags and URLs, and those that put dates
 * into words. Ranges are a start and a length in characters, and a line's range includes its line
 * feed if it has one. Most cases sit at an edge: the first or last line, a range past the end, a
 * text with or without a final line feed.
 */
#include "Orvane/Core/Utils/StringUtilities.h"

#include "Orvane/Core/Utils/DateUtilities.h"
#include "Platform/Foundation/Uuid.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using plat::Range;

TEST(StringUtilitiesTest, CappingRanges) {
    const QString text = "12345678";
    // Only three characters remain after position 5, so the length 10 is cut to 3. A start past
    // the end, like 12, moves to the end with length 0.
    EXPECT_EQ(util_str_cap_range(text, {5, 10}), Range(5, 3));
    EXPECT_EQ(util_str_cap_range(text, {12, 4}), Range(8, 0));
    EXPECT_EQ(util_str_cap_range(text, {2, plat::NotFound}), Range(2, 6)); // no overflow
    EXPECT_EQ(util_str_cap_range(text, {plat::NotFound, 0}), Range(8, 0));
    EXPECT_EQ(util_str_full_range(text), Range(0, 8));
}

TEST(StringUtilitiesTest, PreviousAndNextLines) {
    // The lines are (0, 4), (4, 4), (8, 1) and (9, 4). Position 5 lies in `two`, so the previous
    // line is (0, 4) and the next is the empty line (8, 1).
    const QString text = "one\ntwo\n\nfour";
    Range r;
    EXPECT_FALSE(util_prev_line_range(text, {1, 0}, &r));
    EXPECT_TRUE(util_prev_line_range(text, {5, 0}, &r));
    EXPECT_EQ(r, Range(0, 4));
    EXPECT_TRUE(util_next_line_range(text, {5, 0}, &r));
    EXPECT_EQ(r, Range(8, 1)) << "the next line of a line followed by an empty line is that empty line";
    EXPECT_FALSE(util_next_line_range(text, {10, 0}, &r)) << "the last line has no next line";

    // Two before and two after at the first line: the first three lines.
    EXPECT_EQ(util_line_rage_with_prev(text, 2, 2, {0, 0}), Range(0, 9));
    // Position 10 is in `four`; with the empty line before it, (8, 1) and (9, 4) join to (8, 5).
    EXPECT_EQ(util_line_rage_with_prev(text, 1, 0, {10, 0}), Range(8, 5));

    const QString abc = "a\nb\nc\nd";
    // Position 2 is the line `b`. With its neighbours `a` and `c`, each two characters long with
    // its line feed, that gives (0, 6). The first line has no previous one, so below only two
    // lines remain.
    EXPECT_EQ(util_line_rage_with_previous_and_next(abc, {2, 0}), Range(0, 6));
    const auto lines = util_ranges_with_previous_and_next(abc, {2, 0});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], Range(4, 2));
    EXPECT_EQ(util_line_rage_with_previous_and_next(abc, {0, 0}), Range(0, 4));
}

TEST(StringUtilitiesTest, LinesAndNewlines) {
    EXPECT_EQ(util_range_without_new_line(u"ab\ncd", {0, 3}), Range(0, 2));
    EXPECT_EQ(util_range_without_new_line(u"ab\ncd", {3, 2}), Range(3, 2));
    // The result is an empty range at the end of the line's text, before its line feed: position 2
    // for `ab`. A last line without a line feed gives the end of the text.
    EXPECT_EQ(util_line_before_new_line(u"ab\ncd", {1, 0}), Range(2, 0));
    EXPECT_EQ(util_line_before_new_line(u"ab\ncd", {4, 0}), Range(5, 0));
    // A text that ends with a line feed: its last line has one too.
    EXPECT_EQ(util_line_before_new_line(u"ab\ncd\n", {4, 0}), Range(5, 0));
    EXPECT_EQ(util_line_before_new_line(u"ab\n", {3, 0}), Range(3, 0));
    EXPECT_TRUE(util_end_in_newline(u"a\n"));
    EXPECT_FALSE(util_end_in_newline(u""));
    EXPECT_FALSE(util_end_in_newline(u"a\nb"));
    // A final line feed ends the last line and doesn't start another, while an empty line in the
    // middle counts.
    EXPECT_EQ(util_lines(u"a\n\nb\n"), QStringList({"a", "", "b"}));
    EXPECT_EQ(util_number_of_lines(u"a\n\nb\n"), 3);
    // The range covers positions 1 to 3, from the first line feed into `bb`. Both lines it touches
    // are returned whole.
    const auto ranges = util_line_ranges(u"a\nbb\nc", {1, 3});
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], Range(0, 2));
    EXPECT_EQ(ranges[1], Range(2, 3));
}

TEST(StringUtilitiesTest, SearchingSplittingCounting) {
    // The search goes on after the end of each match, so the hits are at 0 and 2, and the one at 1
    // is skipped.
    const auto found = util_ranges_of_string(u"aaaa", u"aa");
    ASSERT_EQ(found.size(), 2u); // non-overlapping
    EXPECT_EQ(found[1], Range(2, 2));
    EXPECT_TRUE(util_ranges_of_string(u"abc", u"").empty());

    // Neighbouring or outer separators give no empty runs: only `a` at 1 and `bc` at 4 are left.
    const auto runs = util_split_by_charset(u",a,,bc,", plat::CharacterSet::of(u","));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], Range(1, 1));
    EXPECT_EQ(runs[1], Range(4, 2));

    const auto ticks = plat::CharacterSet::of(u"`");
    // These return how many characters to trim, not the trimmed text. A text made only of such
    // characters gives its full length, 4.
    EXPECT_EQ(util_trim_start_charset(u"```code``", ticks), 3);
    EXPECT_EQ(util_trim_end_charset(u"```code``", ticks), 2);
    EXPECT_EQ(util_trim_end_charset(u"````", ticks), 4);
}

TEST(StringUtilitiesTest, FileNamesAndPaths) {
    EXPECT_EQ(utilSanitizeFileName("a/b:c"), "a_b:c"); // the colon is allowed
    EXPECT_EQ(utilSanitizeFileName(R"(\?%*|"<>)"), "________");
    // Leading dots are replaced, so the name can't mean a parent folder or a hidden file; the dot
    // before the extension stays.
    EXPECT_EQ(utilSanitizeFileName(".."), "__");
    EXPECT_EQ(utilSanitizeFileName(".hidden.txt"), "_hidden.txt");
    EXPECT_EQ(utilSanitizeFileName("../etc"), "___etc");

    QTemporaryDir dir;
    QFile(dir.filePath("note.txt")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("note_1.txt")).open(QIODevice::WriteOnly);
    // `note.txt` and `note_1.txt` are taken, so the count goes on to 2, placed before the
    // extension. A free name is returned as it is.
    EXPECT_EQ(util_goodpath("note.txt", dir.path()), dir.filePath("note_2.txt"));
    EXPECT_EQ(util_goodpath("other", dir.path()), dir.filePath("other"));
}

TEST(StringUtilitiesTest, TextHelpers) {
    EXPECT_EQ(util_trim(u" \n a b \t"), "a b");
    // Only the line feeds go; the spaces inside them stay, unlike with `util_trim`.
    EXPECT_EQ(utilTrimNewLine(u"\n a \n"), " a ");
    EXPECT_EQ(utilClean("a-b-c", "-"), "abc");
    QString empty;
    QString good = "x";
    EXPECT_FALSE(utilIsGood(nullptr));
    EXPECT_FALSE(utilIsGood(&empty));
    EXPECT_TRUE(utilIsGood(&good));
    // The tag is found with attributes, across lines and whatever the case of its closing tag.
    // Each pair is removed on its own, so the `d` between the two survives.
    EXPECT_EQ(utilCleanTagTillClosure("a<style type=x>b\nc</STYLE>d<style>e</style>", "style"), "ad");
    EXPECT_EQ(utilCleanTagTillClosure("a<x.>b</x.>c", "x."), "ac");
    // Every byte counts, including those after a zero.
    EXPECT_EQ(utilMD5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_NE(utilMD5Hash(QString("a") + QChar(0) + "b"), utilMD5Hash("a"));
    EXPECT_TRUE(plat::is_canonical_uuid(utilUUID()));
}

TEST(StringUtilitiesTest, UrlChecks) {
    EXPECT_FALSE(util_is_valid_url_string("example.com"));
    EXPECT_TRUE(util_is_valid_url_string("ftp://example.com"));
    EXPECT_EQ(util_validate_http_url_string("example.com"), "http://example.com");
    EXPECT_EQ(util_validate_http_url_string("https://x.org"), "https://x.org");
}

TEST(DateUtilitiesTest, RemainingTimeTakesTheLargestUnit) {
    const plat::Date start(1'700'000'000);
    struct Row {
        double seconds;
        const char* text;
    } rows[] = {
        {2 * 86400 + 5, "2 days"}, {86400, "1 day"}, {3 * 3600 + 59, "3 hours"},
        {3600, "1 hour"},          {61, "1 minute"}, {59, "59 seconds"},
        {1, "1 second"},           {0.5, ""},        {-100, ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(utilRemaningTime(start, start.adding(r.seconds)), r.text) << r.seconds;
}

TEST(DateUtilitiesTest, WhenADateWas) {
    // Fixes the time zone, so that 12:30 is the expected local time on any machine.
    qputenv("TZ", "UTC");
    const QDateTime noon(QDate(2026, 3, 10), QTime(12, 30), Qt::UTC);
    const plat::Date date = plat::Date::from_qdatetime(noon);
    EXPECT_EQ(utilTextBetweenDate(date, date.adding(3600)), "12:30");
    // One day and a minute later is the next calendar day. An hour later is still the same day, so
    // above only the time is given.
    EXPECT_EQ(utilTextBetweenDate(date, date.adding(86400 + 60)), "Yesterday 12:30");
    const QString longer = utilTextBetweenDate(date, date.adding(32 * 86400));
    // Compared with the locale's own long form, so the test doesn't depend on the language of the
    // machine.
    EXPECT_EQ(longer, QLocale().toString(QDate(2026, 3, 10), QLocale::LongFormat));
    EXPECT_FALSE(longer.contains("Yesterday"));
}
