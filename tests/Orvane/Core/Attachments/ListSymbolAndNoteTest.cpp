// List symbols' state and export, sticky notes and their helper.

#include "AttachmentTestSupport.h"

#include "Orvane/Core/Attachments/KLPImageManager.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteHelper.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteViewController.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/TextView.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <thread>
#include <vector>

TEST(ListSymbolTest, ExportSymbolsAndListTypes) {
    // The unchecked box keeps its initial state, so its row also tests the default.
    KLPCheckboxTextAttachment unchecked, checked;
    checked.setCheck_status(true);
    KLPNumberTextAttachment twelve, negative;
    twelve.setNumber(12);
    negative.setNumber(-3);
    KLPDashTextAttachment dash;
    KLPListSymbolTextAttachment base;
    // Rows hold references, so the symbols above must outlive the table. The calls go through the
    // base type and reach each subclass's own answer by virtual dispatch.
    struct Row {
        const char* name;
        const KLPListSymbolTextAttachment& symbol;
        const char* exported;
        std::int64_t list_type;
    } rows[] = {
        {"unchecked checkbox", unchecked, "[ ]", 3},
        {"checked checkbox", checked, "[x]", 3},
        {"number 12", twelve, "12", 2},
        {"negative number", negative, "-3", 2},
        {"bullet", dash, "-", 1},
        {"base class", base, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.symbol.export_symbol(), QString::fromLatin1(row.exported));
        EXPECT_EQ(row.symbol.list_type(), row.list_type);
        // None of these symbols was decoded or given an indent, so each must report zero.
        EXPECT_EQ(row.symbol.indent(), 0);
    }
    EXPECT_FALSE(KLPCheckboxTextAttachment().check_status());
}

// A description is the class name, the attachment's guid and the state, parted by single blanks. A
// checked box writes its state as 1, unlike the "[x]" of its export.
TEST(ListSymbolTest, DescriptionsCarryTheState) {
    KLPCheckboxTextAttachment box;
    box.setCheck_status(true);
    EXPECT_EQ(box.description(),
              QStringLiteral("KLPCheckboxTextAttachment ") + box.klp_attachment_guid() + " 1");
    KLPNumberTextAttachment number;
    number.setNumber(4);
    EXPECT_EQ(number.description(),
              QStringLiteral("KLPNumberTextAttachment ") + number.klp_attachment_guid() + " 4");
}

TEST(ListSymbolTest, DecodedIndentWidensTheSymbol) {
    // The coder serves these values by key, so the indent arrives through decoding and not through
    // a setter.
    attachment_test::MapCoder coder(true, {{"indent", 2}, {"klp_attachment_guid", "G"}});
    KLPDashTextAttachment dash;
    ASSERT_TRUE(dash.initWithCoder(coder));
    const plat::Rect one = KLPDashTextAttachment().attachmentBoundsForTextContainer(nullptr, {}, {}, 0);
    // Without this guard a width of zero would satisfy the next check, as 3 * 0 is 0.
    ASSERT_GT(one.width(), 0);
    // An indent of n makes the symbol n + 1 times as wide as one without indent: 2 gives three
    // widths, and 0 gives one.
    EXPECT_EQ(dash.attachmentBoundsForTextContainer(nullptr, {}, {}, 0).width(), 3 * one.width());
    // Equal cache keys mean the same shared image, which is stricter than two images that look
    // alike.
    EXPECT_EQ(dash.imageForBounds({}, nullptr, 0).cache_key(), dash.dummy_image().cache_key());
}

// Symbols and rules show the framework's transparent placeholder image, the one
// the image manager holds, whichever thread made them.
TEST(ListSymbolTest, SymbolsAndRulesShowTheTransparentPlaceholder) {
    const std::optional<plat::Image> catalogued =
        KLPImageManager::shared().image_named(QStringLiteral("1x1trasp"));
    ASSERT_TRUE(catalogued && !catalogued->is_null());
    EXPECT_EQ(catalogued->qimage().pixelColor(0, 0).alpha(), 0);
    // The vector gets its full size before any thread starts. Each thread then writes only its own
    // element, so no lock is needed and no reallocation can move the slots.
    std::vector<std::int64_t> keys(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < keys.size(); ++i)
        threads.emplace_back([&keys, i] {
            // The symbol is created and destroyed on the worker thread, and only its image's key
            // is kept. The index is captured by value because the loop goes on changing its own.
            const KLPDashTextAttachment dash;
            keys[i] = dash.image().cache_key();
        });
    // The keys may be read only after every join. Destroying a thread that is still joinable would
    // also end the program.
    for (std::thread& thread : threads)
        thread.join();
    for (const std::int64_t key : keys)
        EXPECT_EQ(key, catalogued->cache_key());
    EXPECT_EQ(KLPLineTextAttachment().image().cache_key(), catalogued->cache_key());
    EXPECT_EQ(KLPCheckboxTextAttachment().dummy_image().cache_key(), catalogued->cache_key());
}

TEST(NoteHelperTest, FindsTheLastNoteInTheRange) {
    plat::MutableAttributedString text(QStringLiteral("ab"));
    // Attributes passed in are set on the note's character next to the attachment, which the check
    // of "custom_note" at index 1 relies on.
    const plat::AttributedString first =
        KLPNoteHelper::attributedStringNote({{QStringLiteral("custom_note"), 1}});
    const plat::AttributedString second = KLPNoteHelper::attributedStringNote({});
    // Inserting at 1 puts the first note between the letters, and appending puts the second at
    // index 3. The ranges below depend on these positions.
    text.insertAttributedString(first, 1); // a N b
    text.appendAttributedString(second);   // a N b N
    // Gives null when the character carries no attachment of the note type.
    auto note_at = [&](plat::Index i) {
        return text.attribute(plat::AttributeKey::Attachment, i).to_object_as<KLPNoteTextAttachment>();
    };
    ASSERT_TRUE(note_at(1));
    ASSERT_TRUE(note_at(3));
    EXPECT_EQ(text.attribute(QStringLiteral("custom_note"), 1), plat::Value(1));
    // A new note has no text at all, which is not the same as an empty one.
    EXPECT_FALSE(note_at(1)->note_text());

    // Results are compared as pointers, so the very same note must come back. {0, 4} covers both
    // notes and the later one wins; {0, 2} covers indexes 0 and 1 and finds the first; {0, 1}
    // covers only the "a" and finds none.
    EXPECT_EQ(KLPNoteHelper::util_get_note_attachment(text, {0, 4}), note_at(3));
    EXPECT_EQ(KLPNoteHelper::util_get_note_attachment(text, {0, 2}), note_at(1));
    EXPECT_EQ(KLPNoteHelper::util_get_note_attachment(text, {2, 100}), note_at(3)); // capped
    EXPECT_EQ(KLPNoteHelper::util_get_note_attachment(text, {0, 1}), nullptr);
    // A location of NotFound must give null and not be used as an index.
    EXPECT_EQ(KLPNoteHelper::util_get_note_attachment(text, {plat::NotFound, 0}), nullptr);
}

TEST(NoteHelperTest, DeleteAlertOnlyContinues) {
    const auto alert = KLPNoteHelper::note_alert();
    EXPECT_EQ(alert->messageText(), QStringLiteral("Delete Note"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("You are deleting a note, please confirm"));
    EXPECT_EQ(alert->alertStyle(), plat::Alert::Style::Warning);
    ASSERT_EQ(alert->buttons().size(), 2u);
    EXPECT_EQ(alert->buttons()[0]->title(), QStringLiteral("Continue"));
    EXPECT_EQ(alert->buttons()[0]->tag(), KLPAlertContinueResponse);
    EXPECT_EQ(alert->buttons()[1]->title(), QStringLiteral("Cancel"));
    // The tag tells the buttons apart, so only Continue may carry the continue response. Were
    // Cancel to share it, cancelling would look like consent to delete.
    EXPECT_NE(alert->buttons()[1]->tag(), KLPAlertContinueResponse);
}

namespace {

// Records each save in order. Null content is kept as "<null>", so the test can tell a missing
// text from an empty one.
struct SavedNotes : KLPNoteViewControllerProtocol {
    std::vector<std::pair<std::shared_ptr<plat::TextAttachment>, QString>> saved;
    void did_change_note(const std::shared_ptr<plat::TextAttachment>& attachment,
                         const std::shared_ptr<plat::AttributedString>& content) override {
        saved.emplace_back(attachment, content ? content->string() : QStringLiteral("<null>"));
    }
};

} // namespace

// The popover shows the note's text in the editor's attributes and hands
// back what the user wrote; a note never edited starts (and saves) empty.
TEST(StickyNotePopoverTest, ShowsTheNoteAndHandsBackItsText) {
    // This test has no fixture to do it, so the application is made ready here, before any view is
    // created.
    attachment_test::ensure_gui_application();
    auto saver = std::make_shared<SavedNotes>();
    const plat::AttributeDictionary typing{{QStringLiteral("body"), 1}};

    auto fresh = std::make_shared<KLPNoteTextAttachment>();
    auto editor = std::make_shared<KLPNoteViewController>();
    // The note, attributes, size and delegate are set before viewWillAppear, and the text view is
    // looked at only after it.
    editor->note_attachment = fresh;
    editor->typing_attributes = typing;
    editor->setPreferredContentSize({300, 300});
    editor->setNote_delegatex(saver);
    editor->viewWillAppear();
    ASSERT_TRUE(editor->popover_text_view());
    EXPECT_EQ(editor->popover_text_view()->string(), QString());
    // The delegate is called before save returns, as the record is checked at once without turning
    // an event loop.
    editor->save(nullptr);
    ASSERT_EQ(saver->saved.size(), 1u);
    EXPECT_EQ(saver->saved[0].first, fresh);
    EXPECT_EQ(saver->saved[0].second, QString()) << "a note never edited saves as an empty text";

    auto kept = std::make_shared<KLPNoteTextAttachment>();
    // The text starts without attributes, so a "body" found on it later can only come from
    // typing_attributes.
    kept->setNote_text(plat::AttributedString(QStringLiteral("call Ann")));
    auto second = std::make_shared<KLPNoteViewController>();
    second->note_attachment = kept;
    second->typing_attributes = typing;
    second->setPreferredContentSize({300, 300});
    second->setNote_delegatex(saver);
    second->viewWillAppear();
    const auto storage = second->popover_text_view()->textStorage();
    EXPECT_EQ(storage->string(), QStringLiteral("call Ann"));
    EXPECT_EQ(storage->attribute(QStringLiteral("body"), 2), plat::Value(1))
        << "the editor's attributes are added";
    // The Save button sits in the bottom right corner, the text above it.
    const plat::Rect save = second->save_button()->frame();
    // The button is 80 by 20 and keeps 10 from the right and bottom edges of the 300 by 300
    // content. Its origin is therefore (210, 270) and its far corner (290, 290), with y growing
    // downwards.
    EXPECT_EQ(save, (plat::Rect{300 - 10 - 80, 300 - 10 - 20, 80, 20}));
}
