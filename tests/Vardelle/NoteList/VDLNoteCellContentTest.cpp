/*
 * Checks how a note becomes the words and flags of its list row, without building a view. Dates go
 * through QVRDateUtility with the current time, zone and locale passed in, so the date results
 * don't depend on the machine's clock. The thumbnail size check is a plain function of a size. The
 * last test stores real notes in a transaction and compares one with every part filled against one
 * with nothing set.
 */
#include "Vardelle/NoteList/VDLNoteCellContent.h"
#include "Vardelle/NoteList/QVRDateUtility.h"

#include "tests/Vardelle/Store/LabelTestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

plat::Date utc(int y, int m, int d, int h, int min) {
    return plat::Date::from_qdatetime(QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone::utc()));
}

TEST(QVRDateUtilityTest, RowDateTextByDistanceFromToday) {
    const plat::Date now = utc(2026, 12, 14, 9, 30);
    const QTimeZone zone = QTimeZone::utc();
    const QLocale locale = QLocale::c();
    // The steps follow calendar days, not elapsed hours: midnight on the 13th is 33 h 30 min
    // before now and reads "Yesterday", while one minute earlier reads "Dec 12". A later time
    // today still shows as a time, and the year appears once the calendar year differs.
    const struct {
        plat::Date date;
        QString expected;
    } cases[] = {
        {utc(2026, 12, 14, 0, 5), "00:05"},          {utc(2026, 12, 14, 23, 59), "23:59"},
        {utc(2026, 12, 13, 23, 59), "Yesterday"},    {utc(2026, 12, 13, 0, 0), "Yesterday"},
        {utc(2026, 12, 12, 23, 59), "Dec 12"},       {utc(2026, 1, 1, 0, 0), "Jan 1"},
        {utc(2025, 12, 31, 23, 59), "Dec 31, 2025"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVRDateUtility::row_date_text(c.date, now, zone, locale), c.expected)
            << c.date.seconds_since_1970();
}

TEST(QVRDateUtilityTest, DaysFollowTheZone) {
    // 23:30 UTC on the 13th is already the 14th in Berlin.
    const QTimeZone berlin("Europe/Berlin");
    // A system without time zone data gives an invalid zone, which would make the comparison below
    // meaningless.
    ASSERT_TRUE(berlin.isValid());
    EXPECT_EQ(QVRDateUtility::row_date_text(utc(2026, 12, 13, 23, 30), utc(2026, 12, 14, 9, 0), berlin,
                                            QLocale::c()),
              "00:30");
}

// Today's rows show hours and minutes in the locale's own form, never
// seconds (the C locale's short form has them).
TEST(QVRDateUtilityTest, TodayIsHoursAndMinutesInTheLocalesForm) {
    const plat::Date now = utc(2026, 12, 14, 18, 0);
    const plat::Date at = utc(2026, 12, 14, 14, 7);
    const auto row = [&](const QLocale& locale) {
        return QVRDateUtility::row_date_text(at, now, QTimeZone::utc(), locale);
    };
    EXPECT_EQ(row(QLocale::c()), "14:07");
    EXPECT_EQ(row(QLocale(QLocale::German, QLocale::Germany)), "14:07");
    // The space before "PM" differs between locale data versions.
    const QString us = row(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(us.startsWith("2:07") && us.endsWith("PM")) << us.toStdString();
}

TEST(ThumbnailOutdatedTest, OnlyWidePicturesAndTheOldSizeAreMadeAgain) {
    // The check goes by exact size, not shape: 100 x 62 has the same proportions as the old 200 x
    // 124 and is still kept.
    EXPECT_TRUE(thumbnail_is_outdated(QSize(201, 98)));
    EXPECT_TRUE(thumbnail_is_outdated(QSize(200, 124)));
    EXPECT_FALSE(thumbnail_is_outdated(QSize(200, 98)));
    EXPECT_FALSE(thumbnail_is_outdated(QSize(100, 62)));
}

class NoteCellContentTest : public vardelle_test::LabelFixture {};

TEST_F(NoteCellContentTest, TitleSnippetColourStarAndDate) {
    const plat::Date now(1'700'000'000);
    VDLNoteCellContent a, b;
    // 53 code units but 50 visible characters before "xyz". A cut after 50 code units would keep
    // the bare e and lose its accent.
    const QString long_title = QString(49, u'a') + QStringLiteral("e\u0301xyz"); // e + combining accent
    in_transaction([&](plat::Transaction& t) {
        auto red = make_label(t, label_type::color, QStringLiteral("red"));
        std::dynamic_pointer_cast<VDLColor>(red)->set_color(QStringLiteral("1.00,0.00,0.00,1.00"));
        auto full = make_note(t, 0, {red});
        full->set_title(long_title);
        full->set_snippet(QString(130, u's'));
        full->set_is_star(1);
        full->set_date(plat::Date(1'700'000'000));
        auto plain = make_note(t, 0, {});
        plain->set_title(QString());
        plain->set_snippet(QString());
        plain->set_date(std::nullopt);
        // The contents are built while the transaction is open and kept in plain values, so the
        // checks can run after it ends.
        a = VDLNoteCellContent::of_note(*full, now);
        b = VDLNoteCellContent::of_note(*plain, now);
    });

    EXPECT_TRUE(a.has_title);
    EXPECT_EQ(a.title, QString(49, u'a') + QStringLiteral("e\u0301")); // the accent stays with its letter
    EXPECT_EQ(a.snippet, QString(120, u's'));
    ASSERT_TRUE(a.color.has_value());
    EXPECT_TRUE(a.starred);

    EXPECT_FALSE(b.has_title);
    EXPECT_EQ(b.title, "This note has no title");
    EXPECT_EQ(b.snippet, "");
    EXPECT_FALSE(b.color.has_value());
    EXPECT_FALSE(b.starred);
    // The first note is dated exactly now, so its text is what a missing date has to produce.
    EXPECT_EQ(b.date_text, a.date_text); // no date reads as now
}

} // namespace
