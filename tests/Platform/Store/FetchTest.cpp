// Fetches: predicates compiled to SQL (every operator, empty values, case
// folding, ANY, values that look like SQL), sort orders, entity inheritance,
// windows and counts, and the errors of bad requests.
#include "StoreTestSupport.h"

#include "Platform/Store/FetchCompiler.h"
#include "Platform/Store/SqlDatabase.h"
#include "Platform/Store/StoreError.h"
#include "Platform/Store/StoreSchema.h"
#include "tests/Support/ResultAssertions.h"

#include <QLocale>

#include <algorithm>

namespace store_test {
namespace {

const QString Hostile = QStringLiteral("O'Brien\"; DROP TABLE \"VDLBase\"; --");

class FetchTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        struct NoteRow {
            const char* title;
            Value editor;
            Value date;
            int star;
            int trash;
            Value to_delete;
        };
        const NoteRow rows[] = {
            {"Alpha", "e1", Date(10), 1, 0, 0},    {"beta", Value(), Date(30), 0, 0, Value()},
            {"Gamma", "E1", Date(20), 0, 1, 1},    {"straße", Hostile, Value(), 0, 0, 0},
            {"STRASSE", "%_*", Date(40), 0, 0, 0},
        };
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
                if (row.title == QByteArray("Alpha") || row.title == QByteArray("Gamma"))
                    work->add_object(QStringLiteral("notes"), n);
                if (row.title == QByteArray("beta"))
                    red->add_object(QStringLiteral("notes"), n);
            }
            return {};
        });
        ASSERT_OK(made);
    }

    QStringList sorted_titles(const Predicate& p) {
        QStringList t = titles(fetch(notes(p)));
        t.sort();
        return t;
    }
};

QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    out.sort();
    return out;
}

TEST_F(FetchTest, PredicatesSelectTheRightRecords) {
    using K = Key;
    ValueList many;
    for (int i = 0; i < 1000; ++i)
        many << QStringLiteral("none %1").arg(i);
    ValueList many_with_beta = many;
    many_with_beta.insert(500, QStringLiteral("BETA"));
    ValueList many_dates, many_flags;
    for (int i = 0; i < 300; ++i) {
        many_dates << Date(1000 + i);
        many_flags << (i % 2 == 0);
    }
    many_dates << Date(30);
    const Predicate work =
        Predicate::any(QStringLiteral("labels"), K(QStringLiteral("unique_name")) == "work");

    struct Row {
        const char* name;
        Predicate predicate;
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
        SCOPED_TRACE(std::string(row.name) + ": " + row.predicate.description().toStdString());
        EXPECT_EQ(sorted_titles(row.predicate), row.expected);
    }
    EXPECT_EQ(stack->main_context().fetch_count(notes()).value(), 5) << "nothing was dropped";
}

// ANY lists the matching members once; asked per record (EXISTS), SQLite
// ran the join again for every record of the table: every note of a list
// looked its label up anew.
TEST_F(FetchTest, AnyReadsTheMembersOnceNotOncePerRecord) {
    SqlDatabase db;
    ASSERT_OK(db.open(path(), SqlDatabase::Mode::ReadWrite));
    auto schema = StoreSchema::prepare(db, model, false);
    ASSERT_OK(schema);
    const Predicate work =
        Predicate::any(QStringLiteral("labels"), Key(QStringLiteral("unique_name")) == "work");
    for (const Predicate& predicate : {work, work && Key(QStringLiteral("is_trash")) == 0, !work}) {
        SCOPED_TRACE(predicate.description().toStdString());
        auto compiled =
            compile_fetch(*schema.value(), *model->entity(QStringLiteral("VDLNote")), notes(predicate));
        ASSERT_OK(compiled);
        auto explained =
            db.prepare(QStringLiteral("EXPLAIN QUERY PLAN SELECT t.z_pk") + compiled.value().from +
                       compiled.value().where + compiled.value().order_by);
        ASSERT_OK(explained);
        QString plan;
        while (explained.value().step().value_or(false))
            plan += explained.value().column_text(3) + u';';
        EXPECT_FALSE(plan.contains(QStringLiteral("CORRELATED"))) << plan.toStdString();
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
    ASSERT_OK(db.exec(QStringLiteral("ANALYZE")));
    auto schema = StoreSchema::prepare(db, flagged_model, false);
    ASSERT_OK(schema);
    const struct {
        const char* name;
        Predicate predicate;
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
        auto explained =
            db.prepare(QStringLiteral("EXPLAIN QUERY PLAN SELECT t.z_pk") + compiled.value().from +
                       compiled.value().where + compiled.value().order_by);
        ASSERT_OK(explained);
        for (int i = 0; i < compiled.value().binds.size(); ++i)
            ASSERT_OK(explained.value().bind(i + 1, compiled.value().binds[i]));
        QString plan;
        while (explained.value().step().value_or(false))
            plan += explained.value().column_text(3) + u';';
        EXPECT_TRUE(plan.contains(QLatin1StringView(row.index))) << plan.toStdString();
    }
    db.close();

    ASSERT_OK(flagged->perform_sync([](Transaction& t) -> Result<void> {
        const QList<ObjectPtr> all = t.fetch_all(notes()).value();
        for (const ObjectPtr& note : all) {
            const QString title = str(note, "title");
            if (title == "n7" || title == "n207")
                note->set_value(QStringLiteral("is_pinned"), 1);
        }
        return {};
    }));
    auto pinned = flagged->main_context().fetch_all(
        notes(Key(QStringLiteral("is_pinned")) == 1, {SortDescriptor::asc(QStringLiteral("title"))}));
    ASSERT_OK(pinned);
    EXPECT_EQ(titles(pinned.value()), (QStringList{QStringLiteral("n207"), QStringLiteral("n7")}));
}

TEST_F(FetchTest, SortsByValueByFoldedCaseAndByLocale) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The locale is read when a connection opens.
    auto other = DataStack::create(model, queues);
    ASSERT_OK(other->add_storage_sync({dir.filePath(QStringLiteral("sort.sqlite"))}));
    QLocale::setDefault(QLocale::c());
    auto made = other->perform_sync([](Transaction& t) -> Result<void> {
        for (const char* title : {"zebra", "Émile", "apple", "Eve"})
            t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), QString::fromUtf8(title));
        return {};
    });
    ASSERT_OK(made);
    auto sorted = [&](SortDescriptor::Compare compare, bool ascending = true) {
        auto request = notes({}, {{QStringLiteral("title"), ascending, compare}});
        return titles(other->main_context().fetch_all(request).value());
    };
    using C = SortDescriptor::Compare;
    EXPECT_EQ(sorted(C::Default), QString::fromUtf8("Eve apple zebra Émile").split(u' '));
    EXPECT_EQ(sorted(C::CaseInsensitive), QString::fromUtf8("apple Eve zebra Émile").split(u' '));
    EXPECT_EQ(sorted(C::Localized), QString::fromUtf8("apple Émile Eve zebra").split(u' '));
    EXPECT_EQ(sorted(C::Localized, false), QString::fromUtf8("zebra Eve Émile apple").split(u' '));
}

TEST_F(FetchTest, EmptyValuesSortFirstAndTiesKeepInsertionOrder) {
    const auto by_date = titles(fetch(notes({}, {SortDescriptor::asc(QStringLiteral("date"))})));
    EXPECT_EQ(by_date, QString::fromUtf8("straße Alpha Gamma beta STRASSE").split(u' '));
    const auto by_date_desc = titles(fetch(notes({}, {SortDescriptor::desc(QStringLiteral("date"))})));
    EXPECT_EQ(by_date_desc, QString::fromUtf8("STRASSE beta Gamma Alpha straße").split(u' '));
    const auto by_star = titles(fetch(notes({}, {SortDescriptor::desc(QStringLiteral("is_star")),
                                                 SortDescriptor::asc(QStringLiteral("is_trash"))})));
    EXPECT_EQ(by_star, QString::fromUtf8("Alpha beta straße STRASSE Gamma").split(u' '));
}

TEST_F(FetchTest, AParentEntityFetchReturnsItsSubEntitiesRecords) {
    const auto all_labels = fetch(labels({}, {SortDescriptor::asc(QStringLiteral("name"))}));
    ASSERT_EQ(all_labels.size(), 2);
    EXPECT_EQ(all_labels[0]->entity().name(), QStringLiteral("VDLColor"));
    EXPECT_TRUE(std::dynamic_pointer_cast<ColorRecord>(all_labels[0]));
    EXPECT_EQ(all_labels[0]->value_for_key(QStringLiteral("label_typex")), Value(1));
    EXPECT_EQ(all_labels[0]->value_for_key(QStringLiteral("code")), Value("RED"));
    EXPECT_EQ(all_labels[1]->entity().name(), QStringLiteral("VDLLabel"));

    FetchRequest plain = labels();
    plain.include_subentities = false;
    EXPECT_EQ(fetch(plain).size(), 1);
    EXPECT_EQ(fetch(FetchRequest(QStringLiteral("VDLColor"))).size(), 1);
    EXPECT_EQ(fetch(FetchRequest(QStringLiteral("VDLBase"))).size(), 7);
    EXPECT_EQ(fetch(labels(Key(QStringLiteral("label_typex")) == 1)), QList<ObjectPtr>{all_labels[0]});
}

TEST_F(FetchTest, WindowsAndCounts) {
    FetchRequest request =
        notes(Key(QStringLiteral("is_trash")) == 0, {SortDescriptor::asc(QStringLiteral("title"))});
    EXPECT_EQ(stack->main_context().fetch_count(request).value(), 4);
    request.offset = 1;
    request.limit = 2;
    EXPECT_EQ(titles(fetch(request)), QString::fromUtf8("STRASSE beta").split(u' '));
    EXPECT_EQ(stack->main_context().fetch_count(request).value(), 2);
    request.limit = 0;
    EXPECT_EQ(fetch(request).size(), 3) << "an offset without a limit";
    request.offset = 0;
    request.batch_size = 2;
    const auto faults = fetch(request);
    ASSERT_EQ(faults.size(), 4);
    EXPECT_EQ(str(faults[3], "title"), QString::fromUtf8("straße")) << "batched records load when read";
    EXPECT_EQ(str(stack->main_context().fetch_one(request).value(), "title"), QStringLiteral("Alpha"));
    EXPECT_EQ(stack->main_context().fetch_one(notes(Key(QStringLiteral("title")) == "none")).value(),
              nullptr);
}

TEST_F(FetchTest, EveryPageIsTheSameSliceOfTheWholeOrderedList) {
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
    const auto label_names = [](const ObjectPtr& note) {
        QStringList names;
        for (const ObjectPtr& label : note->objects_for_key(QStringLiteral("labels")))
            names << label->value_for_key(QStringLiteral("name")).to_string();
        return names;
    };
    const QHash<QString, QStringList> expected{{QStringLiteral("Alpha"), {QStringLiteral("Work")}},
                                               {QStringLiteral("beta"), {QStringLiteral("Red")}},
                                               {QStringLiteral("Gamma"), {QStringLiteral("Work")}},
                                               {QStringLiteral("straße"), {}},
                                               {QStringLiteral("STRASSE"), {}}};
    FetchRequest request = notes();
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
        red->add_object(QStringLiteral("notes"), alpha);
        FetchRequest in_transaction = notes(Key(QStringLiteral("title")) == "Alpha");
        in_transaction.prefetch_relationships = {QStringLiteral("labels")};
        auto found = t.fetch_all(in_transaction);
        EXPECT_OK(found);
        EXPECT_EQ(label_names(found.value().value(0)),
                  (QStringList{QStringLiteral("Work"), QStringLiteral("Red")}));
        return {};
    }));
}

TEST_F(FetchTest, BadRequestsFailWithTheirError) {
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
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().domain, QLatin1StringView(StoreErrorDomain));
        EXPECT_EQ(r.error().code, int(row.error)) << r.error().description.toStdString();
        if (row.request.sort.isEmpty()) { // a count has no order to check
            EXPECT_FALSE(stack->main_context().fetch_count(row.request).ok());
        }
    }
}

} // namespace
} // namespace store_test
