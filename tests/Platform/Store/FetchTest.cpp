// Fetches: predicates compiled to SQL (every operator, empty values, case
// folding, ANY, values that look like SQL), sort orders, entity inheritance,
// windows and counts, and the errors of bad requests.
#include "QueryPlan.h"
#include "StoreTestSupport.h"

#include "Platform/Store/FetchCompiler.h"
#include "Platform/Store/SqlDatabase.h"
#include "Platform/Store/StoreError.h"
#include "Platform/Store/StoreSchema.h"
#include "tests/Support/ResultAssertions.h"

#include <QLocale>

#include <algorithm>
#include <functional>

namespace store_test {
namespace {

// Holds both kinds of quote, a statement end and a comment start, so a value pasted into the SQL
// instead of bound would break the statement or run the DROP. It is stored as one note's editor
// and also used as the value to look for.
const QString Hostile = QStringLiteral("O'Brien\"; DROP TABLE \"VDLBase\"; --");

// Gives each test the same small library: five notes, the label Work and the colour Red. The
// expected titles and counts below are worked out from these rows, so a change to one row changes
// the answers of many tests.
class FetchTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The fields typed Value can hold an empty value, written Value(), and store it as such.
        // Star and trash are plain ints because every note here has both.
        struct NoteRow {
            const char* title;
            Value editor;
            Value date;
            int star;
            int trash;
            Value to_delete;
        };
        // Each row serves several cases: editors differing only in case (e1, E1), one empty
        // editor, one empty date, one empty to_delete, and two titles that are equal only under
        // full case folding (straße, STRASSE). The order of the rows matters too, since tests of
        // ties expect the order in which the notes were created.
        const NoteRow rows[] = {
            {"Alpha", "e1", Date(10), 1, 0, 0},    {"beta", Value(), Date(30), 0, 0, Value()},
            {"Gamma", "E1", Date(20), 0, 1, 1},    {"straße", Hostile, Value(), 0, 0, 0},
            {"STRASSE", "%_*", Date(40), 0, 0, 0},
        };
        // Label, colour and notes are created in one transaction, in this order. Tests that expect
        // ties in creation order, or Work listed before Red, rest on it.
        auto made = stack->perform_sync([&](Transaction& t) -> Result<void> {
            auto work = t.create(QStringLiteral("VDLLabel"));
            work->set_value(QStringLiteral("name"), "Work");
            work->set_value(QStringLiteral("unique_name"), "work");
            auto red = t.create(QStringLiteral("VDLColor"));
            red->set_value(QStringLiteral("name"), "Red");
            red->set_value(QStringLiteral("unique_name"), "#color#_red");
            red->set_value(QStringLiteral("label_typex"), 1);
            red->set_value(QStringLiteral("code"), "RED");
            for (const NoteRow& row : rows) {
                auto n = t.create(QStringLiteral("VDLNote"));
                n->set_value(QStringLiteral("title"), QString::fromUtf8(row.title));
                n->set_value(QStringLiteral("editor"), row.editor);
                n->set_value(QStringLiteral("date"), row.date);
                n->set_value(QStringLiteral("is_star"), row.star);
                n->set_value(QStringLiteral("is_trash"), row.trash);
                n->set_value(QStringLiteral("to_delete"), row.to_delete);
                // The QByteArray makes this a comparison of text; two plain char pointers would be
                // compared by address. Alpha and Gamma get the label Work, beta gets the colour
                // Red, and the other two notes stay without labels.
                if (row.title == QByteArray("Alpha") || row.title == QByteArray("Gamma"))
                    work->add_object(QStringLiteral("notes"), n);
                if (row.title == QByteArray("beta"))
                    red->add_object(QStringLiteral("notes"), n);
            }
            return {};
        });
        ASSERT_OK(made);
    }

    // The request names no sort order, so the titles are sorted here and compared as a set.
    // Expected lists must come from list(), which sorts the same way.
    QStringList sorted_titles(const Predicate& p) {
        QStringList t = titles(fetch(notes(p)));
        t.sort();
        return t;
    }
};

// Sorts with the same QStringList order as sorted_titles, so a row of the table may name its
// titles in whatever order reads best. Items are taken as UTF-8, which the ß in straße needs.
QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    out.sort();
    return out;
}

TEST_F(FetchTest, PredicatesSelectTheRightRecords) {
    using K = Key;
    // A thousand values that match no title and no editor, so what a long list finds can come only
    // from the value added to it.
    ValueList many;
    for (int i = 0; i < 1000; ++i)
        many << QStringLiteral("none %1").arg(i);
    // "BETA" sits in the middle, at position 500 of 1001, so a list cut short or split wrongly
    // would lose it. It finds the note beta only when case is ignored; the same list with case
    // kept must find nothing.
    ValueList many_with_beta = many;
    many_with_beta.insert(500, QStringLiteral("BETA"));
    ValueList many_dates, many_flags;
    // The dates run from 1000 to 1299, which no note has, and Date(30) added at the end matches
    // beta alone. The flags alternate true and false, 300 values with only two distinct ones, so
    // they match notes with a star and notes without, each once.
    for (int i = 0; i < 300; ++i) {
        many_dates << Date(1000 + i);
        many_flags << (i % 2 == 0);
    }
    many_dates << Date(30);
    const Predicate work =
        Predicate::any(QStringLiteral("labels"), K(QStringLiteral("unique_name")) == "work");

    // An empty value counts as a value of its own, unlike NULL in plain SQL, where NULL <> 'e1' is
    // neither true nor false and drops the row. So beta, with no editor, is "not e1", and straße,
    // with no date, fails "date < 25" but passes its negation. A less-than against an empty value
    // selects nothing.
    struct Row {
        const char* name;
        Predicate predicate;
        // Built with list(), or {} where no note may match.
        QStringList expected;
    } rows[] = {
        {"equality", K("title") == "beta", list({"beta"})},
        {"equality keeps case", K("title") == "BETA", {}},
        {"case-insensitive equality", K("title").case_insensitive() == "BETA", list({"beta"})},
        {"full case folding", K("title").case_insensitive() == "Strasse", list({"straße", "STRASSE"})},
        {"not equal keeps empty values", K("editor") != "e1", list({"beta", "Gamma", "straße", "STRASSE"})},
        {"NOT equal is not equal", !(K("editor") == "e1"), list({"beta", "Gamma", "straße", "STRASSE"})},
        {"equal to nothing", K("editor").is_null(), list({"beta"})},
        {"not equal to nothing", K("editor") != Value(), list({"Alpha", "Gamma", "straße", "STRASSE"})},
        {"integer", K("is_star") == 1, list({"Alpha"})},
        {"integer given as Boolean", K("is_star") == true, list({"Alpha"})},
        {"less leaves out empty dates", K("date") < Date(25), list({"Alpha", "Gamma"})},
        {"NOT less keeps empty dates", !(K("date") < Date(25)), list({"beta", "straße", "STRASSE"})},
        {"greater or equal", K("date") >= Date(30), list({"beta", "STRASSE"})},
        {"less or equal", K("date") <= Date(20), list({"Alpha", "Gamma"})},
        {"greater", K("date") > Date(30), list({"STRASSE"})},
        {"less than nothing is nothing", K("date") < Value(), {}},
        {"IN", K("title").in({"Alpha", "Gamma", "nope"}), list({"Alpha", "Gamma"})},
        {"IN an empty list", K("title").in({}), {}},
        {"IN with nothing among the values", K("editor").in({Value(), "e1"}), list({"Alpha", "beta"})},
        {"IN ignoring case", K("title").case_insensitive().in({"alpha", "GAMMA"}), list({"Alpha", "Gamma"})},
        {"IN a long list", K("title").case_insensitive().in(many_with_beta), list({"beta"})},
        {"IN a long list keeps case", K("title").in(many_with_beta), {}},
        {"IN a long list of dates", K("date").in(many_dates), list({"beta"})},
        {"IN a long list of Booleans", K("is_star").in(many_flags),
         list({"Alpha", "beta", "Gamma", "straße", "STRASSE"})},
        {"IN a long list with nothing among the values", K("editor").in(many_with_beta + ValueList{Value()}),
         list({"beta"})},
        {"AND", K("is_trash") == 0 && K("is_star") == 0, list({"beta", "straße", "STRASSE"})},
        {"OR", K("is_star") == 1 || K("to_delete") == 1, list({"Alpha", "Gamma"})},
        {"empty or not one", K("to_delete").is_null() || K("to_delete") != 1,
         list({"Alpha", "beta", "straße", "STRASSE"})},
        {"empty AND", Predicate::all_of({}), list({"Alpha", "beta", "Gamma", "straße", "STRASSE"})},
        {"empty OR", Predicate::any_of({}), {}},
        {"ANY member", work, list({"Alpha", "Gamma"})},
        {"ANY member with AND",
         Predicate::any(QStringLiteral("labels"),
                        K("label_typex") == 1 && K("unique_name").case_insensitive() == "#COLOR#_RED"),
         list({"beta"})},
        {"NOT ANY", !work, list({"beta", "straße", "STRASSE"})},
        {"ANY and a flag", work && K("is_trash") == 0, list({"Alpha"})},
        {"SQL text in a value is only text", K("editor") == Hostile, list({"straße"})},
        {"quotes ignoring case", K("editor").case_insensitive() == Hostile.toUpper(), list({"straße"})},
        {"wildcards are literal", K("editor") == "%_*", list({"STRASSE"})},
        {"no wildcard match", K("editor").in({"%", "_", "*"}), {}},
        {"begins with", K("title").begins_with("Al"), list({"Alpha"})},
        {"begins with is case-sensitive unless asked", K("title").begins_with("al"), {}},
        {"begins with ignoring case folds fully", K("title").case_insensitive().begins_with("STRAß"),
         list({"straße", "STRASSE"})},
        {"the whole text is a prefix", K("title").case_insensitive().begins_with("gamma"), list({"Gamma"})},
        {"a prefix's wildcards are literal", K("editor").begins_with("%_"), list({"STRASSE"})},
        {"no prefix wildcard match", K("editor").case_insensitive().begins_with("_"), {}},
        {"a prefix's quotes are text", K("editor").begins_with(Hostile.left(3)), list({"straße"})},
        {"NOT begins with keeps empty values", !K("editor").begins_with("e"),
         list({"beta", "Gamma", "straße", "STRASSE"})},
    };
    for (const Row& row : rows) {
        // One test runs the whole table, so a failure needs the row's name and the predicate as
        // text to be traced to its case.
        SCOPED_TRACE(std::string(row.name) + ": " + row.predicate.description().toStdString());
        // A non-fatal check, so one wrong row does not hide the rows after it.
        EXPECT_EQ(sorted_titles(row.predicate), row.expected);
    }
    // Runs after the rows that used the DROP TABLE text as a value; all five notes must still be
    // there.
    EXPECT_EQ(stack->main_context().fetch_count(notes()).value(), 5) << "nothing was dropped";
}

// ANY lists the matching members once; asked per record (EXISTS), SQLite
// ran the join again for every record of the table: every note of a list
// looked its label up anew.
TEST_F(FetchTest, AnyReadsTheMembersOnceNotOncePerRecord) {
    // A second connection to the fixture's own store file, so the compiled SQL can be explained
    // directly instead of being run through the stack.
    SqlDatabase db;
    ASSERT_OK(db.open(path(), SqlDatabase::Mode::ReadWrite));
    auto schema = StoreSchema::prepare(db, model, false);
    ASSERT_OK(schema);
    const Predicate work =
        Predicate::any(QStringLiteral("labels"), Key(QStringLiteral("unique_name")) == "work");
    // The bare ANY, ANY joined with a flag, and the negated ANY are each checked, since a subquery
    // can be planned differently in each of these places.
    for (const Predicate& predicate : {work, work && Key(QStringLiteral("is_trash")) == 0, !work}) {
        SCOPED_TRACE(predicate.description().toStdString());
        // No member test is passed, so this checks the form that compile_fetch uses by default.
        auto compiled =
            compile_fetch(*schema.value(), *model->entity(QStringLiteral("VDLNote")), notes(predicate));
        ASSERT_OK(compiled);
        auto explained = query_plan(db, compiled.value());
        ASSERT_OK(explained);
        const QString plan = explained.value();
        // SQLite marks a subquery with this word in its plan when the subquery refers to the outer
        // row and so has to run again for each one. A subquery without the mark is run once and
        // its result reused.
        EXPECT_FALSE(plan.contains(QStringLiteral("CORRELATED"))) << plan.toStdString();
    }
}

// A fetch of a few known records asks ANY per record; it must select what
// the listed form selects, negated and combined too.
TEST_F(FetchTest, AnyAskedPerRecordSelectsWhatTheListedFormSelects) {
    ASSERT_OK(stack->perform_sync([](Transaction& t) -> Result<void> {
        // The fixture's label Work has the unique name "work" as well, so two labels answer to
        // that name here, and Alpha and Gamma are selected along with the notes made below.
        auto work = t.create(QStringLiteral("VDLLabel"));
        work->set_value(QStringLiteral("unique_name"), "work");
        auto home = t.create(QStringLiteral("VDLLabel"));
        home->set_value(QStringLiteral("unique_name"), "home");
        // Of these twelve notes the six even ones carry "work", and 0, 3, 6 and 9 carry "home".
        // Notes 0, 4 and 8 are in the Trash, and 0, 5 and 10 have a star. The steps 2, 3, 4 and 5
        // overlap differently, so a wrong AND, OR or NOT changes the result.
        for (int i = 0; i < 12; ++i) {
            auto note = t.create(QStringLiteral("VDLNote"));
            note->set_value(QStringLiteral("is_trash"), i % 4 == 0 ? 1 : 0);
            note->set_value(QStringLiteral("is_star"), i % 5 == 0 ? 1 : 0);
            if (i % 2 == 0)
                work->add_object(QStringLiteral("notes"), note);
            if (i % 3 == 0)
                home->add_object(QStringLiteral("notes"), note);
        }
        return {};
    }));
    SqlDatabase db;
    ASSERT_OK(db.open(path(), SqlDatabase::Mode::ReadWrite));
    auto schema = StoreSchema::prepare(db, model, false);
    ASSERT_OK(schema);
    const auto in = [](const char* name) {
        return Predicate::any(QStringLiteral("labels"), Key(QStringLiteral("unique_name")) == name);
    };
    // With the fixture's five notes there are 17 in all. The predicates select 8, 4, 9, 7, 6 and 4
    // of them. For example, work but not home gives 2, 4, 8 and 10, plus Alpha and Gamma.
    const Predicate predicates[] = {
        in("work"),
        in("work") && Key(QStringLiteral("is_trash")) == 0,
        !in("work"),
        in("home") || Key(QStringLiteral("is_star")) == 1,
        in("work") && !in("home"),
        Predicate::any(QStringLiteral("labels"),
                       Key(QStringLiteral("unique_name")).in({Value("home"), Value("none")})),
    };
    // Compiles the predicate in the given form and runs the SQL by hand, returning record numbers
    // in the order of the compiled ORDER BY. If compiling or preparing fails it returns an empty
    // list, which the caller's checks then reject as well.
    const auto selected = [&](const Predicate& predicate, MemberTest form) {
        QList<std::int64_t> pks;
        auto compiled =
            compile_fetch(*schema.value(), *model->entity(QStringLiteral("VDLNote")), notes(predicate), form);
        EXPECT_OK(compiled);
        if (!compiled)
            return pks;
        // The compiled parts have to be joined in this order, FROM, WHERE, ORDER BY, to make a
        // statement. The alias t for the fetched table comes from the compiled FROM.
        auto stmt = db.prepare(QStringLiteral("SELECT t.z_pk") + compiled.value().from +
                               compiled.value().where + compiled.value().order_by);
        EXPECT_OK(stmt);
        if (!stmt)
            return pks;
        // SQLite numbers its parameters from 1 and the list starts at 0, so binds[0] goes to
        // parameter 1.
        for (int i = 0; i < compiled.value().binds.size(); ++i)
            EXPECT_OK(stmt.value().bind(i + 1, compiled.value().binds[i]));
        while (stmt.value().step().value_or(false))
            pks << stmt.value().column_int64(0);
        return pks;
    };
    for (const Predicate& predicate : predicates) {
        SCOPED_TRACE(predicate.description().toStdString());
        // The listed form is the reference. The two checks below keep the comparison meaningful:
        // two empty lists, or two lists of every note, would be equal even if the predicate were
        // ignored.
        const QList<std::int64_t> listed = selected(predicate, MemberTest::Listed);
        EXPECT_FALSE(listed.isEmpty());
        EXPECT_LT(listed.size(), 12) << "the predicate leaves some notes out";
        // Lists of record numbers are compared element by element, so both forms must agree on the
        // order as well as on the notes.
        EXPECT_EQ(selected(predicate, MemberTest::PerRecord), listed);
    }
    db.close();
}

// A label's notes outside the Trash, newest first, with a sorted index for
// that: with SQLite's statistics it took the label's members as the way in
// (it guesses such a list short, whatever its length), read every listed
// note's row and sorted them all. The list is read from the index in its
// order now, ties by record number, unless the label's notes are few against
// the records: then they lead and are sorted. A lookup by an indexed
// attribute (the notes a search found) leads where there is one; fetches
// neither serves leave SQLite its choice.
TEST_F(FetchTest, AMembershipListInASortedIndexsOrderIsReadFromTheIndexUnsorted) {
    // The index holds is_trash first and then date, descending. Within one value of the flag its
    // entries are therefore already newest first, which is what lets a fetch skip the sort.
    const auto sorted_model = make_model(1, [](ObjectModel& m) {
        m.add_sorted_index(QStringLiteral("VDLNote"), {QStringLiteral("is_trash")},
                           {{QStringLiteral("date"), false}});
    });
    // A store of its own, because the fixture's store is built from a model without this index.
    const QString file = dir.filePath(QStringLiteral("sorted.sqlite"));
    auto sorted = DataStack::create(sorted_model, queues);
    ASSERT_OK(sorted->add_storage_sync({file}));
    constexpr int Notes = 300;
    // Seven dates only, so most notes tie with others.
    const auto date_of = [](int i) { return double((i * 5) % 7); };
    // 75 of the 300 notes are in the Trash, so both values of the flag have many notes and the
    // flag alone never makes a short list.
    const auto trashed = [](int i) { return i % 4 == 0; };
    // Picks 3, 4, 53, 54 and so on up to 254, twelve notes of 300. Three of them (4, 104, 204) are
    // in the Trash, which leaves nine for the row that asks for the flag too.
    const auto few = [](int i) { return i % 50 == 3 || i % 50 == 4; };
    // Eight notes, 100 to 107. Without 100 and 104, which are in the Trash, six are left: newest
    // first they are 102, 106, 103, 107, 101, 105, from the dates 6, 5, 4, 3, 1, 0.
    const auto found = [](int i) { return i >= 100 && i < 108; }; // by a search
    // Filled while the notes are created and read by the table further down, so the transaction
    // has to run first.
    ValueList found_zguids;
    ASSERT_OK(sorted->perform_sync([&](Transaction& t) -> Result<void> {
        auto all_label = t.create(QStringLiteral("VDLLabel"));
        all_label->set_value(QStringLiteral("unique_name"), "all");
        auto few_label = t.create(QStringLiteral("VDLLabel"));
        few_label->set_value(QStringLiteral("unique_name"), "few");
        for (int i = 0; i < Notes; ++i) {
            auto n = t.create(QStringLiteral("VDLNote"));
            n->set_value(QStringLiteral("title"), QStringLiteral("n%1").arg(i));
            n->set_value(QStringLiteral("date"), Date(date_of(i)));
            n->set_value(QStringLiteral("is_trash"), trashed(i) ? 1 : 0);
            all_label->add_object(QStringLiteral("notes"), n);
            if (few(i))
                few_label->add_object(QStringLiteral("notes"), n);
            if (found(i))
                found_zguids << n->value_for_key(QStringLiteral("zguid"));
        }
        return {};
    }));
    SqlDatabase db;
    ASSERT_OK(db.open(file, SqlDatabase::Mode::ReadWrite));
    // Collects the statistics SQLite's planner uses to estimate how many rows an index lookup
    // yields. It has to run after the notes are stored, and before the plans are read, for the
    // plans to depend on the real numbers.
    ASSERT_OK(db.exec(QStringLiteral("ANALYZE")));
    auto schema = StoreSchema::prepare(db, sorted_model, false);
    ASSERT_OK(schema);
    const auto carries = [](const char* label) {
        return Predicate::any(QStringLiteral("labels"), Key(QStringLiteral("unique_name")) == label);
    };
    const Predicate untrashed = Key(QStringLiteral("is_trash")) == 0;
    const auto newest = QList<SortDescriptor>{SortDescriptor::desc(QStringLiteral("date"))};
    const auto oldest = QList<SortDescriptor>{SortDescriptor::asc(QStringLiteral("date"))};
    // The plan text expected when the list is read from the sorted index. COVERING is SQLite's
    // word for an index that supplies every column needed from the table, so the notes' own rows
    // are not read.
    const QString sorted_index = QStringLiteral("COVERING INDEX z_idx.VDLBase.is_trash by date desc");
    const struct {
        const char* name;
        Predicate predicate;
        QList<SortDescriptor> sort;
        QString way; // how the plan reaches the notes; empty: SQLite's choice
        // Says for note number i whether the fetch should return it. The expected result is thus
        // worked out from the numbers alone, without asking the database.
        std::function<bool(int)> listed;
    } rows[] = {
        {"all notes outside the Trash", carries("all") && untrashed, newest, sorted_index,
         [&](int i) { return !trashed(i); }},
        {"all notes in the Trash", Key(QStringLiteral("is_trash")) == 1 && carries("all"), newest,
         sorted_index, trashed},
        {"a few notes", carries("few") && untrashed, newest, QStringLiteral("INTEGER PRIMARY KEY (rowid=?)"),
         [&](int i) { return few(i) && !trashed(i); }},
        {"notes a search found", carries("all") && untrashed && Key(QStringLiteral("zguid")).in(found_zguids),
         newest, QStringLiteral("INDEX z_idx.VDLBase.zguid ("),
         [&](int i) { return found(i) && !trashed(i); }},
        {"the other direction", carries("all") && untrashed, oldest, {}, [&](int i) { return !trashed(i); }},
        {"without the Trash flag", carries("few"), newest, {}, few},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const FetchRequest request = notes(row.predicate, row.sort);
        const EntityDescription& note = *sorted_model->entity(QStringLiteral("VDLNote"));
        auto compiled = compile_fetch(*schema.value(), note, request);
        ASSERT_OK(compiled);
        // Runs between compiling and explaining: it takes the compiled fetch and settles how the
        // notes are reached, so both the WHERE text and the plan are looked at only afterwards.
        ASSERT_OK(choose_way(db, *schema.value(), note, compiled.value()));
        auto explained = query_plan(db, compiled.value());
        ASSERT_OK(explained);
        const QString plan = explained.value();
        // In SQL a unary plus before a column keeps SQLite from using that term with an index. Its
        // absence here shows that the membership term was left open to the planner, whose choice
        // is not checked.
        if (row.way.isEmpty()) {
            EXPECT_FALSE(compiled.value().where.contains(QStringLiteral("+t.z_pk")))
                << compiled.value().where.toStdString();
        } else {
            // The way in must be the first step of the plan, so the text is compared from the
            // start; the same index named in a later step would not count.
            EXPECT_TRUE(plan.startsWith(QStringLiteral("SEARCH t USING ") + row.way)) << plan.toStdString();
            // SQLite reports a separate sort as a temporary B-tree. Only the sorted index delivers
            // the notes in order, so the sort must be missing there and present for the label's
            // short list and for the search's notes.
            EXPECT_EQ(plan.contains(QStringLiteral("TEMP B-TREE")), row.way != sorted_index)
                << plan.toStdString();
        }

        QList<int> expected;
        for (int i = 0; i < Notes; ++i)
            if (row.listed(i))
                expected << i;
        // Record numbers follow creation (the two labels first): ties keep it.
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
            // The comparison looks at dates only and the stable sort leaves equal ones in the
            // order of i. With newest first, notes 0, 7 and 14 all have date 0 and come in that
            // order, for either direction of the sort.
            return row.sort.first().ascending ? date_of(a) < date_of(b) : date_of(a) > date_of(b);
        });
        // Fetched through the stack and not with the statement explained above, so the records and
        // their order are checked the way a caller gets them.
        auto fetched = sorted->main_context().fetch_all(request);
        ASSERT_OK(fetched);
        // Titles are "n" and the note's number, so dropping the first character turns "n42" back
        // into 42, to be compared with the expected numbers.
        QList<int> listed;
        for (const ObjectPtr& note : fetched.value())
            listed << str(note, "title").mid(1).toInt();
        EXPECT_EQ(listed, expected);
    }
}

// A flag with an index of its own, in a table the notes share with labels
// and colours: with SQLite's statistics of a library where no note carries
// the flag, a lookup of the flagged notes went through the entity's index
// and read every note.
TEST_F(FetchTest, ALookupByAnIndexedFlagReadsItsIndexNotEveryRecordOfTheEntity) {
    const auto flagged_model = make_model(1, [](ObjectModel& m) {
        m.add_attribute(QStringLiteral("VDLNote"),
                        {QStringLiteral("is_pinned"), AttributeType::Integer32, true, 0, true});
    });
    const QString file = dir.filePath(QStringLiteral("flagged.sqlite"));
    auto flagged = DataStack::create(flagged_model, queues);
    ASSERT_OK(flagged->add_storage_sync({file}));
    // No note is given the flag. The table ends up with 400 notes, 10 labels and 10 colours, so
    // going through the entity's index to find notes would still read 400 of 420 records.
    ASSERT_OK(flagged->perform_sync([](Transaction& t) -> Result<void> {
        for (int i = 0; i < 400; ++i)
            t.create(QStringLiteral("VDLNote"))
                ->set_value(QStringLiteral("title"), QStringLiteral("n%1").arg(i));
        for (int i = 0; i < 10; ++i) {
            t.create(QStringLiteral("VDLLabel"));
            t.create(QStringLiteral("VDLColor"));
        }
        return {};
    }));
    SqlDatabase db;
    ASSERT_OK(db.open(file, SqlDatabase::Mode::ReadWrite));
    // Run while no note is flagged, so the statistics describe exactly the case in which SQLite
    // would pick the entity's index.
    ASSERT_OK(db.exec(QStringLiteral("ANALYZE")));
    auto schema = StoreSchema::prepare(db, flagged_model, false);
    ASSERT_OK(schema);
    const struct {
        const char* name;
        Predicate predicate;
        // Only this name has to occur somewhere in the plan; how the plan words the step around it
        // is left open.
        const char* index;
    } rows[] = {
        {"the flag alone", Key(QStringLiteral("is_pinned")) == 1, "z_idx.VDLBase.is_pinned"},
        {"the flag and more", Key(QStringLiteral("is_pinned")) == 1 && Key(QStringLiteral("is_trash")) == 0,
         "z_idx.VDLBase.is_pinned"},
        // Not a lookup of one value: the entity's index stays the way in.
        {"anything but the flag", Key(QStringLiteral("is_pinned")) != 1, "z_ent.VDLBase"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto compiled = compile_fetch(*schema.value(), *flagged_model->entity(QStringLiteral("VDLNote")),
                                      notes(row.predicate));
        ASSERT_OK(compiled);
        auto explained = query_plan(db, compiled.value());
        ASSERT_OK(explained);
        const QString plan = explained.value();
        EXPECT_TRUE(plan.contains(QLatin1StringView(row.index))) << plan.toStdString();
    }
    // The plans are done, so this second connection is closed before the stack writes to the same
    // file again.
    db.close();

    // Two notes are flagged only now, after the plans were checked, to show that the lookup also
    // returns the right records and finds flags set later than the statistics.
    ASSERT_OK(flagged->perform_sync([](Transaction& t) -> Result<void> {
        const QList<ObjectPtr> all = t.fetch_all(notes()).value();
        for (const ObjectPtr& note : all) {
            const QString title = str(note, "title");
            if (title == "n7" || title == "n207")
                note->set_value(QStringLiteral("is_pinned"), 1);
        }
        return {};
    }));
    // Titles sort as text, so "n207" comes before "n7": the characters after the n are compared
    // first, 2 before 7.
    auto pinned = flagged->main_context().fetch_all(
        notes(Key(QStringLiteral("is_pinned")) == 1, {SortDescriptor::asc(QStringLiteral("title"))}));
    ASSERT_OK(pinned);
    EXPECT_EQ(titles(pinned.value()), (QStringList{QStringLiteral("n207"), QStringLiteral("n7")}));
}

TEST_F(FetchTest, SortsByValueByFoldedCaseAndByLocale) {
    // Set before the stack below is created, so that its connections sort by the rules of English
    // whatever the machine's own locale is.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The locale is read when a connection opens.
    auto other = DataStack::create(model, queues);
    ASSERT_OK(other->add_storage_sync({dir.filePath(QStringLiteral("sort.sqlite"))}));
    // The default is process-wide, so it is put back at once. The localized sorts further down
    // still expect English order, because the connection keeps the locale it opened with.
    QLocale::setDefault(QLocale::c());
    auto made = other->perform_sync([](Transaction& t) -> Result<void> {
        // Inserted in an order that matches none of the expected ones, so a sort that did nothing
        // would be noticed.
        for (const char* title : {"zebra", "Émile", "apple", "Eve"})
            t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), QString::fromUtf8(title));
        return {};
    });
    ASSERT_OK(made);
    // Sorts by title alone with the given comparison, ascending unless told otherwise.
    auto sorted = [&](SortDescriptor::Compare compare, bool ascending = true) {
        auto request = notes({}, {{QStringLiteral("title"), ascending, compare}});
        return titles(other->main_context().fetch_all(request).value());
    };
    using C = SortDescriptor::Compare;
    // By value, capitals come before small letters and É, outside ASCII, comes after z.
    EXPECT_EQ(sorted(C::Default), QString::fromUtf8("Eve apple zebra Émile").split(u' '));
    // Folding the case brings Eve next to apple, but É only becomes é, which is still another
    // letter and still comes after z.
    EXPECT_EQ(sorted(C::CaseInsensitive), QString::fromUtf8("apple Eve zebra Émile").split(u' '));
    // The locale treats É as a kind of E, so the next letter decides and Émile comes before Eve, m
    // before v.
    EXPECT_EQ(sorted(C::Localized), QString::fromUtf8("apple Émile Eve zebra").split(u' '));
    EXPECT_EQ(sorted(C::Localized, false), QString::fromUtf8("zebra Eve Émile apple").split(u' '));
}

TEST_F(FetchTest, EmptyValuesSortFirstAndTiesKeepInsertionOrder) {
    // The empty date of straße sorts below Date(10), the smallest one stored.
    const auto by_date = titles(fetch(notes({}, {SortDescriptor::asc(QStringLiteral("date"))})));
    EXPECT_EQ(by_date, QString::fromUtf8("straße Alpha Gamma beta STRASSE").split(u' '));
    // Descending is the exact reverse here, so the empty date comes last; empty values are not
    // kept at the front in both directions.
    const auto by_date_desc = titles(fetch(notes({}, {SortDescriptor::desc(QStringLiteral("date"))})));
    EXPECT_EQ(by_date_desc, QString::fromUtf8("STRASSE beta Gamma Alpha straße").split(u' '));
    // Alpha leads as the only note with a star. Of the other four, Gamma comes last because it is
    // in the Trash, and beta, straße and STRASSE tie on both keys and stay in the order in which
    // they were created.
    const auto by_star = titles(fetch(notes({}, {SortDescriptor::desc(QStringLiteral("is_star")),
                                                 SortDescriptor::asc(QStringLiteral("is_trash"))})));
    EXPECT_EQ(by_star, QString::fromUtf8("Alpha beta straße STRASSE Gamma").split(u' '));
}

TEST_F(FetchTest, AParentEntityFetchReturnsItsSubEntitiesRecords) {
    // Asks for labels but gets the colour too, since VDLColor is a sub-entity of VDLLabel. By
    // name, Red comes before Work, which fixes the positions used below.
    const auto all_labels = fetch(labels({}, {SortDescriptor::asc(QStringLiteral("name"))}));
    ASSERT_EQ(all_labels.size(), 2);
    EXPECT_EQ(all_labels[0]->entity().name(), QStringLiteral("VDLColor"));
    // The object is made with the class of the record's own entity, not with that of the entity
    // asked for.
    EXPECT_TRUE(std::dynamic_pointer_cast<ColorRecord>(all_labels[0]));
    EXPECT_EQ(all_labels[0]->value_for_key(QStringLiteral("label_typex")), Value(1));
    // The code is an attribute of the colour only. It is there although the request named the
    // parent, while a predicate on it in such a request is an error (see
    // BadRequestsFailWithTheirError).
    EXPECT_EQ(all_labels[0]->value_for_key(QStringLiteral("code")), Value("RED"));
    EXPECT_EQ(all_labels[1]->entity().name(), QStringLiteral("VDLLabel"));

    // Without sub-entities only Work itself remains.
    FetchRequest plain = labels();
    plain.include_subentities = false;
    EXPECT_EQ(fetch(plain).size(), 1);
    EXPECT_EQ(fetch(FetchRequest(QStringLiteral("VDLColor"))).size(), 1);
    // Five notes, one label and one colour all descend from VDLBase.
    EXPECT_EQ(fetch(FetchRequest(QStringLiteral("VDLBase"))).size(), 7);
    // The lists hold pointers, so equality means the same object: while all_labels keeps the
    // record alive, a second fetch in the context returns it again and not a copy.
    EXPECT_EQ(fetch(labels(Key(QStringLiteral("label_typex")) == 1)), QList<ObjectPtr>{all_labels[0]});
}

TEST_F(FetchTest, WindowsAndCounts) {
    // By value the four notes outside the Trash are Alpha, STRASSE, beta, straße, capitals first.
    // The windows below are slices of this list.
    FetchRequest request =
        notes(Key(QStringLiteral("is_trash")) == 0, {SortDescriptor::asc(QStringLiteral("title"))});
    EXPECT_EQ(stack->main_context().fetch_count(request).value(), 4);
    request.offset = 1;
    request.limit = 2;
    EXPECT_EQ(titles(fetch(request)), QString::fromUtf8("STRASSE beta").split(u' '));
    // The count respects the window: two records, not the four that match.
    EXPECT_EQ(stack->main_context().fetch_count(request).value(), 2);
    // A limit of 0 means no limit, so the three notes after the first remain. SQL needs care here,
    // as SQLite accepts OFFSET only after a LIMIT.
    request.limit = 0;
    EXPECT_EQ(fetch(request).size(), 3) << "an offset without a limit";
    request.offset = 0;
    // With batches of two, the last of the four notes lies in the second batch, so reading its
    // title shows that later batches are loaded as well.
    request.batch_size = 2;
    const auto faults = fetch(request);
    ASSERT_EQ(faults.size(), 4);
    EXPECT_EQ(str(faults[3], "title"), QString::fromUtf8("straße")) << "batched records load when read";
    EXPECT_EQ(str(stack->main_context().fetch_one(request).value(), "title"), QStringLiteral("Alpha"));
    // No match is a success with a null pointer, so callers have to check the pointer as well as
    // the result.
    EXPECT_EQ(stack->main_context().fetch_one(notes(Key(QStringLiteral("title")) == "none")).value(),
              nullptr);
}

TEST_F(FetchTest, MembersAreCountedWithTheTransactionsOwnChanges) {
    auto counted = stack->perform_sync([&](Transaction& t) -> Result<void> {
        const Key name(QStringLiteral("name"));
        const Key is_trash(QStringLiteral("is_trash"));
        // The records are fetched within the transaction, since the changes below are made on its
        // own objects.
        auto work = t.fetch_one(labels(name == "Work"));
        auto beta = t.fetch_one(notes(Key(QStringLiteral("title")) == "beta"));
        auto alpha = t.fetch_one(notes(Key(QStringLiteral("title")) == "Alpha"));
        EXPECT_TRUE(work.ok() && beta.ok() && alpha.ok());
        EXPECT_EQ(t.count_members(work.value(), QStringLiteral("notes")).value(), 2);
        // Work has Alpha and Gamma, and Gamma is in the Trash.
        EXPECT_EQ(t.count_members(work.value(), QStringLiteral("notes"), is_trash == 0).value(), 1);

        // Neither change is written yet: the count must see both.
        work.value()->add_object(QStringLiteral("notes"), beta.value());
        alpha.value()->set_value(QStringLiteral("is_trash"), 1);
        // Alpha, Gamma and now beta.
        EXPECT_EQ(t.count_members(work.value(), QStringLiteral("notes")).value(), 3);
        EXPECT_EQ(t.count_members(work.value(), QStringLiteral("notes"), is_trash == 0).value(), 1)
            << "beta joined, Alpha left for the Trash";
        // Counted from the other side of the relationship: the link was added through the label's
        // notes, and the note's labels must show it too.
        EXPECT_EQ(t.count_members(beta.value(), QStringLiteral("labels")).value(), 2) << "Work and Red";

        // A relationship or member attribute that the model does not have makes the count fail as
        // a result; it does not count as zero, and the transaction goes on and still succeeds.
        const auto unknown = t.count_members(work.value(), QStringLiteral("nope"));
        EXPECT_FALSE(unknown.ok());
        const auto bad_member = t.count_members(work.value(), QStringLiteral("notes"), name == "x");
        EXPECT_FALSE(bad_member.ok()) << "notes have no name";
        return {};
    });
    ASSERT_OK(counted);
}

TEST_F(FetchTest, EveryPageIsTheSameSliceOfTheWholeOrderedList) {
    // Each order tests something that could make pages disagree: an empty date, two titles that
    // fold to the same text (the date then puts STRASSE before straße), and a flag on which three
    // of the four notes tie. Were ties not settled the same way in every fetch, a note could show
    // up on two pages or on none.
    const QList<SortDescriptor> orders[] = {
        {SortDescriptor::desc(QStringLiteral("date"))},
        {SortDescriptor::asc(QStringLiteral("title"), SortDescriptor::Compare::CaseInsensitive),
         SortDescriptor::desc(QStringLiteral("date"))},
        {SortDescriptor::asc(QStringLiteral("is_star"))},
    };
    const Predicate outside_trash = Key(QStringLiteral("is_trash")) == 0;
    for (const auto& order : orders) {
        const QStringList whole = titles(fetch(notes(outside_trash, order)));
        ASSERT_EQ(whole.size(), 4);
        // The offset goes up to the size of the list, where mid() gives an empty list, so a page
        // past the end has to be empty and not an error. Near the end mid() also cuts the limit
        // short, as the last page must.
        for (qsizetype offset = 0; offset <= whole.size(); ++offset) {
            for (qsizetype limit = 1; limit <= 3; ++limit) {
                FetchRequest page = notes(outside_trash, order);
                page.offset = offset;
                page.limit = limit;
                EXPECT_EQ(titles(fetch(page)), whole.mid(offset, limit))
                    << order.first().key.toStdString() << " offset " << offset << " limit " << limit;
            }
        }
    }
}

TEST_F(FetchTest, PrefetchedMembersAreTheOnesEachRecordWouldLoad) {
    // Reads the labels through the record, as a caller would, in the order in which the
    // relationship returns them.
    const auto label_names = [](const ObjectPtr& note) {
        QStringList names;
        for (const ObjectPtr& label : note->objects_for_key(QStringLiteral("labels")))
            names << label->value_for_key(QStringLiteral("name")).to_string();
        return names;
    };
    // Kept by title, because the request has no sort order. The two notes without labels are
    // listed so that prefetching must give them an empty list and not another note's labels.
    const QHash<QString, QStringList> expected{{QStringLiteral("Alpha"), {QStringLiteral("Work")}},
                                               {QStringLiteral("beta"), {QStringLiteral("Red")}},
                                               {QStringLiteral("Gamma"), {QStringLiteral("Work")}},
                                               {QStringLiteral("straße"), {}},
                                               {QStringLiteral("STRASSE"), {}}};
    FetchRequest request = notes();
    // A relationship that the entity does not have is ignored when prefetching, unlike an unknown
    // key in a predicate or a sort order, which fails the fetch.
    request.prefetch_relationships = {QStringLiteral("labels"), QStringLiteral("no such relationship")};
    const auto fetched = fetch(request);
    ASSERT_EQ(fetched.size(), expected.size());
    for (const ObjectPtr& note : fetched) {
        const QString title = note->value_for_key(QStringLiteral("title")).to_string();
        EXPECT_EQ(label_names(note), expected.value(title)) << title.toStdString();
    }

    // In a transaction, links not yet written are among them, in record order.
    ASSERT_OK(stack->perform_sync([&](Transaction& t) -> Result<void> {
        auto red = t.fetch_one(labels(Key(QStringLiteral("name")) == "Red")).value();
        auto alpha = t.fetch_one(notes(Key(QStringLiteral("title")) == "Alpha")).value();
        // Not written when the fetch below runs, so a prefetch that looked only at the stored
        // links would find Work alone.
        red->add_object(QStringLiteral("notes"), alpha);
        FetchRequest in_transaction = notes(Key(QStringLiteral("title")) == "Alpha");
        in_transaction.prefetch_relationships = {QStringLiteral("labels")};
        auto found = t.fetch_all(in_transaction);
        EXPECT_OK(found);
        // Work was created before Red in SetUp, which is the record order expected here.
        EXPECT_EQ(label_names(found.value().value(0)),
                  (QStringList{QStringLiteral("Work"), QStringLiteral("Red")}));
        return {};
    }));
}

TEST_F(FetchTest, BadRequestsFailWithTheirError) {
    // Two kinds of error are told apart: a name the model does not have where it is used, and a
    // value or option that does not fit the attribute's type. Using labels as a sort key belongs
    // to the first kind, as it is a relationship and not an attribute. Predicate::compare is used
    // for the rows whose value does not suit the operator, such as IN with a single text.
    struct Row {
        const char* name;
        FetchRequest request;
        StoreError error;
    } rows[] = {
        {"unknown entity", FetchRequest(QStringLiteral("Nope")), StoreError::UnknownKey},
        {"unknown attribute", notes(Key(QStringLiteral("nope")) == 1), StoreError::UnknownKey},
        {"sub-entity attribute on the parent", labels(Key(QStringLiteral("code")) == "RED"),
         StoreError::UnknownKey},
        {"unknown relationship", notes(Predicate::any(QStringLiteral("nope"), {})), StoreError::UnknownKey},
        {"unknown attribute of the members",
         notes(Predicate::any(QStringLiteral("labels"), Key(QStringLiteral("title")) == "x")),
         StoreError::UnknownKey},
        {"unknown sort key", notes({}, {SortDescriptor::asc(QStringLiteral("labels"))}),
         StoreError::UnknownKey},
        {"string against a number", notes(Key(QStringLiteral("title")) == 5), StoreError::InvalidValue},
        {"number against a date", notes(Key(QStringLiteral("date")) < 5), StoreError::InvalidValue},
        {"case of a number", notes(Key(QStringLiteral("is_star")).case_insensitive() == 1),
         StoreError::InvalidValue},
        {"IN without a list", notes(Predicate::compare(QStringLiteral("title"), Comparison::In, "x")),
         StoreError::InvalidValue},
        {"prefix of a number", notes(Key(QStringLiteral("is_star")).begins_with("1")),
         StoreError::InvalidValue},
        {"prefix that is not a text",
         notes(Predicate::compare(QStringLiteral("title"), Comparison::BeginsWith, 1)),
         StoreError::InvalidValue},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = stack->main_context().fetch_all(row.request);
        // Fatal, because the error is read next and a successful result has none.
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().domain, QLatin1StringView(StoreErrorDomain));
        EXPECT_EQ(r.error().code, int(row.error)) << r.error().description.toStdString();
        if (row.request.sort.isEmpty()) { // a count has no order to check
            // Counting must reject the same predicates as fetching, and not answer with zero.
            EXPECT_FALSE(stack->main_context().fetch_count(row.request).ok());
        }
    }
}

} // namespace
} // namespace store_test
