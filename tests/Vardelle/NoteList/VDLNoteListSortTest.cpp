/*
 * Runs the note list's fetch requests against a real store and checks which notes come back and in
 * what order. The first fixture fills the store with eight small notes; a table ranks them once
 * per sort order, and the main test keeps the selected notes of that ranking as its expected
 * string. The second fixture builds larger libraries, closes them and opens the file again, to see
 * how SQLite reaches the notes: by its memory growth and by its query plans. The sort order comes
 * from the user defaults, so a test stores one before it builds a request.
 */
#include "Vardelle/NoteList/VDLNoteListSort.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Store/FetchCompiler.h"
#include "Platform/Store/ListMonitor.h"
#include "Platform/Store/SqlDatabase.h"
#include "Platform/Store/StoreSchema.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "tests/Platform/Store/QueryPlan.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/LabelTestSupport.h"

#include <QHash>

#include <algorithm>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

using vardelle_test::LabelFixture;

// One row of the sample library. The trash flag and the labels are set independently, so a note
// can be trashed without carrying the Trash label. The date and created numbers rank the notes
// differently, which lets a test tell the two date orders apart.
struct StoredNote {
    const char* key;   // the note's zguid in the store
    const char* title; // odd characters on purpose: none of them is a pattern
    double date;
    double created;
    int star;
    int trash;
    QStringList labels; // names of the fixture's labels
};

// Titles fold with full Unicode case folding: "Beta" sorts among the b's,
// "Ärger" after "zeta" (U+00E4 follows 'z').
const QList<StoredNote> kNotes = {
    {"A", "alpha", 100, 500, 0, 0, {"notes", "recents", "work", "red"}},
    {"B", "Beta 100%", 300, 400, 1, 0, {"notes", "recents"}},
    {"C", "beta_2", 200, 600, 1, 1, {"trash", "work"}},
    {"D", "O'Brien \"q\" #tag", 400, 100, 0, 0, {"notes", "work"}},
    {"E", "\u00c4rger", 50, 50, 0, 1, {"trash", "red"}},
    {"F", "ALPHA", 250, 200, 0, 0, {"notes", "recents", "work"}},
    {"G", "zeta", 350, 300, 1, 0, {"red"}},
    {"H", "hidden", 10, 10, 0, 1, {"work"}}, // trashed without the Trash label
};

// Every note in each order, as a user would expect to read them.
const QHash<QString, QString> kRanking = {
    {"modified", "DGBFCAEH"},      {"created", "CABGFDEH"},    {"title", "FABCHDGE"},
    {"modified+star", "GBCDFAEH"}, {"title+star", "BCGFAHDE"},
};

// Holds the notes of kNotes and six labels, made before each test. A label's zguid is "L-" and its
// name, a note's is the single letter of its key, so a whole listing reads as a short string such
// as "BFA".
class NoteListSortTest : public LabelFixture {
protected:
    void SetUp() override {
        // The two sort settings are cleared as well: an order stored by an earlier test could
        // otherwise carry over, and RowWithoutZguidListsEveryNote relies on the order used when
        // nothing is stored.
        LabelFixture::SetUp();
        (void)defaults().remove(QStringLiteral("LarkspanNotesSort"));
        (void)defaults().remove(QStringLiteral("LarkspanNotesSortStarredFirst"));
        in_transaction([&](plat::Transaction& t) {
            const QList<std::pair<const char*, label_type>> kinds = {
                {"notes", label_type::all},    {"recents", label_type::recents}, {"trash", label_type::trash},
                {"starred", label_type::star}, {"work", label_type::generic},    {"red", label_type::color}};
            // Labels come before notes, because each note below looks its labels up by name in
            // this map. A name that is not in the list would give a null pointer there.
            for (const auto& [name, kind] : kinds) {
                auto label = make_label(t, kind, QString::fromLatin1(name));
                label->set_zguid(QStringLiteral("L-") + QString::fromLatin1(name));
                labels.insert(QString::fromLatin1(name), label);
            }
            for (const StoredNote& stored : kNotes) {
                QList<std::shared_ptr<VDLLabel>> of_note;
                for (const QString& name : stored.labels)
                    of_note.append(labels.value(name));
                // The trash flag comes from the table and not from the labels: H gets 1 here
                // although its only label is work.
                auto note = make_note(t, stored.trash, of_note);
                note->set_zguid(QString::fromLatin1(stored.key));
                note->set_title(QString::fromUtf8(stored.title));
                note->set_date(plat::Date(stored.date));
                note->set_create_date(plat::Date(stored.created));
                note->set_is_star(stored.star);
            }
        });
    }
    static plat::UserDefaults& defaults() { return plat::UserDefaults::standard(); }

    // Splits a kRanking key into the two settings: "title+star" stores "title" and true, plain
    // "title" stores "title" and false. The tests call this before they build a request.
    void use_order(const QString& order) {
        const bool starred = order.endsWith(QLatin1String("+star"));
        ASSERT_OK(
            defaults().set(QStringLiteral("LarkspanNotesSort"), plat::Value(order.section(u'+', 0, 0))));
        ASSERT_OK(defaults().set(QStringLiteral("LarkspanNotesSortStarredFirst"), plat::Value(starred)));
    }

    // The notes' keys as the store lists them.
    QString listed(const VDLLabel* label, const VDLSearchInfo* search) {
        // A failed fetch is reported here and then read as an empty list, so the caller's
        // comparison fails too unless it expects no notes.
        auto found = stack->main_context().fetch_all(VDLNoteListSort::note_list_fetch_clauses(label, search));
        EXPECT_OK(found);
        QString keys;
        for (const auto& note : plat::objects_as<VDLNote>(found.value_or({})))
            keys += note->zguid();
        return keys;
    }

    // Keeps the labels alive for the whole test, since listed() is given bare pointers. The keys
    // are the plain names, without the "L-" of the zguids.
    QHash<QString, std::shared_ptr<VDLLabel>> labels;
};

// One choice of label and search with the set of notes it should give. The order is left to
// kRanking, so that a single case serves for all the stored orders.
struct SelectionCase {
    const char* name;
    const char* label;  // nullptr: no label
    // Null and empty differ: null means that no search is on, while "" is a search that matched
    // nothing and therefore lists nothing.
    const char* search; // nullptr: no search; else the matching keys
    QString members;    // the notes listed, in any order
};

// Trashed notes drop out of ordinary rows: work is on A, C, D, F and H, but C and H are trashed,
// which leaves ADF. The Trash row goes by its label, so H is missing there. A search without a
// label finds trashed notes too, hence C in BCD. Recents without a search is not listed here
// because it ignores the stored order; it has a test of its own.
const QList<SelectionCase> kSelections = {
    {"no row", nullptr, nullptr, "ABCDEFGH"},
    {"Notes", "notes", nullptr, "ABDF"},
    {"Trash: trashed notes carrying it", "trash", nullptr, "CE"},
    {"Starred: whatever labels", "starred", nullptr, "BG"},
    {"tag", "work", nullptr, "ADF"},
    {"colour", "red", nullptr, "AG"},
    {"search alone", nullptr, "DCB", "BCD"},
    {"search in a row", "notes", "DCB", "BD"},
    {"search in Recents", "recents", "ABF", "ABF"},
    {"empty search", "notes", "", ""},
};

TEST_F(NoteListSortTest, EachSelectionListsItsNotesInEachOrder) {
    // In the title orders F stands before A: "ALPHA" and "alpha" are equal once folded, and F has
    // the later date.
    for (const QString& order : kRanking.keys()) {
        use_order(order);
        for (const SelectionCase& c : kSelections) {
            std::optional<VDLSearchInfo> search;
            if (c.search) {
                QStringList keys;
                // Each character is one key, so "DCB" becomes the keys D, C and B. For "" the loop
                // does not run, and the search is made with an empty key list.
                for (const char* k = c.search; *k; ++k)
                    keys.append(QString(QLatin1Char(*k)));
                search.emplace(QStringLiteral("x"), keys);
            }
            // Filters the full ranking down to the members: for the tag case in the order "title",
            // FABCHDGE keeps F, A and D and gives "FAD".
            QString expected;
            for (QChar key : kRanking.value(order))
                if (c.members.contains(key))
                    expected += key;
            const VDLLabel* label = c.label ? labels.value(QString::fromLatin1(c.label)).get() : nullptr;
            EXPECT_EQ(listed(label, search ? &*search : nullptr), expected)
                << c.name << " in order " << order.toStdString();
        }
    }
}

// The label holds A, B and F with the dates 100, 300 and 250, so newest first is BFA. By title
// they would read FAB and by creation ABF, so following the stored order would show. With a search
// the same row does follow it, as a case in kSelections checks.
TEST_F(NoteListSortTest, RecentsWithoutSearchIsNewestFirstWhateverTheStoredOrder) {
    for (const QString& order : kRanking.keys()) {
        use_order(order);
        EXPECT_EQ(listed(labels.value("recents").get(), nullptr), "BFA") << order.toStdString();
    }
}

// A label without a zguid does not narrow the list, so even the trashed notes appear. SetUp
// cleared the settings, which leaves the "modified" order without starred notes first.
TEST_F(NoteListSortTest, RowWithoutZguidListsEveryNote) {
    std::shared_ptr<VDLLabel> unnamed;
    in_transaction([&](plat::Transaction& t) {
        unnamed = make_label(t, label_type::generic, QStringLiteral("unnamed"));
        unnamed->set_zguid(QString());
    });
    EXPECT_EQ(listed(unnamed.get(), nullptr), kRanking.value("modified"));
}

// Each text is passed as the one key that a search matched. None of them equals a zguid, so
// nothing may be listed. Spliced into the SQL, "A' OR '1'='1" would close the quoted text after A
// and make the condition true for each note, and % or _ would act as wildcards in a LIKE.
TEST_F(NoteListSortTest, SearchValuesAreBoundNotSpliced) {
    for (const QString& hostile : {QStringLiteral("%"), QStringLiteral("_"), QStringLiteral("A' OR '1'='1"),
                                   QStringLiteral("A\") OR 1=1 --"), QStringLiteral("#")}) {
        VDLSearchInfo search(QStringLiteral("x"), {hostile});
        EXPECT_EQ(listed(nullptr, &search), "") << hostile.toStdString();
        EXPECT_EQ(listed(labels.value("notes").get(), &search), "") << hostile.toStdString();
    }
}

// The match is case sensitive: "Title" and "CREATED" fall back to date_modified, just as an empty
// or a missing setting does.
TEST_F(NoteListSortTest, StoredOrderReadsOnlyItsExactTexts) {
    const QList<std::pair<QString, notes_sort>> cases = {
        {"created", notes_sort::date_created},   {"title", notes_sort::title},
        {"modified", notes_sort::date_modified}, {"Title", notes_sort::date_modified},
        {"CREATED", notes_sort::date_modified},  {"", notes_sort::date_modified}};
    for (const auto& [raw, sort] : cases) {
        ASSERT_OK(defaults().set(QStringLiteral("LarkspanNotesSort"), plat::Value(raw)));
        EXPECT_EQ(VDLNoteListSort::stored_notes_sort(), sort) << raw.toStdString();
    }
    (void)defaults().remove(QStringLiteral("LarkspanNotesSort"));
    EXPECT_EQ(VDLNoteListSort::stored_notes_sort(), notes_sort::date_modified);
    // The way back: the setter has to write one of the texts that the getter accepts, or the
    // choice would be lost at the next read.
    VDLNoteListSort::store_notes_sort(notes_sort::title);
    EXPECT_EQ(defaults().string(QStringLiteral("LarkspanNotesSort")), "title");
    EXPECT_EQ(VDLNoteListSort::stored_notes_sort(), notes_sort::title);
}

// Stores the title order with starred first to show that the sidebar does not follow it: by title
// B would precede G, yet G with date 350 comes before B with 300. C is starred too, but it is
// trashed and so left out.
TEST_F(NoteListSortTest, StarredNotesOfTheSidebarAreNewestFirstOutsideTheTrash) {
    use_order("title+star");
    auto found = stack->main_context().fetch_all(VDLNoteListSort::starred_notes_fetch_clauses());
    ASSERT_OK(found);
    QString keys;
    for (const auto& note : plat::objects_as<VDLNote>(found.value()))
        keys += note->zguid();
    EXPECT_EQ(keys, "GB");
    EXPECT_EQ(VDLNoteListSort::starred_notes_fetch_clauses().batch_size, 20);
}

// A long list read as the main window reads it: the sorted records, then
// the rows of the first screen. Sorting by date read every listed note's
// row (title, snippet and all) into SQLite's page cache, which then held
// about the whole library at every start.
class NoteListFetchTest : public LabelFixture {};

// Measures how much memory SQLite takes on while a long list is opened. Half of the 1500 notes are
// trashed, so each of the two rows lists 750, whose snippets alone fill 750,000 bytes. The growth
// has to stay below a quarter of that, 187,500 bytes, which leaves no room for the rows of all the
// listed notes.
TEST_F(NoteListFetchTest, ALongListIsSortedWithoutReadingEveryNotesRow) {
    // Must share no factor with the 7919 in date_of, so that the dates 0 to 1499 each occur once:
    // notes 0 to 4 get 0, 419, 838, 1257 and 176.
    constexpr int Notes = 1500;
    constexpr int SnippetLength = 500;
    const auto trashed = [](int i) { return i % 2 == 0; };
    // Not in the order of creation, and no two alike: the sort has work to do.
    const auto date_of = [](int i) { return (i * 7919) % Notes; };
    std::shared_ptr<VDLLabel> all;
    std::shared_ptr<VDLLabel> trash;
    in_transaction([&](plat::Transaction& t) {
        all = make_label(t, label_type::all, QStringLiteral("Notes"));
        trash = make_label(t, label_type::trash, QStringLiteral("Trash"));
        for (int i = 0; i < Notes; ++i) {
            auto note = make_note(t, trashed(i) ? 1 : 0, {trashed(i) ? trash : all});
            note->set_zguid(QStringLiteral("N%1").arg(i));
            note->set_date(plat::Date(date_of(i)));
            note->set_snippet(QString(SnippetLength, QChar(u'a' + i % 26)));
        }
    });
    // Finalized before the file is opened again by its path, so that the stacks below do not work
    // on it beside this one.
    ASSERT_OK(stack->finalize_storage());
    const QString file = dir.filePath(QStringLiteral("Database/Vardelle.sqlite"));
    {
        // Opened again, the store gathers its planner statistics (reading
        // the notes' rows on the way).
        auto analysing = plat::DataStack::create(vardelle_model(), queues);
        ASSERT_OK(analysing->add_storage_sync({file}));
        ASSERT_OK(analysing->finalize_storage());
    }
    // The label objects still come from the first stack; here they serve to build the clauses and
    // to name the case.
    for (const auto& row : {all, trash}) {
        SCOPED_TRACE(row->name().toStdString());
        // As at a start: the statistics are there, the page cache is empty.
        auto reopened = plat::DataStack::create(vardelle_model(), queues);
        ASSERT_OK(reopened->add_storage_sync({file}));
        QStringList expected;
        // Walks the dates from the newest down. No two notes share a date, so a date adds at most
        // one key, and none if its note belongs to the other row.
        for (int date = Notes - 1; date >= 0; --date)
            for (int i = 0; i < Notes; ++i)
                if (date_of(i) == date && trashed(i) == (row == trash))
                    expected << QStringLiteral("N%1").arg(i);

        // Taken once the store is open, so that the cost of opening does not count. SQLite's
        // figure covers the whole process, which is why the notes themselves are read only after
        // the difference is taken.
        const sqlite3_int64 before = sqlite3_memory_used();
        ASSERT_GT(before, 0) << "SQLite keeps no count of its memory";
        auto list = reopened->monitor_list(VDLNoteListSort::note_list_fetch_clauses(row.get(), nullptr));
        const sqlite3_int64 grown = sqlite3_memory_used() - before;
        // Each listed note's snippet alone is a kilobyte in the file (UTF-16).
        EXPECT_LT(grown, expected.size() * SnippetLength * 2 / 4) << "SQLite grew by " << grown << " bytes";

        QStringList listed;
        for (const plat::ObjectPtr& note : list->objects())
            listed << std::static_pointer_cast<VDLNote>(note)->zguid();
        EXPECT_EQ(listed, expected);
        ASSERT_OK(reopened->finalize_storage());
    }
}

// A library written before the lists had their sorted indexes: the list's
// index held the entity number between the date and the record number, and
// with the planner's statistics SQLite read the label's members, every
// listed note's row, and sorted them all. Opened now, the store trades the
// older indexes for the sorted ones and gathers their statistics; each list
// reads its index in order, notes of equal dates by record number, but for a
// tag of a few notes, whose notes lead and are sorted.
TEST_F(NoteListFetchTest, AnOlderLibraryGetsTheSortedIndexesAndListsInOrderUnsorted) {
    // The dates take just five values, 0 to 4, with 48 notes each, so the order among equal dates
    // matters. A third of the notes is trashed, which leaves 160 for Notes and 80 for Trash.
    constexpr int Notes = 240;
    const auto date_of = [](int i) { return double((i * 3) % 5); }; // many ties
    const auto trashed = [](int i) { return i % 3 == 0; };
    // Twelve notes carry the tag, and 48, 87, 168 and 207 among them are trashed, so the tag's row
    // lists eight.
    const auto tagged = [](int i) { return i % 40 == 7 || i % 40 == 8; };
    const auto starred = [](int i) { return i % 11 == 2; };
    std::shared_ptr<VDLLabel> all;
    std::shared_ptr<VDLLabel> trash;
    std::shared_ptr<VDLLabel> work;
    in_transaction([&](plat::Transaction& t) {
        all = make_label(t, label_type::all, QStringLiteral("Notes"));
        trash = make_label(t, label_type::trash, QStringLiteral("Trash"));
        work = make_label(t, label_type::generic, QStringLiteral("work"));
        for (int i = 0; i < Notes; ++i) {
            QList<std::shared_ptr<VDLLabel>> of_note{trashed(i) ? trash : all};
            if (tagged(i))
                of_note << work;
            auto note = make_note(t, trashed(i) ? 1 : 0, of_note);
            note->set_zguid(QStringLiteral("N%1").arg(i));
            note->set_date(plat::Date(date_of(i)));
            note->set_is_star(starred(i) ? 1 : 0);
        }
    });
    ASSERT_OK(stack->finalize_storage());
    const QString file = dir.filePath(QStringLiteral("Database/Vardelle.sqlite"));
    const QString list_index = QStringLiteral("z_idx.VDLBase.is_trash by date desc");
    const QString starred_index = QStringLiteral("z_idx.VDLBase.is_star+is_trash by date desc");
    // The indexes over dates, and those the statistics describe.
    const auto date_indexes = [](plat::SqlDatabase& db, const char* column, const char* table) {
        // The names come back sorted, so they can be compared with a fixed list. A step that fails
        // ends the loop just as the last row does.
        QStringList names;
        auto stmt =
            db.prepare(QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE %1 LIKE 'z_idx.VDLBase.%date%' "
                                      "ORDER BY 1")
                           .arg(QLatin1StringView(column), QLatin1StringView(table)));
        EXPECT_OK(stmt);
        while (stmt.value().step().value_or(false))
            names << stmt.value().column_text(0);
        return names;
    };
    const QString search_index = QStringLiteral("z_idx.VDLBase.zguid+is_trash+to_delete+date");
    {
        // The file as the older program left it, statistics and all.
        plat::SqlDatabase db;
        ASSERT_OK(db.open(file, plat::SqlDatabase::Mode::ReadWrite));
        for (const char* sql : {"DROP INDEX \"z_idx.VDLBase.is_trash by date desc\"",
                                "DROP INDEX \"z_idx.VDLBase.is_star+is_trash by date desc\"",
                                "CREATE INDEX \"z_idx.VDLBase.is_trash+date\" ON \"VDLBase\" "
                                "(\"is_trash\", \"date\", z_ent)",
                                "CREATE INDEX \"z_idx.VDLBase.is_star+is_trash+date\" ON \"VDLBase\" "
                                "(\"is_star\", \"is_trash\", \"date\", z_ent)",
                                "ANALYZE"})
            ASSERT_OK(db.exec(QLatin1StringView(sql)));
        // Confirms the starting point: the statistics have to describe the older indexes, or the
        // test would prove nothing about the exchange.
        ASSERT_EQ(date_indexes(db, "idx", "sqlite_stat1"),
                  (QStringList{QStringLiteral("z_idx.VDLBase.is_star+is_trash+date"),
                               QStringLiteral("z_idx.VDLBase.is_trash+date"), search_index}));
    }
    auto opened = plat::DataStack::create(vardelle_model(), queues);
    ASSERT_OK(opened->add_storage_sync({file}));

    // A connection of the test's own beside the open stack. It reads the index names and explains
    // the queries, while the stack delivers the lists.
    plat::SqlDatabase db;
    ASSERT_OK(db.open(file, plat::SqlDatabase::Mode::ReadWrite));
    const QStringList now = {starred_index, list_index, search_index};
    EXPECT_EQ(date_indexes(db, "name", "sqlite_master"), now);
    // Checked apart from the index names, since a newly created index has no entry in sqlite_stat1
    // until ANALYZE has run again.
    EXPECT_EQ(date_indexes(db, "idx", "sqlite_stat1"), now);
    auto schema = plat::StoreSchema::prepare(db, vardelle_model(), false);
    ASSERT_OK(schema);

    // A search found a few notes: their zguids lead, not the list's index.
    const auto searched = [](int i) { return i % 60 == 5 || i % 60 == 6; };
    QStringList found;
    for (int i = 0; i < Notes; ++i)
        if (searched(i))
            found << QStringLiteral("N%1").arg(i);
    // Eight notes match and half of them are trashed, so the search in Notes lists 5, 65, 125 and
    // 185.
    const VDLSearchInfo search(QStringLiteral("x"), found);
    // The listed function states a row's membership by note number, independently of the store.
    // The text in way follows "SEARCH t USING " in SQLite's plan: COVERING INDEX means that the
    // index holds all that the query needs, so no note's row is read, and INTEGER PRIMARY KEY that
    // notes are reached by record number.
    const struct {
        const char* name;
        plat::FetchRequest request;
        std::function<bool(int)> listed;
        QString way; // how the plan reaches the notes
    } rows[] = {
        {"Notes", VDLNoteListSort::note_list_fetch_clauses(all.get(), nullptr),
         [&](int i) { return !trashed(i); }, QStringLiteral("COVERING INDEX ") + list_index},
        {"Trash", VDLNoteListSort::note_list_fetch_clauses(trash.get(), nullptr), trashed,
         QStringLiteral("COVERING INDEX ") + list_index},
        {"a tag", VDLNoteListSort::note_list_fetch_clauses(work.get(), nullptr),
         [&](int i) { return tagged(i) && !trashed(i); }, QStringLiteral("INTEGER PRIMARY KEY")},
        {"starred", VDLNoteListSort::starred_notes_fetch_clauses(),
         [&](int i) { return starred(i) && !trashed(i); }, QStringLiteral("COVERING INDEX ") + starred_index},
        {"a search in Notes", VDLNoteListSort::note_list_fetch_clauses(all.get(), &search),
         [&](int i) { return searched(i) && !trashed(i); }, QStringLiteral("COVERING INDEX ") + search_index},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const plat::EntityDescription& note = *vardelle_model()->entity(QStringLiteral("VDLNote"));
        auto compiled = plat::compile_fetch(*schema.value(), note, row.request);
        ASSERT_OK(compiled);
        // Comes before the plan is asked for, so that the query explained is the one choose_way
        // has dealt with.
        ASSERT_OK(plat::choose_way(db, *schema.value(), note, compiled.value()));
        auto explained = store_test::query_plan(db, compiled.value());
        ASSERT_OK(explained);
        const QString plan = explained.value();
        EXPECT_TRUE(plan.startsWith(QStringLiteral("SEARCH t USING ") + row.way)) << plan.toStdString();
        // Only a sorted index ("... by date desc") lists them in order.
        EXPECT_EQ(plan.contains(QStringLiteral("TEMP B-TREE")), !row.way.contains(QLatin1String(" by ")))
            << plan.toStdString();

        QList<int> expected;
        for (int i = 0; i < Notes; ++i)
            if (row.listed(i))
                expected << i;
        // Stable, so notes of equal date keep their rising numbers, the order in which they were
        // made. The tag's row becomes 8, 88, 128 and 208 with date 4, then 7, 47, 127 and 167 with
        // date 1.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](int a, int b) { return date_of(a) > date_of(b); });
        QStringList expected_keys;
        for (int i : expected)
            expected_keys << QStringLiteral("N%1").arg(i);
        // The same request goes through the stack, so a good plan that lists the wrong notes would
        // still fail.
        auto list = opened->monitor_list(row.request);
        QStringList listed;
        for (const plat::ObjectPtr& note : list->objects())
            listed << std::static_pointer_cast<VDLNote>(note)->zguid();
        EXPECT_EQ(listed, expected_keys);
    }
    db.close();
    ASSERT_OK(opened->finalize_storage());
}

} // namespace
