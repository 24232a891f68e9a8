/*
 * Prepares the state a formatting command test starts from, then checks what the command did and
 * whether one undo takes it back. The fixture's constructor installs the recording undo service
 * and ties the view, its undo manager and the two controllers together. A test then sets a text,
 * runs the command through command(), which copies the text and opens one undo group, and calls
 * expect_undo_restores(), which undoes and compares with that copy. The services are static and
 * outlive a fixture, so the destructor has to put the defaults back.
 */
#pragma once

// The formatting commands' test bed: a headless view with an undo manager,
// a selection, paste and new-line flags and a record of what it was asked to
// draw again; a content controller and a document controller that record
// their calls; a font database of one family with its four faces.

#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Formatting/KLPEmphasisHelper.h"
#include "Orvane/Core/Formatting/KLPFormattingHooks.h"
#include "Orvane/Core/Formatting/KLPUndoManager.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontDatabase.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/TextStorage.h"
#include "tests/Orvane/Core/Attachments/TestTextView.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

namespace formatting_test {

using plat::AttributedString;
using plat::Range;

inline plat::FontFace face(const char* postscript, const char* style, int weight,
                           plat::FontTraits traits = 0) {
    plat::FontFace f;
    f.postscript_name = QString::fromLatin1(postscript);
    f.family = QStringLiteral("Lato");
    f.face = QString::fromLatin1(style);
    f.weight = weight;
    f.traits = traits;
    return f;
}

// The four faces cover every mix of bold and italic, so a command that adds or drops one trait
// finds a face to land on.
inline std::shared_ptr<plat::MemoryFontDatabase> lato() {
    return std::make_shared<plat::MemoryFontDatabase>(
        std::vector<plat::FontFace>{
            face("Lato-Regular", "Regular", 5), face("Lato-Italic", "Italic", 5, plat::ItalicTrait),
            face("Lato-Bold", "Bold", 9, plat::BoldTrait),
            face("Lato-BoldItalic", "Bold Italic", 9, plat::BoldTrait | plat::ItalicTrait)},
        QStringLiteral("Lato"));
}

// A view with an undo manager of its own.
class UndoTextView : public TestTextView {
public:
    using TestTextView::TestTextView;
    std::shared_ptr<KLPUndoManager> undo = std::make_shared<KLPUndoManager>();
    std::shared_ptr<plat::UndoManager> klp_undo_manager() const override { return undo; }
    void klp_set_typing_attributes(const plat::ValueMap& attributes) override { typing = attributes; }
    plat::ValueMap klp_typing_attributes() const override { return typing; }
    // Sets the attributes instead of merging them, so list, heading and attachment keys in the
    // range go as well. The range is capped first, because a caller's range may reach past the end
    // of the text.
    void klp_reset_attributes(Range range) override {
        klp_textStorage()->setAttributes(original_typing_attributes(), klp_cap_range(range));
    }
    bool klp_is_pasting() const override { return pasting; }
    bool klp_is_inserting_new_line() const override { return inserting_new_line; }
    void klp_invalidate_display_for_character_range(Range range) override { redrawn.push_back(range); }

    plat::ValueMap typing;
    bool pasting = false;
    bool inserting_new_line = false;
    std::vector<Range> redrawn;
};

// Stands in for the editor's undo of formatting: each record puts the text
// that stood in its range back over what the command put there (whole lines
// for the list actions).
inline KLPFormattingHooks::Services undo_recorder() {
    KLPFormattingHooks::Services services;
    services.undo = [](KLPTextViewProtocol& view, const QString& name, KLPActionType action,
                       const std::optional<AttributedString>& added, Range range) {
        const auto storage = view.klp_textStorage();
        // The text is copied when the record is made, so a command has to call this service before
        // it changes the range; afterwards the copy would hold the new text and undo would change
        // nothing.
        const AttributedString previous = storage->attributedSubstringFromRange(range);
        const auto undo = view.klp_undo_manager();
        // The view is captured by reference while the storage is shared, so the action may run
        // only while the view lives. The view holds the undo manager itself.
        undo->registerUndoWithTarget(&view, [&view, storage, previous, added, range, action] {
            // The stretch to overwrite is as long as what was put in, not what stood there: a
            // record for {4, 2} with five characters added replaces {4, 5}. Without added text the
            // length counts as unchanged.
            Range span{range.location, added ? added->length() : range.length};
            span = view.klp_cap_range(span);
            // Widening comes after capping, so that line_range gets a range inside the text. For
            // these actions the recorded range must cover whole lines too, or the undo would lose
            // the rest of the line.
            if (klp_action_number(action) >= 30 && klp_action_number(action) <= 32)
                span = plat::line_range(storage->string(), span);
            storage->replaceCharactersInRange(span, previous);
        });
        undo->setActionName(name);
    };
    return services;
}

inline plat::ValueMap body() {
    return {{plat::AttributeKey::Font,
             plat::font_value(plat::FontManager::shared().font_named_or_system("Lato-Regular", 14))}};
}

inline std::optional<plat::Font> font_at(const plat::AttributedString& text, plat::Index i) {
    return KLPEmphasisHelper::util_get_font(text, {i, 0});
}

// Lets expected texts be put together with + where an attachment stands.
const QString kSymbol = QString(QChar(plat::AttachmentCharacter));

class FormattingCommands : public ::testing::Test {
protected:
    FormattingCommands() {
        KLPFormattingHooks::set_services(undo_recorder());
        view = std::make_shared<UndoTextView>();
        view->undo->setText_view(view);
        view->setOriginal_typing_attributes(body());
        controller->setText_view(view);
        controller->setOrvane_configuration(configuration);
        controller->setDocument_controller_proxy(document);
        view->setContent_controller(controller);
        // One event per command: each command is one undo step.
        view->undo->setGroupsByEvent(false);
    }
    ~FormattingCommands() override {
        KLPFormattingHooks::set_services(KLPFormattingHooks::default_services());
    }

    void set_text(const AttributedString& text) {
        view->klp_textStorage()->setAttributedString(text);
        snapshot = text;
    }
    void set_text(const QString& text) { set_text(AttributedString(text, body())); }
    // Runs one command as one undo step.
    template <class F> void command(F f) {
        // Only the start of the latest command is kept: after two commands, expect_undo_restores()
        // undoes the second and compares with the text between them.
        snapshot = *view->klp_textStorage();
        // Grouping by event is off, so the records f makes fall into this explicit group, and a
        // command that records several times still undoes in one step.
        view->undo->beginUndoGrouping();
        f();
        view->undo->endUndoGrouping();
    }
    void expect_undo_restores() {
        // Stops here if the command recorded nothing, so that a missing record is not mistaken for
        // a wrong one. The comparison below covers attributes as well as characters.
        ASSERT_TRUE(view->undo->canUndo());
        view->undo->undo();
        EXPECT_EQ(AttributedString(*view->klp_textStorage()), snapshot);
    }
    QString text() const { return view->klp_string(); }
    std::shared_ptr<plat::TextStorage> storage() const { return view->klp_textStorage(); }
    // Answers null where no number attachment stands, which numbers() uses as its filter.
    std::shared_ptr<KLPNumberTextAttachment> number_at(plat::Index i) const {
        return storage()
            ->attribute(plat::AttributeKey::Attachment, i)
            .to_object_as<KLPNumberTextAttachment>();
    }
    // The numbers of the numbered lines, in text order.
    QList<std::int64_t> numbers() const {
        QList<std::int64_t> found;
        for (plat::Index i = 0; i < storage()->length(); ++i)
            if (auto n = number_at(i))
                found << n->number();
        return found;
    }

    // Declared first: the database is in place before the constructor's body asks for Lato-Regular
    // through body(), and it is destroyed after the view and the controllers.
    plat::ScopedFontDatabase fonts{lato()};
    std::shared_ptr<UndoTextView> view;
    std::shared_ptr<RecordingContentController> controller = std::make_shared<RecordingContentController>();
    std::shared_ptr<RecordingDocumentController> document = std::make_shared<RecordingDocumentController>();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
    AttributedString snapshot;
};

} // namespace formatting_test
