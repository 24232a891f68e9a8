// The twelve sample notes and their dates. Nothing here is localised: the
// notes read the same in every language, dates included.
#include "Vardelle/App/VDLSampleNotes.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace {

// Turns fixed texts into note descriptions whose dates are worked out from the current time. For a
// note set in the past, sample_notes asks seconds_ago how old a given clock time some days back
// is, and puts that age beside the note's blocks, colour and flags. Where a note also names its
// day in the text, the same age goes through day_title first, so the words and the stored date
// agree. No state is kept between calls, and the result is plain data: building and storing the
// notes happens elsewhere.
constexpr int kDaysToCheckForWeekend = 3;

} // namespace

// Works in local calendar days, not in multiples of 24 hours, so the note lands on the wanted
// clock time. Called on a Wednesday at 10:00 with 2 days and 21:40, it picks Monday 21:40 and
// returns 36 h 20 min, or 130800 seconds, if the clocks did not change in between.
double VDLSampleNotes::seconds_ago(int days, int hour, int minute, bool weekdays_only) {
    // Read once and used for both the calendar day and the final subtraction. Two readings could
    // fall on either side of midnight and put the age a day off.
    const plat::Date now = plat::Date::now();
    const QDateTime local_now = now.to_qdatetime().toLocalTime();
    QDate day = local_now.date().addDays(-days);
    // A day count that leaves the range of QDate gives an invalid date; today stands in for it, so
    // the steps below have a real day to work on.
    if (!day.isValid())
        day = local_now.date();
    if (weekdays_only) {
        // Each pass steps back at most one day, and a weekday stays put. A Sunday becomes
        // Saturday, then Friday, and the third pass changes nothing; a Saturday needs one step.
        // Fewer than two passes would leave a Sunday on Saturday.
        for (int i = 0; i < kDaysToCheckForWeekend; ++i) {
            if (day.dayOfWeek() == Qt::Saturday || day.dayOfWeek() == Qt::Sunday)
                day = day.addDays(-1);
        }
    }
    // A time that the clock skips that day (summer time) moves forward.
    const QDateTime moment(day, QTime(hour, minute, 0), Qt::LocalTime);
    // If Qt can't make a valid local time from the wanted hour and minute, the present clock time
    // on the same day is used. The day matters more than the hour, because it can appear in the
    // note's text.
    const QDateTime at = moment.isValid() ? moment : QDateTime(day, local_now.time(), Qt::LocalTime);
    const double age = now.seconds_since(plat::Date::from_qdatetime(at));
    // A moment later than now gives a negative age: 0 days back at 21:40, asked at 15:00, is 6 h
    // 40 min ahead and becomes 0. NaN needs its own test because it compares false with everything
    // and would pass the second one.
    if (std::isnan(age) || age < 0)
        return 0;
    return age;
}

// Expects an age from seconds_ago. It reads the clock again, slightly later than seconds_ago did,
// so the moment shifts by that small gap; the day could change only for a moment just before
// midnight, and the callers here use 21:40 and 11:15.
QString VDLSampleNotes::day_title(double age) {
    const QDateTime moment = plat::Date::now().adding(-age).to_qdatetime().toLocalTime();
    // The locale is fixed so that the day and month names stay English on any system, like the
    // text around them. In the format the day number comes before the month and there is no year,
    // as in "Monday 3 March".
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(moment, QStringLiteral("dddd d MMMM"));
}

// The day comes in as ready text and opens the first block, followed by a blank line, so the
// caller must derive it from the age it gives the note. The picture needs no image file: its
// symbol and two colours are given in the order of the fields of VDLSampleImage.
QList<VDLSampleBlock> VDLSampleNotes::journal_blocks(const QString& day_title) {
    return {
        VDLSampleBlock::markdown(
            day_title + QStringLiteral("\n\nWalked along the river after work and stayed until the sun "
                                       "went down behind the bridge. Called home, then finally fixed the "
                                       "rear brake on the bike.")),
        VDLSampleBlock::picture({QStringLiteral("Sunset.jpg"),
                                 QStringLiteral("sun.horizon.fill"),
                                 {0.35, 0.30, 0.60},
                                 {0.98, 0.58, 0.30}}),
        VDLSampleBlock::markdown(QStringLiteral("---\n\nMood: calm, a little tired.")),
    };
}

// Ages and day names belong to the moment of the call, so a list should be used soon after it is
// made. The list order is the order of storing and of the numbers in the log, not strictly the
// order of age: the last note is 9 days old and follows one of 13 days.
QList<VDLSampleNote> VDLSampleNotes::sample_notes() {
    // The flags default to false, so an entry names them only when it needs them. They are
    // positional: the trashed note must pass false for starred first.
    const auto note = [](QList<VDLSampleBlock> blocks, const char* color, double age, bool starred = false,
                         bool trashed = false) {
        // One age fills both the created and the modified field, so a sample note looks as if it
        // was never edited after it was written.
        return VDLSampleNote{std::move(blocks), QLatin1String(color), starred, trashed, age, age};
    };
    using B = VDLSampleBlock;
    // Kept in a variable because note 3 needs it twice, for its heading and for its date. The same
    // holds for the meeting below.
    const double journal_age = seconds_ago(2, 21, 40, false);
    // A meeting should not fall on a weekend. On a Wednesday, 3 days back is Sunday, so it moves
    // to Friday, 5 days back, and is then older than note 5, which is 4 days back.
    const double meeting_age = seconds_ago(3, 11, 15, true);

    QList<VDLSampleNote> notes;
    // 1
    notes << note(
        {B::markdown(QStringLiteral(
            "# Welcome to Larkspan\n\n"
            "Larkspan keeps your notes, from a quick list to a page with tables, charts and math.\n\n"
            "Type Markdown as you go: `#` for a heading, `-` for a list and `[ ]` for a task.\n\n"
            "With sync on, your notes reach your other computers and phones.\n\n"
            "The other notes here are examples: keep them, change them or delete them."))},
        "yellow", 0, true);
    // 2
    notes << note(
        {B::markdown(QStringLiteral("Groceries\n\n"
                                    "[ ] Milk\n[x] Eggs\n[ ] Bread\n[ ] Tomatoes\n[x] Coffee beans\n"
                                    "[ ] Apples\n[ ] Rice\n[ ] Olive oil\n[ ] Basil\n\n#home"))},
        "yellow", seconds_ago(1, 18, 40, false), true);
    // 3
    notes << note(journal_blocks(day_title(journal_age)), "yellow", journal_age);
    // 4
    notes << note({B::markdown(QStringLiteral("# Design review\n\n") + day_title(meeting_age) +
                               QStringLiteral(" · Ilka, Teodor, Rune\n\n"
                                              "- The new sidebar tested well with everyone\n"
                                              "- Icons in the toolbar still look blurry at small sizes\n"
                                              "- Search should keep its text when the window closes\n"
                                              "- **Decision:** ship the beta to the first group next week\n\n"
                                              "[ ] Teodor: redraw the toolbar icons\n"
                                              "[ ] Me: write the beta invite\n\n#work"))},
                  "blue", meeting_age);
    // 5
    notes << note({B::markdown(QStringLiteral("Debounce helper\n\n"
                                              "The search box should send one request when typing stops, "
                                              "not one per key.")),
                   B::code(QStringLiteral("// Runs fn once the calls have paused for `wait` ms.\n"
                                          "function debounce(fn, wait = 300) {\n"
                                          "  let timer;\n"
                                          "  return (...args) => {\n"
                                          "    clearTimeout(timer);\n"
                                          "    timer = setTimeout(() => fn(...args), wait);\n"
                                          "  };\n"
                                          "}\n"
                                          "\n"
                                          "searchBox.addEventListener('input', debounce(runSearch));")),
                   B::markdown(QStringLiteral("#work"))},
                  "yellow", seconds_ago(4, 16, 20, false));
    // 6
    notes << note(
        {B::markdown(QStringLiteral("# 10K training\n\n"
                                    "The race is in five weeks; the goal is <u>under 55 minutes</u>.\n\n"
                                    "Day | Run | Time\n--- | --- | ---\n"
                                    "Tue | 5 km easy | 29:40\nThu | 6 x 800 m | 34:10\n"
                                    "Sun | 10 km long run | 57:30")),
         B::chart(QStringLiteral("line"), QStringLiteral("Week,W1,W2,W3,W4,W5\n"
                                                         "km planned,15,18,18,21,24\n"
                                                         "km run,14,17,16,20,23")),
         B::file(QStringLiteral("Training plan.txt"),
                 QStringLiteral("10K training plan\n\n"
                                "Tuesday     5 km easy, conversational pace\n"
                                "Thursday    6 x 800 m intervals, 2 min rest\n"
                                "Sunday      long run, 1 km more each week\n\n"
                                "Race week: two short runs, rest the day before.\n")),
         B::markdown(QStringLiteral("#running"))},
        "green", seconds_ago(5, 7, 50, false));
    // 7
    notes << note({B::markdown(QStringLiteral("# Banana bread\n\n"
                                              "Moist, not too sweet, and best the day after.\n\n"
                                              "## Ingredients\n\n"
                                              "- 3 ripe bananas\n- 250 g flour\n- 100 g brown sugar\n"
                                              "- 80 g melted butter\n- 2 eggs\n- 1 teaspoon baking soda\n\n"
                                              "## Method\n\n"
                                              "1. Heat the oven to 175 °C.\n"
                                              "2. Mash the bananas and stir in the butter and sugar.\n"
                                              "3. Beat in the eggs, then fold in the flour and soda.\n"
                                              "4. Pour into a lined loaf tin.\n"
                                              "5. Bake for 55 to 60 minutes.\n\n"
                                              "#recipes"))},
                  "orange", seconds_ago(6, 19, 30, false));
    // 8
    notes << note({B::markdown(QStringLiteral("# Porto, long weekend\n\n"
                                              "Day | Place | Notes\n--- | --- | ---\n"
                                              "Fri | Ribeira | Dinner by the river, book ahead\n"
                                              "Sat | Serralves | Gardens first, museum after lunch\n"
                                              "Sun | Foz | Tram 1 to the sea, walk back\n\n"
                                              "Tickets: [livrarialello.pt](https://www.livrarialello.pt)\n\n"
                                              "### Packing")),
                   B::note(QStringLiteral("# Packing list\n\n[ ] Passport\n[ ] Rain jacket\n"
                                          "[ ] Comfortable shoes\n[ ] Phone charger")),
                   B::markdown(QStringLiteral("#travel"))},
                  "yellow", seconds_ago(8, 21, 15, false));
    // 9
    notes << note(
        {B::markdown(QStringLiteral("Pride and Prejudice\n\n"
                                    "Read again for the book club.\n\n"
                                    "> It is a truth universally acknowledged, that a single man in "
                                    "possession of a good fortune, must be in want of a wife.\n\n"
                                    "- The narrator is drier than I remembered\n"
                                    "- Funnier than I remembered, too\n"
                                    "- Next: *Persuasion*\n\n#reading"))},
        "yellow", seconds_ago(10, 22, 30, false));
    // 10
    notes << note(
        {B::markdown(QStringLiteral("Mortgage maths\n\nMonthly payment, to compare the two offers:")),
         B::math(QStringLiteral("$$M = P\\,\\frac{r(1+r)^n}{(1+r)^n-1}$$ \\(P\\) the loan, \\(r\\) the "
                                "yearly rate divided by 12, \\(n\\) the number of months")),
         B::markdown(QStringLiteral("250,000 over 25 years: 1,265 a month at 3.6%, 1,306 at 3.9%. "
                                    "About 12,200 more in total.\n\n#home"))},
        "yellow", seconds_ago(11, 20, 5, false));
    // 11
    notes << note({B::markdown(QStringLiteral("Side projects\n\n"
                                              "**Plant watering reminder**\n"
                                              "- A sensor in the pot and a message when the soil is dry\n"
                                              "- Start with the basil on the kitchen window\n\n"
                                              "**Family recipe book**\n"
                                              "- Collect the recipes from everyone before the holidays\n"
                                              "- Print a few copies as presents\n\n"
                                              "~~Learn the accordion~~\n\n#ideas"))},
                  "purple", seconds_ago(13, 22, 10, false));
    // 12
    notes << note({B::markdown(QStringLiteral("Parking: level -2, row F\n\nNear the lifts."))}, "yellow",
                  seconds_ago(9, 14, 20, false), false, true);
    return notes;
}
