#include "Vardelle/NoteList/VDLNoteListSort.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Store/ListMonitor.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/LabelTestSupport.h"

#include <QHash>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

using vardelle_test::LabelFixture;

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

class NoteListSortTest : public LabelFixture {
protected:
    void SetUp() override {
        LabelFixture::SetUp();
        (void)defaults().remove(QStringLiteral("LarkspanNotesSort"));
        (void)defaults().remove(QStringLiteral("LarkspanNotesSortStarredFirst"));
        in_transaction([&](plat::Transaction& t) {
            const QList<std::pair<const char*, label_type>> kinds = {
                {"notes", label_type::all},    {"recents", label_type::recents}, {"trash", label_type::trash},
                {"starred", label_type::star}, {"work", label_type::generic},    {"red", label_type::color}};
            for (const auto& [name, kind] : kinds) {
                auto label = make_label(t, kind, QString::fromLatin1(name));
                label->set_zguid(QStringLiteral("L-") + QString::fromLatin1(name));
                labels.insert(QString::fromLatin1(name), label);
            }
            for (const StoredNote& stored : kNotes) {
                QList<std::shared_ptr<VDLLabel>> of_note;
                for (const QString& name : stored.labels)
                    of_note.append(labels.value(name));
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

    void use_order(const QString& order) {
        const bool starred = order.endsWith(QLatin1String("+star"));
        ASSERT_OK(
            defaults().set(QStringLiteral("LarkspanNotesSort"), plat::Value(order.section(u'+', 0, 0))));
        ASSERT_OK(defaults().set(QStringLiteral("LarkspanNotesSortStarredFirst"), plat::Value(starred)));
    }

    // The notes' keys as the store lists them.
    QString listed(const VDLLabel* label, const VDLSearchInfo* search) {
        auto found = stack->main_context().fetch_all(VDLNoteListSort::note_list_fetch_clauses(label, search));
        EXPECT_OK(found);
        QString keys;
        for (const auto& note : plat::objects_as<VDLNote>(found.value_or({})))
            keys += note->zguid();
        return keys;
    }

    QHash<QString, std::shared_ptr<VDLLabel>> labels;
};

struct SelectionCase {
    const char* name;
    const char* label;  // nullptr: no label
    const char* search; // nullptr: no search; else the matching keys
    QString members;    // the notes listed, in any order
};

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
    for (const QString& order : kRanking.keys()) {
        use_order(order);
        for (const SelectionCase& c : kSelections) {
            std::optional<VDLSearchInfo> search;
            if (c.search) {
                QStringList keys;
                for (const char* k = c.search; *k; ++k)
                    keys.append(QString(QLatin1Char(*k)));
                search.emplace(QStringLiteral("x"), keys);
            }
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

TEST_F(NoteListSortTest, RecentsWithoutSearchIsNewestFirstWhateverTheStoredOrder) {
    for (const QString& order : kRanking.keys()) {
        use_order(order);
        EXPECT_EQ(listed(labels.value("recents").get(), nullptr), "BFA") << order.toStdString();
    }
}

TEST_F(NoteListSortTest, RowWithoutZguidListsEveryNote) {
    std::shared_ptr<VDLLabel> unnamed;
    in_transaction([&](plat::Transaction& t) {
        unnamed = make_label(t, label_type::generic, QStringLiteral("unnamed"));
        unnamed->set_zguid(QString());
    });
    EXPECT_EQ(listed(unnamed.get(), nullptr), kRanking.value("modified"));
}

TEST_F(NoteListSortTest, SearchValuesAreBoundNotSpliced) {
    for (const QString& hostile : {QStringLiteral("%"), QStringLiteral("_"), QStringLiteral("A' OR '1'='1"),
                                   QStringLiteral("A\") OR 1=1 --"), QStringLiteral("#")}) {
        VDLSearchInfo search(QStringLiteral("x"), {hostile});
        EXPECT_EQ(listed(nullptr, &search), "") << hostile.toStdString();
        EXPECT_EQ(listed(labels.value("notes").get(), &search), "") << hostile.toStdString();
    }
}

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
    VDLNoteListSort::store_notes_sort(notes_sort::title);
    EXPECT_EQ(defaults().string(QStringLiteral("LarkspanNotesSort")), "title");
    EXPECT_EQ(VDLNoteListSort::stored_notes_sort(), notes_sort::title);
}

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

TEST_F(NoteListFetchTest, ALongListIsSortedWithoutReadingEveryNotesRow) {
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
    ASSERT_OK(stack->finalize_storage());
    const QString file = dir.filePath(QStringLiteral("Database/Vardelle.sqlite"));
    {
        // Opened again, the store gathers its planner statistics (reading
        // the notes' rows on the way).
        auto analysing = plat::DataStack::create(vardelle_model(), queues);
        ASSERT_OK(analysing->add_storage_sync({file}));
        ASSERT_OK(analysing->finalize_storage());
    }
    for (const auto& row : {all, trash}) {
        SCOPED_TRACE(row->name().toStdString());
        // As at a start: the statistics are there, the page cache is empty.
        auto reopened = plat::DataStack::create(vardelle_model(), queues);
        ASSERT_OK(reopened->add_storage_sync({file}));
        QStringList expected;
        for (int date = Notes - 1; date >= 0; --date)
            for (int i = 0; i < Notes; ++i)
                if (date_of(i) == date && trashed(i) == (row == trash))
                    expected << QStringLiteral("N%1").arg(i);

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

} // namespace
