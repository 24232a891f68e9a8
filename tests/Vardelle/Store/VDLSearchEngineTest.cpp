#include "Vardelle/Store/VDLSearchEngine.h"

#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/SearchTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <future>
#include <map>

namespace {

using namespace vardelle_test;

using SearchEngineTest = SearchFixture;

const QString kA = QStringLiteral("0A3B5C7D-1111-4222-8333-944455556666");
const QString kB = QStringLiteral("1B3B5C7D-1111-4222-8333-944455556666");
const QString kC = QStringLiteral("2C3B5C7D-1111-4222-8333-944455556666");
const QString kD = QStringLiteral("3D3B5C7D-1111-4222-8333-944455556666");
const QString kE = QStringLiteral("4E3B5C7D-1111-4222-8333-944455556666");

QStringList sorted(QStringList list) {
    std::sort(list.begin(), list.end());
    return list;
}

// The zguids another engine on the same file finds, sorted.
QStringList search_with(VDLSearchEngine& engine, const QString& text) {
    QStringList found;
    engine.search_into_index(text, [&](const QStringList& zguids, const auto&) { found = zguids; });
    return sorted(found);
}

QStringList lower(const QStringList& zguids) {
    QStringList out;
    for (const QString& z : zguids)
        out << z.toLower();
    return sorted(out);
}

// notes_ids names exactly the rows of notes_fts, each with its zguid.
void expect_ids_in_step(plat::SqlDatabase& db) {
    auto strays = db.query_value(
        QStringLiteral("select (select count(*) from notes_fts f left join notes_ids i on i.rowid = f.rowid "
                       "        where i.zguid is not f.zguid) + "
                       "       (select count(*) from notes_ids i left join notes_fts f on f.rowid = i.rowid "
                       "        where f.rowid is null)"));
    ASSERT_OK(strays);
    EXPECT_EQ(strays.value().to_integer(), 0) << "rows of notes_ids out of step with notes_fts";
}

// A file in the index's first form: the full-text table alone, each row
// written as the first version wrote it.
void write_first_form(plat::SqlDatabase& db, const QList<QStringList>& rows) {
    ASSERT_OK(db.exec(QStringLiteral(
        "CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(zguid, title, snippet, body);")));
    for (const QStringList& row : rows) {
        auto insert =
            db.prepare(QStringLiteral("INSERT INTO notes_fts (zguid,title,snippet,body) VALUES (?,?,?,?);"));
        ASSERT_OK(insert);
        for (int i = 0; i < 4; ++i)
            insert.value().bind_text(i + 1, row.value(i));
        ASSERT_OK(insert.value().run());
    }
}

// What the first form answered: the zguid column of the matching rows.
QStringList first_form_answer(plat::SqlDatabase& db, const QString& text) {
    auto query = db.prepare(QStringLiteral("select zguid from notes_fts where notes_fts MATCH ?;"));
    EXPECT_OK(query);
    query.value().bind_text(1, VDLSearchEngine::match_expression(text));
    QStringList zguids;
    while (query.value().step().value_or(false))
        zguids << query.value().column_text(0);
    return zguids;
}

TEST_F(SearchEngineTest, TheIndexFileHoldsFullTextTablesOfFourColumns) {
    auto db = open_file();
    auto tables = db->query_value(QStringLiteral(
        "select group_concat(name) from sqlite_master where sql like 'CREATE VIRTUAL TABLE %'"));
    ASSERT_OK(tables);
    EXPECT_EQ(tables.value().to_string(), "notes_fts,notes_chunk_fts");
    for (const char* table : {"notes_fts", "notes_chunk_fts"}) {
        auto columns = db->query_value(
            QStringLiteral("select group_concat(name) from pragma_table_info('%1')").arg(table));
        ASSERT_OK(columns);
        EXPECT_EQ(columns.value().to_string(), "zguid,title,snippet,body") << table;
    }

    // Opening again keeps what is there.
    index(kA, QStringLiteral("kept"), QString());
    engine.create_search_index(dir.path());
    EXPECT_EQ(search(QStringLiteral("kept")).zguids, QStringList{kA.toLower()});
}

// Regression: every start wrote the index file (setting its vacuum mode
// again), with the syncs of a commit, on the main thread.
TEST_F(SearchEngineTest, OpeningAnIndexAgainWritesNothing) {
    index(kA, QStringLiteral("kept"), QString());
    auto db = open_file();
    ASSERT_OK(db->query_value(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);")));
    const QString log = dir.filePath(QStringLiteral("Search.sqlite-wal"));
    ASSERT_EQ(QFileInfo(log).size(), 0);

    engine.create_search_index(dir.path());
    EXPECT_EQ(QFileInfo(log).size(), 0) << "opening wrote to the index";
    auto mode = db->query_value(QStringLiteral("PRAGMA auto_vacuum;"));
    ASSERT_OK(mode);
    EXPECT_EQ(mode.value().to_integer(), 1) << "a new index gives back freed pages";
    EXPECT_EQ(search(QStringLiteral("kept")).zguids, QStringList{kA.toLower()});
}

// Regression: a 1 MB note saved five times made an index file of 2.8 MB,
// 1 MB of it free pages. The file holds the note's row (the text and its
// words' index) and gives back what a rewrite frees.
TEST_F(SearchEngineTest, ABigNoteRewrittenKeepsTheFileNearTheSizeOfItsRow) {
    QString body;
    for (int line = 0; body.size() < 1'000'000; ++line)
        body += QStringLiteral("line %1 of a long note with some ordinary words in it\n").arg(line);
    for (int save = 0; save < 5; ++save)
        index(kA, QStringLiteral("Long"), body + QString::number(save));
    EXPECT_EQ(search(QStringLiteral("ordinary")).zguids, QStringList{kA.toLower()});
    auto db = open_file();
    auto free_pages = db->query_value(QStringLiteral("PRAGMA freelist_count;"));
    ASSERT_OK(free_pages);
    EXPECT_EQ(free_pages.value().to_integer(), 0);
    // What stays on disk once the log is written back (at a checkpoint, and
    // when the program closes the index): the file and what is left of its log.
    ASSERT_OK(db->query_value(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);")));
    const qint64 size = QFileInfo(dir.filePath(QStringLiteral("Search.sqlite"))).size() +
                        QFileInfo(dir.filePath(QStringLiteral("Search.sqlite-wal"))).size();
    EXPECT_LT(size, 2 * body.size()) << "the index and its log take " << size << " bytes";
}

TEST_F(SearchEngineTest, RowsAreLowerCaseAndOnePerNote) {
    index(kA, QStringLiteral("First Title"), QStringLiteral("Old BODY"), QStringLiteral("Snip"));
    index(kA, QStringLiteral("Second Title"), QStringLiteral("New BODY"));
    index(kB, QString(), QStringLiteral("Other\nÄRGER ΟΔΟΣ"));
    auto db = open_file();
    auto rows = db->query_value(QStringLiteral(
        "select group_concat(zguid || '|' || title || '|' || snippet || '|' || body, ';') from notes_fts"));
    ASSERT_OK(rows);
    EXPECT_EQ(rows.value().to_string(), kA.toLower() + "|second title||new body;" + kB.toLower() +
                                            QStringLiteral("|||other\närger οδος"))
        << "the second write replaced the first; absent texts are empty";
    expect_ids_in_step(*db);
}

TEST_F(SearchEngineTest, ZguidsThatShareWordsKeepTheirOwnRows) {
    // The lookup goes through the index, where "x-1" and "x-1-2" share words.
    const QString shorter = QStringLiteral("x-1");
    const QString longer = QStringLiteral("x-1-2");
    const QString no_word = QStringLiteral("--");
    for (const QString& z : {longer, shorter, no_word, shorter, no_word})
        index(z, QStringLiteral("t ") + z, QString());
    auto db = open_file();
    auto count = db->query_value(QStringLiteral("select count(*) from notes_fts"));
    ASSERT_OK(count);
    EXPECT_EQ(count.value().to_integer(), 3);
}

TEST_F(SearchEngineTest, FindsWordsByPrefixInEveryColumn) {
    index(kA, QStringLiteral("Meeting notes"), QStringLiteral("We talked about the Budget for 2024."));
    index(kB, QStringLiteral("C++ templates"), QStringLiteral("Send an e-mail to Anna. #work"));
    index(kC, QStringLiteral("Re: lunch"), QStringLiteral("Don't forget the \"quoted\" words"));
    index(kD, QStringLiteral("Shopping"), QStringLiteral("milk and bread"), QStringLiteral("BUY IT"));
    index(kE, QStringLiteral("plain"), QStringLiteral("email without a dash"));

    const struct {
        QString text;
        QStringList expected;
    } rows[] = {
        {"budg", {kA}},        {"BUDGET", {kA}},       {"meeting budget", {kA}},
        {"budget meet", {kA}}, {"  \tbudget  ", {kA}}, {"budget nothing", {}},
        {"c++", {kB}},         {"e-mail", {kB}},       {"#work", {kB}},
        {"work", {kB}},        {"re:", {kC}},          {"re: lunch", {kC}},
        {"don't", {kC}},       {"\"quoted\"", {kC}},   {"'quoted'", {kC}},
        {"buy", {kD}},         {"AND", {kD}},          {"anna OR", {}},
        {"(budget)", {kA}},    {"NEAR", {}},           {"title:budget", {}},
        {"2024", {kA}},        {kC.left(6), {kC}},     {"0a3b5c7d-11", {kA}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const Found found = search(row.text);
        ASSERT_TRUE(found.called);
        EXPECT_FALSE(found.error) << found.error->description.toStdString();
        EXPECT_EQ(sorted(found.zguids), lower(row.expected));
    }
}

TEST_F(SearchEngineTest, MatchExpressionQuotesEveryWord) {
    const struct {
        const char* text;
        const char* expression;
    } rows[] = {
        {"Hello World", R"("hello" "world"*)"},
        {"  c++\t", R"("c++"*)"},
        {"say \"hi\" now", R"("say" "hi" "now"*)"},
        {"Don't stop", R"("don't" "stop"*)"},
        {"a\nb", R"("a" "b"*)"},
        {"NOT x:y", R"("not" "x:y"*)"},
        {"", ""},
        {" \t ", ""},
        {"\"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(VDLSearchEngine::match_expression(QString::fromUtf8(row.text)), row.expression) << row.text;
}

TEST_F(SearchEngineTest, ATextWithoutWordsFindsNothing) {
    index(kA, QStringLiteral("anything"), QString());
    for (const char* text : {"", "   ", "\"\""}) {
        const Found found = search(QString::fromLatin1(text));
        EXPECT_TRUE(found.called);
        EXPECT_TRUE(found.zguids.isEmpty());
        EXPECT_FALSE(found.error);
    }
    EXPECT_TRUE(app_log().lines().isEmpty());
}

TEST_F(SearchEngineTest, APurgedNoteNoLongerMatches) {
    index(kA, QStringLiteral("shared word"), QString());
    index(kB, QStringLiteral("shared word"), QString());
    index(kC, QStringLiteral("shared word"), QString());
    ASSERT_EQ(search(QStringLiteral("shared")).zguids.size(), 3);

    std::optional<plat::Error> error;
    bool called = false;
    engine.remove_from_search_index({kA, kC, QStringLiteral("5F3B5C7D-1111-4222-8333-944455556666")},
                                    [&](const std::optional<plat::Error>& e) {
                                        called = true;
                                        error = e;
                                    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(error);
    EXPECT_EQ(search(QStringLiteral("shared")).zguids, QStringList{kB.toLower()});
    EXPECT_TRUE(search(kA.left(8)).zguids.isEmpty()) << "not even by its zguid";
    expect_ids_in_step(*open_file());

    index(kA, QStringLiteral("shared again"), QString());
    EXPECT_EQ(sorted(search(QStringLiteral("shared")).zguids), lower({kA, kB}))
        << "written anew after the purge";
    expect_ids_in_step(*open_file());
}

TEST_F(SearchEngineTest, AnIndexOfTheFirstFormIsUpgradedWhenOpenedAndAnswersTheSame) {
    QTemporaryDir old_dir;
    const QList<QStringList> rows{{kA.toLower(), "budget", "", "we talked about the budget"},
                                  {kB.toLower(), "budget draft", "", "numbers"},
                                  {QStringLiteral("--"), "no words in its zguid", "", "budget"},
                                  {kC.toLower(), "lunch", "", "nothing else"}};
    plat::SqlDatabase old_file;
    ASSERT_OK(old_file.open(old_dir.filePath(QStringLiteral("Search.sqlite")),
                            plat::SqlDatabase::Mode::ReadWriteCreate));
    write_first_form(old_file, rows);
    const QStringList texts{"budget", "lunch", "bud", kC.left(6), "numbers budget", "absent"};
    QList<QStringList> before;
    for (const QString& text : texts)
        before << first_form_answer(old_file, text);

    engine.create_search_index(old_dir.path());
    EXPECT_TRUE(app_log().lines().isEmpty()) << app_log().lines().join('\n').toStdString();
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(search(texts[i]).zguids, before[i])
            << "same zguids in the same order for " << texts[i].toStdString();
    auto version = old_file.query_value(QStringLiteral("PRAGMA user_version"));
    ASSERT_OK(version);
    EXPECT_EQ(version.value().to_integer(), 2);
    expect_ids_in_step(old_file);

    index(kB, QStringLiteral("Renamed"), QStringLiteral("numbers"));
    EXPECT_EQ(search(QStringLiteral("renamed")).zguids, QStringList{kB.toLower()});
    auto count = old_file.query_value(QStringLiteral("select count(*) from notes_fts"));
    ASSERT_OK(count);
    EXPECT_EQ(count.value().to_integer(), 4) << "an upgraded row is updated in place, not written twice";
}

TEST_F(SearchEngineTest, AnUpgradeCutShortLosesNothingAndIsDoneAtTheNextOpen) {
    QTemporaryDir old_dir;
    plat::SqlDatabase old_file;
    ASSERT_OK(old_file.open(old_dir.filePath(QStringLiteral("Search.sqlite")),
                            plat::SqlDatabase::Mode::ReadWriteCreate));
    write_first_form(old_file, {{kA.toLower(), "harvest", "", ""},
                                {kB.toLower(), "harvest", "", ""},
                                {kC.toLower(), "harvest", "", ""}});
    // The copy into notes_ids fails after its first row, as a crash or a
    // full disk would stop it; it left one row behind in an earlier try.
    ASSERT_OK(old_file.exec(QStringLiteral(
        "CREATE TABLE notes_ids (rowid INTEGER PRIMARY KEY, zguid TEXT NOT NULL);"
        "INSERT INTO notes_ids VALUES (1, 'stale');"
        "CREATE TRIGGER cut_short BEFORE INSERT ON notes_ids WHEN (SELECT count(*) FROM notes_ids) >= 1 "
        "BEGIN SELECT RAISE(ABORT, 'cut short'); END;")));
    const QStringList all = first_form_answer(old_file, QStringLiteral("harvest"));
    ASSERT_EQ(all.size(), 3);

    engine.create_search_index(old_dir.path());
    EXPECT_EQ(app_log().starting_with("E cannot create search ").size(), 1);
    auto version = old_file.query_value(QStringLiteral("PRAGMA user_version"));
    ASSERT_OK(version);
    EXPECT_EQ(version.value().to_integer(), 0) << "the upgrade is undone whole";
    auto stale = old_file.query_value(QStringLiteral("select group_concat(zguid) from notes_ids"));
    ASSERT_OK(stale);
    EXPECT_EQ(stale.value().to_string(), QStringLiteral("stale"));
    EXPECT_EQ(search(QStringLiteral("harvest")).zguids, all) << "answered from the rows while not upgraded";

    ASSERT_OK(old_file.exec(QStringLiteral("DROP TRIGGER cut_short;")));
    engine.create_search_index(old_dir.path());
    EXPECT_EQ(search(QStringLiteral("harvest")).zguids, all);
    expect_ids_in_step(old_file);
}

TEST_F(SearchEngineTest, ChangesMadeThroughAnotherConnectionAreSeenByTheNextSearch) {
    index(kA, QStringLiteral("apple"), QString());
    index(kB, QStringLiteral("banana"), QString());
    ASSERT_EQ(search(QStringLiteral("apple")).zguids, QStringList{kA.toLower()});

    // Another writer replaces B's row; the new row may take B's number.
    auto other = open_file();
    ASSERT_OK(other->exec(
        QStringLiteral("DELETE FROM notes_fts WHERE rowid = (SELECT rowid FROM notes_ids WHERE zguid = '%1');"
                       "DELETE FROM notes_ids WHERE zguid = '%1';"
                       "INSERT INTO notes_fts (zguid,title,snippet,body) VALUES ('%2','banana','','');"
                       "INSERT INTO notes_ids (rowid,zguid) VALUES (last_insert_rowid(),'%2');")
            .arg(kB.toLower(), kC.toLower())));
    EXPECT_EQ(search(QStringLiteral("banana")).zguids, QStringList{kC.toLower()});
}

TEST_F(SearchEngineTest, FailuresAreLoggedAndHandedToTheCompletion) {
    index(kA, QStringLiteral("word"), QString());
    ASSERT_OK(open_file()->exec(QStringLiteral("DROP TABLE notes_fts")));

    const Found found = search(QStringLiteral("word"));
    EXPECT_TRUE(found.called);
    EXPECT_TRUE(found.error);
    EXPECT_TRUE(found.zguids.isEmpty());

    std::optional<plat::Error> write_error;
    engine.add_to_search_index(NoteSearchIndexed(kA, "t", "s", "b"),
                               [&](const std::optional<plat::Error>& e) { write_error = e; });
    EXPECT_TRUE(write_error);
    std::optional<plat::Error> remove_error;
    engine.remove_from_search_index({kA}, [&](const std::optional<plat::Error>& e) { remove_error = e; });
    EXPECT_TRUE(remove_error);

    EXPECT_EQ(app_log().starting_with("E cannot search_into_index ").size(), 1);
    EXPECT_EQ(app_log().starting_with("E cannot add_to_search_index ").size(), 1);
    EXPECT_EQ(app_log().starting_with("E cannot remove_from_search_index ").size(), 1);
}

TEST_F(SearchEngineTest, AWriteThatFailsHalfwayLeavesNoRow) {
    index(kA, QStringLiteral("kept"), QString());
    ASSERT_OK(open_file()->exec(QStringLiteral("DROP TABLE notes_ids")));
    std::optional<plat::Error> error;
    engine.add_to_search_index(NoteSearchIndexed(kB, "lost", "", ""),
                               [&](const std::optional<plat::Error>& e) { error = e; });
    EXPECT_TRUE(error);
    auto rows = open_file()->query_value(QStringLiteral("select count(*) from notes_fts"));
    ASSERT_OK(rows);
    EXPECT_EQ(rows.value().to_integer(), 1) << "the full-text row went back with the failed id row";
    EXPECT_EQ(search(QStringLiteral("kept")).zguids, QStringList{kA.toLower()}) << "read from the row itself";
}

// Rows are written through a write-ahead log, one sync per commit: a
// program killed right after a write (the files copied as they lie, the
// engine still holding them) leaves every committed row findable, and a
// reader on another connection reads on while the engine writes.
TEST_F(SearchEngineTest, CommittedRowsLiveThroughAKillAndReadersDoNotWait) {
    auto db = open_file();
    auto mode = db->query_value(QStringLiteral("PRAGMA journal_mode;"));
    ASSERT_OK(mode);
    EXPECT_EQ(mode.value().to_string(), "wal");

    index(kA, QStringLiteral("apple"), QString());
    ASSERT_OK(db->exec(QStringLiteral("BEGIN; SELECT count(*) FROM notes_fts;")));
    index(kB, QStringLiteral("banana"), QString()); // while the reader holds its snapshot
    auto seen = db->query_value(QStringLiteral("select count(*) from notes_ids"));
    ASSERT_OK(seen);
    EXPECT_EQ(seen.value().to_integer(), 1) << "the reader keeps the snapshot it began with";
    ASSERT_OK(db->exec(QStringLiteral("COMMIT;")));

    QTemporaryDir copy;
    for (const QString& name : {QStringLiteral("Search.sqlite"), QStringLiteral("Search.sqlite-wal")})
        ASSERT_TRUE(QFile::copy(dir.filePath(name), copy.filePath(name))) << name.toStdString();
    VDLSearchEngine reopened;
    reopened.create_search_index(copy.path());
    for (const auto& [word, zguid] :
         {std::pair{QStringLiteral("apple"), kA}, {QStringLiteral("banana"), kB}}) {
        QStringList found;
        reopened.search_into_index(word, [&](const QStringList& zguids, const auto&) { found = zguids; });
        EXPECT_EQ(found, QStringList{zguid.toLower()}) << word.toStdString();
    }
}

// The engine's map of row numbers to zguids against notes_ids as the file
// holds it.
void expect_map_is_the_table(VDLSearchEngine& engine, plat::SqlDatabase& db) {
    const VDLSearchDatabaseQueue::RowZguids& ids = engine.search_db()->row_zguids;
    EXPECT_TRUE(ids.loaded);
    std::map<std::int64_t, QString> table;
    auto rows = db.prepare(QStringLiteral("select rowid, zguid from notes_ids"));
    ASSERT_OK(rows);
    while (rows.value().step().value_or(false))
        table.emplace(rows.value().column_int64(0), rows.value().column_text(1));
    const std::map<std::int64_t, QString> map(ids.zguids.begin(), ids.zguids.end());
    EXPECT_EQ(map, table);
}

// A map read in steps, with writes between them: a row the load has passed
// removed, the last row removed and its number taken by a new note, a row
// not yet read removed. The map ends as the table is, and every search
// answers the notes the file holds.
TEST_F(SearchEngineTest, AMapReadInStepsKeepsInStepWithWritesBetweenTheSteps) {
    for (const QString& zguid : {kA, kB, kC, kD})
        index(zguid, QStringLiteral("shared"), QString());
    EXPECT_FALSE(engine.load_row_zguids_step(2)) << "rows 1 and 2 read, more to come";
    engine.remove_from_search_index({kA}); // read already
    EXPECT_FALSE(engine.load_row_zguids_step(2)) << "rows 3 and 4 read: the last step may be full";
    engine.remove_from_search_index({kD});
    index(kE, QStringLiteral("shared"), QString()); // takes D's row number, read already
    ASSERT_EQ(
        open_file()
            ->query_value(QStringLiteral("select rowid from notes_ids where zguid = '%1'").arg(kE.toLower()))
            .value_or(plat::Value())
            .to_integer(),
        4)
        << "the new note should reuse the number of the last row";
    EXPECT_TRUE(engine.load_row_zguids_step(2));
    expect_map_is_the_table(engine, *open_file());
    EXPECT_EQ(sorted(search(QStringLiteral("shared")).zguids), lower({kB, kC, kE}));

    // A search in the middle of a load reads the rest itself; a change made
    // through another connection between steps makes the load start over
    // (here E's row number passes to D, after the load had read it as E's).
    VDLSearchEngine other;
    other.create_search_index(dir.path());
    EXPECT_FALSE(other.load_row_zguids_step(3)) << "rows 2 to 4 read";
    engine.remove_from_search_index({kE});
    index(kD, QStringLiteral("shared"), QString());
    EXPECT_EQ(search_with(other, QStringLiteral("shared")), lower({kB, kC, kD}));
    expect_map_is_the_table(other, *open_file());
}

// The load the program starts after its first screen: steps on a queue of
// its own until the map is the table, then `done`.
TEST_F(SearchEngineTest, TheBackgroundLoadFillsTheMapAndSaysWhenDone) {
    for (const QString& zguid : {kA, kB, kC})
        index(zguid, QStringLiteral("shared"), QString());
    std::promise<void> loaded;
    engine.load_row_zguids_in_background([&loaded] { loaded.set_value(); });
    loaded.get_future().wait();
    expect_map_is_the_table(engine, *open_file());
    EXPECT_EQ(sorted(search(QStringLiteral("shared")).zguids), lower({kA, kB, kC}));

    // Before the index is open there is nothing to load, and `done` still runs.
    VDLSearchEngine closed;
    bool done = false;
    closed.load_row_zguids_in_background([&done] { done = true; });
    EXPECT_TRUE(done);
}

// --- long notes, written in chunks

// A body of `lines` lines (some 47 bytes each, well past chunked_from at
// 4,000): "opening" only in the first line, "closing" only in the last.
QString long_body(int lines = 4000) {
    QString body = QStringLiteral("opening line of the note\n");
    for (int i = 1; i + 1 < lines; ++i)
        body += QStringLiteral("line %1 says word%2 and some more text than that\n").arg(i).arg(i % 97);
    return body + QStringLiteral("closing line of the note");
}

// The chunk rows of one note as notes_chunks holds them: row number -> hash.
std::map<std::int64_t, std::int64_t> chunk_rows(plat::SqlDatabase& db, const QString& zguid) {
    std::map<std::int64_t, std::int64_t> rows;
    auto query = db.prepare(QStringLiteral("select rowid, hash from notes_chunks where zguid = ?"));
    EXPECT_OK(query);
    query.value().bind_text(1, zguid.toLower());
    while (query.value().step().value_or(false))
        rows.emplace(query.value().column_int64(0), query.value().column_int64(1));
    return rows;
}

// notes_chunks names exactly the rows of notes_chunk_fts, and no note has
// rows in both layouts.
void expect_chunks_in_step(plat::SqlDatabase& db) {
    auto strays = db.query_value(QStringLiteral(
        "select (select count(*) from notes_chunk_fts f left join notes_chunks c on c.rowid = f.rowid "
        "        where c.rowid is null) + "
        "       (select count(*) from notes_chunks c left join notes_chunk_fts f on f.rowid = c.rowid "
        "        where f.rowid is null) + "
        "       (select count(*) from notes_ids i join notes_chunks c on c.zguid = i.zguid)"));
    ASSERT_OK(strays);
    EXPECT_EQ(strays.value().to_integer(), 0) << "chunk rows out of step";
}

// The rows removed from and added to a note's chunks between two readings.
std::pair<int, int> chunk_changes(const std::map<std::int64_t, std::int64_t>& before,
                                  const std::map<std::int64_t, std::int64_t>& after) {
    int removed = 0, added = 0;
    for (const auto& row : before)
        removed += after.count(row.first) == 0 || after.at(row.first) != row.second;
    for (const auto& row : after)
        added += before.count(row.first) == 0 || before.at(row.first) != row.second;
    return {removed, added};
}

// A long note answers every search as it would from one row holding all of
// it: words in different chunks, the title and the zguid with words of the
// body, a word joined by punctuation across a chunk boundary, a search word
// without letters among others; long and short notes answer together.
TEST_F(SearchEngineTest, ALongNoteInChunksAnswersAsOneRowWould) {
    QString body = long_body();
    // "xylo" ends the first chunk and "fone" starts the second: the lines
    // keep their lengths and first 32 bytes, so the boundary stays.
    const auto chunks = VDLSearchEngine::body_chunks(NoteSearchIndexed(kA, "t", "s", body));
    ASSERT_GE(chunks.size(), 4);
    const qsizetype boundary = chunks[1].from;
    ASSERT_EQ(body.at(boundary - 1), u'\n');
    body.replace(boundary - 5, 4, QStringLiteral("xylo"));
    body.replace(boundary, 4, QStringLiteral("fone"));
    ASSERT_EQ(VDLSearchEngine::body_chunks(NoteSearchIndexed(kA, "t", "s", body))[1].from, boundary);

    const QList<QStringList> rows{{kA, "Quarterly Plan", "opening line", body},
                                  {kB, "Another long one", "", long_body(3000)},
                                  {kC, "Short", "", "opening words of a short note, e-mail"}};
    plat::SqlDatabase one_row;
    ASSERT_OK(one_row.open(dir.filePath(QStringLiteral("OneRow.sqlite")),
                           plat::SqlDatabase::Mode::ReadWriteCreate));
    QList<QStringList> lowered;
    for (const QStringList& row : rows) {
        index(row[0], row[1], row[3], row[2]);
        lowered << QStringList{row[0].toLower(), row[1].toLower(), row[2].toLower(), row[3].toLower()};
    }
    write_first_form(one_row, lowered);
    auto db = open_file();
    auto counts = db->query_value(
        QStringLiteral("select (select count(*) from notes_fts) || '/' || (select count(distinct zguid) "
                       "from notes_chunks)"));
    ASSERT_OK(counts);
    ASSERT_EQ(counts.value().to_string(), "1/2") << "the short note in one row, the long ones in chunks";

    for (const QString& text :
         QStringList{"opening closing", "closing opening", "quarterly closing", "closing quarter",
                     kA.left(8) + " closing", "xylo-fone", "xylo fone", "fone xylo", "word5 word96",
                     "word5 absent", "- closing", "opening", "opening e-mail", "another opening", "absent",
                     "clos", "line 3999", "says-word4"}) {
        SCOPED_TRACE(text.toStdString());
        const Found found = search(text);
        EXPECT_FALSE(found.error);
        EXPECT_EQ(sorted(found.zguids), sorted(first_form_answer(one_row, text)));
        EXPECT_EQ(found.zguids.size(), QSet<QString>(found.zguids.begin(), found.zguids.end()).size())
            << "each note once";
    }
    expect_chunks_in_step(*db);
}

// A save rewrites only the rows whose text changed: typing at the end the
// last one, an edit in the middle the chunk it is in (and the row before,
// which holds its start); the words of the other rows are still found.
TEST_F(SearchEngineTest, AnEditRewritesOnlyTheChunksItChanged) {
    QString body = long_body();
    index(kA, QStringLiteral("Long"), body);
    auto db = open_file();
    const auto first = chunk_rows(*db, kA);
    ASSERT_GE(first.size(), 4u);

    body += QStringLiteral(" appended");
    index(kA, QStringLiteral("Long"), body);
    const auto typed = chunk_rows(*db, kA);
    EXPECT_EQ(chunk_changes(first, typed), std::make_pair(1, 1));

    const qsizetype middle = body.indexOf(QStringLiteral("line 2000 says"));
    body.replace(middle, 4, QStringLiteral("edit"));
    index(kA, QStringLiteral("Long"), body);
    const auto edited = chunk_rows(*db, kA);
    const auto [removed, added] = chunk_changes(typed, edited);
    EXPECT_GE(removed, 1);
    EXPECT_LE(removed, 2);
    EXPECT_EQ(added, removed);

    for (const auto& [text, found] : std::vector<std::pair<QString, bool>>{{"edit-2000", true},
                                                                           {"line-2000", false},
                                                                           {"line-1999", true},
                                                                           {"opening appended", true},
                                                                           {"closing", true}})
        EXPECT_EQ(search(text).zguids, found ? QStringList{kA.toLower()} : QStringList())
            << text.toStdString();
    expect_chunks_in_step(*db);
}

// A note moves between the layouts as it grows and shrinks, and a purge
// takes its rows from both: no row is left to find it by.
TEST_F(SearchEngineTest, ANoteChangingLayoutOrPurgedLeavesNoRowBehind) {
    auto db = open_file();
    const auto rows = [&] {
        auto count = db->query_value(QStringLiteral("select (select count(*) from notes_fts) || '/' || "
                                                    "(select count(*) from notes_chunk_fts) || '/' || "
                                                    "(select count(*) from notes_chunks)"));
        EXPECT_OK(count);
        return count.value_or(plat::Value()).to_string();
    };
    index(kB, QStringLiteral("Other"), QStringLiteral("opening words"));
    index(kA, QStringLiteral("Grows"), QStringLiteral("opening words"));
    EXPECT_EQ(rows(), "2/0/0");
    index(kA, QStringLiteral("Grows"), long_body());
    const QString chunked = rows();
    EXPECT_TRUE(chunked.startsWith(QStringLiteral("1/"))) << chunked.toStdString();
    EXPECT_EQ(sorted(search(QStringLiteral("opening")).zguids), lower({kA, kB}));
    index(kA, QStringLiteral("Shrinks"), QStringLiteral("opening again"));
    EXPECT_EQ(rows(), "2/0/0");
    EXPECT_TRUE(search(QStringLiteral("closing")).zguids.isEmpty());

    index(kA, QStringLiteral("Grows"), long_body());
    std::optional<plat::Error> error{plat::Error()};
    engine.remove_from_search_index({kA}, [&](const std::optional<plat::Error>& e) { error = e; });
    EXPECT_FALSE(error);
    EXPECT_EQ(rows(), "1/0/0");
    EXPECT_EQ(search(QStringLiteral("opening")).zguids, QStringList{kB.toLower()});
    EXPECT_TRUE(search(kA.left(8)).zguids.isEmpty());
    expect_chunks_in_step(*db);
}

// An index of the form before chunks, holding a long note in one row,
// answers as before when opened; the note's next save moves it to chunks
// and it answers the same again.
TEST_F(SearchEngineTest, AnIndexWithLongNotesInOneRowAnswersTheSameAndMovesThemAtTheirNextSave) {
    QTemporaryDir old_dir;
    plat::SqlDatabase old_file;
    ASSERT_OK(old_file.open(old_dir.filePath(QStringLiteral("Search.sqlite")),
                            plat::SqlDatabase::Mode::ReadWriteCreate));
    const QString body = long_body().toLower();
    write_first_form(old_file, {{kA.toLower(), "long", "", body}, {kB.toLower(), "short", "", "opening"}});
    ASSERT_OK(old_file.exec(QStringLiteral(
        "CREATE TABLE notes_ids (rowid INTEGER PRIMARY KEY, zguid TEXT NOT NULL);"
        "INSERT INTO notes_ids SELECT rowid, zguid FROM notes_fts; PRAGMA user_version = 1;")));
    const QStringList texts{"opening", "opening closing", "long closing", kA.left(8), "absent"};
    QList<QStringList> before;
    for (const QString& text : texts)
        before << first_form_answer(old_file, text);

    engine.create_search_index(old_dir.path());
    EXPECT_TRUE(app_log().lines().isEmpty()) << app_log().lines().join('\n').toStdString();
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(search(texts[i]).zguids, before[i]) << texts[i].toStdString();

    index(kA, QStringLiteral("Long"), body);
    EXPECT_FALSE(chunk_rows(old_file, kA).empty()) << "moved to chunks";
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(sorted(search(texts[i]).zguids), sorted(before[i])) << texts[i].toStdString();
    expect_ids_in_step(old_file);
    expect_chunks_in_step(old_file);
}

// A write of a long note that fails halfway (here its third new row) is
// undone whole and reported: the rows the note had stay, in step, and
// answer for the text before; the next write brings them up to date.
TEST_F(SearchEngineTest, AFailedWriteOfALongNoteKeepsItsRowsAndTheNextOneCatchesUp) {
    QString body = long_body();
    index(kA, QStringLiteral("Long"), body);
    auto db = open_file();
    const auto kept = chunk_rows(*db, kA);
    ASSERT_OK(db->exec(QStringLiteral(
        "CREATE TABLE fault (n); CREATE TRIGGER fail_third BEFORE INSERT ON notes_chunks "
        "WHEN (SELECT count(*) FROM fault) >= 2 BEGIN SELECT RAISE(ABORT, 'disk gone'); END;"
        "CREATE TRIGGER count_rows AFTER INSERT ON notes_chunks BEGIN INSERT INTO fault VALUES (1); END;")));

    // A new title and snippet (the first row), an edit in the middle and
    // typing at the end: three rows to write.
    body.replace(body.indexOf(QStringLiteral("line 2000 says")), 4, QStringLiteral("edit"));
    body += QStringLiteral(" appended");
    std::optional<plat::Error> error;
    engine.add_to_search_index(NoteSearchIndexed(kA, "Renamed", "", body),
                               [&](const std::optional<plat::Error>& e) { error = e; });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->description.contains(QStringLiteral("disk gone"))) << error->description.toStdString();
    EXPECT_EQ(app_log().starting_with("E cannot add_to_search_index ").size(), 1);
    EXPECT_EQ(chunk_rows(*db, kA), kept);
    expect_chunks_in_step(*db);
    EXPECT_EQ(search(QStringLiteral("long line 2000")).zguids, QStringList{kA.toLower()});
    EXPECT_TRUE(search(QStringLiteral("appended")).zguids.isEmpty());

    ASSERT_OK(db->exec(QStringLiteral("DROP TRIGGER fail_third; DROP TRIGGER count_rows;")));
    index(kA, QStringLiteral("Renamed"), body);
    EXPECT_EQ(search(QStringLiteral("renamed edit appended")).zguids, QStringList{kA.toLower()});
    EXPECT_TRUE(search(QStringLiteral("long")).zguids.isEmpty());
    expect_chunks_in_step(*db);
}

TEST(SearchEngineClosedTest, NothingHappensBeforeTheIndexIsOpened) {
    app_log().clear();
    VDLSearchEngine engine;
    bool called = false;
    engine.search_into_index(QStringLiteral("x"), [&](const QStringList&, const auto&) { called = true; });
    engine.add_to_search_index(NoteSearchIndexed("a", "b", "c", "d"), [&](const auto&) { called = true; });
    engine.remove_from_search_index({QStringLiteral("a")}, [&](const auto&) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(app_log().lines().isEmpty()) << "dropped without a log line";

    engine.create_search_index(QString());
    EXPECT_FALSE(engine.search_db());
    EXPECT_EQ(app_log().lines(), QStringList{"E missing app search path"});

    engine.create_search_index(QStringLiteral("/nonexistent/folder/for/the/index"));
    EXPECT_FALSE(engine.search_db()) << "a file that cannot be opened leaves the index closed";
}

} // namespace
