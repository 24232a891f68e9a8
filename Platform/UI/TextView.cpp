/*
 * Shows and selects the text of a storage, laid out by a layout manager in one container, and
 * draws the caret. Edits arrive through textStorageDidProcessEditing and selection changes through
 * setSelectedRange; both note what must be redrawn and ask for a layout pass. layout() then sets
 * the container's size, fits the view to the text and marks the changed strips, which drawRect
 * paints. Character positions are passed straight to the layout manager's glyph calls, so the code
 * relies on the two numberings being the same. The layout manager's rectangles are in container
 * coordinates; textContainerOrigin shifts them into the view's.
 */
#include "Platform/UI/TextView.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/Timer.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/ParagraphLayout.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/CursorObject.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/TextInputBridge.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace plat {

namespace {

constexpr auto BlinkInterval = std::chrono::milliseconds(500);
constexpr double CaretWidth = 1;
// Lengths closer than this are the same (the rounding of sums of heights).
constexpr double kSameLength = 1e-3;

AttributeDictionary default_typing_attributes() {
    AttributeDictionary a;
    a.insert(AttributeKey::Font, font_value(default_text_font()));
    a.insert(AttributeKey::ForegroundColor, color_value(Color::system(SystemColor::Text)));
    return a;
}

} // namespace

// The defaults leave the view's own behaviour in place: edits are allowed, commands and link
// clicks count as not handled, and the menu, checking options and results come back as given. A
// delegate overrides just what it needs.
TextViewDelegate::~TextViewDelegate() = default;
bool TextViewDelegate::textView_shouldChangeTextInRange(TextView&, Range, const QString&) {
    return true;
}
void TextViewDelegate::textDidChange(TextView&) {}
void TextViewDelegate::textViewDidChangeSelection(TextView&) {}
bool TextViewDelegate::textView_doCommandBySelector(TextView&, const QString&) {
    return false;
}
bool TextViewDelegate::textView_clickedOnLink(TextView&, const Value&, Index) {
    return false;
}
std::shared_ptr<Menu> TextViewDelegate::textView_menu(TextView&, std::shared_ptr<Menu> menu, const Event&,
                                                      Index) {
    return menu;
}
std::shared_ptr<UndoManager> TextViewDelegate::undoManagerForTextView(TextView&) {
    return nullptr;
}
ValueMap TextViewDelegate::textView_willCheckTextInRange(TextView&, Range, const ValueMap& options,
                                                         TextCheckingTypes) {
    return options;
}
std::vector<TextCheckingResult>
TextViewDelegate::textView_didCheckTextInRange(TextView&, Range, TextCheckingTypes, const ValueMap&,
                                               std::vector<TextCheckingResult> results, const QString&,
                                               Index) {
    return results;
}
QUrl TextViewDelegate::textView_URLForContentsOfTextAttachment(TextView&, TextAttachment&, Index) {
    return {};
}

struct TextView::Blink {
    Timer timer;
};

// ------------------------------------------------------------ construction

TextView::TextView(Rect frame) : View(frame) {
    auto storage = std::make_shared<TextStorage>();
    auto layout_manager = std::make_shared<LayoutManager>();
    // The container starts at the frame's width and follows it from then on; its height does not
    // limit the text. The storage must be joined to the layout manager before init, which reads it
    // from there.
    auto container = std::make_shared<TextContainer>(Size{frame.width(), TextContainer::LargestSize});
    container->setWidthTracksTextView(true);
    layout_manager->addTextContainer(container);
    layout_manager->replaceTextStorage(storage);
    init(std::move(container));
}

TextView::TextView(Rect frame, std::shared_ptr<TextContainer> container) : View(frame) {
    init(std::move(container));
}

void TextView::init(std::shared_ptr<TextContainer> container) {
    m_blink = std::make_unique<Blink>();
    m_typing_attributes = default_typing_attributes();
    m_link_attributes.insert(AttributeKey::ForegroundColor, color_value(Color::system(SystemColor::Link)));
    m_link_attributes.insert(AttributeKey::UnderlineStyle, Value(int(UnderlineStyleSingle)));
    m_link_attributes.insert(AttributeKey::Cursor, cursor_value(Cursor::pointingHandCursor()));
    m_selected_attributes.insert(AttributeKey::BackgroundColor,
                                 color_value(Color::system(SystemColor::SelectedTextBackground)));
    m_marked_attributes.insert(AttributeKey::UnderlineStyle, Value(int(UnderlineStyleSingle)));
    m_background = Color::system(SystemColor::TextBackground);
    m_insertion_point_color = Color::system(SystemColor::Text);
    registerActions();
    replaceTextContainer(std::move(container));
}

// The container points back to the view without owning it. The pointer is cleared if it still
// names this view; another view may have taken the container over in the meantime.
TextView::~TextView() {
    if (m_container && m_container->textView() == this)
        m_container->setTextView(nullptr);
}

// The storage is looked up here and kept in m_storage; a null container, or one with no layout
// manager, leaves it null, and the methods that use it test for that. The selection is cut to the
// new text, so a caret at 50 does not point past the end of a text of 10 characters.
void TextView::replaceTextContainer(std::shared_ptr<TextContainer> container) {
    if (m_container && m_container->textView() == this)
        m_container->setTextView(nullptr);
    m_container = std::move(container);
    m_storage.reset();
    if (m_container) {
        m_container->setTextView(this);
        if (auto lm = m_container->layoutManager())
            m_storage = lm->textStorage();
    }
    syncContainerWidth();
    m_selected = range_capped(m_selected, m_storage ? m_storage->length() : 0);
    layoutManagerDidInvalidateLayout();
}

std::shared_ptr<TextStorage> TextView::textStorage() const {
    return m_storage;
}

std::shared_ptr<LayoutManager> TextView::layoutManager() const {
    return m_container ? m_container->layoutManager() : nullptr;
}

QString TextView::string() const {
    return m_storage ? m_storage->string() : QString();
}

void TextView::setString(const QString& string) {
    if (!m_storage)
        return;
    // While the count is above zero, textStorageDidProcessEditing leaves the selection and
    // composition alone; they are reset below, as positions in the old text mean nothing in the
    // new one.
    ++m_own_changes;
    m_storage->setAttributedString(AttributedString(string, m_typing_attributes));
    --m_own_changes;
    m_marked = Range();
    m_composition.reset();
    m_typing_record.reset();
    setSelectedRange({string.size(), 0});
}

void TextView::setTextContainerInset(Size inset) {
    if (inset == m_inset)
        return;
    m_inset = inset;
    syncContainerWidth();
    layoutManagerDidInvalidateLayout();
}

void TextView::setEditable(bool editable) {
    m_editable = editable;
    // Editable implies selectable: turning editing on makes the text selectable, and
    // setSelectable(false) turns editing off.
    if (editable)
        m_selectable = true;
    invalidateCaret();
}

void TextView::setSelectable(bool selectable) {
    m_selectable = selectable;
    if (!selectable)
        m_editable = false;
}

void TextView::setDrawsBackground(bool draws) {
    m_draws_background = draws;
    setNeedsDisplay(true);
}

void TextView::setBackgroundColor(const Color& color) {
    m_background = color;
    setNeedsDisplay(true);
}

void TextView::setTypingAttributes(const AttributeDictionary& attributes) {
    m_typing_attributes = attributes;
    // Typed text is never an attachment, and does not extend a link.
    m_typing_attributes.remove(AttributeKey::Attachment);
    m_typing_attributes.remove(AttributeKey::Link);
}

void TextView::setLinkTextAttributes(const AttributeDictionary& attributes) {
    m_link_attributes = attributes;
    setNeedsDisplay(true);
}

void TextView::setSelectedTextAttributes(const AttributeDictionary& attributes) {
    m_selected_attributes = attributes;
    setNeedsDisplay(true);
}

// ------------------------------------------------------------ selection

void TextView::setSelectedRange(Range range, SelectionAffinity affinity, bool stillSelecting) {
    const Index length = m_storage ? m_storage->length() : 0;
    const Range old = m_selected;
    // A range that is not found selects the start, and one past the end is cut to the text.
    // Affinity decides which line a caret at a wrap belongs to, so a selection with characters in
    // it is stored as Downstream.
    m_selected = range_capped(range.found() ? range : Range{0, 0}, length);
    m_affinity = m_selected.empty() ? affinity : SelectionAffinity::Downstream;
    // Moving the caret ends the typing step; selecting the same place again
    // (code that restores the selection) does not.
    if (!m_keep_typing && old != m_selected)
        m_typing_record.reset();
    // The m_keep_ flags let a caller change the selection and leave the goal x, the anchor or the
    // typing record as it was; without them the anchor falls back to the start of the selection.
    if (!m_keep_goal_x)
        m_goal_x.reset();
    if (!m_keep_anchor)
        m_anchor = m_selected.location;
    if (!stillSelecting)
        m_granularity = SelectionGranularity::Character;
    if (!hasMarkedText())
        updateTypingAttributesFromSelection();
    selectionDidChange(old, stillSelecting);
}

// A caret at 5 takes the attributes of character 4, one at 0 those of character 0. With no text
// the current typing attributes stay, so an emptied view keeps its font.
void TextView::updateTypingAttributesFromSelection() {
    if (!m_storage || m_storage->length() == 0)
        return;
    // The text before the caret decides; at the very start, the text after.
    const Index at = m_selected.location > 0 ? m_selected.location - 1 : 0;
    setTypingAttributes(m_storage->attributesAtIndex(std::min(at, m_storage->length() - 1)));
}

void TextView::selectionDidChange(Range old, bool stillSelecting) {
    if (old != m_selected) {
        // The old and new selections and the caret are redrawn, once the
        // next layout pass knows where the new ones stand.
        m_redraw_selection = true;
        setNeedsLayout(true);
        // A selection still being made holds its notice back. If the last call, with
        // stillSelecting false, gives the same range as the one before, the pending flag still
        // sends the notice, once.
        m_selection_notice_pending = m_selection_notice_pending || stillSelecting;
    }
    restartCaretBlink();
    if (m_native)
        m_native->update();
    if (stillSelecting || (old == m_selected && !m_selection_notice_pending))
        return;
    m_selection_notice_pending = false;
    // The delegate may release the view; this reference keeps it alive for the notification that
    // follows.
    auto keep = shared();
    if (auto d = delegate())
        d->textViewDidChangeSelection(*this);
    NotificationCenter::shared().post(TextViewDidChangeSelectionNotification, Value(shared()));
}

// ------------------------------------------------------------ edits by others

void TextView::textStorageDidProcessEditing(unsigned editedMask, Range editedRange, Index delta) {
    if (m_continuous_spelling)
        m_spelling_pending =
            m_spelling_pending.found() ? range_union(m_spelling_pending, editedRange) : editedRange;
    // Repainting is noted for the view's own edits and for changes of attributes too. The rest is
    // skipped for those: attributes move no positions, and the view's own edits are left to set
    // the selection themselves.
    noteEditForDisplay(editedMask, editedRange, delta);
    if (m_own_changes > 0 || !(editedMask & TextStorageEditedCharacters))
        return;
    // Somebody else changed the characters: what the view keeps in text
    // positions follows the edit, and typing starts a new undo record.
    m_typing_record.reset();
    const Index a = editedRange.location;
    const Index old_end = editedRange.max() - delta;
    // Moves a position from the old text to the new. If three characters at 10 become five,
    // editedRange is {10, 5}, delta is 2 and old_end is 13: position 4 stays, 20 becomes 22, and
    // 12, inside the replaced part, stays 12. When the three are deleted instead, 12 falls back to
    // 10.
    auto map = [&](Index p) {
        if (p < a)
            return p;
        if (p >= old_end)
            return p + delta;
        return std::min(p, editedRange.max());
    };
    if (m_marked.found()) {
        // A composition touched by the edit is dropped, also when characters are inserted strictly
        // inside it, where the replaced range is empty. An edit wholly before it shifts it by
        // delta.
        if (ranges_overlap(m_marked, {a, old_end - a}) || (a > m_marked.location && a < m_marked.max())) {
            m_marked = Range();
            m_composition.reset();
        } else {
            m_marked.location = map(m_marked.location);
            if (m_composition)
                m_composition->location = m_marked.location;
        }
    }
    // The end is mapped on its own and held at or after the start, so the length cannot go
    // negative. A caret exactly where text is inserted moves behind the insertion.
    const Index start = map(m_selected.location);
    const Index end = std::max(start, map(m_selected.max()));
    m_selected = range_capped({start, end - start}, m_storage->length());
    m_anchor = std::min(map(m_anchor), m_storage->length());
}

void TextView::layoutManagerDidInvalidateLayout() {
    setNeedsLayout(true);
    setNeedsDisplay(true);
    // Everything may have moved: what was shown is not known any more.
    m_shown_height.reset();
    m_shown_selection_known = false;
    m_redraw_selection = true;
}

// ------------------------------------------------------------ repainting what changed

void TextView::noteEditForDisplay(unsigned editedMask, Range editedRange, Index delta) {
    setNeedsLayout(true);
    const Index length = m_storage ? m_storage->length() : 0;
    Range edited = range_capped(editedRange, length);
    // A paragraph terminator typed or pasted at the end of the edit starts a
    // paragraph out of what followed it, laid out anew too.
    if ((editedMask & TextStorageEditedCharacters) && !edited.empty() && edited.max() < length &&
        is_paragraph_terminator(m_storage->characterAtIndex(edited.max() - 1).unicode()))
        edited.length += 1;
    if (m_redraw_characters.found()) {
        // The waiting range follows the edit, then takes it in.
        const Index a = editedRange.location;
        const Index old_end = editedRange.max() - delta;
        const Range r = m_redraw_characters;
        // Two edits may arrive before one layout, so the waiting range is moved into the new text
        // first. With {20, 5} waiting and three characters inserted at 10, it becomes {23, 5}, and
        // the union with {10, 3} is {10, 18}.
        const Index start = r.location < a ? r.location : r.location >= old_end ? r.location + delta : a;
        const Index end = r.max() <= a ? r.max() : r.max() >= old_end ? r.max() + delta : editedRange.max();
        edited = range_union(range_capped({start, std::max<Index>(0, end - start)}, length), edited);
    }
    m_redraw_characters = edited;
    m_redraw_selection = true;
}

void TextView::displayChangedParts() {
    const bool edited = m_redraw_characters.found();
    if (!edited && !m_redraw_selection)
        return;
    // Runs at the end of layout(), when the view has its new size. What is waiting is copied and
    // cleared first, so an edit noted while this runs waits for the next pass.
    const Range characters = m_redraw_characters;
    m_redraw_characters = Range();
    m_redraw_selection = false;
    auto lm = layoutManager();
    if (!lm || !m_container || !m_storage || !window()) {
        // Drawn on request only: nothing to mark, and nothing known shown.
        m_shown_height.reset();
        m_shown_selection_known = false;
        return;
    }
    const Point o = textContainerOrigin();
    const double width = bounds().width();

    // Measuring the whole text is the sizing's work: a view that does not
    // grow with its text redraws everything below an edit instead.
    std::optional<double> height;
    if (m_vertically_resizable)
        height = lm->usedRectForTextContainer(*m_container).height();
    // With no height to compare, the lines count as moved and the strip runs to the bottom of the
    // view. A text that grows from 200 to 214 does the same; an edit that keeps the height redraws
    // its own paragraphs.
    const bool lines_moved = !height || !m_shown_height || std::abs(*height - *m_shown_height) >= kSameLength;
    m_shown_height = height;

    if (edited) {
        const QString& s = m_storage->string();
        const Range r = range_capped(characters, s.size());
        const LineBounds first = paragraph_bounds(s, {r.location, 0});
        // Looks up the paragraph of the last edited character, not of the position after it: for
        // {10, 5} that is 14. An empty range, left by a deletion, uses its own location.
        const LineBounds last = paragraph_bounds(s, {std::max(r.location, r.max() - 1), 0});
        // From the end of the text of the paragraph before (its spacing is
        // asked again) to the end of the last paragraph edited, or to the
        // bottom when the lines below moved.
        double top = 0;
        if (first.start > 0)
            top = lm->lineFragmentUsedRectForGlyphAtIndex(first.start - 1).max_y() + o.y;
        double bottom = bounds().max_y();
        if (!lines_moved) {
            bottom = top;
            // False when the paragraph found holds no character, as at the very end of the text;
            // the extra line below then gives the bottom.
            if (last.end > first.start)
                bottom = lm->lineFragmentRectForGlyphAtIndex(last.end - 1).max_y() + o.y;
            if (last.end >= s.size()) {
                const Rect extra = lm->extraLineFragmentRect();
                if (!extra.empty())
                    bottom = std::max(bottom, extra.max_y() + o.y);
            }
        }
        setNeedsDisplayInRect({0, top, width, std::max(0.0, bottom - top)});
    }

    // The selection and caret where they were drawn, and where they are now.
    if (m_shown_selection_known) {
        setNeedsDisplayInRect(m_shown_caret);
        setNeedsDisplayInRect(m_shown_selection);
    } else {
        setNeedsDisplay(true);
    }
    m_shown_caret = insertionPointRect().inset(-1, 0);
    m_shown_selection = Rect();
    if (!m_selected.empty()) {
        // Selections are drawn to the container's edge on lines they continue past.
        const Rect b = lm->boundingRectForGlyphRange(m_selected, *m_container);
        m_shown_selection = {0, b.y() + o.y, width, b.height()};
    }
    m_shown_selection_known = true;
    setNeedsDisplayInRect(m_shown_caret);
    setNeedsDisplayInRect(m_shown_selection);
}

// ------------------------------------------------------------ geometry

void TextView::syncContainerWidth() {
    if (!m_container)
        return;
    // A side that does not follow the view keeps its size. With a frame 300 wide and an inset of
    // 10 the container becomes 280 wide; a frame narrower than its insets gives 0, not a negative
    // width.
    Size size = m_container->size();
    if (m_container->widthTracksTextView())
        size.width = std::max(0.0, frame().width() - 2 * m_inset.width);
    if (m_container->heightTracksTextView())
        size.height = std::max(0.0, frame().height() - 2 * m_inset.height);
    m_container->setSize(size);
}

void TextView::sizeToFit() {
    auto lm = layoutManager();
    if (!lm || !m_container || (!m_vertically_resizable && !m_horizontally_resizable))
        return;
    const Rect used = lm->usedRectForTextContainer(*m_container);
    Size size = frame().size;
    // The upper bound is raised to the minimum when the two are crossed, since std::clamp requires
    // the low bound not to exceed the high one. Text ending at 180 with an inset of 10 gives 200,
    // if the limits allow it.
    if (m_vertically_resizable)
        size.height = std::clamp(used.max_y() + 2 * m_inset.height, m_min_size.height,
                                 std::max(m_min_size.height, m_max_size.height));
    if (m_horizontally_resizable)
        size.width = std::clamp(used.max_x() + 2 * m_inset.width, m_min_size.width,
                                std::max(m_min_size.width, m_max_size.width));
    // Heights added up after an edit may differ from the ones before in the
    // last bits: a size that did not change keeps the view from redrawing.
    if (std::abs(size.height - frame().height()) < kSameLength)
        size.height = frame().height();
    if (std::abs(size.width - frame().width()) < kSameLength)
        size.width = frame().width();
    setFrameSize(size);
}

void TextView::layout() {
    View::layout();
    // The order matters: the container gets its width before the text is measured, the view takes
    // its size from that measure, and the repaint strips are worked out last, from the final
    // bounds.
    syncContainerWidth();
    sizeToFit();
    displayChangedParts();
}

void TextView::resizeSubviewsWithOldSize(Size old_size) {
    View::resizeSubviewsWithOldSize(old_size);
    syncContainerWidth();
}

bool TextView::redrawsWholeOnResize(Size old_size) const {
    // Lines are laid out from the top to the view's width: a new height
    // alone moves nothing drawn (edits mark the lines they moved), unless
    // the container follows the height and its lines flow anew.
    return old_size.width != frame().width() || !m_container || m_container->heightTracksTextView();
}

Index TextView::characterIndexForInsertionAtPoint(Point point) {
    auto lm = layoutManager();
    if (!lm || !m_container)
        return 0;
    const Point o = textContainerOrigin();
    return lm->insertionIndexForPoint({point.x - o.x, point.y - o.y}, *m_container);
}

Rect TextView::firstRectForCharacterRange(Range range, Range* actualRange) {
    auto lm = layoutManager();
    const Range r = range_capped(range, m_storage ? m_storage->length() : 0);
    Rect first;
    if (lm && m_container) {
        if (r.empty()) {
            first = lm->insertionPointRect(r.location, m_affinity);
        } else {
            bool found = false;
            // Stops at the first rectangle: a range across several lines is answered with its part
            // on the first. If none is reported, the caret's place at the start of the range
            // stands in.
            lm->enumerateEnclosingRectsForGlyphRange(r, Range(), *m_container, [&](Rect rect, bool& stop) {
                first = rect;
                found = stop = true;
            });
            if (!found)
                first = lm->insertionPointRect(r.location);
        }
    }
    if (actualRange) {
        // Tells the caller how much of the range the rectangle covers: {5, 20} on a line {0, 12}
        // gives {5, 7}. Without a line, the capped range is returned.
        Range line;
        if (lm && !r.empty())
            lm->lineFragmentRectForGlyphAtIndex(r.location, &line);
        *actualRange = r.empty() || !line.found() ? r : range_intersection(r, line);
    }
    const Point o = textContainerOrigin();
    const Rect in_view = first.offset(o.x, o.y);
    return window() ? convertRect_toView(in_view, nullptr) : in_view;
}

void TextView::scrollRangeToVisible(Range range) {
    auto lm = layoutManager();
    if (!lm || !m_container || !m_storage)
        return;
    // Laid out first, so that after an edit the view has grown to its new height and the document
    // can scroll that far.
    layoutSubtreeIfNeeded();
    ScrollView* scroll = enclosingScrollView();
    if (!scroll)
        return;
    auto document = scroll->documentView();
    if (!document)
        return;
    const Index length = m_storage->length();
    const Range r = range_capped(range, length);
    Rect rect = r.empty() ? lm->insertionPointRect(r.location, m_affinity)
                          : lm->boundingRectForGlyphRange(r, *m_container);
    if (r.empty()) {
        // The caret's whole line, with the spacing below it: on the last
        // line, that reaches the end of the text.
        const Rect extra = lm->extraLineFragmentRect();
        Rect line;
        if (r.location >= length && !extra.empty())
            line = extra;
        else if (length > 0)
            line = lm->lineFragmentRectForGlyphAtIndex(std::min(r.location, length - 1));
        // The line replaces the caret's rectangle if it encloses it from top to bottom, with
        // kSameLength allowed for rounding; otherwise the caret's own height is kept.
        if (!line.empty() && line.min_y() <= rect.min_y() + kSameLength &&
            rect.max_y() <= line.max_y() + kSameLength)
            rect = {rect.x(), line.y(), rect.width(), line.height()};
    }
    const Point o = textContainerOrigin();
    rect = rect.offset(o.x, o.y);
    rect.size.width = std::max(rect.width(), CaretWidth);
    // The first and last lines show with the inset beyond them.
    if (rect.min_y() <= o.y + kSameLength) {
        // With an inset of 10, a first line at y 10 and 16 high becomes y 0 and 26 high, so the
        // blank space above scrolls into view with it.
        rect.size.height += rect.y();
        rect.origin.y = 0;
    }
    const double text_bottom = lm->usedRectForTextContainer(*m_container).max_y() + o.y;
    // The last line is stretched likewise: with the text ending at 500, an inset of 10 and a
    // rectangle starting at 480, the height is at least 30.
    if (rect.max_y() >= text_bottom - kSameLength)
        rect.size.height = std::max(rect.height(), text_bottom + m_inset.height - rect.y());
    // The rectangle is handed over in the document view's coordinates, as the text view may lie
    // deeper inside that document.
    scroll->scrollRectToVisible(document->convertRect_fromView(rect, this));
}

// ------------------------------------------------------------ drawing and caret

Rect TextView::insertionPointRect() {
    auto lm = layoutManager();
    if (!lm)
        return {};
    // While a drop index is set, the caret marks that place, and isInsertionPointVisible shows it
    // without regard to focus or blinking; otherwise it stands at the start of the selection.
    const Index at = m_drop_index != NotFound ? m_drop_index : m_selected.location;
    const Rect caret = lm->insertionPointRect(at, m_affinity);
    const Point o = textContainerOrigin();
    return {caret.x() + o.x, caret.y() + o.y, CaretWidth, caret.height()};
}

bool TextView::isInsertionPointVisible() const {
    if (m_drop_index != NotFound)
        return true;
    return m_is_first_responder && m_caret_on && m_editable && m_selected.empty();
}

void TextView::drawRect(GraphicsContext& context, const Rect& dirty) {
    if (m_draws_background) {
        context.setFillColor(m_background);
        context.fillRect(dirty);
    }
    auto lm = layoutManager();
    if (!lm || !m_container || !m_storage)
        return;
    const Point o = textContainerOrigin();
    const Range glyphs = lm->glyphRangeForBoundingRect(dirty.offset(-o.x, -o.y), *m_container);
    if (glyphs.length > 0) {
        lm->drawBackgroundForGlyphRange(glyphs, o, context);
        lm->drawGlyphsForGlyphRange(glyphs, o, context);
    }
    if (isInsertionPointVisible()) {
        context.setFillColor(m_insertion_point_color);
        context.fillRect(insertionPointRect());
    }
}

bool TextView::isFirstResponderOfWindow() const {
    return window() && window()->firstResponder() == this;
}

void TextView::invalidateCaret() {
    if (!m_storage || !layoutManager())
        return;
    // A view not sized yet (a note being put in its pane) draws nothing, and
    // its container has no width: finding the caret there would typeset
    // every paragraph above it a character a line, in a long note hundreds
    // of megabytes. Its first layout draws the caret.
    if (frame().width() <= 0 || frame().height() <= 0) {
        setNeedsDisplay(true);
        return;
    }
    setNeedsDisplayInRect(insertionPointRect().inset(-1, 0));
}

void TextView::restartCaretBlink() {
    // A change of selection shows the caret at once and starts the 500 ms interval over, so it
    // does not blink out while it keeps moving.
    m_caret_on = true;
    invalidateCaret();
    if (!m_is_first_responder || !m_editable) {
        stopCaretBlink();
        return;
    }
    // The timer holds the view weakly, so a running timer does not keep it alive, and a tick after
    // the view is gone does nothing.
    std::weak_ptr<Responder> weak = weak_from_this();
    m_blink->timer = Timer::repeating(MainQueue::shared(), BlinkInterval, BlinkInterval, [weak] {
        if (auto self = weak.lock())
            static_cast<TextView*>(self.get())->caretBlinkTick();
    });
}

void TextView::stopCaretBlink() {
    m_blink->timer.cancel();
}

void TextView::caretBlinkTick() {
    m_caret_on = !m_caret_on;
    invalidateCaret();
}

bool TextView::becomeFirstResponder() {
    m_is_first_responder = true;
    restartCaretBlink();
    if (m_native)
        m_native->focus(true);
    setNeedsDisplay(true);
    return true;
}

bool TextView::resignFirstResponder() {
    // Composed text is dealt with while the view still counts as first responder. The typing
    // record is then closed, so typing after the focus returns starts a new undo record.
    if (hasMarkedText())
        unmarkText();
    m_typing_record.reset();
    m_is_first_responder = false;
    stopCaretBlink();
    if (m_native)
        m_native->focus(false);
    setNeedsDisplay(true);
    return true;
}

void TextView::viewDidMoveToWindow() {
    View::viewDidMoveToWindow();
    // A new window shows nothing of the view yet.
    m_shown_height.reset();
    m_shown_selection_known = false;
    // The native side belongs to one window: the old one is released before a new one is attached,
    // and outside a window it stays null, which the focus and selection code tests.
    m_native.reset();
    if (window())
        m_native = Native::attach(*this);
    registerForDraggedTypes(readablePasteboardTypes());
}

// ------------------------------------------------------------ cursor and menu

void TextView::resetCursorRects() {
    const Rect visible = visibleRect();
    if (visible.empty() || !m_selectable)
        return;
    addCursorRect(visible, Cursor::IBeamCursor());
    auto lm = layoutManager();
    if (!lm || !m_container || !m_storage)
        return;
    const Point o = textContainerOrigin();
    const Range glyphs = lm->glyphRangeForBoundingRect(visible.offset(-o.x, -o.y), *m_container);
    // The cursor in the link attributes wins; with none there, the cursor set on the text itself
    // is used, and with neither the run gets no rectangle of its own and keeps the I-beam.
    const auto link_cursor = cursor_of(m_link_attributes.value(AttributeKey::Cursor));
    m_storage->enumerateAttribute(AttributeKey::Link, glyphs, 0, [&](const Value& link, Range run, bool&) {
        if (link.is_null())
            return;
        const auto cursor =
            link_cursor ? link_cursor : cursor_of(m_storage->attribute(AttributeKey::Cursor, run.location));
        if (!cursor)
            return;
        lm->enumerateEnclosingRectsForGlyphRange(run, Range(), *m_container, [&](Rect rect, bool&) {
            const Rect r = rect.offset(o.x, o.y).intersected(visible);
            if (!r.empty())
                addCursorRect(r, *cursor);
        });
    });
}

void TextView::cursorUpdate(const Event& e) {
    if (!m_selectable) {
        View::cursorUpdate(e);
        return;
    }
    Cursor::IBeamCursor().set();
}

std::shared_ptr<Menu> TextView::menuForEvent(const Event& e) {
    // The view's own menu is used when it has one; otherwise a fresh Cut, Copy and Paste menu is
    // built for this event. The delegate, when there is one, has the last word and gets the
    // insertion index under the pointer.
    std::shared_ptr<Menu> menu = View::menu();
    if (!menu) {
        menu = std::make_shared<Menu>(QString());
        for (const auto& [title, action] : {std::pair{QStringLiteral("Cut"), QStringLiteral("cut:")},
                                            std::pair{QStringLiteral("Copy"), QStringLiteral("copy:")},
                                            std::pair{QStringLiteral("Paste"), QStringLiteral("paste:")}})
            menu->addItem(std::make_shared<MenuItem>(title, action));
    }
    const Index index =
        characterIndexForInsertionAtPoint(convertPoint_fromView(e.locationInWindow(), nullptr));
    if (auto d = delegate())
        return d->textView_menu(*this, menu, e, index);
    return menu;
}

} // namespace plat
