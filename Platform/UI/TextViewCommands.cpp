// Key bindings, key commands and the moves they make, mouse selection, and
// the validation of the view's actions.

#include "Platform/UI/TextView.h"

#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/TextInputBridge.h"

#include <array>
#include <cmath>

namespace plat {

namespace {

// Works inside the paragraph that holds the character before `index`, so the scan starts at a
// known grapheme boundary without reading the whole text. An index in the middle of a grapheme
// goes back to that grapheme's own start.
Index previous_grapheme(QStringView text, Index index) {
    if (index <= 0)
        return 0;
    const Range paragraph = paragraph_range(text, index - 1);
    Index boundary = paragraph.location;
    enumerate_graphemes(text.mid(paragraph.location, paragraph.length), [&](Range g) {
        // The callback's ranges count from the start of the paragraph slice, hence the added
        // location. The last start below `index` wins: in "a\nb" index 2 gives 1, because the
        // newline at 1 belongs to the first paragraph.
        if (paragraph.location + g.location >= index)
            return false;
        boundary = paragraph.location + g.location;
        return true;
    });
    return boundary;
}

Index next_grapheme(QStringView text, Index index) {
    if (index >= text.size())
        return text.size();
    const Range paragraph = paragraph_range(text, index);
    // The fallback if no grapheme reports an end past `index`; the paragraph's end is a valid
    // boundary too.
    Index boundary = paragraph.max();
    enumerate_graphemes(text.mid(paragraph.location, paragraph.length), [&](Range g) {
        // The first grapheme whose end passes `index` decides, so an index inside a grapheme moves
        // to that grapheme's end instead of splitting it.
        if (paragraph.location + g.max() > index) {
            boundary = paragraph.location + g.max();
            return false;
        }
        return true;
    });
    return boundary;
}

// The end of the word at or after `index` (the text's end when none).
Index next_word_end(QStringView text, Index index) {
    // `start` walks from paragraph to paragraph while `index` stays fixed, so in the later
    // paragraphs the first word found is taken. In "ab cd" index 1 gives 2 and index 2 gives 5,
    // since a word that ends exactly at `index` is passed over.
    for (Index start = index; start < text.size();) {
        const Range paragraph = paragraph_range(text, start);
        Index found = NotFound;
        enumerate_words(text.mid(paragraph.location, paragraph.length), [&](Range w) {
            if (paragraph.location + w.max() > index) {
                found = paragraph.location + w.max();
                return false;
            }
            return true;
        });
        if (found != NotFound)
            return found;
        // The loop relies on a paragraph range covering its terminator: that puts `start` on the
        // next paragraph's first character and guarantees progress.
        start = paragraph.max();
    }
    return text.size();
}

// The start of the word before `index` (0 when none).
Index previous_word_start(QStringView text, Index index) {
    // The mirror of next_word_end: `end` moves back over paragraphs that hold no word before
    // `index`. In "ab cd" index 5 gives 3 and index 3 gives 0.
    for (Index end = index; end > 0;) {
        const Range paragraph = paragraph_range(text, end - 1);
        Index found = NotFound;
        enumerate_words(text.mid(paragraph.location, paragraph.length), [&](Range w) {
            // Words come in text order, so the scan keeps the latest start below `index` and stops
            // at the first word that begins at or after it.
            if (paragraph.location + w.location >= index)
                return false;
            found = paragraph.location + w.location;
            return true;
        });
        if (found != NotFound)
            return found;
        // The next round looks at `end - 1`, which is then the last character of the preceding
        // paragraph.
        end = paragraph.location;
    }
    return 0;
}

// The word holding `index`, or the run of white space there, or the one
// character there.
Range word_at(QStringView text, Index index) {
    // Must come before the clamp, whose upper bound would be -1 for an empty text.
    if (text.isEmpty())
        return {0, 0};
    // An index at the text's end is moved onto the last character, so a double click past the end
    // still selects the last word.
    index = std::clamp<Index>(index, 0, text.size() - 1);
    const Range paragraph = paragraph_range(text, index);
    Range found;
    enumerate_words(text.mid(paragraph.location, paragraph.length), [&](Range w) {
        // The first word that ends after `index` settles the matter: either it holds `index`, or
        // it starts later and `index` lies between words. The enumeration stops in both cases.
        if (paragraph.location + w.max() <= index)
            return true;
        if (paragraph.location + w.location <= index)
            found = {paragraph.location + w.location, w.length};
        return false;
    });
    if (found.found())
        return found;
    // Line terminators count as space for QChar but are left out here, so a double click on
    // trailing blanks doesn't take the line break with them.
    if (text[index].isSpace() && !is_line_terminator(text[index].unicode())) {
        Index a = index, b = index + 1;
        while (a > paragraph.location && text[a - 1].isSpace() && !is_line_terminator(text[a - 1].unicode()))
            --a;
        while (b < text.size() && text[b].isSpace() && !is_line_terminator(text[b].unicode()))
            ++b;
        return {a, b - a};
    }
    // Punctuation and line terminators end up here. In "ab, cd" index 2 gives {2, 1}, the comma
    // alone.
    return {index, next_grapheme(text, index) - index};
}

// The keys that move or delete: the selector without modifiers and the one
// with Ctrl (our Command flag; Alt does the same for those used to it),
// which takes the bigger step (words, the paragraph, the document). With
// Shift a move extends the selection; a deletion stays what it is.
struct Binding {
    int key;
    // Both names are bare: selector_for adds the colon and, for a shifted move,
    // "AndModifySelection".
    const char* plain;
    const char* bigger; // null: none
    // True for the keys where Shift extends the selection; false makes Shift have no effect on the
    // name.
    bool move;
};

// These names must match the ones added in registerActions. A name without an action makes
// doCommandBySelector return false, and the key then goes to the base class.
constexpr std::array Bindings{
    Binding{KeyCode::LeftArrow, "moveLeft", "moveWordLeft", true},
    Binding{KeyCode::RightArrow, "moveRight", "moveWordRight", true},
    Binding{KeyCode::UpArrow, "moveUp", "moveToBeginningOfParagraph", true},
    Binding{KeyCode::DownArrow, "moveDown", "moveToEndOfParagraph", true},
    Binding{KeyCode::Home, "moveToBeginningOfLine", "moveToBeginningOfDocument", true},
    Binding{KeyCode::End, "moveToEndOfLine", "moveToEndOfDocument", true},
    Binding{KeyCode::PageUp, "pageUp", nullptr, true},
    Binding{KeyCode::PageDown, "pageDown", nullptr, true},
    Binding{KeyCode::Delete, "deleteBackward", "deleteWordBackward", false},
    Binding{KeyCode::ForwardDelete, "deleteForward", "deleteWordForward", false},
};

// Turns a key press into a command name, or an empty string when the key has no command here;
// keyDown takes the empty string as leave to try typing. Command+Shift+Left gives
// "moveWordLeftAndModifySelection:".
QString selector_for(const Event& e) {
    // Other modifier flags are masked off, so that they can't disturb tests such as the one for
    // Escape, which wants no modifier at all.
    const ModifierFlags mods = e.modifierFlags() & (Shift | Command | Option | Control);
    if (mods & Control)
        return {};
    const bool shift = mods & Shift;
    const bool bigger = mods & (Command | Option);
    switch (e.keyCode()) {
    case KeyCode::Return:
    case KeyCode::KeypadEnter:
        // Command+Return is left without a command, and since keyDown types nothing while Command
        // is down, the event reaches the base class. Shift+Return is the same as Return.
        if (mods & Command)
            return {};
        return (mods & Option) ? QStringLiteral("insertNewlineIgnoringFieldEditor:")
                               : QStringLiteral("insertNewline:");
    case KeyCode::Tab:
        return bigger ? QString() : shift ? QStringLiteral("insertBacktab:") : QStringLiteral("insertTab:");
    case KeyCode::Escape:
        return mods ? QString() : QStringLiteral("cancelOperation:");
    default:
        break;
    }
    for (const Binding& b : Bindings) {
        if (b.key != e.keyCode())
            continue;
        // Page Up and Page Down have no bigger step, so with Command or Option they give no
        // command rather than falling back to the plain one.
        const char* name = bigger ? b.bigger : b.plain;
        if (!name)
            return {};
        QString selector = QString::fromLatin1(name);
        if (shift && b.move)
            selector += QStringLiteral("AndModifySelection");
        return selector + u':';
    }
    return {};
}

bool is_typable(const QString& characters) {
    if (characters.isEmpty())
        return false;
    // The first UTF-16 unit speaks for the whole string. Control characters, DEL and U+F700 to
    // U+F8FF in the private use area are refused; a surrogate passes, so characters outside the
    // basic plane can be typed.
    const char16_t c = characters.front().unicode();
    return c >= 0x20 && c != 0x7f && !(c >= 0xF700 && c <= 0xF8FF);
}

// An action sent by a key equivalent, for validation.
class KeyItem final : public UserInterfaceItem {
public:
    explicit KeyItem(QString action) : m_action(std::move(action)) {}
    QString action() const override { return m_action; }
    // The tag matters to validation for the find actions alone, and performKeyEquivalent has none
    // of those in its table.
    int tag() const override { return 0; }

private:
    QString m_action;
};

} // namespace

// ------------------------------------------------------------ actions

void TextView::registerActions() {
    // Names are stored without a colon; doCommandBySelector and validation pass theirs through
    // normalized_action before they look at them. The handlers hold a bare `this`, so they must
    // not outlive the view.
    auto add = [this](const char* name, std::function<void(UserInterfaceItem*)> handler) {
        add_action(QString::fromLatin1(name), std::move(handler));
    };
    struct Move {
        const char* name;
        // One of the strings moveBy compares against. A unit it doesn't know would leave the
        // target where the moving end already is.
        const char* unit;
        // -1 goes towards the text's start, 1 towards its end.
        int direction;
    };
    static constexpr Move moves[] = {
        {"moveLeft", "character", -1},
        {"moveRight", "character", 1},
        {"moveWordLeft", "word", -1},
        {"moveWordRight", "word", 1},
        {"moveUp", "line", -1},
        {"moveDown", "line", 1},
        {"moveToBeginningOfLine", "lineBoundary", -1},
        {"moveToEndOfLine", "lineBoundary", 1},
        {"moveToBeginningOfParagraph", "paragraph", -1},
        {"moveToEndOfParagraph", "paragraph", 1},
        {"moveToBeginningOfDocument", "document", -1},
        {"moveToEndOfDocument", "document", 1},
        {"pageUp", "page", -1},
        {"pageDown", "page", 1},
    };
    // One row yields two actions, the plain move and the extending one, so a new move needs a row
    // here and, to have a key, a row in Bindings.
    for (const Move& m : moves) {
        const QString unit = QString::fromLatin1(m.unit);
        const int direction = m.direction;
        add(m.name, [this, unit, direction](UserInterfaceItem*) { moveBy(unit, direction, false); });
        add_action(QString::fromLatin1(m.name) + QStringLiteral("AndModifySelection"),
                   [this, unit, direction](UserInterfaceItem*) { moveBy(unit, direction, true); });
    }
    add("deleteBackward", [this](UserInterfaceItem*) { deleteBy(QStringLiteral("character"), -1); });
    add("deleteForward", [this](UserInterfaceItem*) { deleteBy(QStringLiteral("character"), 1); });
    add("deleteWordBackward", [this](UserInterfaceItem*) { deleteBy(QStringLiteral("word"), -1); });
    add("deleteWordForward", [this](UserInterfaceItem*) { deleteBy(QStringLiteral("word"), 1); });
    // Unlike the delete keys this takes no character when the selection is empty, and it goes
    // through replaceSelection, so it is an undo step of its own and not part of the typing.
    add("delete", [this](UserInterfaceItem*) {
        if (!m_selected.empty())
            replaceSelection(AttributedString(), QStringLiteral("Delete"));
    });
    add("insertNewline", [this](UserInterfaceItem* s) { insertNewline(s); });
    add("insertNewlineIgnoringFieldEditor",
        [this](UserInterfaceItem* s) { insertNewlineIgnoringFieldEditor(s); });
    // U+2028 is Unicode's line separator: a line break that doesn't end the paragraph, in contrast
    // to the "\n" of insertNewline.
    add("insertLineBreak", [this](UserInterfaceItem*) { insertText(QString(QChar(0x2028))); });
    add("insertTab", [this](UserInterfaceItem*) { insertText(QStringLiteral("\t")); });
    // Shift+Tab and Escape mean nothing to the text itself: they go on up
    // the responder chain, and where that chain ends short of the window
    // (a document's controllers), along the window's own chain from its
    // content view, where a window can move the focus on.
    for (const char* passed : {"insertBacktab", "cancelOperation"}) {
        const QString action = QString::fromLatin1(passed) + u':';
        add(passed, [this, action](UserInterfaceItem* sender) {
            // The responder chain has the first claim; the window's content view is tried when
            // nobody there performs the action.
            if (Responder* next = nextResponder(); next && next->tryToPerform(action, sender))
                return;
            // When this view is itself the content view, handing the action over would run this
            // same handler again without end, hence the comparison with `this`.
            if (Window* w = window())
                if (const std::shared_ptr<View> content = w->contentView(); content && content.get() != this)
                    content->tryToPerform(action, sender);
        });
    }
    add("selectAll", [this](UserInterfaceItem*) {
        setSelectedRange({0, m_storage ? m_storage->length() : 0});
    });
    add("selectWord", [this](UserInterfaceItem*) {
        setSelectedRange(selectionRangeForProposedRange(m_selected, SelectionGranularity::Word));
    });
    add("selectParagraph", [this](UserInterfaceItem*) {
        setSelectedRange(selectionRangeForProposedRange(m_selected, SelectionGranularity::Paragraph));
    });
    add("undo", [this](UserInterfaceItem*) {
        // The record must go first: typing after an undo would otherwise grow a record whose step
        // has just been undone. Redo does the same.
        m_typing_record.reset();
        if (auto manager = undoManager())
            manager->undo();
    });
    add("redo", [this](UserInterfaceItem*) {
        m_typing_record.reset();
        if (auto manager = undoManager())
            manager->redo();
    });
    add("copy", [this](UserInterfaceItem*) {
        // An empty selection leaves the pasteboard as it was, so a stray copy doesn't wipe earlier
        // contents.
        if (!m_selected.empty())
            writeSelectionToPasteboard_types(*Pasteboard::generalPasteboard(), writablePasteboardTypes());
    });
    add("cut", [this](UserInterfaceItem*) {
        if (m_selected.empty() || !m_editable)
            return;
        // The text is removed after the pasteboard has accepted it, so a failed write loses
        // nothing.
        if (writeSelectionToPasteboard_types(*Pasteboard::generalPasteboard(), writablePasteboardTypes()))
            replaceSelection(AttributedString(), QStringLiteral("Cut"));
    });
    add("paste",
        [this](UserInterfaceItem*) { readSelectionFromPasteboard(*Pasteboard::generalPasteboard()); });
    add("pasteAsPlainText", [this](UserInterfaceItem*) {
        readSelectionFromPasteboard_type(*Pasteboard::generalPasteboard(), PasteboardType::String);
    });
    add("performFindPanelAction", [this](UserInterfaceItem* s) { performFindPanelAction(s); });
    add("performTextFinderAction", [this](UserInterfaceItem* s) { performTextFinderAction(s); });
    add("checkTextInDocument", [this](UserInterfaceItem* s) { checkTextInDocument(s); });
    // Flips the flag and no more; didChangeText reads it after the next change to decide whether
    // to schedule a check.
    add("toggleContinuousSpellChecking",
        [this](UserInterfaceItem*) { m_continuous_spelling = !m_continuous_spelling; });
}

bool TextView::doCommandBySelector(const QString& selector) {
    // The delegate or the action may drop the last outside reference to the view; this one keeps
    // it alive until the method returns.
    auto keep = shared();
    // The delegate sees the command before the view does, and its true replaces the built-in
    // action entirely.
    if (auto d = delegate(); d && d->textView_doCommandBySelector(*this, selector))
        return true;
    const QString action = normalized_action(selector);
    // False tells keyDown that the key is still unhandled, and it passes the event to the base
    // class.
    if (!respondsToAction(action))
        return false;
    performAction(action, nullptr);
    return true;
}

bool TextView::validateUserInterfaceItem(UserInterfaceItem& item) {
    // Serves both menu items and the KeyItem of performKeyEquivalent, so a shortcut is enabled
    // under the same conditions as its menu item.
    const QString action = normalized_action(item.action());
    const bool selection = !m_selected.empty();
    if (action == u"copy")
        return selection;
    // Copying needs a selection alone; cutting and deleting change the text and so need an
    // editable view as well.
    if (action == u"cut" || action == u"delete")
        return selection && m_editable;
    if (action == u"paste" || action == u"pasteAsPlainText") {
        if (!m_editable)
            return false;
        const auto pasteboard = Pasteboard::generalPasteboard();
        // Plain pasting names the string type as the one it wants, to match what its action reads;
        // with no usable type on the pasteboard the item is disabled.
        const QStringList only =
            action == u"pasteAsPlainText" ? QStringList{PasteboardType::String} : QStringList{};
        return !preferredPasteboardTypeFromArray(pasteboard->types(), only).isEmpty();
    }
    if (action == u"undo" || action == u"redo") {
        // undoManager() creates the view's own manager if the delegate gives none, so merely
        // validating a menu can bring it into being.
        auto manager = undoManager();
        return manager && (action == u"undo" ? manager->canUndo() : manager->canRedo());
    }
    if (action == u"selectAll")
        return m_storage && m_storage->length() > 0;
    if (action == u"performFindPanelAction" || action == u"performTextFinderAction") {
        // The item's tag tells which find command is meant. Tags outside these four are refused,
        // whatever m_uses_find_panel says.
        switch (item.tag()) {
        case FindActionShowFindInterface:
        case FindActionNext:
        case FindActionPrevious:
        case FindActionSetSearchString:
            return m_uses_find_panel;
        default:
            return false;
        }
    }
    return View::validateUserInterfaceItem(item);
}

// ------------------------------------------------------------ keys

void TextView::keyDown(const Event& e) {
    // Keys are tried as commands first, then as text, and go to the base class last. A view that
    // can't be selected takes none of them.
    if (!m_selectable) {
        View::keyDown(e);
        return;
    }
    const QString selector = selector_for(e);
    if (!selector.isEmpty()) {
        // A key with a command name is not typed even if the command is refused; otherwise its
        // characters could land in the text.
        if (!doCommandBySelector(selector))
            View::keyDown(e);
        return;
    }
    // Option is not excluded, so a combination with it that produces a printable character is
    // typed. A view that can be selected but not edited still obeys the move keys above.
    if (m_editable && is_typable(e.characters()) && !(e.modifierFlags() & (Command | Control))) {
        insertText(e.characters());
        return;
    }
    View::keyDown(e);
}

bool TextView::performKeyEquivalent(const Event& e) {
    // Shortcuts act on the focused view alone; without this test another text view in the window
    // could answer Command+C for its own selection.
    if (!m_is_first_responder)
        return View::performKeyEquivalent(e);
    struct Equivalent {
        char16_t key;
        ModifierFlags modifiers;
        const char* action;
    };
    static constexpr Equivalent equivalents[] = {
        {u'a', Command, "selectAll"}, {u'c', Command, "copy"},
        {u'x', Command, "cut"},       {u'v', Command, "paste"},
        {u'z', Command, "undo"},      {u'z', Command | Shift, "redo"},
        {u'y', Command, "redo"},      {u'v', Command | Shift, "pasteAsPlainText"},
    };
    // Compared for equality below, so Command+Shift+Z is redo and can't match the undo row, and an
    // extra Option matches no row.
    const ModifierFlags mods = e.modifierFlags() & (Shift | Command | Option | Control);
    // Shift may turn the letter into a capital; the table holds small letters.
    const QString key = e.charactersIgnoringModifiers().toLower();
    for (const Equivalent& eq : equivalents) {
        if (key.size() != 1 || key.front() != QChar(eq.key) || mods != eq.modifiers)
            continue;
        const QString action = QString::fromLatin1(eq.action);
        KeyItem item(action);
        // A known shortcut that isn't valid now, such as copy with nothing selected, returns false
        // at once without asking the base class.
        if (!validateUserInterfaceItem(item))
            return false;
        // The KeyItem served validation only, so the action runs without a sender.
        performAction(action, nullptr);
        return true;
    }
    return View::performKeyEquivalent(e);
}

// ------------------------------------------------------------ moves

Index TextView::lineBoundary(Index index, bool end) {
    // Gives the start or the end of the laid-out line that holds the caret. The caller must have
    // checked m_storage, as moveBy does.
    auto lm = layoutManager();
    const Index length = m_storage->length();
    if (!lm || length == 0)
        return 0;
    // After a final line break the caret stands on an extra line without characters, where start
    // and end are both the text's length.
    if (index >= length && !lm->extraLineFragmentRect().empty())
        return length;
    // The caret at a wrap point belongs to the line its affinity says.
    const Index glyph =
        (m_affinity == SelectionAffinity::Upstream && index > 0) ? index - 1 : std::min(index, length - 1);
    // The range is used directly as character positions, so this code treats glyph and character
    // indexes as one. For a wrap at 10, an upstream caret looks up 9 and gets the upper line; a
    // downstream one looks up 10 and gets the lower.
    Range line;
    lm->lineFragmentRectForGlyphAtIndex(glyph, &line);
    if (!end)
        return line.location;
    Index e = line.max();
    const QString& s = m_storage->string();
    // The end lies before the line break, and "\r\n" counts as one: "abc\r\n" has its range end at
    // 5, and the result is 3. A wrapped line has no terminator, so its end equals the next line's
    // start.
    if (e > line.location && is_line_terminator(s[e - 1].unicode())) {
        --e;
        if (s[e] == u'\n' && e > line.location && s[e - 1] == u'\r')
            --e;
    }
    return e;
}

Index TextView::verticalMove(Index index, int lines) {
    // `lines` of -1 or 1 means one line; any other value means a page in the direction of its
    // sign. Besides returning the index, this may write m_affinity, which moveBy reads and then
    // puts back.
    auto lm = layoutManager();
    if (!lm || !m_container)
        return index;
    const Rect caret = lm->insertionPointRect(index, m_affinity);
    // The first of several vertical moves fixes the column and the later ones reuse it, so going
    // through a short line doesn't lose the original x.
    const double x = m_goal_x.value_or(caret.x());
    m_goal_x = x;
    double y;
    if (lines == -1 || lines == 1) {
        if (lines < 0) {
            // Half a point above the caret's top is enough to make the hit test land in the line
            // above.
            y = caret.y() - 0.5;
        } else {
            const Index length = m_storage->length();
            const Rect fragment =
                index < length || lm->extraLineFragmentRect().empty()
                    ? lm->lineFragmentRectForGlyphAtIndex(
                          m_affinity == SelectionAffinity::Upstream && index > 0 ? index - 1 : index)
                    : lm->extraLineFragmentRect();
            // The lower of the two bottoms is taken, because in a line with mixed sizes the caret
            // can be shorter than the line. With the line ending at 20 and the caret at 17, y
            // becomes 20.5.
            y = std::max(fragment.max_y(), caret.max_y()) + 0.5;
        }
    } else {
        const Rect visible = visibleRect();
        // At least the caret's height, so a page move still goes somewhere when little or nothing
        // of the view is visible.
        const double page = std::max(visible.height(), caret.height());
        y = caret.y() + (lines < 0 ? -page : page);
    }
    // Going up from the first line ends at the text's start, and going down past the last one at
    // its end, instead of staying put.
    if (y < 0)
        return 0;
    if (y >= lm->usedRectForTextContainer(*m_container).max_y())
        return m_storage->length();
    SelectionAffinity affinity = SelectionAffinity::Downstream;
    const Index target = lm->insertionIndexForPoint({x, y}, *m_container, &affinity);
    m_affinity = affinity;
    return target;
}

void TextView::moveBy(const QString& unit, int direction, bool extend) {
    if (!m_storage)
        return;
    // A composition is committed before the caret leaves it; the string and the selection are read
    // after that.
    if (hasMarkedText())
        unmarkText();
    const QString& s = m_storage->string();
    const Index length = s.size();
    const Range selection = m_selected;
    const Index anchor = m_anchor;
    // `head` is the end that moves. A plain move starts from the edge facing its direction; an
    // extending one takes the end opposite the anchor, so {3, 4} with its anchor at 7 moves the
    // end at 3.
    Index head = direction < 0 ? selection.location : selection.max();
    if (extend)
        head = anchor == selection.location ? selection.max() : selection.location;
    else if (!selection.empty() && unit == u"character") {
        // A selection collapses before the caret travels: with {3, 4} selected, Left gives 3 and
        // Right gives 7. Other units go on from that edge in the same key press.
        setSelectedRange({head, 0});
        scrollRangeToVisible(m_selected);
        return;
    }
    // Saved because verticalMove overwrites the member, while the new affinity should reach the
    // selection through setSelectedRange.
    const SelectionAffinity old_affinity = m_affinity;
    SelectionAffinity affinity = SelectionAffinity::Downstream;
    Index target = head;
    bool vertical = false;
    if (unit == u"character") {
        target = direction < 0 ? previous_grapheme(s, head) : next_grapheme(s, head);
    } else if (unit == u"word") {
        target = direction < 0 ? previous_word_start(s, head) : next_word_end(s, head);
    } else if (unit == u"line" || unit == u"page") {
        vertical = true;
        // Doubling the direction gives -2 or 2, which verticalMove takes as a page.
        target = verticalMove(head, unit == u"line" ? direction : 2 * direction);
        affinity = m_affinity;
        m_affinity = old_affinity;
    } else if (unit == u"lineBoundary") {
        target = lineBoundary(head, direction > 0);
        // The end of a wrapped line is before the next line's start.
        if (direction > 0 && target < length && !is_line_terminator(s[target].unicode()))
            affinity = SelectionAffinity::Upstream;
    } else if (unit == u"paragraph") {
        // Moves to the edge of the current paragraph, its end being before the terminator. A caret
        // already at that edge stays there and doesn't go on to the next paragraph.
        const LineBounds b = paragraph_bounds(s, {std::min(head, length), 0});
        target = direction < 0 ? b.start : b.contents_end;
    } else if (unit == u"document") {
        target = direction < 0 ? 0 : length;
    }
    // Raised for line and page moves while the selection is set, so that the goal column outlives
    // them; for other moves it stays down.
    m_keep_goal_x = vertical;
    if (extend) {
        m_keep_anchor = true;
        // Anchor and target may come in either order: anchor 5 and target 2 give {2, 3}. The
        // anchor is then written back, so the next extending move turns about the same fixed end.
        setSelectedRange({std::min(anchor, target), std::abs(target - anchor)}, affinity);
        m_anchor = anchor;
        m_keep_anchor = false;
    } else {
        setSelectedRange({target, 0}, affinity);
    }
    m_keep_goal_x = false;
    // Scrolls to the end that moved, not to the whole selection, which may be larger than the
    // view.
    scrollRangeToVisible({target, 0});
}

void TextView::deleteBy(const QString& unit, int direction) {
    if (!m_storage || !m_editable)
        return;
    // Text being composed is left alone here; its changes come through setMarkedText and
    // insertText.
    if (hasMarkedText())
        return;
    // With a selection, unit and direction play no part: the selection itself is deleted.
    if (!m_selected.empty()) {
        deleteByTyping(m_selected);
        return;
    }
    const QString& s = m_storage->string();
    const Index at = m_selected.location;
    const bool word = unit == u"word";
    const Index other = direction < 0 ? (word ? previous_word_start(s, at) : previous_grapheme(s, at))
                                      : (word ? next_word_end(s, at) : next_grapheme(s, at));
    // In "ab cd" a backward word deletion from 5 finds 3 and removes {3, 2}. At the text's edge
    // both positions are equal, and deleteByTyping ignores the empty range.
    deleteByTyping({std::min(at, other), std::abs(other - at)});
}

Range TextView::selectionRangeForProposedRange(Range proposed, SelectionGranularity granularity) const {
    if (!m_storage)
        return {0, 0};
    const QString& s = m_storage->string();
    const Range r = range_capped(proposed, s.size());
    switch (granularity) {
    case SelectionGranularity::Character:
        return r;
    case SelectionGranularity::Word: {
        if (s.isEmpty())
            return r;
        // Grows the range to whole words at both ends: in "ab cd ef" {1, 3} becomes {0, 2} joined
        // with {3, 2}, that is {0, 5}.
        const Range first = word_at(s, r.location);
        // The last character inside the range is asked for, not the one after it, so a range that
        // stops just before a word doesn't take that word in. An empty range has no last
        // character.
        const Range last = r.empty() ? first : word_at(s, r.max() - 1);
        return range_union(first, last);
    }
    case SelectionGranularity::Paragraph:
        return paragraph_range(s, r);
    }
    return r;
}

// ------------------------------------------------------------ mouse

Point TextView::containerPointForEvent(const Event& e) const {
    // A null view means window coordinates. The result is relative to the text container, as the
    // layout manager's hit tests expect; mouseDragged adds the origin back to get view
    // coordinates.
    const Point p = convertPoint_fromView(e.locationInWindow(), nullptr);
    const Point o = textContainerOrigin();
    return {p.x - o.x, p.y - o.y};
}

void TextView::mouseDown(const Event& e) {
    if (!m_selectable || !m_storage) {
        View::mouseDown(e);
        return;
    }
    // The input method commits first; if that leaves nothing marked, unmarkText just drops the
    // stored composition.
    if (hasMarkedText()) {
        if (m_native)
            m_native->commit();
        unmarkText();
    }
    auto lm = layoutManager();
    const Point local = containerPointForEvent(e);
    SelectionAffinity affinity = SelectionAffinity::Downstream;
    // A caret position between characters, with its side at a wrap point; `under`, further down,
    // is the character itself. A click on the right half of a letter can give different numbers
    // for the two.
    const Index index = lm->insertionIndexForPoint(local, *m_container, &affinity);
    // A fourth and later click still selects the paragraph, and a count of 0 is treated as a
    // single click.
    const int clicks = std::clamp(e.clickCount(), 1, 3);
    const SelectionGranularity granularity = clicks == 1   ? SelectionGranularity::Character
                                             : clicks == 2 ? SelectionGranularity::Word
                                                           : SelectionGranularity::Paragraph;
    m_drag_moved = false;
    m_clicked_link.reset();
    m_selection_press.reset();
    // The character under the pointer, for words, paragraphs and links.
    const Index length = m_storage->length();
    const Index under = length > 0 ? lm->characterIndexForPoint(local, *m_container) : 0;
    // The link is only remembered here and followed in mouseUp, because a drag may still cancel
    // it. The rectangle test rejects clicks in empty space, for which the hit test reports a
    // nearby character.
    if (clicks == 1 && length > 0 && !(e.modifierFlags() & Shift)) {
        const Value link = m_storage->attribute(AttributeKey::Link, under);
        if (!link.is_null() && lm->boundingRectForGlyphRange({under, 1}, *m_container).contains(local))
            m_clicked_link = std::make_pair(link, under);
    }
    // A press inside the selection may start a drag of it: wait for the move.
    if (clicks == 1 && !m_clicked_link && !(e.modifierFlags() & Shift) && !m_selected.empty() &&
        under >= m_selected.location && under < m_selected.max() &&
        lm->boundingRectForGlyphRange({under, 1}, *m_container).contains(local)) {
        // The selection stays untouched until mouseDragged starts a drag or mouseUp places the
        // caret at `index`. No drag anchor is set, so moves after a started drag don't select
        // text.
        m_selection_press = SelectionPress{e.locationInWindow(), index};
        m_drag_anchor = Range();
        return;
    }
    if (clicks == 1 && (e.modifierFlags() & Shift)) {
        // Shift extends from the existing anchor: anchor 4 gives {4, 5} for a click at 9 and {1,
        // 3} for one at 1. The last argument marks the selection as still in progress; mouseUp
        // sends the final one.
        const Index anchor = m_anchor;
        m_keep_anchor = true;
        setSelectedRange({std::min(anchor, index), std::abs(index - anchor)}, affinity, true);
        m_keep_anchor = false;
        m_drag_anchor = {anchor, 0};
    } else {
        // After a double or triple click the anchor is the whole word or paragraph, so dragging
        // back over it doesn't deselect part of it.
        m_drag_anchor = granularity == SelectionGranularity::Character
                            ? Range{index, 0}
                            : selectionRangeForProposedRange({under, 0}, granularity);
        setSelectedRange(m_drag_anchor, affinity, true);
    }
    // Set after the selection, as mouseDragged and mouseUp also do, so that a change made by
    // setSelectedRange doesn't outlast it.
    m_granularity = granularity;
}

void TextView::mouseDragged(const Event& e) {
    if (m_selection_press) {
        const Point from = m_selection_press->location;
        const Point to = e.locationInWindow();
        // A few points of travel tell a drag from an unsteady click.
        if (std::hypot(to.x - from.x, to.y - from.y) >= 3) {
            // Cleared before the session starts, so the release afterwards doesn't count as a
            // click and collapse the selection.
            m_selection_press.reset();
            std::vector<DraggingItem> items = draggingItemsForSelection(e);
            if (!items.empty())
                beginDraggingSession(std::move(items), e, selectionDraggingSource());
        }
        return;
    }
    if (!m_selectable || !m_storage || !m_drag_anchor.found()) {
        View::mouseDragged(e);
        return;
    }
    auto lm = layoutManager();
    const Point local = containerPointForEvent(e);
    SelectionAffinity affinity = SelectionAffinity::Downstream;
    const Index index = lm->insertionIndexForPoint(local, *m_container, &affinity);
    // By character the pointer adds a bare position; by word or paragraph it adds the whole unit
    // beneath it.
    Range extent{index, 0};
    if (m_granularity != SelectionGranularity::Character && m_storage->length() > 0)
        extent = selectionRangeForProposedRange({lm->characterIndexForPoint(local, *m_container), 0},
                                                m_granularity);
    const SelectionGranularity granularity = m_granularity;
    // The selection spans the anchor and the unit under the pointer. In "ab cd ef", a double click
    // on "cd" and a drag to "ab" joins {3, 2} with {0, 2} into {0, 5}.
    const Index start = std::min(m_drag_anchor.location, extent.location);
    const Index end = std::max(m_drag_anchor.max(), extent.max());
    m_keep_anchor = true;
    setSelectedRange({start, end - start}, affinity, true);
    m_keep_anchor = false;
    // The fixed end is the one away from the pointer: in that example the anchor becomes 5, so a
    // later Shift+arrow moves the end at 0. Dragging forwards keeps the anchor's start.
    m_anchor = extent.location < m_drag_anchor.location ? m_drag_anchor.max() : m_drag_anchor.location;
    m_granularity = granularity;
    m_drag_moved = true;
    // Once the pointer has dragged, the release ends a selection and must not follow the link.
    m_clicked_link.reset();
    // A one-point rectangle at the pointer is scrolled into view, so dragging past the visible
    // edge moves the text along. The scroll view wants it in its document view's coordinates.
    const Point o = textContainerOrigin();
    if (ScrollView* scroll = enclosingScrollView(); scroll && scroll->documentView())
        scroll->scrollRectToVisible(
            scroll->documentView()->convertRect_fromView(Rect{local.x + o.x, local.y + o.y, 1, 1}, this));
}

void TextView::mouseUp(const Event& e) {
    // The exchange clears the press while taking it, so it can't affect a later release.
    if (const std::optional<SelectionPress> press = std::exchange(m_selection_press, std::nullopt)) {
        // A click inside the selection without a drag places the caret.
        setSelectedRange({press->index, 0});
        return;
    }
    if (!m_selectable || !m_storage || !m_drag_anchor.found()) {
        View::mouseUp(e);
        return;
    }
    m_drag_anchor = Range();
    // The selection made by the drag is final now: listeners hear of it.
    const Range selected = m_selected;
    // Held across the call that repeats the selection as final, so the unit chosen by the clicks
    // is still set afterwards.
    const SelectionGranularity granularity = m_granularity;
    m_keep_anchor = true;
    setSelectedRange(selected, m_affinity, false);
    m_keep_anchor = false;
    m_granularity = granularity;
    if (auto link = std::move(m_clicked_link)) {
        // A moved-from optional still counts as filled, so it is emptied by hand, and before the
        // link's handler runs.
        m_clicked_link.reset();
        clickedOnLink(link->first, link->second);
    }
}

} // namespace plat
