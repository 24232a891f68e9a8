// Where a heading's section lies in the editor's text, bringing a heading
// into view, moving a section behind another, routing the find commands to
// the note's find bar, and marking the matches of a library search.

#include "Vardelle/Editor/KLPContentViewController.h"

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Formatting/KLPUndoHelper.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/TextView/KLPTextEditingHelper.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Control.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPMainViewController.h"

using plat::Range;

namespace {

// The undo record type of a section move.
constexpr KLPActionType kActionReorder = KLPActionType::outline_reorder;

} // namespace

// Finds the section in one pass over the heading attribute: the first run equal to `object` sets
// the start, and the next heading of whatever level sets the end. With headings at 0, 40 and 90 in
// 120 characters, the second gives {40, 50} and the third {90, 30}. A null object or a missing
// text gives {0, 0}.
Range KLPContentViewController::get_outline_range(const std::shared_ptr<KLPOutlineObject>& object) const {
    if (!object || !m_textview || !m_textview->textStorage())
        return {0, 0};
    const plat::TextStorage& storage = *m_textview->textStorage();
    plat::Index start = 0;
    // The end starts as the text's length, which is what the last section keeps because no later
    // heading replaces it.
    plat::Index end = storage.length();
    bool found = false;
    storage.enumerateAttribute(KLPAttributeKey::custom_heading, {0, storage.length()}, 0,
                               [&](const plat::Value& value, Range run, bool& stop) {
                                   if (!value.is_dictionary())
                                       return;
                                   const auto heading = KLPObject::CreateObject(value);
                                   if (!heading)
                                       return;
                                   // Until the wanted heading is met, other headings are passed
                                   // over, and the matching run itself must not also be taken as
                                   // the section's end.
                                   if (!found) {
                                       if (heading->isEqual(object.get())) {
                                           start = run.location;
                                           found = true;
                                       }
                                       return;
                                   }
                                   end = run.location;
                                   stop = true;
                               });
    return {start, end - start};
}

// Brings the object's place into view on a later turn of the main queue. The block keeps the
// object alive but not the controller, which may be gone by then.
void KLPContentViewController::content_select_object(const std::shared_ptr<KLPObject>& object) {
    if (!object)
        return;
    const auto weak = weak_self();
    plat::MainQueue::shared().async([weak, object] {
        const auto self = weak.lock();
        if (!self || !self->m_textview || !self->m_textview->textStorage() || self->m_is_scrolling_to_heading)
            return;
        // The flag is set for as long as the caret and the scroll position are moved from here,
        // and is cleared below even when no mark was found.
        self->m_is_scrolling_to_heading = true;
        KLPTextView& view = *self->m_textview;
        const plat::TextStorage& storage = *view.textStorage();
        Range mark{plat::NotFound, 0};
        // The object's own id is the attribute's key and the plain string "uuid" its value, so the
        // lookup needs no knowledge of the object's type.
        storage.enumerateAttribute(object->ouuid(), {0, storage.length()}, 0,
                                   [&](const plat::Value& value, Range run, bool& stop) {
                                       if (value.to_string() == u"uuid") {
                                           mark = run;
                                           stop = true;
                                       }
                                   });
        if (mark.location != plat::NotFound) {
            const Range caret_line = plat::line_range(storage.string(), view.selectedRange());
            // With the caret already on the mark's line, neither selection nor scroll position
            // changes. For a caret line of {30, 20}, a mark at 35 is inside and one at 50 is not.
            const bool inside = mark.location >= caret_line.location && mark.location < caret_line.max();
            if (!inside) {
                view.setSelectedRange({mark.location, 0});
                const plat::Rect rect = KLPTextEditingHelper::util_rect(view, mark);
                if (self->m_scrollview) {
                    self->m_scrollview->contentView().scrollToPoint({0, rect.origin.y});
                    self->m_scrollview->reflectScrolledClipView(self->m_scrollview->contentView());
                }
            }
            // Focus moves to the text view whenever the mark was found, even if no scrolling was
            // needed.
            plat::Window* window = view.window();
            if (window && window->firstResponder() != &view) {
                KLPLogger::shared().WQMLogVerbose(
                    "%s [Line %d] first responder -> %@ (outline object selected)",
                    {__func__, __LINE__, view.class_name()});
                window->makeFirstResponder(&view);
            }
        }
        self->m_is_scrolling_to_heading = false;
    });
}

// Moves the section by inserting a copy behind `after` and then deleting the original. A null
// `after` has the range {0, 0}, so the section goes to the front of the text.
void KLPContentViewController::content_did_move_object(const std::shared_ptr<KLPOutlineObject>& object,
                                                       const std::shared_ptr<KLPOutlineObject>& after) {
    if (!m_textview || !m_textview->textStorage())
        return;
    plat::TextStorage& storage = *m_textview->textStorage();
    // A null `object` gives a length of 0 and an `object` not in the text gives the whole text,
    // which holds any `dst`. Both end at the check below.
    Range src = get_outline_range(object);
    const Range dst = get_outline_range(after);
    // Moving a section behind itself, or into itself, changes nothing.
    if (src.length == 0 || (dst.location >= src.location && dst.max() <= src.max()))
        return;
    // The copy takes its attributes along. A section that ended the text without a line break gets
    // one, or the text behind its new place would join its last line.
    plat::MutableAttributedString moved(storage.attributedSubstringFromRange(src));
    if (!moved.string().endsWith(u'\n'))
        moved.replaceCharactersInRange({moved.length(), 0}, QStringLiteral("\n"));
    const plat::Index insert_at = dst.max();
    // Behind a last section that ends without a line break, the moved
    // heading starts a line of its own rather than joining that last line.
    if (insert_at == storage.length() && insert_at > 0 && storage.string().back() != u'\n')
        moved.replaceCharactersInRange(
            {0, 0}, plat::AttributedString(QStringLiteral("\n"), storage.attributesAtIndex(insert_at - 1)));
    // The insertion comes first, so an original lying behind it shifts by the length of the
    // finished copy. Moving {50, 30} behind {10, 20} inserts 30 characters at 30 and deletes {80,
    // 30}. When the section moves down, its own range stays valid.
    if (dst.location < src.location)
        src.location += moved.length();

    // The snapshot must be taken before the first change, since undo restores this text.
    const plat::AttributedString before = storage.attributedSubstringFromRange({0, storage.length()});
    const std::shared_ptr<plat::UndoManager> undo = m_textview->undoManager();
    {
        // Undo registration is off so the insertion and the deletion leave no steps of their own
        // beside the single record made below. The batch is declared second and therefore closes
        // first, while registration is still off.
        const auto registration_off = plat::undo_registration_off(undo.get());
        const auto batch = plat::editing_batch(storage);
        storage.replaceCharactersInRange({insert_at, 0}, moved);
        storage.deleteCharactersInRange(src);
    }
    // The record puts the whole text back: a section that gained its line
    // break makes the text one character longer than before.
    KLPUndoHelper::util_undo_prev_attr(*m_textview, KLPLocalizedString(QStringLiteral("Reorder")),
                                       kActionReorder, before, std::nullopt, false, {0, storage.length()});

    // The move bypasses the editing road, so the note is marked edited
    // here: its outline follows the text and the pane saves it.
    if (const std::shared_ptr<KLPBaseDocumentControllerProtocol> document = document_controller_proxy()) {
        // Each role is optional: a document without it skips that step. The datasets are rebuilt
        // from the new text before the outline update is announced.
        if (const auto pieces = klp_role<KLPDocumentPiecesProtocol>(document))
            pieces->rebuild_datasets(m_textview->textStorage());
        if (const auto outline = klp_role<KLPDocumentOutlineProtocol>(document))
            outline->doc_updated_outline();
        document->document_update_last_edit();
    }
    // The pane is told last, once the document's own state reflects the move.
    if (const auto pane = content_editing_delegate())
        pane->content_controller_text_did_change();
}

// Passes the command to the main view controller and returns its answer, or false when the parent
// is another kind of controller.
bool KLPContentViewController::content_perform_find_action(plat::UserInterfaceItem* sender) {
    auto* main = dynamic_cast<KLPMainViewController*>(parentViewController());
    if (!main)
        return false;
    // Only menu items and controls supply a tag that names the find action. A null sender fails
    // both casts, so it shows the find interface like any other untagged sender.
    const bool tagged = dynamic_cast<plat::MenuItem*>(sender) || dynamic_cast<class plat::Control*>(sender);
    return main->main_perform_find_action(tagged && sender ? sender->tag()
                                                           : plat::FindActionShowFindInterface);
}

// Takes the search marks off the whole text in one batch; characters and selection stay as they
// are.
void KLPContentViewController::clean_search(plat::UserInterfaceItem*) {
    if (!m_textview || !m_textview->textStorage())
        return;
    plat::TextStorage& storage = *m_textview->textStorage();
    const auto batch = klp_editing_batch(*m_textview);
    storage.removeAttribute(KLPNotePackage::TemporarySearchAttribute, {0, storage.length()});
}

// Old marks go first, so an empty search simply clears them. The empty string must not reach the
// loop, where its match of length 0 would never move `from` forward.
void KLPContentViewController::activate_search(const QString& search) {
    clean_search();
    if (search.isEmpty() || !m_textview || !m_textview->textStorage())
        return;
    plat::TextStorage& storage = *m_textview->textStorage();
    plat::Index from = 0;
    bool first = true;
    while (from < storage.length()) {
        const qsizetype at = QStringView(storage.string()).indexOf(search, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        const Range match{at, search.size()};
        {
            // This inner scope closes the batch before the match is measured below.
            const auto batch = klp_editing_batch(*m_textview);
            storage.addAttribute(KLPNotePackage::TemporarySearchAttribute, plat::Value(std::int64_t(1)),
                                 match);
        }
        // Only the first match moves the caret and scrolls; the later ones are just marked.
        if (first) {
            first = false;
            m_textview->setSelectedRange({match.location, 0});
            const plat::Rect rect = KLPTextEditingHelper::util_rect(*m_textview, match);
            if (m_scrollview) {
                m_scrollview->contentView().scrollToPoint({0, rect.origin.y});
                m_scrollview->reflectScrolledClipView(m_scrollview->contentView());
            }
        }
        // The search goes on behind the match, so matches do not overlap: "aa" in "aaaa" is marked
        // at 0 and 2. Marking changes attributes only, so the offsets stay valid.
        from = match.max();
    }
}
