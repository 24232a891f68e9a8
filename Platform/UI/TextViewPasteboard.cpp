// What the text view exchanges with the rest of the desktop: pasteboards and
// drops, find, spell checking and links.

#include "Platform/UI/TextView.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Image.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/Workspace.h"

namespace plat {

namespace {

// The pointer is created on first use and starts out null, so until a program sets a checker there
// is none, and code that asks for it has to cope with null.
std::shared_ptr<SpellChecker>& shared_checker() {
    static std::shared_ptr<SpellChecker> checker;
    return checker;
}

// The find pasteboard holds what find next and previous look for, shared
// by every text view.
std::shared_ptr<Pasteboard> find_pasteboard() {
    return Pasteboard::pasteboardWithName(QStringLiteral("Find"));
}

} // namespace

SpellChecker::~SpellChecker() = default;

std::shared_ptr<SpellChecker> SpellChecker::sharedSpellChecker() {
    return shared_checker();
}

// Setting null switches checking off, since checkTextInRange and scheduleContinuousCheck both
// return early without a checker.
void SpellChecker::setSharedSpellChecker(std::shared_ptr<SpellChecker> checker) {
    shared_checker() = std::move(checker);
}

// ------------------------------------------------------------ pasteboards

QStringList TextView::writablePasteboardTypes() const {
    return {PasteboardType::String};
}

QStringList TextView::readablePasteboardTypes() const {
    return {PasteboardType::String};
}

bool TextView::writeSelectionToPasteboard_type(Pasteboard& pasteboard, const QString& type) {
    if (type != PasteboardType::String || !m_storage)
        return false;
    QString text = m_storage->string().mid(m_selected.location, m_selected.length);
    // Attachments have no plain-text form.
    text.remove(QChar(AttachmentCharacter));
    return pasteboard.setString(text, PasteboardType::String);
}

bool TextView::writeSelectionToPasteboard_types(Pasteboard& pasteboard, const QStringList& types) {
    pasteboard.clearContents();
    bool written = false;
    // The call stands to the left of the || so that it runs for each type; the other way round,
    // the first success would skip the types after it.
    for (const QString& type : types)
        written = writeSelectionToPasteboard_type(pasteboard, type) || written;
    return written;
}

// A read-only view refuses, as does a pasteboard without a string. An empty string still goes on
// to replaceSelection.
bool TextView::readSelectionFromPasteboard_type(Pasteboard& pasteboard, const QString& type) {
    if (type != PasteboardType::String || !m_editable)
        return false;
    const auto string = pasteboard.stringForType(PasteboardType::String);
    if (!string)
        return false;
    return replaceSelection(typed(*string), QStringLiteral("Paste"));
}

bool TextView::readSelectionFromPasteboard(Pasteboard& pasteboard) {
    const QString type = preferredPasteboardTypeFromArray(pasteboard.types(), {});
    return !type.isEmpty() && readSelectionFromPasteboard_type(pasteboard, type);
}

// The order of the wanted types decides, not the order on the pasteboard. With nothing in common
// the result is an empty string, which readSelectionFromPasteboard and draggingUpdated treat as a
// refusal.
QString TextView::preferredPasteboardTypeFromArray(const QStringList& availableTypes,
                                                   const QStringList& restrictedTypes) const {
    const QStringList wanted = restrictedTypes.isEmpty() ? readablePasteboardTypes() : restrictedTypes;
    for (const QString& type : wanted)
        if (availableTypes.contains(type))
            return type;
    return {};
}

// ------------------------------------------------------------ drops

class TextView::SelectionDragSource final : public DraggingSource {
public:
    explicit SelectionDragSource(TextView& view) : m_view(view) {}
    // Another program is offered a copy only, so dragging text out cannot remove it from this
    // view.
    DragOperations sourceOperationMaskForDraggingContext(bool within_application) override {
        return within_application ? DragOperationCopy | DragOperationMove | DragOperationGeneric
                                  : DragOperationCopy;
    }
    // The range is remembered from the start of the session because performDragOperation changes
    // the selection before it removes the dragged text.
    void draggingSessionWillBegin(Point) override { range = m_view.selectedRange(); }
    // Clearing the range makes draggedRange report nothing found, so a later drop is not mistaken
    // for a move.
    void draggingSessionEnded(Point, DragOperations) override { range = Range(); }

    Range range;

private:
    TextView& m_view;
};

DragOperations TextView::draggingEntered(DraggingInfo& info) {
    return draggingUpdated(info);
}

// Keeps m_drop_index in step with the pointer for performDragOperation to use, and resets it to
// NotFound when the drop is refused. Copy is the answer whenever the source allows it; otherwise
// the source's own mask is returned.
DragOperations TextView::draggingUpdated(DraggingInfo& info) {
    const auto& pasteboard = info.draggingPasteboard();
    if (!m_editable || !pasteboard || preferredPasteboardTypeFromArray(pasteboard->types(), {}).isEmpty()) {
        m_drop_index = NotFound;
        return DragOperationNone;
    }
    m_drop_index = characterIndexForInsertionAtPoint(convertPoint_fromView(info.draggingLocation(), nullptr));
    setNeedsDisplay(true);
    return info.draggingSourceOperationMask() & DragOperationCopy ? DragOperationCopy
                                                                  : info.draggingSourceOperationMask();
}

// Moving text is done as an insertion followed by a deletion, so the offsets of the original have
// to be corrected for what was inserted before it, and the offset of the dropped text for what was
// deleted before it.
bool TextView::performDragOperation(DraggingInfo& info) {
    const Index at =
        m_drop_index != NotFound
            ? m_drop_index
            : characterIndexForInsertionAtPoint(convertPoint_fromView(info.draggingLocation(), nullptr));
    // Reset before the first return, so a failed drop leaves no stale index behind.
    m_drop_index = NotFound;
    setNeedsDisplay(true);
    if (!info.draggingPasteboard())
        return false;
    // The view's own selection dropped back into it moves, unless the drop
    // asked for a copy only.
    Range moved =
        m_selection_drag && info.draggingSource() == static_cast<DraggingSource*>(m_selection_drag.get())
            ? draggedRange()
            : Range();
    if (!(info.draggingSourceOperationMask() & DragOperationMove))
        moved = Range();
    // Both ends count as inside: with {5, 3} selected, a drop at 5, 6, 7 or 8 just selects the
    // range again.
    if (moved.found() && at >= moved.location && at <= moved.max()) {
        // Onto itself: nothing moves.
        setSelectedRange(moved);
        return true;
    }
    const Index before = m_storage ? m_storage->length() : 0;
    setSelectedRange({at, 0});
    if (!readSelectionFromPasteboard(*info.draggingPasteboard()))
        return false;
    if (!moved.found() || !m_storage)
        return true;
    // Measured from the storage rather than from the pasteboard string, because typed() stands
    // between the two. The selection was empty at the insertion, so the growth in length is the
    // inserted count.
    const Index inserted = m_storage->length() - before;
    // Text inserted ahead of the original pushes it along: dragging {10, 4} to 2 inserts 4
    // characters, and the original now starts at 14.
    if (at <= moved.location)
        moved.location += inserted;
    // If the deletion is refused here, the inserted text stays and the drop ends up as a copy,
    // still reported as done.
    if (moved.max() > m_storage->length() || !shouldChangeTextInRange(moved, QStringLiteral("")))
        return true;
    // Deleting the original pulls back text that was dropped after it: {10, 4} dropped at 20 ends
    // at 16, while a drop at 2 stays at 2.
    const Index dropped = at > moved.location ? at - moved.length : at;
    applyChange(moved, AttributedString(), {dropped, std::max<Index>(inserted, 0)});
    didChangeText();
    return true;
}

// ------------------------------------------------------------ dragging the selection

DraggingSource& TextView::selectionDraggingSource() {
    // Made once and then kept, since performDragOperation recognises the view's own drag by
    // comparing the address of this object.
    if (!m_selection_drag)
        m_selection_drag = std::make_shared<SelectionDragSource>(*this);
    return *m_selection_drag;
}

Range TextView::draggedRange() const {
    return m_selection_drag ? m_selection_drag->range : Range();
}

// Without an override there is no image, and draggingItemsForSelection then leaves the item's
// frame and drawing empty.
std::optional<Image> TextView::dragImageForSelectionWithEvent(const Event&, Point*) {
    return std::nullopt;
}

std::vector<DraggingItem> TextView::draggingItemsForSelection(const Event& event) {
    if (!m_storage || m_selected.empty())
        return {};
    // A separate pasteboard collects the items, so building them does not clear the one used for a
    // real drag; View::beginDraggingSession fills that one.
    Pasteboard scratch(QStringLiteral("selection drag"));
    if (!writeSelectionToPasteboard_types(scratch, writablePasteboardTypes()))
        return {};
    std::vector<DraggingItem> items;
    for (const auto& item : scratch.pasteboardItems())
        items.push_back({item, {}, nullptr});
    if (items.empty())
        return items;
    // The override of dragImageForSelectionWithEvent gets this point by address and may shift it
    // before the frame is worked out.
    Point origin = convertPoint_fromView(event.locationInWindow(), nullptr);
    if (const std::optional<Image> image = dragImageForSelectionWithEvent(event, &origin)) {
        // The point is the lower left corner of the image, with y growing downwards: origin {50,
        // 80} and a height of 30 put the top of the frame at y 50.
        items.front().frame = {{origin.x, origin.y - image->size().height}, image->size()};
        // The closure holds its own copy of the image, as the local optional is gone by the time
        // it draws.
        items.front().draw_contents = [image = *image](GraphicsContext& context, Rect bounds) {
            context.drawImage(image, bounds);
        };
    }
    return items;
}

// ------------------------------------------------------------ find

void TextView::performFindPanelAction(UserInterfaceItem* sender) {
    if (!m_storage || !m_uses_find_panel)
        return;
    // A call without a sender counts as a request for the find interface, which ends in the
    // default branch.
    const int tag = sender ? sender->tag() : FindActionShowFindInterface;
    const QString& text = m_storage->string();
    switch (tag) {
    case FindActionSetSearchString:
        // An empty selection leaves the previous search string in place.
        if (!m_selected.empty())
            find_pasteboard()->setString(text.mid(m_selected.location, m_selected.length),
                                         PasteboardType::String);
        return;
    case FindActionNext:
    case FindActionPrevious: {
        const QString needle = find_pasteboard()->stringForType(PasteboardType::String).value_or(QString());
        if (needle.isEmpty() || text.isEmpty())
            return;
        // Wraps around the end (the start) of the text.
        Index found;
        if (tag == FindActionNext) {
            // Starting at the end of the selection skips the current match. In "abcabc" with {0,
            // 3} selected, "abc" is found at 3; from {3, 3} the search starts at 6, fails, and the
            // second try finds 0.
            found = text.indexOf(needle, m_selected.max(), Qt::CaseInsensitive);
            if (found < 0)
                found = text.indexOf(needle, 0, Qt::CaseInsensitive);
        } else {
            // At location 0 nothing lies before the selection, and a start of -1 would mean the
            // last character to Qt, so the search is skipped and the wrapped one below runs.
            found = m_selected.location > 0
                        ? text.lastIndexOf(needle, m_selected.location - 1, Qt::CaseInsensitive)
                        : -1;
            if (found < 0 || found + needle.size() > m_selected.location)
                found = text.lastIndexOf(needle, -1, Qt::CaseInsensitive);
        }
        if (found >= 0) {
            setSelectedRange({found, needle.size()});
            scrollRangeToVisible(m_selected);
        }
        return;
    }
    default:
        // No find interface of its own on this desktop: the application
        // shows one.
        return;
    }
}

void TextView::performTextFinderAction(UserInterfaceItem* sender) {
    performFindPanelAction(sender);
}

// ------------------------------------------------------------ spelling

void TextView::checkTextInRange(Range range, TextCheckingTypes types, const ValueMap& options) {
    const auto checker = SpellChecker::sharedSpellChecker();
    auto lm = layoutManager();
    if (!checker || !m_storage || !lm)
        return;
    const Range r = range_capped(range, m_storage->length());
    auto d = delegate();
    const ValueMap used = d ? d->textView_willCheckTextInRange(*this, r, options, types) : options;
    std::vector<TextCheckingResult> results = checker->checkString(m_storage->string(), r, types);
    if (d) {
        Index words = 0;
        // The words are counted just for the delegate's callback, so the text is not walked
        // without one.
        enumerate_words(QStringView(m_storage->string()).mid(r.location, r.length), [&](Range) {
            ++words;
            return true;
        });
        results =
            d->textView_didCheckTextInRange(*this, r, types, used, std::move(results), QString(), words);
    }
    // Old marks go before new ones are set, so a word that has been corrected loses its underline.
    lm->removeTemporaryAttribute(SpellingStateAttribute, r);
    for (const TextCheckingResult& result : results) {
        // Results are cut to the checked range, the part that was just cleared: {13, 6} within
        // {10, 5} becomes {13, 2}.
        const Range at = range_intersection(result.range, r);
        if (at.length == 0)
            continue;
        // A result with both bits set is marked as spelling.
        if (result.resultType & TextCheckingTypeSpelling)
            lm->addTemporaryAttribute(SpellingStateAttribute, Value(SpellingStateSpelling), at);
        else if (result.resultType & TextCheckingTypeGrammar)
            lm->addTemporaryAttribute(SpellingStateAttribute, Value(SpellingStateGrammar), at);
    }
}

void TextView::checkTextInDocument(UserInterfaceItem*) {
    if (m_storage)
        checkTextInRange({0, m_storage->length()}, m_checking_types | TextCheckingTypeSpelling);
}

void TextView::scheduleContinuousCheck(Range range) {
    if (!SpellChecker::sharedSpellChecker() || !m_storage)
        return;
    const Range whole = paragraph_range(m_storage->string(), range_capped(range, m_storage->length()));
    // Edits made before the queued block runs are merged into one range, so they cost one check.
    m_spelling_check_range =
        m_spelling_check_range.found() ? range_union(m_spelling_check_range, whole) : whole;
    if (m_spelling_check_scheduled)
        return;
    m_spelling_check_scheduled = true;
    // Once per turn of the main queue, over the paragraphs edited in it.
    std::weak_ptr<Responder> weak = weak_from_this();
    // The weak pointer lets the view be destroyed while the block is waiting.
    MainQueue::shared().async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        auto* view = static_cast<TextView*>(self.get());
        // The flag and the range are reset before the check, so an edit made during it can
        // schedule another one instead of being lost.
        view->m_spelling_check_scheduled = false;
        const Range pending = view->m_spelling_check_range;
        view->m_spelling_check_range = Range();
        if (pending.found() && view->m_continuous_spelling)
            view->checkTextInRange(pending, view->m_checking_types | TextCheckingTypeSpelling);
    });
}

// ------------------------------------------------------------ links

void TextView::clickedOnLink(const Value& link, Index characterIndex) {
    // Keeps the view alive through the delegate's callback, which may drop the last other
    // reference.
    auto keep = shared();
    if (auto d = delegate(); d && d->textView_clickedOnLink(*this, link, characterIndex))
        return;
    // Only web and mail addresses open by themselves; anything else (a
    // script, a file, another program's scheme) is the delegate's to judge.
    const auto url = link_url(link);
    if (!url)
        return;
    const QString scheme = url->scheme().toLower();
    if (scheme == u"http" || scheme == u"https" || scheme == u"mailto")
        Workspace::shared().openURL(*url);
}

} // namespace plat
