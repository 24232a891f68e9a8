#include "NoteCommandsTestSupport.h"

#include "Platform/Text/AttributeKeys.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"

namespace {

using command_test::NoteCommandsTest;
using plat::Value;
using plat::ValueList;
using plat::ValueMap;

QStringList zguids_of(const ValueMap& answer) {
    QStringList zguids;
    for (const Value& note : answer.value(QStringLiteral("notes")).to_array())
        zguids << note.value(QStringLiteral("zguid")).to_string();
    return zguids;
}

ValueMap cmd(std::initializer_list<std::pair<QString, Value>> entries) {
    return ValueMap(entries);
}

class NoteReadCommandsTest : public NoteCommandsTest {
protected:
    // The record as a save of the note leaves it: its title and tags.
    void describe(const QString& zguid, const QString& title, const QStringList& tags = {}) {
        in_transaction([&](plat::Transaction& t) {
            const auto note = VDLNoteUtility::fetch_note(zguid, t).value();
            note->set_title(title);
            ASSERT_OK(VDLNoteUtility::set_note_tags(note, tags, t));
        });
        queues->drain();
    }
};

TEST_F(NoteReadCommandsTest, ListNotesFiltersPagesAndSortsAsTheListDoes) {
    const QString apple = note_with(QStringLiteral("Apple pie\nflour #baking"));
    const QString banana = note_with(QStringLiteral("banana bread #baking"));
    const QString cherry = note_with(QStringLiteral("Cherry jam"));
    const QString trashed = note_with(QStringLiteral("Old list"));
    const QString gone = note_with(QStringLiteral("Deleted"));
    in_transaction([&](plat::Transaction& t) {
        VDLNoteUtility::fetch_note(trashed, t).value()->set_is_trash(1);
        VDLNoteUtility::fetch_note(gone, t).value()->set_to_delete(1);
        VDLNoteUtility::fetch_note(cherry, t).value()->set_is_star(1);
    });
    queues->drain();
    describe(apple, QStringLiteral("Apple pie"), {QStringLiteral("baking")});
    describe(banana, QStringLiteral("banana bread"), {QStringLiteral("baking")});
    describe(cherry, QStringLiteral("Cherry jam"));
    VDLSearchEngine::shared().add_to_search_index(
        NoteSearchIndexed(banana, {}, {}, QStringLiteral("banana bread")));
    select(cherry);

    const ValueMap all = ok(cmd({{"cmd", "list_notes"}, {"sort", "title"}}));
    EXPECT_EQ(zguids_of(all), (QStringList{apple, banana, cherry}))
        << "outside the Trash, never a note marked for deletion; titles regardless of case";
    EXPECT_EQ(all.value("total").to_int(), 3);
    const ValueMap first = all.value("notes").to_array().at(0).to_dictionary();
    EXPECT_EQ(first.keys(), (QStringList{"color", "created", "modified", "open", "pinned", "snippet",
                                         "starred", "tags", "title", "trashed", "zguid"}));
    EXPECT_EQ(first.value("tags").to_array(), (ValueList{"baking"}));
    EXPECT_EQ(first.value("title").to_string(), QStringLiteral("Apple pie"));
    EXPECT_FALSE(first.value("open").to_bool(true));
    EXPECT_EQ(all.value("notes").to_array().at(2).value("open").to_string(), QStringLiteral("main"));

    const ValueMap page = ok(cmd({{"cmd", "list_notes"}, {"sort", "title"}, {"limit", 2}, {"offset", 1}}));
    EXPECT_EQ(zguids_of(page), (QStringList{banana, cherry}));
    EXPECT_FALSE(page.value("has_more").to_bool(true));
    const ValueMap past = ok(cmd({{"cmd", "list_notes"}, {"offset", 9}}));
    EXPECT_EQ(past.value("count").to_int(-1), 0);
    EXPECT_EQ(past.value("total").to_int(), 3);

    const struct {
        ValueMap request;
        QStringList expected;
    } filters[] = {
        {cmd({{"cmd", "list_notes"}, {"tag", "#Baking"}, {"sort", "title"}}), {apple, banana}},
        {cmd({{"cmd", "list_notes"}, {"label", "baking"}, {"sort", "title"}}), {apple, banana}},
        {cmd({{"cmd", "list_notes"}, {"starred", true}}), {cherry}},
        {cmd({{"cmd", "list_notes"}, {"label", "starred"}}), {cherry}},
        {cmd({{"cmd", "list_notes"}, {"trash", true}}), {trashed}},
        {cmd({{"cmd", "list_notes"}, {"label", "trash"}, {"trash", false}}), {}},
        {cmd({{"cmd", "list_notes"}, {"search", "bread"}}), {banana}},
        {cmd({{"cmd", "list_notes"}, {"search", "  "}, {"sort", "title"}}), {apple, banana, cherry}},
    };
    for (const auto& row : filters)
        EXPECT_EQ(zguids_of(ok(row.request)), row.expected)
            << plat::json_data_or(Value(row.request), {}).toStdString();

    EXPECT_EQ(error_of(cmd({{"cmd", "list_notes"}, {"limit", 0}})),
              QStringLiteral("list_notes: \"limit\" must be 1 or more."));
    EXPECT_EQ(error_of(cmd({{"cmd", "list_notes"}, {"tag", "two words"}})),
              QStringLiteral("list_notes: \u201Ctwo words\u201D is not one tag (no spaces or punctuation "
                             "other than - _ . in a tag)."));
    EXPECT_EQ(error_of(cmd({{"cmd", "list_notes"}, {"sort", "size"}})),
              QStringLiteral("list_notes: \"sort\" is \u201Csize\u201D; it must be one of \"modified\", "
                             "\"created\", \"title\"."));
}

TEST_F(NoteReadCommandsTest, SearchFindsNewestFirstAndLeavesTheTrashOutUnlessAsked) {
    const QString a = note_with(QStringLiteral("Garden plan"));
    const QString b = note_with(QStringLiteral("Garden tools"));
    // The index learns the notes from their saves.
    for (const QString& zguid : {a, b})
        ok(cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "seeds"}}));
    in_transaction([&](plat::Transaction& t) { VDLNoteUtility::fetch_note(b, t).value()->set_is_trash(1); });
    queues->drain();

    const ValueMap found = ok(cmd({{"cmd", "search"}, {"query", " garden"}}));
    EXPECT_EQ(found.value("query").to_string(), QStringLiteral(" garden")) << "the query as sent";
    EXPECT_EQ(zguids_of(found), QStringList{a});
    EXPECT_EQ(zguids_of(ok(cmd({{"cmd", "search"}, {"query", "garden"}, {"include_trash", true}}))).size(),
              2);
    EXPECT_EQ(ok(cmd({{"cmd", "search"}, {"query", "nothing"}})).value("count").to_int(-1), 0);
    EXPECT_EQ(error_of(cmd({{"cmd", "search"}, {"query", " "}})),
              QStringLiteral("search: \"query\" is empty."));
}

TEST_F(NoteReadCommandsTest, SearchOverManyMatchesKeepsTheNewestOutsideTheTrash) {
    // More matches than a query spells out value by value.
    struct Made {
        QString zguid;
        int age;
        bool trashed;
        bool deleted;
    };
    std::vector<Made> made;
    in_transaction([&](plat::Transaction& t) {
        for (int i = 0; i < 260; ++i) {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            // Ages shuffled so that creation order is not date order.
            const int age = (i * 37) % 260;
            note->set_date(plat::Date(1'700'000'000.0 - age * 60.0));
            note->set_is_trash(age % 5 == 1 ? 1 : 0);
            note->set_to_delete(age % 7 == 2 ? 1 : 0);
            made.push_back({note->zguid().toUpper(), age, note->is_trash() > 0, note->to_delete() > 0});
        }
    });
    queues->drain();
    for (const Made& note : made)
        VDLSearchEngine::shared().add_to_search_index(
            NoteSearchIndexed(note.zguid, {}, {}, QStringLiteral("harvest moon")));
    std::sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.age < b.age; });
    const auto newest = [&](int count, bool with_trash) {
        QStringList zguids;
        for (const Made& note : made)
            if (!note.deleted && (with_trash || !note.trashed) && zguids.size() < count)
                zguids << note.zguid;
        return zguids;
    };

    const ValueMap page = ok(cmd({{"cmd", "search"}, {"query", "harv"}, {"limit", 7}}));
    EXPECT_EQ(zguids_of(page), newest(7, false));
    EXPECT_EQ(
        zguids_of(ok(cmd({{"cmd", "search"}, {"query", "moon"}, {"limit", 200}, {"include_trash", true}}))),
        newest(200, true));
}

TEST_F(NoteReadCommandsTest, GetNoteReadsTheOpenEditorsTypingAndAClosedNotesFile) {
    const QString shown = note_with(QStringLiteral("Groceries\nmilk"));
    const QString closed = note_with(QStringLiteral("Closed note\nwords on disk"));
    select(shown);
    type_at_end(QStringLiteral("\nbread"));

    const ValueMap open = ok(cmd({{"cmd", "get_note"}, {"zguid", "  " + shown.toLower() + "\n"}}));
    EXPECT_EQ(open.value("zguid").to_string(), shown.toUpper());
    EXPECT_EQ(open.value("editor").to_string(), QStringLiteral("main"));
    EXPECT_TRUE(open.value("markdown").to_string().contains(QStringLiteral("bread")))
        << "unsaved typing included";
    EXPECT_EQ(open.value("length").to_int(), editor_text().size());
    EXPECT_FALSE(open.contains("blocks"));

    const ValueMap saved = ok(cmd({{"cmd", "get_note"}, {"zguid", closed}, {"blocks", true}}));
    EXPECT_EQ(saved.value("editor").to_string(), QStringLiteral("none"));
    EXPECT_EQ(saved.value("title").to_string(), QStringLiteral("Closed note"));
    EXPECT_EQ(saved.value("attachments").to_array(), ValueList{});
    const ValueList blocks = saved.value("blocks").to_array();
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks.at(1).to_dictionary(),
              (ValueMap{{"index", 1}, {"type", "p"}, {"text", "words on disk"}}));

    const ValueMap current = ok(cmd({{"cmd", "current_note"}}));
    EXPECT_EQ(current.value("zguid").to_string(), shown.toUpper());
    EXPECT_EQ(current.value("window").to_string(), QStringLiteral("main"));
    EXPECT_EQ(current.value("selection").value("location").to_int(), editor_text().size());

    EXPECT_EQ(error_of(cmd({{"cmd", "get_note"}, {"zguid", "00000000-0000-0000-0000-000000000000"}})),
              QStringLiteral(
                  "no note has the zguid \u201C00000000-0000-0000-0000-000000000000\u201D (list_notes and "
                  "search give them)."));
    container->close_current_pane();
    settle();
    EXPECT_EQ(error_of(cmd({{"cmd", "current_note"}})), QStringLiteral("no note is open in an editor."));
}

// A checkbox line with a tag typed at its end reads back as the one line it
// is, the same Markdown as that line set from Markdown.
TEST_F(NoteReadCommandsTest, CurrentNoteReadsATypedTaggedChecklistLineWhole) {
    const QString typed = note_with(QStringLiteral("Errands"));
    select(typed);
    type_at_end(QStringLiteral("\n- call about #garden"));
    ASSERT_TRUE(editor_text().endsWith(QStringLiteral("\tcall about #garden")));
    const QString read = ok(cmd({{"cmd", "current_note"}})).value("markdown").to_string();
    EXPECT_TRUE(read.contains(QStringLiteral("- [ ] call about #garden"))) << read.toStdString();

    const QString made = note_with(QStringLiteral("Errands"));
    ok(cmd({{"cmd", "set_markdown"}, {"zguid", made}, {"markdown", "Errands\n- [ ] call about #garden"}}));
    settle();
    EXPECT_EQ(ok(cmd({{"cmd", "get_note"}, {"zguid", made}})).value("markdown").to_string(), read);
}

TEST_F(NoteReadCommandsTest, GetNoteOfANoteInItsOwnWindowAnswersThatEditorsUnsavedText) {
    const QString zguid = note_with(QStringLiteral("Trip\nbook hotel"));
    VDLDetachedDocument::open_notes({stored_note(zguid)});
    settle();
    ASSERT_EQ(VDLDetachedDocument::open_panes().size(), 1u);
    const auto detached = VDLDetachedDocument::open_panes().front();
    const auto text_view = detached->document_controller()->doc_text_view();
    text_view->klp_set_selected_range({text_view->klp_textStorage()->length(), 0});
    text_view->klp_insert_text(QStringLiteral(" and train"));

    const ValueMap answer = ok(cmd({{"cmd", "get_note"}, {"zguid", zguid}}));
    EXPECT_EQ(answer.value("editor").to_string(), QStringLiteral("detached"));
    EXPECT_EQ(answer.value("open").to_string(), QStringLiteral("detached"));
    EXPECT_TRUE(answer.value("markdown").to_string().contains(QStringLiteral("book hotel and train")));
    EXPECT_EQ(text_of(zguid), QStringLiteral("Trip\nbook hotel")) << "reading saves nothing";
    detached->can_close_document();
    settle();
}

TEST_F(NoteReadCommandsTest, SelectionIsReadAndSetInTheEditorAndCutOnACodePoint) {
    const QString zguid = note_with(QStringLiteral("One\nTwo lines\nThree"));
    select(zguid);

    const ValueMap by_paragraph = ok(cmd({{"cmd", "selection"}, {"paragraph", 1}, {"scroll", false}}));
    EXPECT_EQ(by_paragraph, (ValueMap{{"ok", true},
                                      {"zguid", zguid.toUpper()},
                                      {"window", "main"},
                                      {"location", 4},
                                      {"length", 9},
                                      {"text", "Two lines"},
                                      {"paragraph", 1},
                                      {"text_length", 19}}));
    EXPECT_EQ(view().selectedRange(), (plat::Range{4, 9}));
    const ValueMap caret = ok(cmd({{"cmd", "selection"}, {"zguid", zguid.toLower()}, {"location", 19}}));
    EXPECT_EQ(caret.value("paragraph").to_int(), 2)
        << "a caret after the last character is in the last paragraph";
    const ValueMap kept_start = ok(cmd({{"cmd", "selection"}, {"length", 99}}));
    EXPECT_EQ(kept_start.value("location").to_int(), 19);
    EXPECT_EQ(kept_start.value("length").to_int(-1), 0) << "cut at the end of the text";

    const struct {
        ValueMap request;
        QString error;
    } refusals[] = {
        {cmd({{"cmd", "selection"}, {"location", 20}}),
         "selection: \"location\" 20 is past the end of the note (19 characters)."},
        {cmd({{"cmd", "selection"}, {"paragraph", 0}, {"length", 1}}),
         "selection: give \"paragraph\" or \"location\"/\"length\", not both."},
        {cmd({{"cmd", "selection"}, {"paragraph", 3}}),
         "selection: the note has 3 paragraphs; there is no paragraph 3."},
        {cmd({{"cmd", "selection"}, {"scroll", true}}),
         "selection: \"scroll\" goes with a selection to set (\"location\" or \"paragraph\")."},
        {cmd({{"cmd", "selection"}, {"location", -1}}), "selection: \"location\" must be 0 or more."},
    };
    for (const auto& row : refusals)
        EXPECT_EQ(error_of(row.request), row.error);
    EXPECT_EQ(view().selectedRange(), (plat::Range{19, 0})) << "a refused command leaves the selection";

    const QString other = note_with(QStringLiteral("elsewhere"));
    EXPECT_EQ(error_of(cmd({{"cmd", "selection"}, {"zguid", other}})),
              QStringLiteral("selection: the note ") + other.toUpper() +
                  QStringLiteral(" is not open in an editor (open_note opens it)."));

    // 3999 letters and an emoji: the 4000-unit cut would split the pair.
    const QString long_text =
        QString(3999, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
    const QString big = note_with(long_text);
    select(big);
    const ValueMap cut = ok(cmd({{"cmd", "selection"}, {"location", 0}, {"length", 4003}}));
    EXPECT_EQ(cut.value("length").to_int(), 4003);
    EXPECT_EQ(cut.value("text").to_string(), QString(3999, u'a')) << "never half a surrogate pair";
}

TEST_F(NoteReadCommandsTest, ALockedNoteIsNeitherReadNorShownNorChanged) {
    const QString closed = note_with(QStringLiteral("Secret\nPIN 1234"));
    lock_note(closed);
    const QString locked_message =
        QStringLiteral("the note is locked with a password: commands neither read nor change a locked note.");
    const QByteArray before = file_bytes(document_of(closed));
    const ValueMap requests[] = {
        cmd({{"cmd", "get_note"}, {"zguid", closed}}),
        cmd({{"cmd", "replace_text"}, {"zguid", closed}, {"find", "1234"}, {"replace", "0000"}}),
        cmd({{"cmd", "set_markdown"}, {"zguid", closed}, {"markdown", "gone"}}),
        cmd({{"cmd", "insert_markdown"}, {"zguid", closed}, {"markdown", "more"}}),
        cmd({{"cmd", "add_tag"}, {"zguid", closed}, {"tag", "x"}}),
        cmd({{"cmd", "apply_block"}, {"zguid", closed}, {"block", "h1"}, {"paragraph", 1}}),
    };
    for (const ValueMap& request : requests)
        EXPECT_EQ(error_of(request), locked_message) << request.value("cmd").to_string().toStdString();
    EXPECT_EQ(file_bytes(document_of(closed)), before);

    // Open in the editor (behind its cover or unlocked there), it is refused too.
    select(closed);
    ASSERT_TRUE(pane()->document_controller());
    const QString shown = editor_text();
    for (const ValueMap& request : requests)
        EXPECT_EQ(error_of(request), locked_message) << request.value("cmd").to_string().toStdString();
    EXPECT_EQ(error_of(cmd({{"cmd", "current_note"}})), locked_message);
    EXPECT_EQ(error_of(cmd({{"cmd", "selection"}})), locked_message);
    EXPECT_EQ(editor_text(), shown);
}

} // namespace
