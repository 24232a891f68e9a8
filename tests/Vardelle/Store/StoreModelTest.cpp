/*
 * Checks how the store's records are stamped, joined, deleted and fetched, using real transactions
 * against a file database. Tests create and change records through the stack, then read them back
 * through the main context to see what was saved. The fixture's manual clock stands still until a
 * test advances it, which allows exact comparison of dates. The last test needs no store and
 * checks only how raw numbers map to label kinds.
 */
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VardelleModel.h"

#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Predicate.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/StoreFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace vardelle_test;

class StoreModelTest : public StoreFixture {
protected:
    // Makes one note titled "first" and answers its zguid.
    QString make_note() {
        // The transaction hands out the zguid rather than the record, so that tests look the note
        // up again and see its saved state.
        auto made = stack->perform_sync([](plat::Transaction& t) -> plat::Result<QString> {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            note->set_title(QStringLiteral("first"));
            return note->zguid();
        });
        EXPECT_OK(made);
        return made.value_or({});
    }

    // Changes the note in a transaction of its own.
    void change_note(const QString& zguid, const std::function<void(VDLNote&)>& change) {
        // A failed fetch is returned as the transaction's error before the change runs, and the
        // assertion below then reports it. That assertion leaves only this helper, not the test
        // that called it.
        auto done = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            auto found = t.fetch_one(
                plat::FetchRequest(QStringLiteral("VDLNote"), plat::Key(QStringLiteral("zguid")) == zguid));
            if (!found)
                return found.error();
            change(static_cast<VDLNote&>(*found.value()));
            return {};
        });
        ASSERT_OK(done);
    }

    // Answers null when the fetch fails as well as when it yields no note, which is how the
    // deletion test sees that a note is gone.
    std::shared_ptr<VDLNote> note_named(const QString& zguid) {
        auto found = stack->main_context().fetch_one(
            plat::FetchRequest(QStringLiteral("VDLNote"), plat::Key(QStringLiteral("zguid")) == zguid));
        return found ? std::dynamic_pointer_cast<VDLNote>(found.value()) : nullptr;
    }
};

TEST_F(StoreModelTest, InsertStampsTheRecord) {
    // The clock does not move between this line and the insert, so the two stamped dates must
    // equal this one exactly.
    const plat::Date at = plat::Date::now();
    const QString zguid = make_note();
    EXPECT_TRUE(plat::is_canonical_uuid(zguid)) << zguid.toStdString();
    const auto note = note_named(zguid);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->versionx(), 1);
    EXPECT_EQ(note->create_date(), at);
    EXPECT_EQ(note->update_date(), at);
    EXPECT_EQ(note->is_trash(), 0) << "flags start at 0";
    EXPECT_FALSE(note->is_new());
    EXPECT_TRUE(note->snippet().isNull()) << "texts start absent";
    EXPECT_FALSE(note->date());
}

TEST_F(StoreModelTest, WillSaveStampingRules) {
    // A date far from the clock's, so a value set by hand cannot be mistaken for one stamped by
    // the save.
    const plat::Date remote(1234.5);
    enum Expect { kept, refreshed, set_by_save };
    struct Row {
        const char* name;
        std::function<void(VDLNote&)> change;
        Expect expect;
    };
    // The rows run in this order on one note. The editor values differ from row to row, and is_new
    // goes to true and then back to false, so each row makes a real change. A change to editor or
    // is_new alone keeps the date, but a title changed along with the editor refreshes it.
    const std::vector<Row> rows = {
        {"editor only", [](VDLNote& n) { n.set_editor("E1"); }, kept},
        {"is_new only", [](VDLNote& n) { n.set_is_new(true); }, kept},
        {"editor and is_new",
         [](VDLNote& n) {
             n.set_editor("E2");
             n.set_is_new(false);
         },
         kept},
        {"editor and title",
         [](VDLNote& n) {
             n.set_editor("E3");
             n.set_title("second");
         },
         refreshed},
        {"a flag", [](VDLNote& n) { n.set_is_star(1); }, refreshed},
        {"update_date with other changes",
         [&](VDLNote& n) {
             n.set_update_date(remote);
             n.set_title("third");
         },
         set_by_save},
    };
    const QString zguid = make_note();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto before = note_named(zguid)->update_date();
        // Without this step a refreshed date would equal the kept one and the cases could not be
        // told apart. With it, a kept date lies at least 10 seconds behind the clock.
        clock.advance_seconds(10);
        change_note(zguid, row.change);
        const auto after = note_named(zguid)->update_date();
        switch (row.expect) {
        case kept:
            EXPECT_EQ(after, before);
            break;
        case refreshed:
            EXPECT_EQ(after, plat::Date::now());
            break;
        case set_by_save:
            EXPECT_EQ(after, remote);
            break;
        }
    }
}

TEST_F(StoreModelTest, JoiningALabelStampsBothAndDeletingDoesNot) {
    const QString zguid = make_note();
    clock.advance_seconds(5);
    auto joined = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
        auto note = std::dynamic_pointer_cast<VDLNote>(
            t.fetch_one(
                 plat::FetchRequest(QStringLiteral("VDLNote"), plat::Key(QStringLiteral("zguid")) == zguid))
                .value_or(nullptr));
        auto label = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        label->set_name(QStringLiteral("work"));
        // Only the label's side of the relation is set here; the checks below expect the note to
        // list the label too.
        label->add_note(note);
        return {};
    });
    ASSERT_OK(joined);
    const auto note = note_named(zguid);
    EXPECT_EQ(note->update_date(), plat::Date::now()) << "a change of membership is a change of the note";
    ASSERT_EQ(note->labels().size(), 1);
    EXPECT_EQ(note->labels().front()->name(), "work");
    EXPECT_EQ(note->labels().front()->notes().size(), 1);

    // The deleted record's hook leaves its date alone (the store refuses a
    // write to a deleted record, asserting in debug builds).
    const auto stamped = note->update_date();
    // Moves the clock past the last stamp, so a date refreshed by the hook would differ from
    // stamped.
    clock.advance_seconds(5);
    auto deleted = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<std::optional<plat::Date>> {
        auto mine = t.edit_as<VDLNote>(note);
        mine->set_title(QStringLiteral("going"));
        t.delete_object(mine);
        // The hook is called by hand while the new title is still unsaved. On a live record that
        // title change would refresh the date; here the record is already deleted, and the date
        // read inside the transaction must still be the earlier stamp.
        mine->willSave();
        return mine->update_date();
    });
    ASSERT_OK(deleted);
    EXPECT_EQ(deleted.value(), stamped);
    EXPECT_FALSE(note_named(zguid));
}

TEST_F(StoreModelTest, LabelFetchesIncludeColours) {
    auto made = stack->perform_sync([](plat::Transaction& t) -> plat::Result<void> {
        auto tag = t.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        tag->set_name(QStringLiteral("tag"));
        auto color = t.create_as<VDLColor>(QStringLiteral("VDLColor"));
        color->set_name(QStringLiteral("Red"));
        color->set_label_typex(int(label_type::color));
        color->set_code(QStringLiteral("red"));
        return {};
    });
    ASSERT_OK(made);
    auto labels = stack->main_context().fetch_all(VDLLabel::fetch_request());
    ASSERT_OK(labels);
    // A fetch for labels also brings in the colour, since a colour is a kind of label. The cast
    // list then holds only the record that really is a VDLColor, so 2 records give 1 colour.
    ASSERT_EQ(labels.value().size(), 2);
    const auto colors = plat::objects_as<VDLColor>(labels.value());
    ASSERT_EQ(colors.size(), 1);
    EXPECT_EQ(colors.front()->label_typex(), 1);
    EXPECT_EQ(colors.front()->code(), "red");
    auto only_colors = stack->main_context().fetch_all(VDLColor::fetch_request());
    EXPECT_EQ(only_colors.value().size(), 1);
    auto everything = stack->main_context().fetch_all(VDLBase::fetch_request());
    EXPECT_EQ(everything.value().size(), 2);
}

TEST(LabelTypeTest, RawValues) {
    // The raw numbers have gaps, so a range check would not do: 5 lies between two kinds and still
    // gives none, as do -1 and 101 beyond the ends.
    const std::pair<int, std::optional<label_type>> rows[] = {
        {0, label_type::generic}, {1, label_type::color}, {20, label_type::trash}, {30, label_type::recents},
        {40, label_type::shared}, {60, label_type::star}, {100, label_type::all},  {5, std::nullopt},
        {-1, std::nullopt},       {101, std::nullopt},
    };
    for (const auto& [raw, kind] : rows)
        EXPECT_EQ(label_type_from_raw(raw), kind) << raw;
}

} // namespace
