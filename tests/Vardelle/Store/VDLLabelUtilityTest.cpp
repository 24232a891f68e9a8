/*
 * Checks the rules that keep note labels consistent: how their note counts are worked out, when an
 * emptied label is deleted, how labels are looked up and sorted, and how they are made or changed
 * from JSON and from note colours. The tests build labels and notes inside a transaction, call the
 * static helpers there, and then check either in the same transaction or in what was stored once
 * it ended. What has to outlive a transaction is carried as a zguid or a name and fetched again.
 * The counts depend on both the links between notes and labels and the trash flag, so a test sets
 * these before it recounts.
 */
#include "Vardelle/Store/VDLLabelUtility.h"

#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Vardelle/Store/ColorUtilities.h"
#include "Vardelle/Store/VDLColorUtility.h"
#include "Vardelle/Store/VDLJsonLabel.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/LabelTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace vardelle_test;

using LabelUtilityTest = LabelFixture;

// Returns null both when no note has the zguid and when the fetch fails, so callers assert on the
// result before using it. A failed fetch is also recorded as a test failure.
std::shared_ptr<VDLNote> note_with_zguid(plat::Transaction& t, const QString& zguid) {
    auto found = t.fetch_one(
        plat::FetchRequest(QStringLiteral("VDLNote"), plat::Key(QStringLiteral("zguid")) == zguid));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_OK(found);
    return std::dynamic_pointer_cast<VDLNote>(found.value_or(nullptr));
}

// Follows one note through three states: outside the Trash, in the Trash, and in the Trash without
// its colour. A tag goes as soon as its count falls to 0, even though a trashed note was linked to
// it. A colour label with count 0 stays while a trashed note still holds it, and system labels
// stay at 0.
TEST_F(LabelUtilityTest, RecountDeletesEmptiedTagAndColourLabelsOnly) {
    QString zguid;
    in_transaction([&](plat::Transaction& t) {
        QList<std::shared_ptr<VDLLabel>> labels;
        // Only the first entry spells out its type. That fixes the element type as a pair of
        // label_type and const char*, and the braced entries after it are converted to it.
        for (auto [kind, name] : {std::pair{label_type::generic, "work"},
                                  {label_type::color, "Red"},
                                  {label_type::all, "Notes"},
                                  {label_type::recents, "Recents"},
                                  {label_type::shared, "Shared"},
                                  {label_type::star, "Star"}})
            labels << make_label(t, kind, QString::fromLatin1(name));
        // Kept out of the list, so the note is not linked to it and recounting the note's labels
        // does not reach it. This is why its count is expected to be 0 below.
        make_label(t, label_type::trash, QStringLiteral("Trash"));
        auto note = make_note(t, 0, labels);
        zguid = note->zguid();
        EXPECT_TRUE(VDLLabelUtility::recount_note_labels(note, t).ok());
    });
    // Kind 20 is the Trash. The other labels hold the one note, which is not trashed, so they
    // count 1.
    for (const auto& label : stored_labels())
        EXPECT_EQ(label->note_count(), label->label_typex() == 20 ? 0 : 1) << label->name().toStdString();

    // The note moves to the Trash: the caller adds it to the Trash label and
    // recounts every label of the note.
    in_transaction([&](plat::Transaction& t) {
        auto note = note_with_zguid(t, zguid);
        // A fatal assertion inside the lambda leaves only the lambda; the checks after the
        // transaction still run.
        ASSERT_TRUE(note);
        // The flag has to be set before the recount, which reads it to decide whether the note
        // counts for an ordinary label or for the Trash.
        note->set_is_trash(1);
        auto trash = VDLLabelUtility::fetch_label(label_type::trash, t);
        ASSERT_TRUE(trash.ok() && trash.value());
        // The recount goes through the labels the note is linked to, so without this link the
        // Trash would keep its count of 0.
        trash.value()->add_note(note);
        EXPECT_TRUE(VDLLabelUtility::recount_note_labels(note, t).ok());
    });
    // Keyed by name, so a deleted label shows up as a missing key and not as a count of 0.
    QMap<QString, int> counts;
    for (const auto& label : stored_labels())
        counts[label->name()] = label->note_count();
    const QMap<QString, int> expected{{"Notes", 0},  {"Red", 0},  {"Recents", 0},
                                      {"Shared", 0}, {"Star", 0}, {"Trash", 1}};
    EXPECT_EQ(counts, expected) << "the tag is gone; the trashed note keeps its colour (regression: the "
                                   "colour label went, and the note came back from the Trash without it)";

    // Once no note holds the colour label, it goes too.
    in_transaction([&](plat::Transaction& t) {
        auto note = note_with_zguid(t, zguid);
        ASSERT_TRUE(note);
        for (const auto& label : note->labels())
            if (label->label_typex() == int(label_type::color)) {
                // The count is 0 before and after this, since the note is trashed. What changes is
                // that the label no longer holds any note, and the recount deletes it for that
                // reason, so the link must be cut first.
                label->remove_note(note);
                EXPECT_TRUE(VDLLabelUtility::recount_label(label, t).ok());
            }
    });
    // Without clearing, the entry for "Red" from the first reading would remain and the check
    // below would fail.
    counts.clear();
    for (const auto& label : stored_labels())
        counts[label->name()] = label->note_count();
    EXPECT_FALSE(counts.contains("Red"));
}

// Four notes have the flags 0, 0, 2 and -1, and all are linked to both Notes and Trash. Notes
// counts the two with 0, giving 2, and Trash counts the one with 2, giving 1. The note with -1
// adds to neither. The tag is on the first and third notes, and only the first counts, giving 1.
TEST_F(LabelUtilityTest, CountsNotesOutsideTheTrashAndOnlyTrashedOnesForTheTrash) {
    in_transaction([&](plat::Transaction& t) {
        auto notes = make_label(t, label_type::all, QStringLiteral("Notes"));
        auto trash = make_label(t, label_type::trash, QStringLiteral("Trash"));
        auto tag = make_label(t, label_type::generic, QStringLiteral("work"));
        make_note(t, 0, {notes, trash, tag});
        make_note(t, 0, {notes, trash});
        make_note(t, 2, {notes, trash, tag}); // any value above 0 is trashed
        make_note(t, -1, {notes, trash});     // compared as a signed number: not trashed
        for (const auto& label : {notes, trash, tag})
            EXPECT_TRUE(VDLLabelUtility::recount_label(label, t).ok());
    });
    EXPECT_EQ(stored_label("Notes")->note_count(), 2);
    EXPECT_EQ(stored_label("Trash")->note_count(), 1);
    EXPECT_EQ(stored_label("work")->note_count(), 1);
}

// The name asked for is put in small letters before it is compared, but the stored name is not.
// "WORK" therefore finds "work", while "Plans" is looked up as "plans" and misses the label stored
// with a capital.
TEST_F(LabelUtilityTest, FetchByKindAndByName) {
    in_transaction([&](plat::Transaction& t) {
        // The colour label comes first, so a fetch that let colours through would return it.
        make_label(t, label_type::color, QStringLiteral("work"));
        make_label(t, label_type::generic, QStringLiteral("work"));
        make_label(t, label_type::generic, QStringLiteral("Plans"));
        make_label(t, label_type::color, QStringLiteral("red"));
        make_label(t, label_type::trash, QStringLiteral("Trash"));
    });
    in_transaction([&](plat::Transaction& t) {
        const struct {
            const char* asked;
            int found_kind; // -1: nothing
            const char* found_name;
        } rows[] = {
            {"Work", 0, "work"}, {"work", 0, "work"},
            {"WORK", 0, "work"}, {"Plans", -1, ""}, // stored with a capital: never found
            {"red", -1, ""},                        // only a colour label has that name
        };
        for (const auto& row : rows) {
            auto found = VDLLabelUtility::fetch_label_named(QString::fromLatin1(row.asked), t);
            ASSERT_OK(found);
            // Finding nothing is a success with a null value, not an error, so the result is
            // checked first and the value separately.
            if (row.found_kind < 0) {
                EXPECT_FALSE(found.value()) << row.asked;
                continue;
            }
            ASSERT_TRUE(found.value()) << row.asked;
            EXPECT_EQ(found.value()->label_typex(), row.found_kind) << row.asked;
            EXPECT_EQ(found.value()->name(), row.found_name);
        }

        auto trash = VDLLabelUtility::fetch_label(label_type::trash, t);
        ASSERT_TRUE(trash.ok() && trash.value());
        EXPECT_EQ(trash.value()->name(), "Trash");
        // No label of this kind was made, so the fetch by kind also succeeds with null.
        auto shared = VDLLabelUtility::fetch_label(label_type::shared, t);
        ASSERT_OK(shared);
        EXPECT_FALSE(shared.value());
    });
}

// Labels are made in mixed order so that the expected list can only come from the sort: kind from
// high to low, then the label's order from low to high, then the name.
TEST_F(LabelUtilityTest, SidebarListsVisibleLabelsByKindThenOrderThenName) {
    in_transaction([&](plat::Transaction& t) {
        make_label(t, label_type::generic, QStringLiteral("beta"));
        make_label(t, label_type::trash, QStringLiteral("Trash"));
        // The last argument hides the label, so "secret" must not appear in either list.
        make_label(t, label_type::generic, QStringLiteral("secret"), 1);
        make_label(t, label_type::color, QStringLiteral("Red"));
        make_label(t, label_type::recents, QStringLiteral("Recents"));
        make_label(t, label_type::generic, QStringLiteral("alpha"));
        make_label(t, label_type::all, QStringLiteral("Notes"));
        // Not hidden, but with order -1, which puts "zeta" ahead of "alpha" and "beta" although
        // its name sorts last.
        make_label(t, label_type::generic, QStringLiteral("zeta"), 0, -1);
        make_label(t, label_type::star, QStringLiteral("Star"));
        make_label(t, label_type::shared, QStringLiteral("Shared"));
    });
    // Runs the request on the main context, after the transaction has ended. A failed fetch is
    // recorded and gives an empty list.
    auto names = [&](const plat::FetchRequest& request) {
        auto fetched = stack->main_context().fetch_all(request);
        EXPECT_OK(fetched);
        QStringList out;
        for (const auto& label : plat::objects_as<VDLLabel>(fetched.value_or({})))
            out << label->name();
        return out;
    };
    const plat::FetchRequest request = VDLLabelUtility::sidebar_labels_query();
    EXPECT_EQ(request.batch_size, 20);
    EXPECT_EQ(names(request),
              QStringList({"Notes", "Star", "Shared", "Recents", "Trash", "Red", "zeta", "alpha", "beta"}));
    // Kinds of 40 and above drop out, here Notes, Star and Shared; the rest keep their relative
    // order.
    EXPECT_EQ(names(VDLLabelUtility::sidebar_labels_query(plat::Key(QStringLiteral("label_typex")) < 40)),
              QStringList({"Recents", "Trash", "Red", "zeta", "alpha", "beta"}))
        << "an extra condition narrows the list; hidden labels stay out";
}

// The tag's name is "#" plus the label's name in small letters, while its line keeps the name as
// stored: "Work" gives "#work" and "Work". A null name gives a bare "#" and a line that is null,
// not merely empty.
TEST_F(LabelUtilityTest, TagObjectOfALabel) {
    in_transaction([&](plat::Transaction& t) {
        auto tag = VDLLabelUtility::tag_object_for_label(
            *make_label(t, label_type::generic, QStringLiteral("Work")));
        EXPECT_EQ(tag->name(), "#work");
        EXPECT_EQ(tag->line(), "Work");

        auto nameless = VDLLabelUtility::tag_object_for_label(*make_label(t, label_type::generic, QString()));
        EXPECT_EQ(nameless->name(), "#");
        EXPECT_TRUE(nameless->line().isNull());
    });
}

// A label from its JSON text, which must decode.
VDLJsonLabel json_label(const char* text) {
    auto decoded = VDLJsonLabel::decode(text);
    EXPECT_OK(decoded) << text;
    // The failure is already recorded above; the empty label just lets the test go on. The result
    // is a copy, which the caller may change.
    return decoded ? *decoded.value() : VDLJsonLabel();
}

// The unique name is derived and not read from the JSON. A tag uses its name in small letters, and
// a colour uses "#color#_" plus its code in small letters, so "RED" gives "#color#_red" while the
// code itself stays "RED". A system kind is refused without a log line; a missing field is refused
// with one.
TEST_F(LabelUtilityTest, CreatesTagAndColourLabelsFromJson) {
    struct Made {
        const char* entity;
        QString name, unique_name, image_name;
        int kind;
        QString code, color;
    };
    const struct {
        const char* name;
        const char* json;
        // Empty when no label may be created.
        std::optional<Made> made;
        const char* log; // the line written, if any
    } rows[] = {
        {"tag", R"({"label_typex":0,"name":"Work","image_name":"tag"})",
         Made{"VDLLabel", "Work", "work", "tag", 0, {}, {}}, nullptr},
        {"a kind outside the table is a tag", R"({"label_typex":5,"name":"x"})",
         Made{"VDLLabel", "x", "x", {}, 0, {}, {}}, nullptr},
        {"unique name and hidden are not taken",
         R"({"label_typex":0,"name":"Ärger","unique_name":"z","hidden":1})",
         Made{"VDLLabel", "Ärger", "ärger", {}, 0, {}, {}}, nullptr},
        {"colour", R"({"label_typex":1,"name":"Red","code":"RED","color":"1,0,0,1"})",
         Made{"VDLColor", "Red", "#color#_red", {}, 1, "RED", "1,0,0,1"}, nullptr},
        {"system kind", R"({"label_typex":20,"name":"Trash"})", std::nullopt, nullptr},
        {"no name", R"({"label_typex":0})", std::nullopt, "W json_create_label missing name"},
        {"colour without colour text", R"({"label_typex":1,"name":"Red","code":"red"})", std::nullopt,
         "W json_create_label missing code color"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The whole log is compared after the transaction, so lines from an earlier row must not
        // remain.
        app_log().clear();
        in_transaction([&](plat::Transaction& t) {
            auto label = VDLLabelUtility::create_label_from_json(json_label(row.json), t);
            if (!row.made) {
                EXPECT_FALSE(label);
                // Leaves the lambda only; the log and the empty store are still checked for this
                // row.
                return;
            }
            ASSERT_TRUE(label);
            EXPECT_EQ(label->entity().name(), row.made->entity);
            EXPECT_EQ(label->name(), row.made->name);
            EXPECT_EQ(label->unique_name(), row.made->unique_name);
            EXPECT_EQ(label->label_typex(), row.made->kind);
            EXPECT_EQ(label->image_name(), row.made->image_name);
            EXPECT_EQ(label->hidden(), 0);
            if (auto color = std::dynamic_pointer_cast<VDLColor>(label)) {
                EXPECT_EQ(color->code(), row.made->code);
                EXPECT_EQ(color->color(), row.made->color);
            }
            t.delete_object(label); // each row starts from an empty store
        });
        EXPECT_EQ(app_log().lines(), row.log ? QStringList{row.log} : QStringList{});
        EXPECT_TRUE(stored_labels().isEmpty());
    }
}

// "kind|hidden|image" of a label, and "|code|colour" for a colour record.
QString state_of(const VDLLabel& label) {
    // A colour record adds its two parts even when they are empty, so the texts differ by record
    // type: a cleared tag reads "0|0|" and a cleared colour "1|0|||".
    QStringList parts{QString::number(label.label_typex()), QString::number(label.hidden()),
                      label.image_name()};
    if (const auto* color = dynamic_cast<const VDLColor*>(&label))
        parts << color->code() << color->color();
    return parts.join(u'|');
}

// A kind that does not fit is ignored without rejecting the rest of the update: the tag sent kind
// 20 stays kind 0, yet its hidden flag and image are still cleared because the JSON lacks them. A
// system label ignores the whole update.
TEST_F(LabelUtilityTest, UpdateFromJsonTakesOnlyAKindThatFitsTheRecord) {
    // Each stored label starts hidden with the image "old"; a colour record
    // with code "red" and colour "1,0,0,1".
    const struct {
        const char* name;
        label_type stored;
        const char* json;
        const char* after;
    } rows[] = {
        {"system labels never change", label_type::trash,
         R"({"label_typex":0,"hidden":0,"image_name":"new"})", "20|1|old"},
        {"absent fields clear the image and the hidden flag", label_type::generic, R"({"label_typex":0})",
         "0|0|"},
        {"a tag cannot become a second Trash", label_type::generic, R"({"label_typex":20})", "0|0|"},
        {"nor the Notes list", label_type::generic, R"({"label_typex":100})", "0|0|"},
        {"a plain record cannot become a colour", label_type::generic, R"({"label_typex":1,"code":"blue"})",
         "0|0|"},
        {"a colour takes code, colour and flags", label_type::color,
         R"({"label_typex":1,"hidden":1,"image_name":"dot","code":"blue","color":"0,0,1,1"})",
         "1|1|dot|blue|0,0,1,1"},
        {"a colour record stays a colour", label_type::color, R"({"label_typex":0})", "1|0|||"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VDLJsonLabel json = json_label(row.json);
        // Both names are set here so that every row offers new ones; the checks below show that
        // they are not taken.
        json.name = QStringLiteral("Other");
        json.unique_name = QStringLiteral("other");
        in_transaction([&](plat::Transaction& t) {
            // Starts hidden, so that a row without the flag shows it being reset to 0.
            auto label = make_label(t, row.stored, QStringLiteral("Name"), 1);
            label->set_unique_name(QStringLiteral("unique"));
            label->set_image_name(QStringLiteral("old"));
            if (auto color = std::dynamic_pointer_cast<VDLColor>(label)) {
                color->set_code(QStringLiteral("red"));
                color->set_color(QStringLiteral("1,0,0,1"));
            }
            VDLLabelUtility::update_label_from_json(label, json);
            EXPECT_EQ(state_of(*label), row.after);
            EXPECT_EQ(label->name(), "Name") << "never changed";
            EXPECT_EQ(label->unique_name(), "unique") << "never changed";
            t.delete_object(label);
        });
    }
}

// The label is found again by the colour's code, so a second request in a later transaction
// returns the same record instead of making another.
TEST_F(LabelUtilityTest, ColourLabelOfANoteColourIsMadeOnce) {
    const auto yellow = KLPColorsHelper::util_color_objects().front();
    QString zguid;
    in_transaction([&](plat::Transaction& t) {
        // No colour is a valid request: it succeeds and gives no label.
        auto none = VDLColorUtility::color_label(nullptr, t);
        ASSERT_OK(none);
        EXPECT_FALSE(none.value());

        auto made = VDLColorUtility::color_label(yellow, t);
        ASSERT_TRUE(made.ok() && made.value());
        zguid = made.value()->zguid();
        EXPECT_EQ(made.value()->code(), yellow->code());
        EXPECT_EQ(made.value()->name(), yellow->name());
        EXPECT_EQ(made.value()->unique_name(), "#color#_" + yellow->code().toLower());
        EXPECT_EQ(made.value()->label_typex(), 1);
        EXPECT_EQ(made.value()->color(), components_text(yellow->color()));
    });
    in_transaction([&](plat::Transaction& t) {
        auto again = VDLColorUtility::color_label(yellow, t);
        ASSERT_TRUE(again.ok() && again.value());
        EXPECT_EQ(again.value()->zguid(), zguid);

        // The code is compared exactly.
        auto upper =
            std::make_shared<KLPColorName>(yellow->code().toUpper(), yellow->name(), yellow->color());
        auto other = VDLColorUtility::color_label(upper, t);
        ASSERT_TRUE(other.ok() && other.value());
        // A code that differs only in case gets its own record, although both records end up with
        // the same unique name, which is built from the code in small letters.
        EXPECT_NE(other.value()->zguid(), zguid);
        EXPECT_EQ(other.value()->unique_name(), "#color#_" + yellow->code().toLower());
    });
    // One label for the code as given and one for its capitals; the repeated request and the null
    // colour added none.
    EXPECT_EQ(stored_labels().size(), 2);
}

// Turns a colour record back into a note colour. The code is copied and the components text is
// parsed, and text that cannot be parsed gives a default colour instead of an error.
TEST_F(LabelUtilityTest, ColourNameOfALabel) {
    in_transaction([&](plat::Transaction& t) {
        auto label = t.create_as<VDLColor>(QStringLiteral("VDLColor"));
        label->set_code(QStringLiteral("orange"));
        label->set_name(QStringLiteral("Orange"));
        label->set_color(QStringLiteral("1.00,0.50,0.00,1.00"));
        auto name = VDLColorUtility::color_name(*label);
        EXPECT_EQ(name->code(), "orange");
        EXPECT_TRUE(name->name().isEmpty()) << "the display name is not set";
        EXPECT_EQ(name->color(), *color_from_components_text(QStringLiteral("1.00,0.50,0.00,1.00")));

        label->set_color(QStringLiteral("bad"));
        EXPECT_EQ(VDLColorUtility::color_name(*label)->color(), plat::Color())
            << "unreadable: the clear colour";
    });
}

} // namespace
