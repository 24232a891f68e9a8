/*
 * Hosts a note's rich text view in a scroll view and carries events between the two, the editing
 * helpers and the note's document. Setting up builds the views and observers; the first appearance
 * then ties in the storage callbacks and the undo manager. A typed change is first put to the
 * helper for approval, then passes through the storage callbacks, and at last reaches the editing
 * delegate. Catalogue commands take a road of their own through klp_action and tell the delegate
 * themselves. Two separate states, covered and read-only, both decide whether the text can be
 * edited, and each has to respect the other.
 */
#include "Vardelle/Editor/KLPContentViewController.h"

#include "Orvane/Core/Actions/KLPActionHelper.h"
#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Layout/KLPTextContainer.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/TextView/KLPTextEditingHelper.h"
#include "Orvane/Core/TextView/KLPThemeHelper.h"
#include "Orvane/Core/Themes/KLPDarkMode.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/Document.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/UserInterfaceItem.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Editor/KLPDocumentStatsViewController.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

using plat::Range;

namespace {

constexpr auto kSettingsChanged = "settings_changed";

// Sets a flag for the life of a scope and puts back what it was, so that
// nested scopes never clear a flag an outer one still needs.
class SavedFlag {
public:
    // The old value is read in the initializer list, before the body overwrites the flag.
    SavedFlag(bool& flag, bool value) : m_flag(flag), m_saved(flag) { m_flag = value; }
    // This runs on every way out of the scope, early returns and exceptions included.
    ~SavedFlag() { m_flag = m_saved; }
    // A copy would write the saved value back a second time, at the end of its own scope.
    SavedFlag(const SavedFlag&) = delete;
    SavedFlag& operator=(const SavedFlag&) = delete;

private:
    // A reference to the caller's flag, which therefore has to outlive the guard.
    bool& m_flag;
    bool m_saved;
};

} // namespace

// The statistics popover exists from the start, which is why the methods that use it don't test it
// for null.
KLPContentViewController::KLPContentViewController()
    : m_my_popover_document_stats(std::make_unique<KLPDocumentStatsPopover>()) {}

// Observers were registered under this object's address, so they are taken off before it goes.
// Popovers that are still open are closed with the editor they belong to.
KLPContentViewController::~KLPContentViewController() {
    plat::NotificationCenter::shared().remove_observers(this);
    if (m_link_popover)
        m_link_popover->close();
    if (m_my_popover_note)
        m_my_popover_note->close();
}

std::shared_ptr<KLPContentViewController> KLPContentViewController::self() {
    // The static cast holds because the object behind the base class's pointer is this very
    // controller.
    return std::static_pointer_cast<KLPContentViewController>(plat::ViewController::shared());
}

std::weak_ptr<KLPContentViewController> KLPContentViewController::weak_self() {
    return self();
}

// MARK: Life cycle and set-up

void KLPContentViewController::load_controller_interface() {
    create_textview();
    create_suggestion_window();
    // The catalogue's commands and the link menu item reach the editor
    // through the responder chain.
    const auto weak = weak_self();
    // These handlers are stored on the controller itself. A strong pointer in them would form a
    // cycle, and the editor would never be freed.
    add_action(QStringLiteral("klp_action:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto controller = weak.lock())
            controller->klp_action(sender);
    });
    add_action(QStringLiteral("edit_link_menu_action:"), [weak](plat::UserInterfaceItem* sender) {
        const auto controller = weak.lock();
        // A sender that is null or not a menu item makes the cast null, and the command is
        // dropped.
        if (auto* item = dynamic_cast<plat::MenuItem*>(sender); controller && item)
            controller->edit_link_menu_action(*item);
    });
}

void KLPContentViewController::create_textview() {
    // A second call must not replace the text view, since the delegates, observers and note
    // contents hang on the first one.
    if (m_textview)
        return;
    const std::shared_ptr<plat::View> root = view();
    const plat::Rect bounds = root->bounds();

    m_scrollview = std::make_shared<plat::ScrollView>(bounds);
    m_scrollview->setHasVerticalScroller(true);
    m_scrollview->setHasHorizontalScroller(false);
    m_scrollview->setAutohidesScrollers(true);
    m_scrollview->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);
    // Read after the scrollers are configured, so the text view starts as wide as the area left
    // for it.
    const plat::Size content = m_scrollview->contentSize();

    m_textview = KLPTextView::make({0, 0, content.width, content.height});
    m_textview->setContent_controller(std::static_pointer_cast<KLPContentViewControllerProtocol>(self()));
    // The note may have been made read-only before there was a view. Then only the flag was
    // stored, and it is applied here.
    if (m_content_read_only)
        m_textview->setEditable(false);
    m_textview->setMinSize({0, smallest_text_view_height});
    // In effect no limit: the text view can grow downwards as far as its text needs, while its
    // width follows the scroll view.
    const double largest = std::numeric_limits<float>::max();
    m_textview->setMaxSize({largest, largest});
    m_textview->setVerticallyResizable(true);
    m_textview->setHorizontallyResizable(false);
    m_textview->setAutoresizingMask(plat::ViewWidthSizable);
    m_textview->setTextContainerInset({0, double(text_container_y_inset())});
    if (const auto container = m_textview->textContainer()) {
        // Only a starting size. The textViewFrameDidChange call that ends this method turns width
        // tracking off and sets the final width and side margins.
        container->setSize({content.width, largest});
        container->setWidthTracksTextView(true);
    }
    m_textview->setContinuousSpellCheckingEnabled(false);
    m_textview->setAllowsUndo(true);
    m_textview->setUsesFindPanel(false);
    m_textview->setRichText(true);
    m_textview->setDrawsBackground(false);
    text_view_automatic_detection(*m_textview);

    m_scrollview->setDocumentView(m_textview);
    root->addSubview(m_scrollview);
    // Must come after the scroll view is in place, because showing the notice shrinks and moves
    // it.
    update_read_only_notice();
    m_textview->setDelegate(std::static_pointer_cast<plat::TextViewDelegate>(self()));
    m_textview->setContent_controller(std::static_pointer_cast<KLPContentViewControllerProtocol>(self()));
    const std::shared_ptr<plat::ClipView> clip = m_scrollview->sharedContentView();
    // Views post these notifications only when asked to. Without this line and the next, scrolling
    // and resizing would not reach the two observers below.
    clip->setPostsBoundsChangedNotifications(true);
    m_textview->setPostsFrameChangedNotifications(true);

    auto& center = plat::NotificationCenter::shared();
    const auto weak = weak_self();
    // Tied to this editor's clip view, so that scrolling elsewhere in the application is not taken
    // for scrolling here.
    center.add_observer(
        this, plat::ViewBoundsDidChangeNotification,
        [weak](const plat::Notification&) {
            if (const auto controller = weak.lock())
                controller->scrollViewBoundsDidChange();
        },
        plat::Value(std::static_pointer_cast<plat::Object>(clip)));
    // Tied to this text view for the same reason; each new frame leads to new margins.
    center.add_observer(
        this, plat::ViewFrameDidChangeNotification,
        [weak](const plat::Notification&) {
            if (const auto controller = weak.lock())
                controller->textViewFrameDidChange();
        },
        plat::Value(std::static_pointer_cast<plat::Object>(m_textview)));
    // No object filter here, because the object of this notification is the changed key, not a
    // sender.
    center.add_observer(this, QString::fromLatin1(kSettingsChanged), [weak](const plat::Notification& note) {
        if (const auto controller = weak.lock())
            controller->settings_changed_noty(note.object.to_string());
    });
    center.add_observer(this, VDLStyleSettingsDidChangeNotification, [weak](const plat::Notification&) {
        if (const auto controller = weak.lock())
            controller->styles_changed_noty();
    });
    // The frame was set before the observer existed, so the first margins are worked out by hand.
    textViewFrameDidChange();
}

void KLPContentViewController::viewDidAppear() {
    KLPDocViewController::viewDidAppear();
    if (!m_textview)
        return;
    // Attached on appearing, not when the view is made. It is repeated on each appearance, with
    // the same objects.
    m_textview->textStorage()->setDelegate(std::static_pointer_cast<plat::TextStorageDelegate>(self()));
    // The document shares the manager that undoManagerForTextView returns, so typing and the
    // document work on one undo history.
    if (const auto document = klp_doc())
        document->setUndoManager(m_textview->klp_undo_manager());
}

// MARK: Layout and scrolling

void KLPContentViewController::textViewFrameDidChange() {
    if (!m_textview)
        return;
    // The side margins centre the text once the view is wider than the largest text width. If that
    // limit were 700, a view of 1000 points would get (1000 - 700) / 2 = 150 on each side. In a
    // view narrower than the limit only half the fraction is left, and the least margin applies.
    const double width = m_textview->frame().width();
    double inset = (width - std::min(largest_text_width, std::trunc(width))) * 0.5;
    if (inset < text_container_x_min_inset())
        inset = text_container_x_min_inset();
    // In a very narrow view the margin gives way before the text does. If the smallest width were
    // 200 and the least margin 20, a view of 210 would leave only 170, so the margin drops to 5
    // and the text keeps its 200. Below 200 the margin is 0.
    if (width - 2 * inset < smallest_text_width)
        inset = std::max((width - smallest_text_width) * 0.5, 0.0);
    if (const auto container = m_textview->textContainer()) {
        // The container follows the view's width less the inset on both sides.
        container->setWidthTracksTextView(false);
        // At least one point wide, so that a view without any width yet doesn't produce a zero or
        // negative container. The height stays as it was.
        container->setSize({std::trunc(std::max(width - 2 * inset, 1.0)), container->size().height});
    }
    m_textview->setTextContainerInset({inset, double(text_container_y_inset())});
}

void KLPContentViewController::scrollViewBoundsDidChange() {
    if (!m_textview)
        return;
    // While the editor scrolls to a heading, the document is not told of the ranges passed on the
    // way.
    if (!m_is_scrolling_to_heading) {
        if (const auto editor = klp_role<KLPDocumentEditorProtocol>(document_controller_proxy()))
            editor->doc_text_scroll_visible_text_range(get_viewable_range(*m_textview));
    }
    // This and the cursor update happen on every scroll, those to a heading included.
    hide_suggestion_window();
    m_textview->klp_invalidate_cursor_rects();
}

Range KLPContentViewController::get_viewable_range(KLPTextView& text_view) const {
    // The same empty range at 0 stands for "nothing visible" and for "can't be known"; callers
    // can't tell them apart.
    if (!text_view.enclosingScrollView())
        return {0, 0};
    const auto manager = text_view.layoutManager();
    const auto container = text_view.textContainer();
    if (!manager || !container)
        return {0, 0};
    // The layout manager counts from the container's origin, not the view's, so the rectangle is
    // shifted first. With an origin at y = 20, a visible area starting at 120 starts at 100 in the
    // container.
    plat::Rect visible = text_view.visibleRect();
    const plat::Point origin = text_view.textContainerOrigin();
    visible.origin.x -= origin.x;
    visible.origin.y -= origin.y;
    const Range glyphs = manager->glyphRangeForBoundingRect(visible, *container);
    // Glyphs and characters don't match one to one, for instance in ligatures, so the glyph range
    // can't be used as a text range directly.
    return manager->characterRangeForGlyphRange(glyphs);
}

// MARK: Appearance and preferences

void KLPContentViewController::viewDidChangeEffectiveAppearance() {
    const auto weak = weak_self();
    // Queued rather than done inside the callback. The weak pointer lets the editor close in the
    // meantime, and then nothing is refreshed.
    plat::MainQueue::shared().async([weak] {
        if (const auto controller = weak.lock())
            controller->refresh_content_controller();
    });
}

bool KLPContentViewController::content_dark_mode() const {
    // The test is whether a value was set at all, so a forced "light" also overrides the
    // application's mode.
    if (m_force_dark_mode)
        return *m_force_dark_mode;
    return KLPDarkMode::shared().dark_mode();
}

void KLPContentViewController::refresh_content_controller() {
    if (!m_textview)
        return;
    // Covers the whole text, as the callers have no range to offer: appearance, image height and
    // styles affect the note throughout.
    KLPTextAttachmentHelper::util_invalidate_attachments_views(*m_textview, m_textview->klp_full_range());
    KLPThemeHelper::util_updated_theme(*m_textview);
}

void KLPContentViewController::styles_changed_noty() {
    if (!m_textview)
        return;
    refresh_content_controller();
    // New styles can change sizes and line heights, not just colours, so the layout is discarded
    // as well. The other callers of refresh_content_controller do without this step.
    if (const auto manager = m_textview->layoutManager()) {
        manager->invalidateLayoutForCharacterRange(m_textview->klp_full_range());
        manager->invalidateDisplayForCharacterRange(m_textview->klp_full_range());
    }
}

void KLPContentViewController::settings_changed_noty(const QString& key) {
    const auto weak = weak_self();
    if (key == QLatin1String("pref_image_height")) {
        // The refresh waits for a later turn of the main queue, so it is not run while the
        // notification is still being delivered. Keys not named here are ignored.
        plat::MainQueue::shared().async([weak] {
            if (const auto controller = weak.lock())
                controller->refresh_content_controller();
        });
    } else if (key == QLatin1String("pref_auto_detect_links")) {
        plat::MainQueue::shared().async([weak] {
            if (const auto controller = weak.lock(); controller && controller->m_textview)
                controller->text_view_automatic_detection(*controller->m_textview);
        });
    }
}

void KLPContentViewController::text_view_automatic_detection(KLPTextView& text_view) {
    text_view.setEnabledTextCheckingTypes(automatic_checking_types);
}

void KLPContentViewController::updated_doc_color_preference() {
    if (m_textview)
        KLPColorsHelper::util_updated_doc_color_preference(*m_textview);
}

void KLPContentViewController::updated_doc_theme_preference() {
    if (m_textview)
        KLPThemeHelper::util_updated_theme(*m_textview);
}

void KLPContentViewController::setOrvane_configuration(
    const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration) {
    m_orvane_configuration = configuration;
}

// MARK: Content and focus

std::shared_ptr<KLPTextViewProtocol> KLPContentViewController::text_view() const {
    return m_textview;
}

void KLPContentViewController::assign_content_controller(const plat::AttributedString& text) {
    if (!m_textview)
        return;
    const std::shared_ptr<plat::TextStorage> storage = m_textview->textStorage();
    // The storage object stays the view's own; only its contents change, so
    // the attachment views of the old contents go first.
    KLPTextAttachmentHelper::util_check_delete_attachment_views(*m_textview, m_textview->klp_full_range());
    {
        // The inner scope ends the batch before the next steps, so the storage has finished
        // processing the new text when the theme and the checked rows are worked out from it.
        const auto batch = plat::editing_batch(*storage);
        storage->setAttributedString(text);
    }
    // The new text comes with attributes of its own, so the theme is applied to it after every
    // assignment.
    KLPThemeHelper::util_updated_theme(*m_textview);
    refresh_all_checked_rows();
}

void KLPContentViewController::focus_controller(std::function<void()> completion) {
    // The deferred focus keeps the editor until it ran.
    const auto strong = self();
    plat::MainQueue::shared().after(
        std::chrono::milliseconds(200), [strong, completion = std::move(completion)] {
            // All conditions are tested when the delay is over, not at the call: by then the
            // window may be gone or the note covered. In that case the completion is not called
            // either.
            if (!strong->m_textview || !strong->m_scrollview || !strong->m_scrollview->window() ||
                strong->m_content_covered)
                return;
            KLPLogger::shared().WQMLogVerbose("%s [Line %d] first responder -> %@ (deferred focus, 0.2 s)",
                                              {__func__, __LINE__, strong->m_textview->class_name()});
            strong->m_scrollview->window()->makeFirstResponder(strong->m_textview.get());
            strong->m_scrollview->scrollRectToVisible({0, strong->m_textview->bounds().height() - 1, 1, 1});
            if (completion)
                completion();
        });
}

void KLPContentViewController::focus_controller_now() {
    // The same conditions as in the deferred form, but tested and acted on at once; there is no
    // completion to report to.
    if (!m_textview || !m_scrollview || !m_scrollview->window() || m_content_covered)
        return;
    KLPLogger::shared().WQMLogVerbose("%s [Line %d] first responder -> %@ (new note)",
                                      {__func__, __LINE__, m_textview->class_name()});
    m_scrollview->window()->makeFirstResponder(m_textview.get());
    m_scrollview->scrollRectToVisible({0, m_textview->bounds().height() - 1, 1, 1});
}

std::shared_ptr<plat::Document> KLPContentViewController::klp_doc() const {
    const auto document = document_controller_proxy();
    // Null both without a document controller and when the controller has no document, so callers
    // need a single test.
    return document ? document->document() : nullptr;
}

bool KLPContentViewController::is_detached() const {
    // A document of another class, like no document at all, counts as not detached.
    const auto document = std::dynamic_pointer_cast<KLPDocument>(klp_doc());
    return document && document->detached();
}

void KLPContentViewController::mouseDown(const plat::Event& e) {
    if (!m_textview)
        return;
    // In a detached note the window gets the click as well; the insertion point is still set
    // afterwards.
    if (is_detached() && e.window())
        e.window()->mouseDown(e);
    // A null view stands for window coordinates, which is what the event carries. The click then
    // becomes an insertion point at the nearest place in the text.
    const plat::Point point = m_textview->convertPoint_fromView(e.locationInWindow(), nullptr);
    const plat::Index index = m_textview->characterIndexForInsertionAtPoint(point);
    m_textview->setSelectedRange({index, 0});
}

// MARK: Commands that need the editor's window

void KLPContentViewController::content_document_stats(plat::UserInterfaceItem* sender) {
    // A second request while the popover is open does nothing: it neither moves nor closes it.
    if (!m_textview || m_my_popover_document_stats->is_shown())
        return;
    // Below the control that asked; the text view's corner without one.
    plat::View* anchor = dynamic_cast<plat::View*>(sender);
    if (!anchor)
        anchor = m_textview.get();
    m_my_popover_document_stats->show(*m_textview, document_controller_proxy(), anchor, {0, 0, 200, 200});
}

bool KLPContentViewController::is_showing_document_stats() const {
    return m_my_popover_document_stats->is_shown();
}

void KLPContentViewController::content_presentViewControllerAsSheet(
    const std::shared_ptr<plat::ViewController>& controller) {
    presentViewControllerAsSheet(controller);
}

// MARK: Commands

void KLPContentViewController::klp_action(plat::UserInterfaceItem* sender) {
    const std::shared_ptr<KLPActionObject> action = KLPActions::shared().get_action_from_sender(sender);
    // The cover is tested here as well as in the menu validation, because a command can arrive
    // without its item having been validated.
    if (!action || !m_textview || m_content_covered)
        return;
    KLPActionHelper::util_action_obj(sender, action, *m_textview);
    // Commands change the storage without the text view's text-did-change:
    // the pane still has to hear of them to save the note.
    if (const auto pane = content_editing_delegate())
        pane->content_controller_text_did_change();
}

bool KLPContentViewController::validateUserInterfaceItem(plat::UserInterfaceItem& item) {
    // Comes first so that the cover disables every item that asks this controller, the link item
    // included.
    if (m_content_covered)
        return false;
    // Items of the editor's own actions (the link menu item) follow the
    // responder's rules; the catalogue's commands these below.
    if (plat::normalized_action(item.action()) != QLatin1String("klp_action"))
        return KLPDocViewController::validateUserInterfaceItem(item);
    const std::shared_ptr<KLPActionObject> action = KLPActions::shared().get_action_from_sender(&item);
    if (!action)
        return false;
    using enum KLPActionType;
    const KLPActionType type = action->action_type();
    // Without a selection this command is off. With one it isn't yet on: it goes on to the focus
    // test at the end.
    if (type == copy_as_markdown && (!m_textview || m_textview->selectedRange().length == 0))
        return false;
    // These five stay enabled even when the focus is elsewhere; the remaining catalogue commands
    // need the text view to be first responder.
    if (type == paragraph || type == bold || type == italic || type == underline || type == strikethrough)
        return true;
    plat::Window* window = m_textview ? m_textview->window() : nullptr;
    return window && window->firstResponder() == m_textview.get();
}

void KLPContentViewController::setContent_covered(bool covered) {
    // More than a shortcut: covering twice would save the already locked state and the collapsed
    // selection as the ones to restore.
    if (covered == m_content_covered)
        return;
    m_content_covered = covered;
    if (!m_textview)
        return;
    plat::Window* window = m_textview->window();
    if (covered) {
        // Both values must be saved before the lines below change them.
        m_editable_before_cover = m_textview->isEditable();
        m_selection_before_cover = m_textview->selectedRange();
        // Focus is given up only if the text view holds it, so that another field in the window
        // keeps its own.
        if (window && window->firstResponder() == m_textview.get())
            window->makeFirstResponder(nullptr);
        // The selection collapses to its start while the view is still selectable: a selection
        // {10, 5} becomes {10, 0}. Uncovering puts {10, 5} back.
        m_textview->setSelectedRange({m_selection_before_cover.location, 0});
        m_textview->setEditable(false);
        m_textview->setSelectable(false);
        return;
    }
    m_textview->setSelectable(true);
    // The note may have become read-only under the cover, so the saved state alone isn't enough.
    m_textview->setEditable(m_editable_before_cover && !m_content_read_only);
    const plat::Index length = m_textview->textStorage() ? m_textview->textStorage()->length() : 0;
    // The text may have been replaced by a shorter one in the meantime. A saved selection {10, 5}
    // ends at 15: it is restored at length 15 or more, and at 12 the caret stays where it is.
    if (m_selection_before_cover.max() <= length)
        m_textview->setSelectedRange(m_selection_before_cover);
}

void KLPContentViewController::setContent_read_only(bool read_only) {
    m_content_read_only = read_only;
    // The notice follows the flag even under the cover; only the editable state waits.
    update_read_only_notice();
    if (m_content_covered) {
        // The cover puts the editable state back when it goes.
        if (!read_only)
            m_editable_before_cover = true;
        return;
    }
    if (m_textview)
        m_textview->setEditable(!read_only);
}

QString KLPContentViewController::read_only_notice_text() {
    // The English sentence is also what is handed to the localization lookup, so changing it
    // changes the key.
    return QStringLiteral("This note is locked. To change it, choose File \u25b8 Unlock.");
}

void KLPContentViewController::update_read_only_notice() {
    if (!m_scrollview)
        return;
    const std::shared_ptr<plat::View> root = view();
    if (!m_content_read_only) {
        // The member is emptied before the label is removed, so the next call finds no notice and
        // can make a new one.
        if (const auto notice = std::exchange(m_read_only_notice, nullptr)) {
            notice->removeFromSuperview();
            // Gives the scroll view back the strip that the notice had taken.
            m_scrollview->setFrame(root->bounds());
        }
        return;
    }
    // One notice is enough: each refused key calls this method again and must not stack up labels.
    if (m_read_only_notice)
        return;
    // A band across the top, as tall as its text needs at the editor's
    // width; the text moves down below it rather than under it, so that no
    // line hides behind the notice.
    const plat::Rect bounds = root->bounds();
    m_read_only_notice = plat::TextField::labelWithString(KLPLocalizedString(read_only_notice_text()));
    m_read_only_notice->setLineBreakMode(plat::LineBreakMode::WordWrapping);
    m_read_only_notice->setAlignment(plat::TextAlignment::Center);
    // Has to be set before the height is asked for, because the height of wrapped text depends on
    // the width it may use.
    m_read_only_notice->setPreferredMaxLayoutWidth(bounds.width());
    // Rounded up and padded: a text 16.3 points high gives 17 + 12 = 29. In a view 600 points high
    // the scroll view then starts at 29 and is 571 high.
    const double height = std::ceil(m_read_only_notice->intrinsicContentSize().height) + 12;
    m_read_only_notice->setDrawsBackground(true);
    m_read_only_notice->setBackgroundColor(plat::Color::srgb(1.0, 0.94, 0.7));
    m_read_only_notice->setTextColor(plat::Color::white(0.1));
    m_read_only_notice->setFrame({0, 0, bounds.width(), height});
    m_read_only_notice->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewMaxYMargin);
    root->addSubview(m_read_only_notice);
    // In a view lower than the notice the height stops at 0 instead of going negative.
    m_scrollview->setFrame({0, height, bounds.width(), std::max(0.0, bounds.height() - height)});
}

bool KLPContentViewController::refuses_edit_while_read_only() {
    // A false result only means that the read-only state has no objection. Under the cover this
    // method stays silent, without beep or notice, since the cover turns input away by other
    // means.
    if (!m_content_read_only || m_content_covered)
        return false;
    plat::Application::shared().beep();
    update_read_only_notice();
    return true;
}

void KLPContentViewController::keyDown(const plat::Event& e) {
    // Only typing: shortcuts and keys without text go on as before.
    const QString typed = e.characters();
    // Only the first character counts. A letter or a space is typing; Tab (0x09), Return (0x0D)
    // and Delete (0x7F) are not. Command or Control makes the key a shortcut, so copying still
    // works in a read-only note, while Shift and Option change nothing.
    const bool typing = !typed.isEmpty() && typed.front() >= QChar(0x20) && typed.front() != QChar(0x7f) &&
                        !(e.modifierFlags() & (plat::Command | plat::Control));
    if (typing && refuses_edit_while_read_only())
        return;
    KLPDocViewController::keyDown(e);
}

bool KLPContentViewController::performAction(const QString& action, plat::UserInterfaceItem* sender) {
    // Actions are turned away as a whole while the note is covered, before the base class looks
    // for a handler.
    if (m_content_covered)
        return false;
    return KLPDocViewController::performAction(action, sender);
}

// MARK: The editing road

bool KLPContentViewController::textView_shouldChangeTextInRange(plat::TextView&, Range range,
                                                                const QString& replacementString) {
    // The check may ask the user (replacing a sticky note with text). The
    // question comes before anything changes; while it is open no other
    // change may start, or the text would change under the question.
    if (m_asking_before_change)
        return false;
    // The flag stays set for the whole call below. A change requested while the question is open
    // meets the test above and is refused; once the answer is returned, the flag is put back.
    const SavedFlag asking(m_asking_before_change, true);
    return KLPTextEditingHelper::util_shouldChangeTextInRange(*this, range, replacementString);
}

void KLPContentViewController::textDidChange(plat::TextView&) {
    // The helper finishes its work on the text first, so the delegate, which is told next, finds
    // the final state.
    KLPTextEditingHelper::util_textDidChange(*this);
    if (const auto delegate = m_content_editing_delegate.lock())
        delegate->content_controller_text_did_change();
}

void KLPContentViewController::textStorage_willProcessEditing(plat::TextStorage&, unsigned editedMask,
                                                              Range editedRange, plat::Index delta) {
    // Called before the storage has completed the edit, so the helper can still adjust it; the
    // next method is called once that is over.
    KLPTextEditingHelper::util_willProcessEditing(*this, editedMask, editedRange, delta);
}

void KLPContentViewController::textStorage_didProcessEditing(plat::TextStorage&, unsigned editedMask,
                                                             Range editedRange, plat::Index delta) {
    // The helper goes first, and the rows and link icons are then brought up to date for the
    // edited range alone. The range is counted in the new text: one letter typed at 5 arrives as
    // {5, 1} with a delta of 1.
    KLPTextEditingHelper::util_didProcessEditing(*this, editedMask, editedRange, delta);
    refresh_checked_rows_after_edit(editedRange);
    refresh_link_icons_after_edit(editedRange);
    // Text after the edit may have moved, and the pointer areas over it have to move along.
    if (m_textview)
        m_textview->klp_invalidate_cursor_rects();
}

std::shared_ptr<plat::UndoManager> KLPContentViewController::undoManagerForTextView(plat::TextView&) {
    // The text view's own manager, the one viewDidAppear also hands to the document. A different
    // one here would split the undo history.
    return m_textview ? m_textview->klp_undo_manager() : nullptr;
}

plat::ValueMap KLPContentViewController::textView_willCheckTextInRange(plat::TextView&, Range range,
                                                                       const plat::ValueMap& options,
                                                                       plat::TextCheckingTypes types) {
    if (!m_textview)
        return options;
    return KLPTextEditingHelper::util_textView_willCheckTextInRange(*m_textview, range, options, types);
}

std::vector<plat::TextCheckingResult> KLPContentViewController::textView_didCheckTextInRange(
    plat::TextView&, Range range, plat::TextCheckingTypes types, const plat::ValueMap& options,
    std::vector<plat::TextCheckingResult> results, const QString& orthography, plat::Index wordCount) {
    if (!m_textview)
        return results;
    return KLPTextEditingHelper::util_textView_didCheckTextInRange(*m_textview, range, types, options,
                                                                   results, orthography, wordCount);
}

bool KLPContentViewController::controller_will_insert_newline(plat::UserInterfaceItem*) {
    // Gives false without a text view, as does the second variant below.
    return m_textview && KLPTextEditingHelper::util_controller_will_insert_newline(*m_textview);
}

void KLPContentViewController::controller_did_insert_newline(plat::UserInterfaceItem*) {
    if (!m_textview)
        return;
    KLPTextEditingHelper::util_controller_did_insert_newline(*m_textview);
    // The line break's own processing ran before the new item had its
    // symbol (ordered lists are left alone while a line break goes in): the
    // items after it are numbered now that the new one stands.
    const Range around =
        util_line_rage_with_prev(m_textview->klp_string(), 2, 2, m_textview->klp_selected_line_range());
    KLPListTabHelper::util_manage_ordered_list(*m_textview, m_textview->klp_cap_range(around));
}

bool KLPContentViewController::controller_will_insert_newline_ignoring_field_editor(
    plat::UserInterfaceItem*) {
    return m_textview &&
           KLPTextEditingHelper::util_controller_will_insert_newline_ignoring_field_editor(*m_textview);
}

void KLPContentViewController::controller_did_insert_newline_ignoring_field_editor(plat::UserInterfaceItem*) {
    // Unlike its counterpart for the plain newline, this one doesn't renumber the ordered list
    // around the new line.
    if (m_textview)
        KLPTextEditingHelper::util_controller_did_insert_newline_ignoring_field_editor(*m_textview);
}
