// Links in the editor: the icons behind them kept up to date once per turn
// of the main queue, the link editor opened from an icon, Command-K, the
// Link command or the context menu, and clicked links opened by the rule of
// VDLLinkOpening.

#include "Vardelle/Editor/KLPContentViewController.h"

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/TextView/KLPTextViewHelper.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Editor/VDLLinkEditController.h"
#include "Vardelle/Editor/VDLLinkOpening.h"

using plat::Range;

namespace {

// Keeps link icons in step with the text and turns clicks, commands and menu choices on links into
// a link popover or an opened address. Edits report their ranges, which are merged until the next
// main queue turn and then handed to one icon update. Editing an existing link goes through
// content_edit_link_at_index, which looks the link up from a character index; content_link shows
// the popover itself when the caret is on no link. The popover is held in m_link_popover, and an
// open one is closed before the next is shown.
constexpr auto kCustomLinkIcon = "custom_link_icon";
constexpr auto kEditLinkAction = "edit_link_menu_action:";

} // namespace

// Updates the icons in `range` at once. The flag stays set during the call because the update
// changes attributes, and the edit notices these cause must find it set in
// refresh_link_icons_after_edit. A nested call returns without doing anything.
void KLPContentViewController::refresh_link_icons(Range range) {
    if (m_link_icons_updating || !m_textview)
        return;
    m_link_icons_updating = true;
    KLPTextViewHelper::util_update_link_icons(*m_textview, range);
    m_link_icons_updating = false;
}

void KLPContentViewController::refresh_link_icons_after_edit(Range range) {
    // The icon update's own attribute changes come back here: no new update.
    if (m_link_icons_updating)
        return;
    // A block is already queued, so the range is only widened: edits at {10, 5} and {40, 2} end in
    // one update over {10, 32}.
    if (m_link_icons_refresh_pending) {
        m_link_icons_pending_range = plat::range_union(m_link_icons_pending_range, range);
        return;
    }
    m_link_icons_refresh_pending = true;
    m_link_icons_pending_range = range;
    const auto weak = weak_self();
    // The block holds the controller weakly, so a queued update does not keep a closed editor
    // alive.
    plat::MainQueue::shared().async([weak] {
        const auto controller = weak.lock();
        if (!controller || !controller->m_link_icons_refresh_pending)
            return;
        controller->m_link_icons_refresh_pending = false;
        controller->refresh_link_icons(controller->m_link_icons_pending_range);
    });
}

// Gives the index of the character whose icon lies under the event, or NotFound. Only the
// paragraph under the pointer is searched, so the cost does not grow with the whole text.
plat::Index KLPContentViewController::link_icon_index_for_event(const plat::Event& event) {
    if (!m_textview)
        return plat::NotFound;
    const std::shared_ptr<plat::TextStorage> storage = m_textview->textStorage();
    const plat::Index length = storage->length();
    if (length == 0)
        return plat::NotFound;
    const auto manager = m_textview->klp_layoutManager();
    if (!manager)
        return plat::NotFound;
    const plat::Point point = m_textview->convertPoint_fromView(event.locationInWindow(), nullptr);
    // A click behind the text can give an index equal to the length, where there is no character:
    // with 12 characters, 12 becomes 11. Empty text has returned above, so length - 1 cannot go
    // below zero.
    const plat::Index index = std::min(m_textview->characterIndexForInsertionAtPoint(point), length - 1);
    const Range line = plat::paragraph_range(storage->string(), index);
    plat::Index found = plat::NotFound;
    storage->enumerateAttribute(QString::fromLatin1(kCustomLinkIcon), line, 0,
                                [&](const plat::Value& value, Range run, bool& stop) {
                                    if (value.is_null())
                                        return;
                                    for (plat::Index i = run.location; i < run.max(); ++i) {
                                        // The empty test has to come before the margin of 2 on
                                        // each side, which would turn a 0 by 0 rectangle into a 4
                                        // by 4 one that a click could hit.
                                        const plat::Rect icon = manager->klp_link_icon_rect(i);
                                        if (!icon.empty() && icon.inset(-2, -2).contains(point)) {
                                            found = i;
                                            stop = true;
                                            return;
                                        }
                                    }
                                });
    return found;
}

// `index` may be any character of the link, since the full range and address are looked up here.
// Without a link at that index nothing opens, and a popover already open stays.
void KLPContentViewController::content_edit_link_at_index(plat::Index index) {
    if (!m_textview)
        return;
    QUrl url;
    const Range range = KLPTextViewHelper::util_link_range_at_index(index, *m_textview, &url);
    if (!range.found() || range.length == 0)
        return;
    const auto manager = m_textview->klp_layoutManager();
    // The icon is asked for at the link's last character: for a link at {20, 8} that is 27. If
    // there is no icon rectangle, the popover is anchored to the link's text instead.
    plat::Rect anchor = manager ? manager->klp_link_icon_rect(range.max() - 1) : plat::Rect();
    if (anchor.empty() && manager)
        anchor = manager->klp_boundingRectForCharRange(range);
    if (m_link_popover)
        m_link_popover->close();
    m_link_popover = VDLLinkEditController::show_for_text_view(
        m_textview, range, url.isEmpty() ? std::nullopt : std::optional<QUrl>(url), anchor, m_textview.get());
}

// Returns true when the caret, or the start of the selection, is on a link, and false when the
// caller has to act itself, as content_link does.
bool KLPContentViewController::content_edit_link_command() {
    if (!m_textview)
        return false;
    plat::Index index = m_textview->selectedRange().location;
    const plat::Index length = m_textview->textStorage()->length();
    // A caret behind the last character is moved onto it, so a link that ends the text is still
    // found. Index 0 is left alone because in empty text length - 1 would be negative.
    if (index != 0 && index >= length)
        index = length - 1;
    const Range range = KLPTextViewHelper::util_link_range_at_index(index, *m_textview);
    if (!range.found() || range.length == 0)
        return false;
    content_edit_link_at_index(index);
    return true;
}

void KLPContentViewController::content_link(plat::UserInterfaceItem*) {
    if (content_edit_link_command())
        return;
    // No link at the caret: the link popover stands in for a link panel and
    // makes the selected text (or, without a selection, the title typed) a
    // link.
    if (!m_textview)
        return;
    const Range range = m_textview->klp_cap_range(m_textview->selectedRange());
    const auto manager = m_textview->klp_layoutManager();
    plat::Rect anchor =
        manager && range.length > 0 ? manager->klp_boundingRectForCharRange(range) : plat::Rect();
    // Without a selection, or when the layout gives no rectangle for it, the popover points at the
    // caret.
    if (anchor.empty())
        anchor = m_textview->insertionPointRect();
    if (m_link_popover)
        m_link_popover->close();
    m_link_popover =
        VDLLinkEditController::show_for_text_view(m_textview, range, std::nullopt, anchor, m_textview.get());
}

// The menu item carries the character index put there by textView_menu. The cast needs exactly
// plat::Index; an item holding another type is ignored.
void KLPContentViewController::edit_link_menu_action(plat::MenuItem& item) {
    if (const plat::Index* index = std::any_cast<plat::Index>(&item.representedObject()))
        content_edit_link_at_index(*index);
}

// False is returned only for a value that yields no address, which leaves the click to the text
// view.
bool KLPContentViewController::textView_clickedOnLink(plat::TextView&, const plat::Value& link, plat::Index) {
    const std::optional<QUrl> url = plat::link_url(link);
    if (!url)
        return false;
    // An address without a scheme is a web address the user typed bare.
    QUrl target = *url;
    if (target.scheme().isEmpty() && !util_is_valid_url_string(url->toString()))
        target = QUrl(util_validate_http_url_string(url->toString()));
    const VDLLinkOpening::Outcome outcome = VDLLinkOpening::open(target);
    if (outcome == VDLLinkOpening::Outcome::Failed)
        KLPLogger::shared().WQMLogWarn("%s [Line %d] link: %@ could not be opened",
                                       {__func__, __LINE__, target.toDisplayString()});
    // The editor decided in every case; the text view must not open it again.
    return true;
}

std::shared_ptr<plat::Menu> KLPContentViewController::textView_menu(plat::TextView& textView,
                                                                    std::shared_ptr<plat::Menu> menu,
                                                                    const plat::Event&,
                                                                    plat::Index characterIndex) {
    if (!menu || !m_textview)
        return menu;
    plat::Window* window = textView.window();
    if (textView.isEditable() && window && window->firstResponder() != &textView) {
        KLPLogger::shared().WQMLogVerbose("%s [Line %d] first responder -> %@ (context menu)",
                                          {__func__, __LINE__, textView.class_name()});
        window->makeFirstResponder(&textView);
    }
    // The item is hidden rather than removed, so the list being walked keeps its length.
    for (const std::shared_ptr<plat::MenuItem>& item : menu->items())
        if (item->title().toLower() == QLatin1String("font"))
            item->setHidden(true);
    const Range link = KLPTextViewHelper::util_link_range_at_index(characterIndex, *m_textview);
    if (link.found() && link.length > 0) {
        const QString title =
            KLPLocalization::shared().lang(QStringLiteral("Edit Link…"), QStringLiteral("Edit Link…"));
        auto item = std::make_shared<plat::MenuItem>(title, QString::fromLatin1(kEditLinkAction));
        item->setTarget(self());
        // The index is stored, not the link's range, so the link is looked up afresh when the item
        // is chosen.
        item->setRepresentedObject(characterIndex);
        menu->insertItem(item, 0);
        menu->insertItem(plat::MenuItem::separatorItem(), 1);
    }
    return menu;
}
