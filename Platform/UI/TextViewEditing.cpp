// Changing the text through the view: the should-change/did-change protocol,
// typing and its undo records, marked text.

#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/UI/TextView.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/internal/TextInputBridge.h"

namespace plat {

namespace {

// Used to split typing into undo steps, not for selecting words. Combining marks count, so an
// accent typed after its letter doesn't look like the start of something new.
bool is_word_character(QChar c) {
    return c.isLetterOrNumber() || c.isMark() || c == u'_';
}

} // namespace

// The undo record of typing: the text [location, location + inserted) now
// stands where `replaced` stood. Typing and deleting at its end grow it
// until coalescing breaks.
struct TextView::TypingRecord {
    // The undo handler shares this record, so growing it changes the step already registered. Its
    // positions must keep matching the text, which is why other edits drop m_typing_record.
    Index location = 0;
    Index inserted = 0;
    // Deleting backwards past the start puts text in front of this, deleting forwards adds to its
    // end.
    MutableAttributedString replaced;

    Index end() const { return location + inserted; }
};

// ------------------------------------------------------------ the protocol

bool TextView::mayChange(Range range, const QString& replacement) {
    // Only asks; it records no undo. Typing uses it and keeps its own records, while other changes
    // go through shouldChangeTextInRange. The delegate is asked last and so sees only ranges that
    // fit the text.
    if (!m_editable || !m_storage || !range.found() || range.location < 0 ||
        range.max() > m_storage->length())
        return false;
    if (auto d = delegate())
        return d->textView_shouldChangeTextInRange(*this, range, replacement);
    return true;
}

bool TextView::shouldChangeTextInRange(Range affectedRange, const QString& replacementString) {
    if (!mayChange(affectedRange, replacementString))
        return false;
    m_typing_record.reset();
    // Must run before the change, since it copies the old text out of the storage. A null string
    // stands for a change that keeps the length, so {2, 5} is registered as five characters, while
    // an empty string registers none.
    registerReplacementUndo(affectedRange,
                            replacementString.isNull() ? affectedRange.length : replacementString.size());
    return true;
}

void TextView::didChangeText() {
    // Delegate and observers run foreign code that may release the view.
    auto keep = shared();
    if (auto d = delegate())
        d->textDidChange(*this);
    NotificationCenter::shared().post(TextDidChangeNotification, Value(shared()));
    if (m_continuous_spelling && m_spelling_pending.found()) {
        scheduleContinuousCheck(m_spelling_pending);
        m_spelling_pending = Range();
    }
}

// The one path by which this code edits the storage. The caller must have got permission and seen
// to undo; selection and marks are set before anyone is told of the change.
void TextView::applyChange(Range range, const AttributedString& text, Range selectionAfter,
                           std::optional<Range> markedAfter) {
    auto keep = shared();
    {
        // Marks the edit as the view's own. A counter rather than a flag allows nested changes,
        // and ScopeEnd lowers it on every way out of the block.
        ++m_own_changes;
        const ScopeEnd own_change_done([this] { --m_own_changes; });
        // Declared after the scope guard and therefore destroyed before it, so the batch ends
        // while the change still counts as the view's own.
        const auto batch = editing_batch(*m_storage);
        m_storage->replaceCharactersInRange(range, text);
    }
    // No value leaves the marked range as it is; an empty optional and a default Range differ, the
    // latter clearing the mark.
    if (markedAfter)
        m_marked = *markedAfter;
    // Moving the caret as part of typing must not end the typing record, unlike a move by the
    // user.
    m_keep_typing = true;
    setSelectedRange(selectionAfter);
    m_keep_typing = false;
    if (m_native)
        m_native->update();
    didChangeText();
}

AttributedString TextView::typed(const QString& text) const {
    return AttributedString(text, m_typing_attributes);
}

// ------------------------------------------------------------ undo

std::shared_ptr<UndoManager> TextView::undoManager() {
    // The delegate's manager has precedence and is asked for on each call; the view's own is made
    // at the first need.
    if (auto d = delegate())
        if (auto manager = d->undoManagerForTextView(*this))
            return manager;
    if (!m_undo_manager) {
        m_undo_manager = std::make_shared<UndoManager>();
        m_undo_manager->setGroupsByEvent(true);
        // The group of an event closes once the event's work is done: a
        // main-queue turn later.
        std::weak_ptr<UndoManager> weak = m_undo_manager;
        // The weak pointer lets a queued turn find the manager gone and do nothing, without
        // keeping it alive.
        m_undo_manager->setEventGroupScheduler([weak] {
            MainQueue::shared().async([weak] {
                if (auto manager = weak.lock())
                    manager->endEventGroup();
            });
        });
    }
    return m_undo_manager;
}

bool TextView::canRecordUndo() {
    if (!m_allows_undo)
        return false;
    auto manager = undoManager();
    return manager && manager->isUndoRegistrationEnabled();
}

void TextView::breakUndoCoalescing() {
    m_typing_record.reset();
    if (auto manager = undoManager())
        manager->endEventGroup();
}

// Registers where the new text will stand and what stood there before: replacing {3, 4} with two
// characters stores {3, 2} and the four old ones.
void TextView::registerReplacementUndo(Range range, Index newLength) {
    if (!canRecordUndo())
        return;
    auto original = std::make_shared<AttributedString>(m_storage->attributedSubstringFromRange(range));
    undoManager()->registerUndoWithTarget<TextView>(
        std::static_pointer_cast<TextView>(shared()),
        [at = range.location, newLength, original](TextView& view) {
            view.undoReplacement({at, newLength}, *original);
        });
}

void TextView::undoReplacement(Range current, const AttributedString& original) {
    m_typing_record.reset();
    if (!m_storage)
        return;
    // Capped in case the text has become shorter than it was when the step was registered.
    const Range range = range_capped(current, m_storage->length());
    // Asking registers the opposite change, so undo and redo alternate.
    if (!shouldChangeTextInRange(range, original.string()))
        return;
    applyChange(range, original, {range.location, original.length()});
    m_typing_record.reset();
    scrollRangeToVisible(m_selected);
}

void TextView::registerTypingRecord(const std::shared_ptr<TypingRecord>& record) {
    m_typing_record = record;
    auto manager = undoManager();
    // Each record is one undo step, even when several fall in one event.
    manager->endEventGroup();
    // The handler reads the record when undo runs, not now, so one registration covers what is
    // typed later. Callers check canRecordUndo first, which also makes sure there is a manager.
    manager->registerUndoWithTarget<TextView>(
        std::static_pointer_cast<TextView>(shared()), [record](TextView& view) {
            view.undoReplacement({record->location, record->inserted}, record->replaced);
        });
    manager->setActionName(QStringLiteral("Typing"));
}

// Must run before the text changes: it reads the replaced text and the character before it from
// the storage.
void TextView::recordTyping(Range range, const QString& text) {
    if (!canRecordUndo()) {
        m_typing_record.reset();
        return;
    }
    const QString& s = m_storage->string();
    // A word typed after a space or punctuation starts a new undo step.
    const bool starts_word = !text.isEmpty() && is_word_character(text.front()) && range.location > 0 &&
                             !is_word_character(s[range.location - 1]);
    TypingRecord* r = m_typing_record.get();
    // Grows the record only when typing goes on exactly at its end. With "foo " recorded as {0,
    // 4}, a "b" at 4 opens a new record, while a space after "foo" joins it. After mere deletions
    // `inserted` is 0, and a word may join.
    if (r && range.empty() && range.location == r->end() && !(starts_word && r->inserted > 0)) {
        r->inserted += text.size();
        return;
    }
    auto record = std::make_shared<TypingRecord>();
    record->location = range.location;
    record->inserted = text.size();
    record->replaced = MutableAttributedString(m_storage->attributedSubstringFromRange(range));
    registerTypingRecord(record);
}

// ------------------------------------------------------------ typing

void TextView::typeText(const QString& text, Range range) {
    if (!mayChange(range, text))
        return;
    recordTyping(range, text);
    applyChange(range, typed(text), {range.location + text.size(), 0});
    scrollRangeToVisible(m_selected);
}

void TextView::insertText(const QString& text, Range replacementRange) {
    if (!m_storage)
        return;
    if (hasMarkedText()) {
        // Committing a composition: one typing step from what stood before it.
        const Range range = m_marked;
        const auto original = m_composition ? m_composition->original : nullptr;
        // Cleared before the delegate is asked, so a refusal leaves the composed characters as
        // ordinary text.
        m_marked = Range();
        m_composition.reset();
        if (!mayChange(range, text)) {
            setNeedsDisplay(true);
            return;
        }
        applyChange(range, typed(text), {range.location + text.size(), 0});
        // Can follow the change, because what undo must bring back was saved when the composition
        // began, not read from the storage now.
        if (canRecordUndo()) {
            auto record = std::make_shared<TypingRecord>();
            record->location = range.location;
            record->inserted = text.size();
            if (original)
                record->replaced = MutableAttributedString(*original);
            registerTypingRecord(record);
        }
        scrollRangeToVisible(m_selected);
        return;
    }
    typeText(text, replacementRange.found() ? replacementRange : m_selected);
}

void TextView::insertNewline(UserInterfaceItem*) {
    insertText(QStringLiteral("\n"));
}

void TextView::insertNewlineIgnoringFieldEditor(UserInterfaceItem*) {
    insertText(QStringLiteral("\n"));
}

void TextView::deleteByTyping(Range range) {
    if (range.empty() || !mayChange(range, QStringLiteral("")))
        return;
    if (canRecordUndo()) {
        TypingRecord* r = m_typing_record.get();
        // With "abc" typed at 5 the record is {5, 3}. Deleting {7, 1} leaves {5, 2}; deleting {2,
        // 6} instead takes 3 inside and 3 before, so those earlier characters join `replaced` and
        // the record becomes {2, 0}.
        if (r && range.max() == r->end()) {
            // Backwards over what was typed, then over what stood before it.
            const Index inside = std::min(range.length, r->inserted);
            const Index before = range.length - inside;
            if (before > 0) {
                r->replaced.insertAttributedString(
                    m_storage->attributedSubstringFromRange({range.location, before}), 0);
                r->location -= before;
            }
            r->inserted -= inside;
        } else if (r && range.location == r->end()) {
            // Deleting forwards takes text right after the record, so it is appended, while
            // location and inserted length stay.
            r->replaced.appendAttributedString(m_storage->attributedSubstringFromRange(range));
        } else {
            auto record = std::make_shared<TypingRecord>();
            record->location = range.location;
            record->replaced = MutableAttributedString(m_storage->attributedSubstringFromRange(range));
            registerTypingRecord(record);
        }
    } else {
        // With undo off, this deletion goes unrecorded, so an older record would no longer match
        // the text.
        m_typing_record.reset();
    }
    applyChange(range, AttributedString(), {range.location, 0});
    scrollRangeToVisible(m_selected);
}

bool TextView::replaceSelection(const AttributedString& text, const QString& actionName) {
    const Range range = m_selected;
    if (!shouldChangeTextInRange(range, text.string()))
        return false;
    // Comes after the permission call, which has registered the step that the name is meant for.
    if (canRecordUndo() && !actionName.isEmpty())
        undoManager()->setActionName(actionName);
    applyChange(range, text, {range.location + text.length(), 0});
    scrollRangeToVisible(m_selected);
    return true;
}

// ------------------------------------------------------------ marked text

void TextView::setMarkedText(const QString& text, Range selectedRange, Range replacementRange) {
    if (!m_storage)
        return;
    // A running composition is replaced as a whole at each update; a new one starts at the given
    // range or else the selection.
    const Range range = hasMarkedText() ? m_marked : replacementRange.found() ? replacementRange : m_selected;
    if (!m_composition) {
        if (text.isEmpty())
            return;
        m_typing_record.reset();
        // Saved once, at the first update, for cancelling and for the undo record at commit. The
        // updates in between record no undo.
        m_composition =
            Composition{range.location,
                        std::make_shared<AttributedString>(m_storage->attributedSubstringFromRange(range))};
    }
    if (text.isEmpty()) {
        // Cancelled: what the composition replaced comes back.
        const auto original = m_composition->original;
        m_composition.reset();
        if (!mayChange(range, original->string())) {
            m_marked = Range();
            return;
        }
        // The default Range clears the mark, and the caret goes behind the restored text.
        applyChange(range, *original, {range.location, original->length()}, Range());
        return;
    }
    if (!mayChange(range, text))
        return;
    const Range marked{range.location, text.size()};
    // The selection counts from the start of the composed text: at location 10 with three
    // characters, {1, 1} selects {11, 1}. If none is given, the caret goes to the end, 13.
    const Range within =
        range_capped(selectedRange.found() ? selectedRange : Range{text.size(), 0}, text.size());
    applyChange(range, typed(text), {marked.location + within.location, within.length}, marked);
}

// Leaves the characters in place and just makes them ordinary text, so no permission is asked and
// no change is announced.
void TextView::unmarkText() {
    if (!hasMarkedText()) {
        m_composition.reset();
        return;
    }
    // Commits what is composed: one typing step from what stood before.
    const Range committed = m_marked;
    const auto original = m_composition ? m_composition->original : nullptr;
    m_marked = Range();
    m_composition.reset();
    // An undo of this step swaps the committed text for what the composition replaced. An empty
    // composition needs no step.
    if (canRecordUndo() && !committed.empty()) {
        auto record = std::make_shared<TypingRecord>();
        record->location = committed.location;
        record->inserted = committed.length;
        if (original)
            record->replaced = MutableAttributedString(*original);
        registerTypingRecord(record);
    }
    if (m_native)
        m_native->update();
    setNeedsDisplay(true);
}

} // namespace plat
