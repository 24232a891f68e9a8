#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Color.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/SpellChecker.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/View.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace plat {

class Image;
class Menu;
class Pasteboard;
class TextAttachment;
class TextStorage;
class TextView;
class UndoManager;

// Posted with the text view as object after each change of its text made
// through it (didChangeText), and after each change of its selection.
inline const QString TextDidChangeNotification = QStringLiteral("TextDidChangeNotification");
inline const QString TextViewDidChangeSelectionNotification =
    QStringLiteral("TextViewDidChangeSelectionNotification");

// The unit a selection grows by while the mouse drags: the click count's.
enum class SelectionGranularity { Character, Word, Paragraph };

// Tags of the find actions (the sender's tag of performFindPanelAction and
// performTextFinderAction).
enum FindAction : int {
    FindActionShowFindInterface = 1,
    FindActionNext = 2,
    FindActionPrevious = 3,
    FindActionReplaceAll = 4,
    FindActionReplace = 5,
    FindActionReplaceAndFind = 6,
    FindActionSetSearchString = 7,
    FindActionReplaceAllInSelection = 8,
    FindActionSelectAll = 9,
    FindActionSelectAllInSelection = 10,
    FindActionHideFindInterface = 11,
    FindActionShowReplaceInterface = 12,
    FindActionHideReplaceInterface = 13,
};

// Hears what happens in a text view and may steer it. Every method is
// optional.
class TextViewDelegate {
public:
    virtual ~TextViewDelegate();
    // Whether `affectedRange` may be replaced by `replacementString` (a null
    // string for a change of attributes only).
    virtual bool textView_shouldChangeTextInRange(TextView& textView, Range affectedRange,
                                                  const QString& replacementString);
    virtual void textDidChange(TextView& textView);
    virtual void textViewDidChangeSelection(TextView& textView);
    // A key command by its selector ("insertNewline:", "moveUp:",
    // "cancelOperation:", ...); true when the delegate handled it.
    virtual bool textView_doCommandBySelector(TextView& textView, const QString& selector);
    // A click on a link; true when the delegate opened it.
    virtual bool textView_clickedOnLink(TextView& textView, const Value& link, Index characterIndex);
    // The context menu for a click at `characterIndex`; the default keeps it.
    virtual std::shared_ptr<Menu> textView_menu(TextView& textView, std::shared_ptr<Menu> menu,
                                                const Event& event, Index characterIndex);
    // The undo manager the view records its changes in; null: its own.
    virtual std::shared_ptr<UndoManager> undoManagerForTextView(TextView& textView);
    // Spelling: the options for a check about to run, and the results to apply.
    virtual ValueMap textView_willCheckTextInRange(TextView& textView, Range range, const ValueMap& options,
                                                   TextCheckingTypes types);
    virtual std::vector<TextCheckingResult>
    textView_didCheckTextInRange(TextView& textView, Range range, TextCheckingTypes types,
                                 const ValueMap& options, std::vector<TextCheckingResult> results,
                                 const QString& orthography, Index wordCount);
    // A file that holds an attachment's contents (drags, previews).
    virtual QUrl textView_URLForContentsOfTextAttachment(TextView& textView, TextAttachment& attachment,
                                                         Index characterIndex);
};

// An editable rich-text view over a text storage, laid out and drawn by a
// layout manager into one text container.
//
// Everything the user does reaches the text through the same entry points
// that code can call: insertText and insertNewline for typing,
// doCommandBySelector for key commands, setMarkedText for input methods,
// readSelectionFromPasteboard for pastes and drops. Each asks
// shouldChangeTextInRange first (the delegate may refuse), changes the
// storage, records the change in the undo manager and ends with
// didChangeText. Typing is recorded word by word: consecutive typing and
// deleting coalesce until a word starts after a space or punctuation, the
// selection moves, or breakUndoCoalescing is called.
//
// Code that changes the storage itself follows the same protocol: ask
// shouldChangeTextInRange (which records the change for undo), change the
// storage inside an editing batch, then call didChangeText. The view keeps
// its selection in step with edits it did not make.
//
// Without a window (tests, headless use) the view works the same; drawing
// happens when asked (cacheDisplayInRect), the caret blinks on the main
// queue's clock. In a window, a native helper receives the keyboard focus
// and the input method's composition.
class TextView : public View {
public:
    // A view with a text system of its own: a storage, a layout manager and
    // a container that follows the view's width.
    explicit TextView(Rect frame = {});
    // A view showing `container` (of a layout manager joined to a storage).
    TextView(Rect frame, std::shared_ptr<TextContainer> container);
    ~TextView() override;
    QString class_name() const override { return QStringLiteral("TextView"); }

    // --- the text system
    std::shared_ptr<TextStorage> textStorage() const;
    std::shared_ptr<LayoutManager> layoutManager() const;
    std::shared_ptr<TextContainer> textContainer() const { return m_container; }
    void replaceTextContainer(std::shared_ptr<TextContainer> container);
    QString string() const;
    // Replaces the whole text with `string` in the typing attributes; not
    // undoable, asks nobody.
    void setString(const QString& string);
    // Space around the container: width left and right, height above and below.
    Size textContainerInset() const { return m_inset; }
    void setTextContainerInset(Size inset);
    // Where the container's top left lies in the view.
    Point textContainerOrigin() const { return {m_inset.width, m_inset.height}; }

    // --- behaviour
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable);
    bool isRichText() const { return m_rich_text; }
    void setRichText(bool rich) { m_rich_text = rich; }
    bool allowsUndo() const { return m_allows_undo; }
    void setAllowsUndo(bool allows) { m_allows_undo = allows; }
    bool drawsBackground() const { return m_draws_background; }
    void setDrawsBackground(bool draws);
    Color backgroundColor() const { return m_background; }
    void setBackgroundColor(const Color& color);
    Color insertionPointColor() const { return m_insertion_point_color; }
    void setInsertionPointColor(const Color& color) { m_insertion_point_color = color; }
    bool usesFindPanel() const { return m_uses_find_panel; }
    void setUsesFindPanel(bool uses) { m_uses_find_panel = uses; }
    bool isContinuousSpellCheckingEnabled() const { return m_continuous_spelling; }
    void setContinuousSpellCheckingEnabled(bool enabled) { m_continuous_spelling = enabled; }
    TextCheckingTypes enabledTextCheckingTypes() const { return m_checking_types; }
    void setEnabledTextCheckingTypes(TextCheckingTypes types) { m_checking_types = types; }

    // Sizing: the view grows and shrinks with its text along the resizable
    // axes, within the minimum and maximum size.
    bool isVerticallyResizable() const { return m_vertically_resizable; }
    void setVerticallyResizable(bool resizable) { m_vertically_resizable = resizable; }
    bool isHorizontallyResizable() const { return m_horizontally_resizable; }
    void setHorizontallyResizable(bool resizable) { m_horizontally_resizable = resizable; }
    Size minSize() const { return m_min_size; }
    void setMinSize(Size size) { m_min_size = size; }
    Size maxSize() const { return m_max_size; }
    void setMaxSize(Size size) { m_max_size = size; }
    // Fits the frame to the laid-out text (lays all of it out).
    void sizeToFit();

    std::shared_ptr<TextViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<TextViewDelegate>& delegate) { m_delegate = delegate; }

    // --- selection
    Range selectedRange() const { return m_selected; }
    SelectionAffinity selectionAffinity() const { return m_affinity; }
    SelectionGranularity selectionGranularity() const { return m_granularity; }
    // Selects the range (cut to the text). While `stillSelecting` (a mouse
    // drag) nobody is told yet; the final call tells the delegate and posts
    // TextViewDidChangeSelectionNotification. The typing attributes become
    // those of the text before the selection.
    void setSelectedRange(Range range, SelectionAffinity affinity = SelectionAffinity::Downstream,
                          bool stillSelecting = false);
    // `proposed` grown to whole words or paragraphs.
    virtual Range selectionRangeForProposedRange(Range proposed, SelectionGranularity granularity) const;

    // --- attributes
    // The attributes typed text takes (never an attachment or a link).
    const AttributeDictionary& typingAttributes() const { return m_typing_attributes; }
    void setTypingAttributes(const AttributeDictionary& attributes);
    // Drawn over links (colour, underline) and the cursor over them.
    const AttributeDictionary& linkTextAttributes() const { return m_link_attributes; }
    void setLinkTextAttributes(const AttributeDictionary& attributes);
    // The selection's background colour (BackgroundColor).
    const AttributeDictionary& selectedTextAttributes() const { return m_selected_attributes; }
    void setSelectedTextAttributes(const AttributeDictionary& attributes);
    // Drawn over marked text (an underline by default).
    const AttributeDictionary& markedTextAttributes() const { return m_marked_attributes; }
    void setMarkedTextAttributes(const AttributeDictionary& attributes) { m_marked_attributes = attributes; }

    // --- changing the text
    // Types `text` over the marked text, or else over `replacementRange`
    // when found, or else over the selection.
    virtual void insertText(const QString& text, Range replacementRange = Range());
    virtual void insertNewline(UserInterfaceItem* sender);
    virtual void insertNewlineIgnoringFieldEditor(UserInterfaceItem* sender);
    // Permission for a change about to be made; on yes the change is
    // recorded for undo (unless undo is off or registration disabled). A
    // null replacement string announces a change of attributes only.
    virtual bool shouldChangeTextInRange(Range affectedRange, const QString& replacementString);
    // Ends a change: tells the delegate and posts TextDidChangeNotification.
    virtual void didChangeText();
    // Ends the typing record being coalesced and closes the undo group of
    // the current event, so that what is registered next (an engine's own
    // undo record for a change that typing set off) is undone on its own.
    void breakUndoCoalescing();
    // The undo manager changes are recorded in: the delegate's, or else one
    // of the view's own that groups by event (made on first use).
    virtual std::shared_ptr<UndoManager> undoManager();

    // --- input methods
    // Shows `text` as marked (being composed) over the marked text, or else
    // over `replacementRange` when found, or else over the selection;
    // `selectedRange` is the selection within it. Marked text is in the
    // storage but recorded for undo only once committed by insertText. An
    // empty text followed by unmarkText cancels the composition: the text
    // is as it was before the composition began.
    void setMarkedText(const QString& text, Range selectedRange, Range replacementRange = Range());
    // Commits the marked text as it stands.
    void unmarkText();
    bool hasMarkedText() const { return m_marked.found(); }
    Range markedRange() const { return m_marked; }
    // The rectangle of the range's first line, in window coordinates (the
    // view's own without a window); `actualRange` the part it covers.
    Rect firstRectForCharacterRange(Range range, Range* actualRange = nullptr);
    // The insertion point nearest to a point in the view's coordinates.
    Index characterIndexForInsertionAtPoint(Point point);

    // --- commands
    // Runs a key command by selector ("moveWordRight:", "deleteBackward:",
    // ...): the delegate first, then the view's own action. False when
    // neither knows it.
    bool doCommandBySelector(const QString& selector);

    // --- pasteboards
    virtual QStringList writablePasteboardTypes() const;
    virtual QStringList readablePasteboardTypes() const;
    // Writes the selection as `type`; false when the view cannot.
    virtual bool writeSelectionToPasteboard_type(Pasteboard& pasteboard, const QString& type);
    // Clears the pasteboard and writes the selection in each type it can.
    bool writeSelectionToPasteboard_types(Pasteboard& pasteboard, const QStringList& types);
    // Replaces the selection with the pasteboard's data of `type`.
    virtual bool readSelectionFromPasteboard_type(Pasteboard& pasteboard, const QString& type);
    // The same with the best type the pasteboard offers.
    bool readSelectionFromPasteboard(Pasteboard& pasteboard);
    // The first of `restrictedTypes` (all readable types when empty) that
    // `availableTypes` holds, or an empty string.
    virtual QString preferredPasteboardTypeFromArray(const QStringList& availableTypes,
                                                     const QStringList& restrictedTypes) const;

    // --- dragging the selection: a press inside it, then a move, drags it;
    // dropped in this view it moves (or copies, when the drop asks).
    // The items such a drag carries: the selection in each writable type.
    std::vector<DraggingItem> draggingItemsForSelection(const Event& event);
    // The picture of the drag; none by default (the platform's own).
    // `origin` comes in as the pointer's place (view coordinates) and goes
    // out as the picture's bottom left corner.
    virtual std::optional<Image> dragImageForSelectionWithEvent(const Event& event, Point* origin);
    // The source of drags of this view's selection.
    DraggingSource& selectionDraggingSource();
    // The range a drag of the selection moves while it lasts; not found
    // otherwise.
    Range draggedRange() const;

    // --- find (the sender's tag is a FindAction)
    virtual void performFindPanelAction(UserInterfaceItem* sender);
    virtual void performTextFinderAction(UserInterfaceItem* sender);

    // --- spelling: a no-op without a shared spell checker
    void checkTextInRange(Range range, TextCheckingTypes types, const ValueMap& options = {});
    void checkTextInDocument(UserInterfaceItem* sender);

    // --- links: asks the delegate, else opens web and mail addresses
    virtual void clickedOnLink(const Value& link, Index characterIndex);

    // --- scrolling
    void scrollRangeToVisible(Range range);

    // --- caret
    // Whether the caret shows now (blink phase, first responder, empty
    // selection, editable).
    bool isInsertionPointVisible() const;
    // The caret's rectangle in the view's coordinates.
    Rect insertionPointRect();

    // --- View and Responder
    bool acceptsFirstResponder() const override { return m_selectable; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void mouseDown(const Event& e) override;
    void mouseDragged(const Event& e) override;
    void mouseUp(const Event& e) override;
    void keyDown(const Event& e) override;
    bool performKeyEquivalent(const Event& e) override;
    void cursorUpdate(const Event& e) override;
    void resetCursorRects() override;
    void drawRect(GraphicsContext& context, const Rect& dirty) override;
    bool isOpaque() const override { return m_draws_background; }
    void layout() override;
    void resizeSubviewsWithOldSize(Size old_size) override;
    bool redrawsWholeOnResize(Size old_size) const override;
    void viewDidMoveToWindow() override;
    bool validateUserInterfaceItem(UserInterfaceItem& item) override;
    std::shared_ptr<Menu> menuForEvent(const Event& e) override;
    DragOperations draggingEntered(DraggingInfo& info) override;
    DragOperations draggingUpdated(DraggingInfo& info) override;
    bool performDragOperation(DraggingInfo& info) override;

    struct Native;

private:
    friend class LayoutManager;
    struct TypingRecord;
    enum class UndoKind { None, Typing, Separate };

    void init(std::shared_ptr<TextContainer> container);
    void registerActions();

    // Called by the layout manager.
    void textStorageDidProcessEditing(unsigned editedMask, Range editedRange, Index delta);
    void layoutManagerDidInvalidateLayout();

    // Repainting what changed (TextView.cpp): edits and selection changes
    // are noted as they happen and turned into rectangles by the next
    // layout pass, once the changed paragraphs are laid out again.
    void noteEditForDisplay(unsigned editedMask, Range editedRange, Index delta);
    void displayChangedParts();

    // Editing (TextViewEditing.cpp).
    bool mayChange(Range range, const QString& replacement);
    // Changes the storage as the view's own edit, then selects and tells.
    void applyChange(Range range, const AttributedString& text, Range selectionAfter,
                     std::optional<Range> markedAfter = std::nullopt);
    void registerReplacementUndo(Range range, Index newLength);
    void undoReplacement(Range current, const AttributedString& original);
    void registerTypingRecord(const std::shared_ptr<TypingRecord>& record);
    void recordTyping(Range range, const QString& text);
    void typeText(const QString& text, Range range);
    void deleteByTyping(Range range);
    bool replaceSelection(const AttributedString& text, const QString& actionName);
    AttributedString typed(const QString& text) const;
    bool canRecordUndo();

    // Selection and commands (TextViewCommands.cpp).
    void moveBy(const QString& unit, int direction, bool extend);
    void deleteBy(const QString& unit, int direction);
    Index lineBoundary(Index index, bool end);
    Index verticalMove(Index index, int lines);
    bool performCommand(const QString& selector);
    void updateTypingAttributesFromSelection();
    // An event's location in the container's coordinates.
    Point containerPointForEvent(const Event& e) const;
    void selectionDidChange(Range old, bool stillSelecting);

    // Drawing and caret (TextView.cpp).
    void restartCaretBlink();
    void stopCaretBlink();
    void caretBlinkTick();
    void invalidateCaret();
    void syncContainerWidth();
    bool isFirstResponderOfWindow() const;

    // Spelling (TextViewPasteboard.cpp).
    void scheduleContinuousCheck(Range range);

    std::shared_ptr<TextStorage> m_storage;
    std::shared_ptr<TextContainer> m_container;
    std::weak_ptr<TextViewDelegate> m_delegate;

    Range m_selected{0, 0};
    SelectionAffinity m_affinity = SelectionAffinity::Downstream;
    SelectionGranularity m_granularity = SelectionGranularity::Character;
    // The end of the selection that stays while it is extended.
    Index m_anchor = 0;
    // The x that up and down arrows keep while they repeat.
    std::optional<double> m_goal_x;
    // Set while the view moves the selection as part of typing, extending
    // or vertical movement, so that the move keeps that state.
    bool m_keep_typing = false;
    bool m_keep_goal_x = false;
    bool m_keep_anchor = false;
    // A drag changed the selection and listeners have not heard yet.
    bool m_selection_notice_pending = false;

    // Marked text and, while a composition runs, what it replaced.
    Range m_marked;
    struct Composition {
        Index location = 0;
        std::shared_ptr<AttributedString> original;
    };
    std::optional<Composition> m_composition;

    AttributeDictionary m_typing_attributes;
    AttributeDictionary m_link_attributes;
    AttributeDictionary m_selected_attributes;
    AttributeDictionary m_marked_attributes;

    bool m_editable = true;
    bool m_selectable = true;
    bool m_rich_text = true;
    bool m_allows_undo = true;
    bool m_draws_background = true;
    bool m_uses_find_panel = true;
    bool m_continuous_spelling = false;
    bool m_vertically_resizable = true;
    bool m_horizontally_resizable = false;
    Color m_background;
    Color m_insertion_point_color;
    Size m_inset;
    Size m_min_size;
    Size m_max_size{TextContainer::LargestSize, TextContainer::LargestSize};
    TextCheckingTypes m_checking_types = 0;

    std::shared_ptr<UndoManager> m_undo_manager;
    std::shared_ptr<TypingRecord> m_typing_record;
    // Set while the view changes the storage itself.
    int m_own_changes = 0;
    bool m_undo_grouping_scheduled = false;

    // Caret blinking (a Timer, kept opaque to keep this header light).
    struct Blink;
    std::unique_ptr<Blink> m_blink;
    bool m_caret_on = true;
    bool m_is_first_responder = false;

    // Mouse selection: the range the drag grows from, and a link clicked.
    Range m_drag_anchor;
    bool m_drag_moved = false;
    // Where a drop would land (NotFound outside drags).
    Index m_drop_index = NotFound;
    std::optional<std::pair<Value, Index>> m_clicked_link;
    // A press inside the selection: a move drags the selection, a release
    // puts the caret where the press was.
    struct SelectionPress {
        Point location;
        Index index;
    };
    std::optional<SelectionPress> m_selection_press;
    class SelectionDragSource;
    std::shared_ptr<SelectionDragSource> m_selection_drag; // made on first use
    // Continuous spelling: the edits since the last change ended, and the
    // paragraphs a check scheduled on the main queue will look at.
    Range m_spelling_pending;
    Range m_spelling_check_range;
    bool m_spelling_check_scheduled = false;

    // What waits for the next layout pass to be marked for display: the
    // characters whose paragraphs were edited (not found when none), and
    // whether the selection or caret moved.
    Range m_redraw_characters;
    bool m_redraw_selection = false;
    // The used height of the text at the last layout pass (none when not
    // known): when an edit leaves it unchanged, the lines below the edited
    // paragraphs stayed where they were drawn.
    std::optional<double> m_shown_height;
    // Where the caret and the selection were drawn at the last layout pass
    // (the selection empty when there was none), when known.
    bool m_shown_selection_known = false;
    Rect m_shown_caret;
    Rect m_shown_selection;

    std::unique_ptr<Native> m_native;
};

} // namespace plat
