/*
 * Adapts the platform's text view to a note editor. The factory links container, layout manager
 * and storage before the view is made, and much of the rest answers the text-view protocol by
 * forwarding to the platform view, with ranges cut to the present text in several places. Keys,
 * mouse, cursor and find commands go through the content controller, which is asked for a role at
 * the time of each call; a missing controller or role has its own outcome in each method.
 * Attachment views live as subviews, so hit tests, previews and the destructor deal with them too.
 */
#include "Orvane/Core/Editor/KLPTextView.h"

#include "Orvane/Core/Attachments/KLPAttachmentInfo.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"
#include "Orvane/Core/Formatting/KLPEmphasisHelper.h"
#include "Orvane/Core/Formatting/KLPUndoManager.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/Layout/KLPTextContainer.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/TextView/KLPTextViewHelper.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/UserInterfaceItem.h"
#include "Platform/UI/Window.h"

namespace {
// The link element of the style settings.
constexpr int LinkStyleElement = 10;
} // namespace

// Builds the text chain from the inside out: container, layout manager, storage, then the view on
// the finished chain. A view constructed directly lacks the two links set at the end, the typed
// layout manager and the manager's way back to the view.
std::shared_ptr<KLPTextView> KLPTextView::make(plat::Rect frame) {
    // The container starts as wide as the frame and at the largest height, so text wraps at the
    // width and runs downward without a limit. Width tracking then keeps it in step when the view
    // is resized.
    auto container =
        std::make_shared<KLPTextContainer>(plat::Size{frame.width(), plat::TextContainer::LargestSize});
    container->setWidthTracksTextView(true);
    auto layout_manager = std::make_shared<KLPLayoutManager>();
    layout_manager->addTextContainer(container);
    // The storage holds the layout manager, and the view holds the storage.
    auto storage = std::make_shared<plat::TextStorage>();
    layout_manager->replaceTextStorage(storage);
    // The storage must already be in place here: until the view takes it over, the local pointer
    // above is what keeps it alive.
    auto view = std::make_shared<KLPTextView>(frame, container);
    view->m_layout_manager = layout_manager;
    layout_manager->setLayout_text_view(view);
    return view;
}

KLPTextView::KLPTextView(plat::Rect frame, std::shared_ptr<KLPTextContainer> container)
    : plat::TextView(frame, std::move(container)) {}

// The clean-up runs in the destructor's body, while the text and its attachments can still be
// reached through this view; the full range covers attachments anywhere in the note.
KLPTextView::~KLPTextView() {
    // The views its attachments made for it go with it: a block's page
    // still reports what was typed into it (an edit on its way as the
    // note's editor goes) to the text view it was made for.
    KLPTextAttachmentHelper::util_check_delete_attachment_views(*this, klp_full_range());
}

// Gives shared ownership of this view from const methods as well. The view must already be held by
// a shared pointer, so this can't serve in the constructor.
std::shared_ptr<KLPTextView> KLPTextView::self() const {
    return std::static_pointer_cast<KLPTextView>(const_cast<KLPTextView*>(this)->shared());
}

// MARK: Text-view protocol

QString KLPTextView::klp_guid() {
    // The id is made on the first request and then kept, so anything stored under it can be found
    // again for as long as the view lives.
    if (m_guid.isEmpty())
        m_guid = utilUUID();
    return m_guid;
}

// Without a controller, or with one that has no appearance role, the view counts as light.
bool KLPTextView::klp_dark_mode() const {
    const auto appearance = klp_role<KLPContentAppearanceProtocol>(content_controller());
    return appearance && appearance->content_dark_mode();
}

std::optional<plat::Color> KLPTextView::klp_attachment_color_dark_mode() const {
    const auto configuration = KLPEmphasisHelper::engine_configuration(const_cast<KLPTextView*>(this));
    if (!configuration)
        return std::nullopt;
    return configuration->attachment_color_dark_mode();
}

std::shared_ptr<plat::TextStorage> KLPTextView::klp_textStorage() const {
    return textStorage();
}
std::shared_ptr<plat::TextContainer> KLPTextView::klp_textContainer() const {
    return textContainer();
}

// The typed pointer set by make() comes first; a view built another way falls back to a cast of
// the platform's manager, which gives nullptr when that manager is of another class.
std::shared_ptr<KLPLayoutManager> KLPTextView::klp_layoutManager() const {
    if (m_layout_manager)
        return m_layout_manager;
    return std::dynamic_pointer_cast<KLPLayoutManager>(layoutManager());
}

void KLPTextView::klp_invalidate_display_for_character_range(plat::Range range) {
    if (const auto manager = layoutManager())
        manager->invalidateDisplayForCharacterRange(klp_cap_range(range));
}

std::shared_ptr<plat::UndoManager> KLPTextView::klp_undo_manager() const {
    return const_cast<KLPTextView*>(this)->undoManager();
}

QString KLPTextView::klp_string() const {
    return string();
}

// Each call needs a matching klp_end_editing; the storage holds back its change processing until
// the outermost pair is closed.
void KLPTextView::klp_begin_editing() {
    textStorage()->beginEditing();
}
void KLPTextView::klp_end_editing() {
    textStorage()->endEditing();
}

// Code that changes the storage itself asks here first, leaves the text alone on false, and calls
// klp_didChangeText after the change.
bool KLPTextView::klp_shouldChangeTextInRange(plat::Range range, const QString& replacementString) {
    return shouldChangeTextInRange(range, replacementString);
}

plat::Range KLPTextView::klp_selected_range() const {
    return selectedRange();
}

// The range is cut to the present text first, so a range remembered from before a deletion can be
// passed in.
void KLPTextView::klp_set_selected_range(plat::Range range) {
    setSelectedRange(klp_cap_range(range));
}

// Replaces the selection, or inserts at the cursor when nothing is selected. It goes through this
// class's insertText, so the inserting flag is set during the change.
void KLPTextView::klp_insert_text(const QString& text) {
    insertText(text, selectedRange());
}

// There is one slot, so saves don't nest: a second save before the restore replaces the first.
void KLPTextView::klp_save_typing_attributes() {
    m_saved_typing_attributes = typingAttributes();
}
void KLPTextView::klp_restore_typing_attributes() {
    setTypingAttributes(m_saved_typing_attributes);
}
// Returns to the original attributes, not to the set kept by klp_save_typing_attributes.
void KLPTextView::klp_reset_typing_attributes() {
    setTypingAttributes(m_original_typing_attributes);
}

// Replaces the whole attribute set of the range instead of merging into it, so links, attachments
// and styles that the original set lacks are dropped there.
void KLPTextView::klp_reset_attributes(plat::Range range) {
    const auto storage = textStorage();
    // Keeps the storage in one editing group until the method returns; the variable looks idle but
    // its lifetime is the point.
    const auto batch = plat::editing_batch(*storage);
    storage->setAttributes(m_original_typing_attributes, klp_cap_range(range));
}

void KLPTextView::klp_set_typing_attributes(const plat::ValueMap& attributes) {
    setTypingAttributes(attributes);
}
plat::ValueMap KLPTextView::klp_typing_attributes() const {
    return typingAttributes();
}

plat::Range KLPTextView::klp_full_range() const {
    return util_str_full_range(string());
}

void KLPTextView::klp_print_all_attributes() const {
    util_print_all_attributes(*textStorage());
}
void KLPTextView::klp_print_selected_attributes() const {
    util_print_attributes(*textStorage(), klp_selected_content());
}

plat::Range KLPTextView::klp_cap_range(plat::Range range) const {
    return util_str_cap_range(string(), range);
}
plat::Range KLPTextView::klp_selected_content() const {
    return klp_cap_range(selectedRange());
}
plat::Range KLPTextView::klp_selected_line_range() const {
    return util_str_line_range(string(), klp_selected_content());
}

void KLPTextView::klp_select_end_of_line_before_new_line(plat::Range range) {
    klp_set_selected_range(util_line_before_new_line(string(), klp_cap_range(range)));
}

void KLPTextView::klp_setLinkTextAttributes(const plat::ValueMap& attributes) {
    setLinkTextAttributes(attributes);
}
void KLPTextView::klp_didChangeText() {
    didChangeText();
}

std::optional<plat::Color> KLPTextView::klp_color_preference() const {
    const auto controller = content_controller();
    if (!controller)
        return std::nullopt;
    const auto document = controller->document_controller_proxy();
    return document ? document->document_color_preference() : std::nullopt;
}

// A link colour from the shared style settings wins; the document's own colour is used when the
// style names none, and the result is empty when neither exists.
std::optional<plat::Color> KLPTextView::klp_link_color_preference() const {
    if (auto color = VDLStyleSettings::shared().color(LinkStyleElement))
        return color;
    return klp_color_preference();
}

std::shared_ptr<KLPTextView> KLPTextView::klp_text_view() const {
    return self();
}
std::shared_ptr<plat::TextView> KLPTextView::klp_ns_text_view() const {
    return self();
}

std::shared_ptr<plat::ScrollView> KLPTextView::klp_scroll_view() const {
    plat::ScrollView* scroll = enclosingScrollView();
    return scroll ? std::static_pointer_cast<plat::ScrollView>(scroll->shared()) : nullptr;
}

double KLPTextView::klp_top_inset() const {
    return textContainerInset().height;
}
plat::Point KLPTextView::klp_textContainerOrigin() const {
    return textContainerOrigin();
}
plat::Rect KLPTextView::klp_bounds() const {
    return bounds();
}

// Two kinds of miss differ for the caller: a point whose index lies past the last character, as in
// any empty text, gives nullptr, while a point on text without an attachment under it gives a
// record with no attachment.
std::shared_ptr<KLPAttachmentInfo> KLPTextView::attachment_info_for_event(const plat::Event& event) const {
    auto* self_view = const_cast<KLPTextView*>(this);
    const plat::Point point = convertPoint_fromView(event.locationInWindow(), nullptr);
    const plat::Index index = self_view->characterIndexForInsertionAtPoint(point);
    const QString text = string();
    if (index >= plat::Index(text.size()))
        return nullptr;
    // An insertion index can fall on either side of the character under the point, so the
    // attachments of the whole line are tried and the rectangle decides.
    const plat::Range line = util_str_line_range(text, klp_cap_range({index, 0}));
    const auto manager = klp_layoutManager();
    // Without a hit the record holds no attachment and the range (0, 0).
    auto info = std::make_shared<KLPAttachmentInfo>();
    info->setAttachment_range({0, 0});
    textStorage()->enumerateAttribute(
        plat::AttributeKey::Attachment, line, 0, [&](const plat::Value& value, plat::Range run, bool& stop) {
            const auto attachment = value.to_object_as<plat::TextAttachment>();
            if (!attachment)
                return;
            const plat::Rect rect = manager ? manager->klp_boundingRectForCharRange(run) : plat::Rect();
            if (!rect.contains(point))
                return;
            info->setAttachment(attachment);
            info->setAttachment_rect(rect);
            info->setAttachment_range(run);
            stop = true;
        });
    return info;
}

// MARK: Editor operations

plat::Rect KLPTextView::klp_text_cursor_rect() {
    const auto container = textContainer();
    const auto manager = layoutManager();
    if (!container || !manager)
        return {};
    const plat::Rect used = manager->usedRectForTextContainer(*container);
    double bottom = used.origin.y + used.size.height;
    // The extra fragment is the blank last line after a closing line end, which the used rectangle
    // may not cover. With used text from 0 to 40 and an extra line at 40 of height 20, the bottom
    // becomes 60.
    const plat::Rect extra = manager->extraLineFragmentRect();
    if (!extra.empty())
        bottom = std::max(bottom, extra.origin.y + extra.size.height);
    return {textContainerOrigin(), {container->size().width, std::max(0.0, bottom)}};
}

void KLPTextView::klp_invalidate_cursor_rects() {
    if (plat::Window* w = window())
        w->invalidateCursorRectsForView(this);
}

void KLPTextView::replace_final_attr(const plat::AttributedString& text, plat::Range range,
                                     bool keep_inline_code) {
    KLPTextViewHelper::util_replace_final_attr(text, *this, range, keep_inline_code);
}

// Looks at direct subviews and leaves out hidden ones, so the result is what is on display, not
// all the attachments in the text.
std::vector<std::shared_ptr<plat::View>> KLPTextView::klp_attachment_views() const {
    std::vector<std::shared_ptr<plat::View>> views;
    for (const auto& subview : subviews())
        if (!subview->isHidden() && dynamic_cast<KLPViewTextAttachmentView*>(subview.get()))
            views.push_back(subview);
    return views;
}

// Climbs from the given view, which may itself be the attachment's view, and stops at this text
// view. A null view gives nullptr.
std::shared_ptr<plat::View> KLPTextView::klp_attachment_view_containing(plat::View* view) const {
    for (plat::View* v = view; v && v != this; v = v->superview())
        if (dynamic_cast<KLPViewTextAttachmentView*>(v))
            return v->shared();
    return nullptr;
}

// The index is ignored: the panel has one item, the attachment last double-clicked according to
// the controller. A missing role, attachment, wrapper or path gives an empty URL.
QUrl KLPTextView::previewPanel_previewItemAtIndex(int) const {
    const auto views = klp_role<KLPContentViewsProtocol>(content_controller());
    const auto attachment = views ? views->double_clicked_attachment() : nullptr;
    const auto wrapper = attachment ? attachment->klp_file_wrapper() : nullptr;
    if (!wrapper)
        return {};
    const QString path = util_url_for_filewrapper(*wrapper);
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

// MARK: Platform overrides

void KLPTextView::viewDidMoveToWindow() {
    plat::TextView::viewDidMoveToWindow();
    updateTrackingAreas();
}

void KLPTextView::viewDidChangeFrameSize(plat::Size old_size) {
    plat::TextView::viewDidChangeFrameSize(old_size);
    // Cursor rectangles were laid out for the old size, so the window is asked to rebuild them.
    klp_invalidate_cursor_rects();
}

void KLPTextView::updateTrackingAreas() {
    plat::TextView::updateTrackingAreas();
    // The former area is removed first; this method runs again on each window change, and leftover
    // areas would deliver the same mouse move more than once.
    if (m_tracking_area)
        removeTrackingArea(m_tracking_area.get());
    // The rectangle is empty: the area follows the visible rectangle.
    m_tracking_area = std::make_shared<plat::TrackingArea>(plat::Rect(),
                                                           plat::TrackingArea::MouseMoved |
                                                               plat::TrackingArea::ActiveInKeyWindow |
                                                               plat::TrackingArea::InVisibleRect,
                                                           shared());
    addTrackingArea(m_tracking_area);
}

// Made on first use, since it needs shared ownership of the view, and the same manager is returned
// from then on.
std::shared_ptr<plat::UndoManager> KLPTextView::undoManager() {
    if (!m_undo_manager) {
        m_undo_manager = std::make_shared<KLPUndoManager>();
        m_undo_manager->setText_view(self());
        // Like the platform's own: one undo step per event, closed once the
        // event's work is done (a main-queue turn later).
        m_undo_manager->setGroupsByEvent(true);
        // The manager stores this closure, so a strong pointer in it would keep the manager alive
        // through itself. A turn still queued when the manager has gone does nothing.
        std::weak_ptr<KLPUndoManager> weak = m_undo_manager;
        m_undo_manager->setEventGroupScheduler([weak] {
            plat::MainQueue::shared().async([weak] {
                if (auto manager = weak.lock())
                    manager->endEventGroup();
            });
        });
    }
    return m_undo_manager;
}

// Asks the controller, inserts, then tells it. Without any controller the key does nothing.
void KLPTextView::insertNewline(plat::UserInterfaceItem* sender) {
    // A controller that does not serve events lets the new line in.
    const auto controller = content_controller();
    if (!controller)
        return;
    if (const auto events = klp_role<KLPContentEventsProtocol>(controller);
        events && !events->controller_will_insert_newline(sender))
        return;
    // Set just for the platform's insertion, and already cleared when the controller hears that
    // the line is in.
    m_inserting_new_line = true;
    plat::TextView::insertNewline(sender);
    m_inserting_new_line = false;
    // The controller is looked up afresh, because the insertion can run code that replaces or
    // detaches it.
    if (const auto still = klp_role<KLPContentEventsProtocol>(content_controller()))
        still->controller_did_insert_newline(sender);
}

void KLPTextView::insertNewlineIgnoringFieldEditor(plat::UserInterfaceItem* sender) {
    const auto controller = content_controller();
    if (!controller)
        return;
    if (const auto events = klp_role<KLPContentEventsProtocol>(controller);
        events && !events->controller_will_insert_newline_ignoring_field_editor(sender))
        return;
    plat::TextView::insertNewlineIgnoringFieldEditor(sender);
    if (const auto still = klp_role<KLPContentEventsProtocol>(content_controller()))
        still->controller_did_insert_newline_ignoring_field_editor(sender);
}

// The earlier flag value is put back instead of false, so an insertion started inside another
// doesn't end the outer one's mark: the inner call finds true and restores true, and the outer one
// then restores false.
void KLPTextView::insertText(const QString& text, plat::Range replacementRange) {
    const bool was = m_inserting_text;
    m_inserting_text = true;
    plat::TextView::insertText(text, replacementRange);
    m_inserting_text = was;
}

// The controller's answer true means the platform goes on with the click. On false, or without an
// events role, the click stops here.
void KLPTextView::mouseDown(const plat::Event& e) {
    const auto events = klp_role<KLPContentEventsProtocol>(content_controller());
    if (events && events->content_mouse_down(e))
        plat::TextView::mouseDown(e);
}

void KLPTextView::mouseMoved(const plat::Event& e) {
    const auto events = klp_role<KLPContentEventsProtocol>(content_controller());
    if (events && events->content_mouse_moved(e))
        plat::TextView::mouseMoved(e);
}

// The platform sets its cursor first, so the controller has the last word.
void KLPTextView::cursorUpdate(const plat::Event& e) {
    plat::TextView::cursorUpdate(e);
    if (const auto events = klp_role<KLPContentEventsProtocol>(content_controller()))
        events->content_cursor_update(e);
}

// Here true has the opposite sense to the mouse methods: the controller has placed its own
// rectangles and the platform's are skipped.
void KLPTextView::resetCursorRects() {
    const auto events = klp_role<KLPContentEventsProtocol>(content_controller());
    if (events && events->content_reset_cursor_rects())
        return;
    plat::TextView::resetCursorRects();
}

bool KLPTextView::performKeyEquivalent(const plat::Event& e) {
    // The mask drops device-specific bits, and the test is for equality, so Command+K matches but
    // Command+Shift+K goes on to the platform.
    const unsigned flags = unsigned(e.modifierFlags()) & plat::DeviceIndependentFlagsMask;
    if (flags == unsigned(plat::Command) && e.charactersIgnoringModifiers() == QLatin1String("k")) {
        const auto events = klp_role<KLPContentEventsProtocol>(content_controller());
        if (events && events->content_edit_link_command())
            return true;
    }
    return plat::TextView::performKeyEquivalent(e);
}

// True means the controller has dealt with the find command; on false the two callers below hand
// it to the platform's own finder.
bool KLPTextView::content_find_action(plat::UserInterfaceItem* sender) {
    const auto events = klp_role<KLPContentEventsProtocol>(content_controller());
    return events && events->content_perform_find_action(sender);
}

void KLPTextView::performFindPanelAction(plat::UserInterfaceItem* sender) {
    if (!content_find_action(sender))
        plat::TextView::performFindPanelAction(sender);
}

void KLPTextView::performTextFinderAction(plat::UserInterfaceItem* sender) {
    if (!content_find_action(sender))
        plat::TextView::performTextFinderAction(sender);
}

bool KLPTextView::validateUserInterfaceItem(plat::UserInterfaceItem& item) {
    const QString action = plat::normalized_action(item.action());
    const bool find = action == QLatin1String("performFindPanelAction") ||
                      action == QLatin1String("performTextFinderAction");
    // With a controller, the item's tag alone decides: the five listed actions are enabled and
    // other find actions disabled, whatever the platform would say. Without one, the platform
    // validates them.
    if (find && content_controller()) {
        switch (item.tag()) {
        case plat::FindActionShowFindInterface:
        case plat::FindActionNext:
        case plat::FindActionPrevious:
        case plat::FindActionSetSearchString:
        case plat::FindActionShowReplaceInterface:
            return true;
        default:
            return false;
        }
    }
    return plat::TextView::validateUserInterfaceItem(item);
}
