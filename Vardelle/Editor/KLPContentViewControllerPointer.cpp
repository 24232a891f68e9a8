// What a click does in the editor, which cursor the pointer shows, where the
// text view's cursor rectangles lie, and the files that stand for
// attachments.

#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPMainViewController.h"

#include "Orvane/Core/Attachments/KLPAttachmentInfo.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteViewController.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Formatting/KLPUndoHelper.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Views/KLPCursorRects.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"

#include <QDir>
#include <QFileInfo>

using plat::Range;

namespace {

// Decides what a mouse click does in the text, keeps the pointer's cursor in line with that, and
// puts files into and out of attachments. A click is tried against link icons, then tags, then
// attachments, and the boolean result says whether the text view may go on with it. Cursors come
// from enumerate_cursor_regions, which serves both the live lookup at one point and the cursor
// rectangles of the visible text. Sticky notes open in a popover held in m_my_popover_note, whose
// result returns through did_change_note. Attachment contents are written to a temporary folder
// whose path is fixed on first use.
constexpr auto kCustomTag = "custom_tag";
constexpr auto kCustomLinkIcon = "custom_link_icon";

// The English text serves as both arguments of the lookup, so the call sites need no separate
// keys.
QString localized(const char* english) {
    const QString text = QString::fromUtf8(english);
    return KLPLocalization::shared().lang(text, text);
}

} // namespace

// MARK: Clicks

bool KLPContentViewController::content_mouse_down(const plat::Event& event) {
    if (!m_textview)
        return true;
    // A link's icon opens the link editor; no click on it goes further.
    if (const plat::Index icon = link_icon_index_for_event(event); icon != plat::NotFound) {
        // The second click of a double click is swallowed without opening the editor again.
        if (event.clickCount() == 1)
            content_edit_link_at_index(icon);
        return false;
    }

    QString tag_name;
    const Range tag = tag_range_for_event(event, &tag_name);
    if (tag.found() && !tag_name.isEmpty() && event.clickCount() == 1) {
        const Range selected = m_textview->selectedRange();
        // Both edges count as inside: for a tag at {10, 5}, carets from 10 to 15 do. This reads
        // the selection from before the click, so a tag the user is already editing takes the
        // click as text.
        const bool caret_in_tag =
            selected.length == 0 && selected.location >= tag.location && selected.location <= tag.max();
        const bool option = (event.modifierFlags() & plat::Option) != 0;
        const auto delegate = m_content_editing_delegate.lock();
        // With Option held, the caret in the tag or no delegate alive, the click falls through to
        // the attachment checks and normally to the text view.
        if (delegate && !option && !caret_in_tag) {
            delegate->content_tag_clicked(tag_name);
            return false;
        }
    }

    const std::shared_ptr<KLPAttachmentInfo> info = m_textview->attachment_info_for_event(event);
    if (!info || !info->attachment())
        return true;
    const std::shared_ptr<plat::TextAttachment> attachment = info->attachment();
    // Images and files are selected as a whole on a click; checkboxes and notes are not.
    if (std::dynamic_pointer_cast<KLPImageTextAttachment>(attachment) ||
        std::dynamic_pointer_cast<KLPFileTextAttachment>(attachment))
        m_textview->setSelectedRange(info->attachment_range());

    // This stands before the checkbox and note branches, so the second click of a double click
    // neither toggles a checkbox back nor opens a note again.
    if (event.clickCount() == 2) {
        const auto base = std::dynamic_pointer_cast<KLPBaseTextAttachmentProtocol>(attachment);
        if (base && base->klp_file_wrapper()) {
            // The attachment is remembered before the hook runs, so it is already set when the
            // preview panel toggles. The hook itself may be empty.
            m_double_clicked_attachment = base;
            if (const auto& toggle = KLPDocumentInterfaceHooks::shared().toggle_preview_panel)
                toggle(m_textview);
        }
        return true;
    }
    // A checkbox ends the click here, so the text view does not act on it as well.
    if (std::dynamic_pointer_cast<KLPCheckboxTextAttachment>(attachment)) {
        toggle_checkbox(attachment, info->attachment_range());
        return false;
    }
    if (std::dynamic_pointer_cast<KLPNoteTextAttachment>(attachment)) {
        show_note_attachment(attachment, info->attachment_rect());
        return true;
    }
    return true;
}

// The cast is unchecked: callers must have made sure that the attachment is a checkbox, as
// content_mouse_down does.
void KLPContentViewController::toggle_checkbox(const std::shared_ptr<plat::TextAttachment>& attachment,
                                               Range range) {
    const auto checkbox = std::static_pointer_cast<KLPCheckboxTextAttachment>(attachment);
    // The undo name tells the state being entered: a box that is checked now gives "Unchecked".
    const QString name = checkbox->check_status() ? localized("Unchecked") : localized("Checked");
    // The undo step is registered while the checkbox still holds its old state, so this must stay
    // ahead of the change below.
    KLPUndoHelper::util_undo(*m_textview, name, KLPUndoHelper::ActionCheckboxToggle, std::nullopt, range);
    checkbox->setCheck_status(!checkbox->check_status());
    // Only the attachment's state changed, not the text, so the redraw has to be asked for.
    if (const auto manager = m_textview->layoutManager())
        manager->invalidateDisplayForCharacterRange(range);
    refresh_checked_rows(range);
    if (const auto pieces = klp_role<KLPDocumentPiecesProtocol>(document_controller_proxy()))
        pieces->doc_updated_content();
}

// Gives the range of the tag under the event and, if `name` is set, its name. NotFound means no
// tag, and `name` is then left untouched.
Range KLPContentViewController::tag_range_for_event(const plat::Event& event, QString* name) {
    const Range none{plat::NotFound, 0};
    if (!m_textview)
        return none;
    const std::shared_ptr<plat::TextStorage> storage = m_textview->textStorage();
    const plat::Point point = m_textview->convertPoint_fromView(event.locationInWindow(), nullptr);
    const plat::Index index = m_textview->characterIndexForInsertionAtPoint(point);
    // The index equals the length for a click behind the last character, where no attribute can be
    // read. Here that simply means no tag.
    if (index >= storage->length())
        return none;
    Range range;
    // Two lookups at the same index: this one supplies the value, the next one only fills in the
    // range it covers.
    const plat::Value value = storage->attribute(QString::fromLatin1(kCustomTag), index, nullptr);
    storage->attribute(QString::fromLatin1(kCustomTag), index, &range);
    if (!value.is_dictionary() || range.length == 0)
        return none;
    // The index names the nearest character, even for a click in the blank space beside a line, so
    // the tag's rectangle must also contain the point.
    const auto manager = m_textview->klp_layoutManager();
    if (!manager || !manager->klp_boundingRectForCharRange(range).contains(point))
        return none;
    if (name)
        *name = value.to_dictionary().value(QStringLiteral("name")).to_string();
    return range;
}

// MARK: Sticky notes

void KLPContentViewController::show_note_attachment(const std::shared_ptr<plat::TextAttachment>& attachment,
                                                    plat::Rect frame) {
    // A wrong attachment type or a missing text view ends the call before an open popover is
    // touched.
    const auto note = std::dynamic_pointer_cast<KLPNoteTextAttachment>(attachment);
    if (!note || !m_textview)
        return;
    if (frame.empty()) {
        // A note just inserted has no hit rectangle: its own character's.
        const Range range = KLPTextAttachmentHelper::attachment_range(*m_textview, attachment);
        if (const auto manager = m_textview->klp_layoutManager(); manager && range.length > 0) {
            frame = manager->klp_boundingRectForCharRange(range);
            frame.origin.x += m_textview->textContainerOrigin().x;
            frame.origin.y += m_textview->textContainerOrigin().y;
        }
    }
    // A fresh controller is made for each opening. It gets the text view's original typing
    // attributes, the note, and this controller as the delegate that hears of changes.
    auto controller = std::make_shared<KLPNoteViewController>();
    controller->typing_attributes = m_textview->original_typing_attributes();
    controller->setPreferredContentSize({300, 300});
    controller->note_attachment = note;
    controller->setNote_delegatex(self());

    // The local copy keeps the popover alive while it closes, even if the member is reset or
    // replaced meanwhile.
    if (const auto open = m_my_popover_note)
        open->close();
    auto popover = std::make_shared<plat::Popover>();
    popover->setBehavior(plat::Popover::Behavior::Transient);
    popover->setContentViewController(controller);
    popover->setDelegate(self());
    // The popover is stored before it is shown, so the member is set while it appears. The catch
    // below clears it again if showing fails.
    m_my_popover_note = popover;
    try {
        // The anchor is 32 wide whatever the width of the note's rectangle.
        popover->showRelativeToRect({frame.x(), frame.y(), 32, frame.height()}, m_textview.get(),
                                    plat::RectEdge::MinY);
    } catch (const std::exception& e) {
        KLPLogger::shared().WQMLogError("%s [Line %d] %@ show_note_attachment %@",
                                        {__func__, __LINE__, class_name(), QString::fromUtf8(e.what())});
        m_my_popover_note.reset();
    }
}

// Stores the edited text in the note, null content clearing it, and then closes the popover.
void KLPContentViewController::did_change_note(const std::shared_ptr<plat::TextAttachment>& attachment,
                                               const std::shared_ptr<plat::AttributedString>& content) {
    const auto note = std::dynamic_pointer_cast<KLPNoteTextAttachment>(attachment);
    if (!note || !m_textview)
        return;
    note->setNote_text(content ? std::optional<plat::AttributedString>(*content) : std::nullopt);
    // The note's text lives in its attachment, not among the characters of the editor, so the
    // change has to be announced by hand.
    m_textview->klp_didChangeText();
    if (const auto open = m_my_popover_note)
        open->close();
}

// MARK: Cursors

void KLPContentViewController::enumerate_cursor_regions(Range range,
                                                        const std::function<void(bool, plat::Rect)>& block) {
    // Calls `block` for each region in `range`, with true for a hand and false for an arrow.
    // Regions can overlap, and it is the callers who decide which one wins. Links are reported
    // first, then icons, tags and attachments.
    if (!m_textview)
        return;
    const std::shared_ptr<plat::TextStorage> storage = m_textview->textStorage();
    const auto manager = m_textview->klp_layoutManager();
    const auto container = m_textview->textContainer();
    const Range capped = m_textview->klp_cap_range(range);
    if (!storage || !manager || !container || capped.length == 0)
        return;
    const plat::Point origin = m_textview->textContainerOrigin();

    storage->enumerateAttribute(
        plat::AttributeKey::Link, capped, 0, [&](const plat::Value& value, Range run, bool&) {
            if (value.is_null())
                return;
            // Layout works in glyphs, so the characters are converted first. The NotFound range
            // means that no selection is involved, and a link that wraps gives a rectangle for
            // each of its lines.
            const Range glyphs = manager->glyphRangeForCharacterRange(run);
            manager->enumerateEnclosingRectsForGlyphRange(glyphs, Range{plat::NotFound, 0}, *container,
                                                          [&](plat::Rect rect, bool&) {
                                                              // These rectangles are relative to the text
                                                              // container; adding its origin puts them into the
                                                              // text view's coordinates.
                                                              rect.origin.x += origin.x;
                                                              rect.origin.y += origin.y;
                                                              block(true, rect);
                                                          });
        });
    storage->enumerateAttribute(QString::fromLatin1(kCustomLinkIcon), capped, 0,
                                [&](const plat::Value& value, Range run, bool&) {
                                    if (value.is_null())
                                        return;
                                    for (plat::Index i = run.location; i < run.max(); ++i) {
                                        const plat::Rect icon = manager->klp_link_icon_rect(i);
                                        // The margin matches the one in link_icon_index_for_event,
                                        // so the hand shows where a click would open the link
                                        // editor. Change both together.
                                        if (!icon.empty())
                                            block(true, icon.inset(-2, -2));
                                    }
                                });
    storage->enumerateAttribute(QString::fromLatin1(kCustomTag), capped, 0,
                                [&](const plat::Value& value, Range run, bool&) {
                                    if (value.is_dictionary())
                                        block(true, manager->klp_boundingRectForCharRange(run));
                                });
    storage->enumerateAttribute(
        plat::AttributeKey::Attachment, capped, 0, [&](const plat::Value& value, Range run, bool&) {
            const auto attachment = value.to_object_as<plat::TextAttachment>();
            if (!attachment)
                return;
            // Checkboxes and notes react to a single click and get the hand; other attachments are
            // reported with the arrow.
            const bool hand = std::dynamic_pointer_cast<KLPCheckboxTextAttachment>(attachment) ||
                              std::dynamic_pointer_cast<KLPNoteTextAttachment>(attachment);
            for (plat::Index i = run.location; i < run.max(); ++i)
                block(hand, manager->klp_boundingRectForCharRange({i, 1}));
        });
}

std::vector<std::shared_ptr<plat::View>> KLPContentViewController::overlay_views() const {
    // Overlays float over the editor only inside the note's main view.
    if (const auto* main = dynamic_cast<const KLPMainViewController*>(parentViewController()))
        return main->main_overlay_views();
    return {};
}

// `window_point` is in window coordinates and is converted for each overlay in turn.
bool KLPContentViewController::is_point_over_overlay(plat::Point window_point) const {
    for (const std::shared_ptr<plat::View>& overlay : overlay_views()) {
        // An overlay outside a window has no place that a window point could be converted to.
        if (!overlay->window())
            continue;
        if (overlay->bounds().contains(overlay->convertPoint_fromView(window_point, nullptr)))
            return true;
    }
    return false;
}

// Chooses the cursor for a point in window coordinates. No value means that the cursor is not the
// editor's to set: there is no window, an overlay is on top, or another view was hit.
std::optional<plat::Cursor> KLPContentViewController::content_cursor_at_point(plat::Point point) {
    if (!m_textview)
        return std::nullopt;
    plat::Window* window = m_textview->window();
    if (!window)
        return std::nullopt;
    if (is_point_over_overlay(point))
        return std::nullopt;
    const std::shared_ptr<plat::View> content = window->contentView();
    // A hit test takes its point in the coordinates of the view's superview, so it starts from the
    // view around the content view where there is one.
    plat::View* frame_view = content && content->superview() ? content->superview() : content.get();
    plat::View* hit = frame_view ? frame_view->hitTest(point) : nullptr;
    if (!hit || (hit != m_textview.get() && !hit->isDescendantOf(m_textview.get())))
        return std::nullopt;
    if (hit != m_textview.get()) {
        // Inside an attachment's own view: its text inputs and web pages
        // choose their cursor themselves, the rest shows the arrow.
        for (plat::View* v = hit; v && v != m_textview.get(); v = v->superview())
            if (KLPIsTextInputView(v) || v->class_name().contains(QLatin1String("WebView")))
                return std::nullopt;
        return plat::Cursor::arrowCursor();
    }

    const plat::Point local = m_textview->convertPoint_fromView(point, nullptr);
    // This is the answer when no region claims the point: the text cursor over the text area, the
    // arrow in the margins.
    const plat::Cursor text_cursor = m_textview->klp_text_cursor_rect().contains(local)
                                         ? plat::Cursor::IBeamCursor()
                                         : plat::Cursor::arrowCursor();
    const plat::Index length = m_textview->textStorage()->length();
    if (length == 0)
        return text_cursor;
    const plat::Index index = std::min(m_textview->characterIndexForInsertionAtPoint(local), length - 1);
    // Only the paragraph under the pointer is examined, which keeps the work small for a call made
    // on every mouse move.
    const Range line = plat::paragraph_range(m_textview->string(), index);
    std::optional<plat::Cursor> chosen;
    enumerate_cursor_regions(line, [&](bool hand, plat::Rect rect) {
        if (!rect.contains(local))
            return;
        if (chosen == plat::Cursor::pointingHandCursor())
            return; // a hand, once chosen, stays
        // A linked image shows why the hand must win: its link is reported first with a hand, then
        // its attachment with an arrow, which would otherwise replace it.
        chosen = hand ? plat::Cursor::pointingHandCursor() : plat::Cursor::arrowCursor();
    });
    return chosen ? *chosen : text_cursor;
}

// Builds rectangles that do not compete: the text cursor's area is cut around everything else, and
// hands are cut around overlays and attachment views. False is returned only without a text view;
// with nothing visible there is nothing to add.
bool KLPContentViewController::content_reset_cursor_rects() {
    if (!m_textview)
        return false;
    const plat::Rect visible = m_textview->visibleRect();
    if (visible.empty())
        return true;
    std::vector<plat::Rect> exclusions;
    // Overlays live in another view, so their bounds are converted. The frames of the text view's
    // own subviews below are already in its coordinates.
    for (const std::shared_ptr<plat::View>& overlay : overlay_views())
        exclusions.push_back(m_textview->convertRect_fromView(overlay->bounds(), overlay.get()));
    // The views the text view shows of its attachments decide for themselves.
    for (const std::shared_ptr<plat::View>& attachment_view : m_textview->subviews())
        if (!attachment_view->isHidden())
            exclusions.push_back(attachment_view->frame());

    std::vector<plat::Rect> hands;
    std::vector<plat::Rect> arrows;
    enumerate_cursor_regions(get_viewable_range(*m_textview), [&](bool hand, plat::Rect rect) {
        // Regions come from the viewable range but may reach past the visible area, so they are
        // clipped and dropped when nothing is left.
        const plat::Rect clipped = rect.intersected(visible);
        if (clipped.empty())
            return;
        (hand ? hands : arrows).push_back(clipped);
    });

    std::vector<plat::Rect> beams;
    const plat::Rect text_rect = m_textview->klp_text_cursor_rect().intersected(visible);
    if (!text_rect.empty())
        beams.push_back(text_rect);
    for (const plat::Rect& hole : exclusions)
        beams = KLPRectsSubtracting(beams, hole);
    // Arrow regions are only cut out of the text cursor's area and get no rectangle of their own.
    for (const plat::Rect& hole : arrows)
        beams = KLPRectsSubtracting(beams, hole);
    // Cutting a hole can split a rectangle: a beam from x 0 to 100 with a link of the same height
    // from 40 to 70 leaves 0 to 40 and 70 to 100.
    for (const plat::Rect& hole : hands)
        beams = KLPRectsSubtracting(beams, hole);
    for (const plat::Rect& rect : beams)
        m_textview->addCursorRect(rect, plat::Cursor::IBeamCursor());
    for (const plat::Rect& hand : hands) {
        std::vector<plat::Rect> remaining{hand};
        // A link running under an overlay or an attachment's view keeps the hand only on the part
        // that shows.
        for (const plat::Rect& hole : exclusions)
            remaining = KLPRectsSubtracting(remaining, hole);
        for (const plat::Rect& rect : remaining)
            m_textview->addCursorRect(rect, plat::Cursor::pointingHandCursor());
    }
    return true;
}

// Sets the cursor if the editor has one for the point. The result is false either way, so a set
// cursor is not reported as the event being handled.
bool KLPContentViewController::content_mouse_moved(const plat::Event& event) {
    if (const auto cursor = content_cursor_at_point(event.locationInWindow()))
        cursor->set();
    return false;
}

// Differs from content_mouse_moved over an overlay: the lookup gives no cursor there, and this
// method sets the arrow.
void KLPContentViewController::content_cursor_update(const plat::Event& event) {
    if (!m_textview || !m_textview->window())
        return;
    const plat::Point point = event.locationInWindow();
    std::optional<plat::Cursor> cursor = content_cursor_at_point(point);
    if (!cursor && is_point_over_overlay(point))
        cursor = plat::Cursor::arrowCursor();
    if (cursor)
        cursor->set();
}

// MARK: Attach File

void KLPContentViewController::content_attach_panel_file(plat::UserInterfaceItem*) {
    if (!m_textview)
        return;
    // The selection is kept from before the sheet opens, so the files go where the user was, even
    // if the selection changes meanwhile.
    const Range remembered = m_textview->selectedRange();
    auto panel = std::make_shared<plat::OpenPanel>();
    panel->setPrompt(localized("Attach File"));
    panel->setAllowsMultipleSelection(true);
    panel->setCanChooseDirectories(false);
    const auto weak = weak_self();
    // The handler holds the panel because it reads the chosen paths from it, but the controller
    // only weakly, as the editor may close first.
    panel->beginSheetModalForWindow(m_textview->window(), [weak, panel, remembered](int response) {
        const auto controller = weak.lock();
        if (!controller || !controller->m_textview || response != plat::ModalResponse::OK)
            return;
        const std::shared_ptr<KLPTextView> view = controller->m_textview;
        // Everything is collected before the text is touched, so one file that fails leaves the
        // note unchanged, even if the files before it were read.
        plat::MutableAttributedString result;
        for (const QString& path : panel->paths()) {
            plat::Error error;
            const plat::AttributedString one = KLPTextAttachmentHelper::attributedString_paths(
                {path}, view->original_typing_attributes(), &error);
            // An empty result means failure. The return leaves the whole handler, so the remaining
            // files are not tried and only this error is shown.
            if (one.length() == 0) {
                if (const auto document = controller->document_controller_proxy())
                    document->doc_present_error(error);
                return;
            }
            result.appendAttributedString(one);
        }
        if (result.length() == 0)
            return;
        view->setSelectedRange(remembered);
        // The text may have become shorter while the sheet was open, so the range is capped before
        // it is used for the replacement.
        const Range range = view->klp_cap_range(remembered);
        // Writing straight into the storage bypasses the text view, so the permission is asked
        // here and the change announced after the batch has closed. A refusal inserts nothing.
        if (!view->klp_shouldChangeTextInRange(range, result.string()))
            return;
        {
            const auto batch = klp_editing_batch(*view);
            view->textStorage()->replaceCharactersInRange(range, result);
        }
        view->klp_didChangeText();
    });
}

// MARK: Files for attachments

QString KLPContentViewController::attachment_contents_folder() {
    // The path is worked out once and then kept. A failure stores nothing, so the next call tries
    // again. The folder itself is created by write_attachment_contents.
    if (m_attachment_folder.isEmpty()) {
        const auto temporary = plat::Folders::temporary_directory();
        if (!temporary || !m_textview)
            return {};
        m_attachment_folder =
            QDir(temporary.value()).filePath(QStringLiteral("Attachments/") + m_textview->klp_guid());
    }
    return m_attachment_folder;
}

// Writes the wrapper's contents under its own name and returns the path, or an empty string on any
// failure. An empty `folder` counts as one, which covers a failed attachment_contents_folder.
QString KLPContentViewController::write_attachment_contents(const plat::FileWrapper& wrapper,
                                                            const QString& folder) {
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    // The name comes from the note's content: one clean component, and the
    // path it makes must still lie in the folder.
    const QString name = plat::safe_path_component(util_name(wrapper));
    const QString path = utilGetGoodPath(name, folder);
    // Both sides are compared in canonical form, so a temporary folder reached through a symbolic
    // link still matches.
    const QString root = QDir(folder).canonicalPath();
    // The file may not exist yet, and its canonical path would then be empty, so its parent is
    // resolved instead. A path such as folder/a/b.txt has folder/a as its parent and is refused.
    const QString parent = QFileInfo(path).absoluteDir().canonicalPath();
    if (root.isEmpty() || parent != root)
        return {};
    const auto written = wrapper.write(path);
    if (!written) {
        KLPLogger::shared().WQMLogError("%s [Line %d] cannot write the file of an attachment %@",
                                        {__func__, __LINE__, written.error().description});
        return {};
    }
    return path;
}

// Writes the attachment's file out on each call and returns its local address. An empty address is
// returned if the attachment has no file or the file could not be written.
QUrl KLPContentViewController::textView_URLForContentsOfTextAttachment(plat::TextView&,
                                                                       plat::TextAttachment& attachment,
                                                                       plat::Index) {
    // The note's attachments keep their file themselves; a plain attachment
    // has the platform's.
    std::shared_ptr<plat::FileWrapper> wrapper;
    if (const auto* base = dynamic_cast<const KLPBaseTextAttachmentProtocol*>(&attachment))
        wrapper = base->klp_file_wrapper();
    if (!wrapper)
        wrapper = attachment.fileWrapper();
    if (!wrapper)
        return {};
    const QString path = write_attachment_contents(*wrapper, attachment_contents_folder());
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}
