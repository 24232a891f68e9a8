/*
 * Drives a real text view through key events and hands its delegate callbacks to the shared
 * editing hooks, so tests can check what typing leaves in the storage. The fixture builds the
 * view, the controller and the configuration and ties them together before a test body runs. A key
 * press enters through the view, comes back to the controller as delegate calls on the view and
 * its storage, and goes on from there to KLPTextEditingHelper. On the way the controller records
 * counters, flags and a copy of the text for tests to read. The callbacks reach the view through a
 * weak pointer, so it must be set before the first edit and the view must still be alive.
 */
#pragma once

// The editor text view as the application sets it up, with the parts of the
// application's editor controller that typing, pasting and dropping need.

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Orvane/Core/TextView/KLPTextEditingHelper.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Event.h"
#include "tests/Orvane/Support/MarkdownShape.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

// The parts of the application's editor controller that typing needs: it
// is the view's delegate and its storage's delegate and hands every call to
// the shared editing hooks.
class EditorController : public KLPWindowlessContentController,
                         public KLPContentEventsProtocol,
                         public KLPContentViewsProtocol,
                         public plat::TextViewDelegate,
                         public plat::TextStorageDelegate {
public:
    // Weak, so the controller does not keep the view alive; the fixture's own shared pointer does.
    // Several callbacks dereference the locked pointer without testing it.
    std::weak_ptr<KLPTextView> view;
    // Whether the controller edits links and performs find actions itself.
    bool edits_links = false;
    bool finds = false;
    int link_commands = 0;

    // The count goes up whatever the answer is, so a test can also see a command that the
    // controller declined.
    bool content_edit_link_command() override {
        ++link_commands;
        return edits_links;
    }
    bool content_perform_find_action(plat::UserInterfaceItem*) override { return finds; }
    // Mouse presses go on to the view (the editor's own handling is not part
    // of these tests).
    bool content_mouse_down(const plat::Event&) override { return true; }
    bool content_mouse_moved(const plat::Event&) override { return false; }
    // The attachment the user double-clicked last (the preview shows it).
    std::shared_ptr<KLPBaseTextAttachmentProtocol> double_clicked;
    std::shared_ptr<KLPBaseTextAttachmentProtocol> double_clicked_attachment() const override {
        return double_clicked;
    }
    void
    setDouble_clicked_attachment(const std::shared_ptr<KLPBaseTextAttachmentProtocol>& attachment) override {
        double_clicked = attachment;
    }
    int cursor_rect_requests = 0;
    bool content_reset_cursor_rects() override {
        ++cursor_rect_requests;
        return false;
    }

    // Gives null once the view is gone, unlike the callbacks below that need a live view.
    std::shared_ptr<KLPTextViewProtocol> text_view() const override { return view.lock(); }
    int text_container_y_inset() const override { return 0; }
    int text_container_x_min_inset() const override { return 0; }
    void assign_content_controller(const plat::AttributedString&) override {}
    bool controller_will_insert_newline(plat::UserInterfaceItem*) override {
        return KLPTextEditingHelper::util_controller_will_insert_newline(*view.lock());
    }
    void controller_did_insert_newline(plat::UserInterfaceItem*) override {
        KLPTextEditingHelper::util_controller_did_insert_newline(*view.lock());
    }
    // This newline path does not call the helper: it is always allowed, and its counterpart below
    // does nothing.
    bool controller_will_insert_newline_ignoring_field_editor(plat::UserInterfaceItem*) override {
        return true;
    }
    void controller_did_insert_newline_ignoring_field_editor(plat::UserInterfaceItem*) override {}
    // The pasting flag as each change was asked for.
    std::vector<bool> pasting_seen;
    bool textView_shouldChangeTextInRange(plat::TextView&, plat::Range range,
                                          const QString& replacement) override {
        // Recorded before the hook decides, so a change that the hook refuses still adds an entry.
        pasting_seen.push_back(view.lock()->klp_is_pasting());
        return KLPTextEditingHelper::util_shouldChangeTextInRange(*this, range, replacement);
    }
    // The storage as each change left it, before the editing hooks format it.
    std::optional<plat::AttributedString> before_formatting;
    void textDidChange(plat::TextView& text_view) override {
        // The copy must be taken before the hook runs, or it would already hold the hook's edits.
        // Each change overwrites it, so only the latest one can be read.
        before_formatting =
            text_view.textStorage()->attributedSubstringFromRange({0, text_view.textStorage()->length()});
        KLPTextEditingHelper::util_textDidChange(*this);
    }
    plat::ValueMap textView_willCheckTextInRange(plat::TextView&, plat::Range range,
                                                 const plat::ValueMap& options,
                                                 plat::TextCheckingTypes types) override {
        return KLPTextEditingHelper::util_textView_willCheckTextInRange(*view.lock(), range, options, types);
    }
    std::vector<plat::TextCheckingResult>
    textView_didCheckTextInRange(plat::TextView&, plat::Range range, plat::TextCheckingTypes types,
                                 const plat::ValueMap& options, std::vector<plat::TextCheckingResult> results,
                                 const QString& orthography, plat::Index wordCount) override {
        return KLPTextEditingHelper::util_textView_didCheckTextInRange(*view.lock(), range, types, options,
                                                                       results, orthography, wordCount);
    }
    void textStorage_willProcessEditing(plat::TextStorage&, unsigned mask, plat::Range range,
                                        plat::Index delta) override {
        // The storage hooks get the controller rather than the view; text_view() leads from one to
        // the other.
        KLPTextEditingHelper::util_willProcessEditing(*this, mask, range, delta);
    }
    void textStorage_didProcessEditing(plat::TextStorage&, unsigned mask, plat::Range range,
                                       plat::Index delta) override {
        KLPTextEditingHelper::util_didProcessEditing(*this, mask, range, delta);
    }
};

class KLPTextViewTest : public ::testing::Test {
protected:
    KLPTextViewTest() {
        view->setFrameSize({600, 400});
        // Comes before the delegates are set, because their callbacks lock this pointer.
        controller->view = view;
        configuration->setText_view(view);
        controller->setOrvane_configuration(configuration);
        view->setContent_controller(controller);
        view->setDelegate(controller);
        view->textStorage()->setDelegate(controller);
        // The original and the current typing attributes start out equal, both taken from the
        // configuration.
        view->setOriginal_typing_attributes(configuration->original_typing_attributes());
        view->setTypingAttributes(configuration->original_typing_attributes());
    }

    // One key event per character; the main queue turns between keys.
    void type(const QString& text) {
        // Steps through UTF-16 units: "a b" sends three events, with the codes Unknown, Space and
        // Unknown.
        for (QChar c : text) {
            const int code = c == u' ' ? plat::KeyCode::Space : plat::KeyCode::Unknown;
            view->keyDown(plat::Event::keyEvent(plat::EventType::KeyDown, code, QString(c), 0, QString(c)));
            // Lets work queued by this key run before the next key arrives.
            plat::MainQueue::shared().pump();
        }
    }
    void press_return() {
        // Sent with its own key code, which type() would not do: there a "\r" would go out as
        // Unknown.
        view->keyDown(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Return,
                                            QStringLiteral("\r"), 0, QStringLiteral("\r")));
        plat::MainQueue::shared().pump();
    }
    // Reads the storage as it stands and does not turn the main queue first.
    QString shape() { return markdown_shape::shape(*view->textStorage()); }

    // These initializers run before the constructor body, which can therefore use all three
    // objects at once.
    std::shared_ptr<KLPTextView> view = KLPTextView::make();
    std::shared_ptr<EditorController> controller = std::make_shared<EditorController>();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
};
