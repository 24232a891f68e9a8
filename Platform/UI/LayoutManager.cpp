/*
 * Answers questions about where text lies, and which text lies at a point, from a cache of
 * laid-out paragraphs, for a text storage, its containers and their text views. Each paragraph's
 * layout has coordinates and indices of its own, so the methods add or subtract the paragraph's
 * top and start on the way in and out. A glyph index is the same number as its character index,
 * and the first container alone sets the geometry. Changes go to the cache first and then to the
 * text views, while queries lay out paragraphs as they need them.
 */
#include "Platform/UI/LayoutManager.h"

#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/LayoutCache.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/TextView.h"

#include <algorithm>

namespace plat {

namespace {

// Gives null when there is no storage or the index is outside the text, the end position included,
// so the default spacings below come out as 0.
std::shared_ptr<ParagraphStyle> style_at(const TextStorage* storage, Index index) {
    if (!storage || index < 0 || index >= storage->length())
        return nullptr;
    return storage->attribute(AttributeKey::ParagraphStyle, index).to_object_as<ParagraphStyle>();
}

// A rectangle covering both, zero-width ones included.
Rect cover(const std::optional<Rect>& a, Rect b) {
    // The first rectangle is taken as it is; starting from an empty one would stretch the result
    // to the origin.
    if (!a)
        return b;
    const double x0 = std::min(a->min_x(), b.min_x());
    const double y0 = std::min(a->min_y(), b.min_y());
    return {x0, y0, std::max(a->max_x(), b.max_x()) - x0, std::max(a->max_y(), b.max_y()) - y0};
}

} // namespace

LayoutManagerDelegate::~LayoutManagerDelegate() = default;

// The default when no delegate decides: the spacing set in the paragraph style at the glyph. The
// proposed rectangle plays no part.
double LayoutManagerDelegate::layoutManager_paragraphSpacingAfterGlyphAtIndex(LayoutManager& layoutManager,
                                                                              Index glyphIndex, Rect) {
    const auto storage = layoutManager.textStorage();
    const auto style = style_at(storage.get(), glyphIndex);
    return style ? style->paragraphSpacing() : 0;
}

double LayoutManagerDelegate::layoutManager_lineSpacingAfterGlyphAtIndex(LayoutManager& layoutManager,
                                                                         Index glyphIndex, Rect) {
    const auto storage = layoutManager.textStorage();
    const auto style = style_at(storage.get(), glyphIndex);
    return style ? style->lineSpacing() : 0;
}

// A glyph found in the layout: its paragraph, line and index within.
struct LayoutManager::ParagraphHit {
    LayoutCache::Paragraph paragraph;
    int line = 0;
    // Counted from the paragraph's start. For the end of the text it is one past the paragraph's
    // last character.
    Index relative = 0;

    const ParagraphLayout& layout() const { return *paragraph.layout; }
    bool lastLine() const { return line + 1 == int(layout().lines().size()); }
    // The line's fragment in the container, the paragraph spacing included
    // on the paragraph's last line.
    Rect fragment() const {
        // With the paragraph's top at 100, a last line at 20 that is 14 high and a spacing of 6
        // after it, this gives y 120 and height 20.
        Rect r = layout().fragmentRect(line).offset(0, paragraph.top);
        if (lastLine())
            r.size.height += paragraph.spacingAfter;
        return r;
    }
};

LayoutManager::LayoutManager() : m_cache(std::make_unique<LayoutCache>()) {
    // The spacing is asked for through this manager at the time of need, so a delegate set later
    // is found without installing the callback again.
    m_cache->setParagraphSpacing(
        [this](Index glyph, Rect proposed) { return paragraphSpacingAfter(glyph, proposed); });
}

LayoutManager::~LayoutManager() = default;

// ------------------------------------------------------------ wiring

void LayoutManager::replaceTextStorage(const std::shared_ptr<TextStorage>& storage) {
    // The manager must already be owned by a shared_ptr here, or shared_from_this throws.
    auto self = shared_from_this();
    if (auto old = m_storage.lock(); old && old != storage)
        old->removeLayoutManager(self);
    // The storage and the cache's text are set before the storage learns of this manager, so an
    // edit it reports from then on passes the check in processEditingForTextStorage and meets a
    // cache with the right text.
    m_storage = storage;
    m_cache->setText(storage.get());
    // Temporary attributes are kept by character position in the old text, so they mean nothing in
    // the new one.
    m_temporary.reset();
    if (storage)
        storage->addLayoutManager(self);
    for (TextView* view : textViews())
        view->layoutManagerDidInvalidateLayout();
}

void LayoutManager::addTextContainer(const std::shared_ptr<TextContainer>& container) {
    // Null and a container already in the list are ignored, so a container appears at most once.
    if (!container || std::find(m_containers.begin(), m_containers.end(), container) != m_containers.end())
        return;
    container->m_layout_manager = weak_from_this();
    m_containers.push_back(container);
    // Later containers don't affect the layout, so only the first one needs the geometry passed
    // on.
    if (m_containers.size() == 1)
        syncGeometry();
}

void LayoutManager::removeTextContainerAtIndex(std::size_t index) {
    if (index >= m_containers.size())
        return;
    m_containers[index]->m_layout_manager.reset();
    m_containers.erase(m_containers.begin() + std::ptrdiff_t(index));
    // The next container, if there is one, has moved to the front and now sets the width. With
    // none left, syncGeometry passes on a default geometry without a container.
    if (index == 0)
        syncGeometry();
}

void LayoutManager::textContainerChangedGeometry(TextContainer& container) {
    if (!m_containers.empty() && m_containers.front().get() == &container)
        syncGeometry();
}

void LayoutManager::syncGeometry() {
    TypesetGeometry geometry;
    if (!m_containers.empty()) {
        const TextContainer& c = *m_containers.front();
        geometry.width = c.size().width;
        geometry.padding = c.lineFragmentPadding();
        // A plain pointer to the first container, so the geometry must be replaced whenever
        // another container becomes first or the last one goes.
        geometry.container = &c;
    }
    geometry.lineSpacingAfter = [this](Index glyph, Rect proposed) {
        return lineSpacingAfter(glyph, proposed);
    };
    m_cache->setGeometry(std::move(geometry));
    for (TextView* view : textViews())
        view->layoutManagerDidInvalidateLayout();
}

TextView* LayoutManager::firstTextView() const {
    return m_containers.empty() ? nullptr : m_containers.front()->textView();
}

std::vector<TextView*> LayoutManager::textViews() const {
    std::vector<TextView*> views;
    for (const auto& c : m_containers)
        if (TextView* view = c->textView())
            views.push_back(view);
    return views;
}

void LayoutManager::setDelegate(const std::shared_ptr<LayoutManagerDelegate>& delegate) {
    m_delegate = delegate;
    // Spacings from the old delegate are part of the cached layout, so it has to be made again
    // before the views ask for it.
    m_cache->invalidateAll();
    for (TextView* view : textViews())
        view->layoutManagerDidInvalidateLayout();
}

void LayoutManager::setSelfDelegate(LayoutManagerDelegate* self) {
    // Kept as a plain pointer, so whoever sets it must pass null before the object goes away. A
    // delegate set with setDelegate takes precedence over it.
    m_self_delegate = self;
    m_cache->invalidateAll();
    for (TextView* view : textViews())
        view->layoutManagerDidInvalidateLayout();
}

double LayoutManager::lineSpacingAfter(Index glyph, Rect rect) {
    // Asked in order: the delegate, then the self delegate, then a temporary base delegate whose
    // answer comes from the paragraph style. paragraphSpacingAfter follows the same order, and the
    // two should stay alike.
    if (auto d = delegate())
        return d->layoutManager_lineSpacingAfterGlyphAtIndex(*this, glyph, rect);
    if (m_self_delegate)
        return m_self_delegate->layoutManager_lineSpacingAfterGlyphAtIndex(*this, glyph, rect);
    return LayoutManagerDelegate().layoutManager_lineSpacingAfterGlyphAtIndex(*this, glyph, rect);
}

double LayoutManager::paragraphSpacingAfter(Index glyph, Rect rect) {
    if (auto d = delegate())
        return d->layoutManager_paragraphSpacingAfterGlyphAtIndex(*this, glyph, rect);
    if (m_self_delegate)
        return m_self_delegate->layoutManager_paragraphSpacingAfterGlyphAtIndex(*this, glyph, rect);
    return LayoutManagerDelegate().layoutManager_paragraphSpacingAfterGlyphAtIndex(*this, glyph, rect);
}

void LayoutManager::processEditingForTextStorage(TextStorage& textStorage, unsigned editedMask,
                                                 Range editedRange, Index delta, Range) {
    // Notices from a storage that this manager no longer shows are dropped, as their ranges would
    // not fit the cached text.
    if (&textStorage != m_storage.lock().get())
        return;
    if (m_temporary && (editedMask & TextStorageEditedCharacters)) {
        // The edited range is measured in the new text, so the old length is found by taking off
        // the change. Replacing 2 characters at 5 with 6 gives the range {5, 6} and delta 4, so
        // {5, 2} is replaced with six spaces and the positions after it keep their attributes.
        const Range old{editedRange.location, editedRange.length - delta};
        m_temporary->replaceCharactersInRange(range_capped(old, m_temporary->length()),
                                              QString(editedRange.length, u' '));
    }
    // Runs for attribute edits too, since a font or paragraph style can change the layout. It
    // comes before the views are told, because they may ask for geometry in reply.
    m_cache->textDidChange(editedRange, delta);
    for (TextView* view : textViews())
        view->textStorageDidProcessEditing(editedMask, editedRange, delta);
}

std::size_t LayoutManager::typesetParagraphCount() const {
    return m_cache->typesetCount();
}

// ------------------------------------------------------------ glyphs

Index LayoutManager::numberOfGlyphs() const {
    const auto storage = textStorage();
    return storage ? storage->length() : 0;
}

Range LayoutManager::glyphRangeForCharacterRange(Range characterRange, Range* actualCharacterRange) const {
    // With one glyph for each character, converting only limits the range to the text. Other
    // methods here call this to do just that with ranges from callers.
    const Range r = range_capped(characterRange, numberOfGlyphs());
    if (actualCharacterRange)
        *actualCharacterRange = r;
    return r;
}

Range LayoutManager::characterRangeForGlyphRange(Range glyphRange, Range* actualGlyphRange) const {
    const Range r = range_capped(glyphRange, numberOfGlyphs());
    if (actualGlyphRange)
        *actualGlyphRange = r;
    return r;
}

Index LayoutManager::glyphIndexForCharacterAtIndex(Index characterIndex) const {
    // Unlike the range conversions, this does not limit the index to the text.
    return characterIndex;
}

Index LayoutManager::characterIndexForGlyphAtIndex(Index glyphIndex) const {
    return glyphIndex;
}

// ------------------------------------------------------------ layout

void LayoutManager::ensureLayoutForTextContainer(const TextContainer&) {
    // The container makes no difference: the whole text is laid out.
    m_cache->ensureAll();
}

void LayoutManager::ensureLayoutForCharacterRange(Range characterRange) {
    if (m_cache->paragraphCount() == 0)
        return;
    const Range r = glyphRangeForCharacterRange(characterRange);
    // The range's last character decides which paragraph is asked for: {10, 5} gives 14. For an
    // empty range at 10, max(10, 9) stays at 10.
    m_cache->ensureParagraph(m_cache->paragraphIndexForCharacter(std::max<Index>(r.location, r.max() - 1)));
}

void LayoutManager::ensureLayoutForBoundingRect(Rect bounds, const TextContainer&) {
    if (m_cache->paragraphCount() > 0)
        m_cache->paragraphIndexForY(bounds.max_y());
}

void LayoutManager::invalidateLayoutForCharacterRange(Range characterRange, Range* actualCharacterRange) {
    // The caller is given the range the cache reports, which need not be the one asked for.
    const Range r = m_cache->invalidate(glyphRangeForCharacterRange(characterRange));
    if (actualCharacterRange)
        *actualCharacterRange = r;
    for (TextView* view : textViews())
        view->layoutManagerDidInvalidateLayout();
}

void LayoutManager::invalidateDisplayForCharacterRange(Range characterRange) {
    const auto views = textViews();
    if (views.empty())
        return;
    const Range r = glyphRangeForCharacterRange(characterRange);
    // Only what is laid out has a place; the rest is drawn when it is.
    std::optional<Rect> area;
    // Each view came from a container, so with a view in the list there is a first container.
    if (m_cache->paragraphCount() > 0 && m_cache->isComplete())
        area = boundingRectForGlyphRange(r, *m_containers.front());
    for (TextView* view : views) {
        if (!area) {
            view->setNeedsDisplay(true);
            continue;
        }
        // The area is in container coordinates, and the container's origin turns them into the
        // view's: y 40 with an origin at 5 is marked from 45.
        const Point o = view->textContainerOrigin();
        // Selections and rounded highlights reach to the container's edge.
        view->setNeedsDisplayInRect(Rect{0, area->y() + o.y, view->bounds().width(), area->height()});
    }
}

bool LayoutManager::locate(Index glyphIndex, ParagraphHit& hit, bool upstream) {
    if (m_cache->paragraphCount() == 0)
        return false;
    const Index n = numberOfGlyphs();
    // The end of the text is a valid position, and indices beyond either end are moved to the
    // nearest one. So the search fails only when there are no paragraphs.
    const Index index = std::clamp<Index>(glyphIndex, 0, n);
    const LayoutCache::Paragraph& p = m_cache->ensureParagraph(m_cache->paragraphIndexForCharacter(index));
    hit.paragraph = p;
    hit.relative = index - p.start;
    // The end of a paragraph has no character to look up, so the line is found from the last one:
    // length 8 and relative 8 look up 7. An empty paragraph looks up 0. hit.relative itself stays
    // 8, so that an x position can be had for the end. `upstream` picks the earlier line where an
    // index lies at a line wrap.
    hit.line = p.layout->lineForIndex(std::min(hit.relative, std::max<Index>(p.length - 1, 0)), upstream);
    return true;
}

// ------------------------------------------------------------ geometry

bool LayoutManager::locateLine(Index glyphIndex, ParagraphHit& hit, Range* effectiveGlyphRange) {
    const bool found = locate(glyphIndex, hit);
    // The range is written even when nothing is found, so the caller never reads an old value.
    if (effectiveGlyphRange) {
        *effectiveGlyphRange = Range{0, 0};
        if (found) {
            // Line starts count from the paragraph: a line at 12 in a paragraph at 40 begins at
            // glyph 52.
            const auto& line = hit.layout().lines()[hit.line];
            *effectiveGlyphRange = {hit.paragraph.start + line.start, line.length};
        }
    }
    return found;
}

Rect LayoutManager::lineFragmentRectForGlyphAtIndex(Index glyphIndex, Range* effectiveGlyphRange) {
    ParagraphHit hit;
    return locateLine(glyphIndex, hit, effectiveGlyphRange) ? hit.fragment() : Rect{};
}

Rect LayoutManager::lineFragmentUsedRectForGlyphAtIndex(Index glyphIndex, Range* effectiveGlyphRange) {
    ParagraphHit hit;
    if (!locateLine(glyphIndex, hit, effectiveGlyphRange))
        return {};
    // Made from the used rectangle and not from fragment(), so the paragraph spacing is left out
    // on a last line.
    return hit.layout().usedRect(hit.line).offset(0, hit.paragraph.top);
}

Point LayoutManager::locationForGlyphAtIndex(Index glyphIndex) {
    ParagraphHit hit;
    if (!locate(glyphIndex, hit))
        return {};
    const auto& line = hit.layout().lines()[hit.line];
    // x is measured in the container but y from the top of the line: a line at 40 with its
    // baseline at 52 gives 12. A caller adds the fragment's y to get the container's.
    return {hit.layout().xForIndex(hit.relative, hit.line), line.baseline() - line.top};
}

void LayoutManager::enumerateLineFragmentsForGlyphRange(Range glyphRange, const LineFragmentVisitor& visit) {
    if (m_cache->paragraphCount() == 0 || m_containers.empty())
        return;
    const Range r = glyphRangeForCharacterRange(glyphRange);
    bool stop = false;
    // Paragraphs are laid out as the loop reaches them, so a visitor that sets `stop` early also
    // saves the layout of the rest.
    for (std::size_t i = m_cache->paragraphIndexForCharacter(r.location);
         i < m_cache->paragraphCount() && !stop; ++i) {
        const LayoutCache::Paragraph& p = m_cache->ensureParagraph(i);
        // An empty range at 10 also ends at 10, so the first test alone would leave out the
        // paragraph that starts there; the second part lets it in.
        if (p.start >= r.max() && !(r.empty() && p.start == r.location))
            break;
        const auto& lines = p.layout->lines();
        for (int n = 0; n < int(lines.size()) && !stop; ++n) {
            const Range line{p.start + lines[n].start, lines[n].length};
            // A line that ends where the range starts is not part of it: 10 to 20 is skipped for a
            // range from 20. An empty line at the position of an empty range is kept.
            if (line.max() <= r.location && !(r.empty() && line.location == r.location))
                continue;
            if (line.location >= r.max() && !r.empty())
                break;
            ParagraphHit hit{p, n, lines[n].start};
            visit(hit.fragment(), p.layout->usedRect(n).offset(0, p.top), *m_containers.front(), line, stop);
            // An empty range is a position, and one line is enough for it.
            if (r.empty())
                stop = true;
        }
    }
}

Rect LayoutManager::usedRectForTextContainer(const TextContainer&) {
    Rect used{0, 0, m_cache->usedWidth(), m_cache->height()};
    // The extra line lies below the height of the cached paragraphs, so without it text that ends
    // in a line break would measure one line too short.
    const Rect extra = extraLineFragmentUsedRect();
    if (!extra.empty()) {
        used.size.width = std::max(used.width(), extra.max_x());
        used.size.height = std::max(used.height(), extra.max_y());
    }
    return used;
}

AttributeDictionary LayoutManager::extraLineAttributes() const {
    // The extra line has no characters of its own, so it takes what would be typed there, or else
    // the attributes of the last character.
    if (auto view = firstTextView())
        return view->typingAttributes();
    const auto storage = textStorage();
    if (storage && storage->length() > 0)
        return storage->attributesAtIndex(storage->length() - 1);
    return {};
}

Rect LayoutManager::extraLineFragmentRect() {
    const auto storage = textStorage();
    if (!storage || m_containers.empty())
        return {};
    const Index length = storage->length();
    // The extra line exists for empty text and after a final paragraph terminator: "ab" has none,
    // "ab" followed by a line break has one. An empty rectangle tells the callers that there is
    // none.
    if (length > 0 && !is_paragraph_terminator(storage->characterAtIndex(length - 1).unicode()))
        return {};
    const AttributeDictionary attributes = extraLineAttributes();
    // The default font only when needed: making it looks the family up.
    const std::optional<Font> set = font_of(attributes.value(AttributeKey::Font));
    const Font font = set ? *set : default_text_font();
    return {0, m_cache->height(),
            std::min(m_containers.front()->size().width, TypesetGeometry::UnboundedWidth),
            default_line_height(font)};
}

Rect LayoutManager::extraLineFragmentUsedRect() {
    const Rect extra = extraLineFragmentRect();
    if (extra.empty())
        return {};
    const auto style =
        extraLineAttributes().value(AttributeKey::ParagraphStyle).to_object_as<ParagraphStyle>();
    const double indent = style ? style->firstLineHeadIndent() : 0;
    // The width covers the padding and the first line's indent, so the right edge is where typing
    // starts: padding 5 and indent 20 put the insertion point at 25.
    return {0, extra.y(), m_containers.front()->lineFragmentPadding() + indent, extra.height()};
}

TextContainer* LayoutManager::extraLineFragmentTextContainer() {
    return extraLineFragmentRect().empty() ? nullptr : m_containers.front().get();
}

Rect LayoutManager::boundingRectForGlyphRange(Range glyphRange, const TextContainer& container) {
    const Range r = glyphRangeForCharacterRange(glyphRange);
    // An empty range has no area to cover, so the answer is the insertion point's rectangle, with
    // a width of 0.
    if (r.empty())
        return insertionPointRect(r.location);
    std::optional<Rect> bounds;
    enumerateEnclosingRectsForGlyphRange(r, Range(), container,
                                         [&](Rect rect, bool&) { bounds = cover(bounds, rect); });
    return bounds.value_or(Rect{});
}

void LayoutManager::enumerateEnclosingRectsForGlyphRange(
    Range glyphRange, Range selectedGlyphRange, const TextContainer&,
    const std::function<void(Rect rect, bool& stop)>& visit) {
    if (m_cache->paragraphCount() == 0)
        return;
    const Range r = glyphRangeForCharacterRange(glyphRange);
    // Only whether a selected range is given matters; its bounds are not used. When there is one,
    // the rectangles are asked to reach the end of the line.
    const bool to_line_end = selectedGlyphRange.found();
    bool stop = false;
    for (std::size_t i = m_cache->paragraphIndexForCharacter(r.location);
         i < m_cache->paragraphCount() && !stop; ++i) {
        const LayoutCache::Paragraph& p = m_cache->ensureParagraph(i);
        if (p.start >= r.max() && !(r.empty() && p.start == r.location))
            break;
        const int last_line = int(p.layout->lines().size()) - 1;
        // The range is moved into the paragraph's terms but not cut to it. For glyphs 10 to 50 and
        // a paragraph at 30 it is {-20, 40}, which still ends at 20, so enumerateRects has to take
        // ranges that reach beyond the paragraph.
        p.layout->enumerateRects({r.location - p.start, r.length}, to_line_end, [&](int line, Rect rect) {
            // The paragraph's own enumeration can't be ended from here, so its remaining
            // rectangles are passed over once the visitor has stopped.
            if (stop)
                return;
            rect = rect.offset(0, p.top);
            // With the spacing added to the last line, highlights that run over several paragraphs
            // have no gap between them.
            if (line == last_line)
                rect.size.height += p.spacingAfter;
            visit(rect, stop);
        });
        if (r.empty())
            break;
    }
}

Range LayoutManager::glyphRangeForBoundingRect(Rect bounds, const TextContainer&) {
    if (m_cache->paragraphCount() == 0)
        return {0, 0};
    const std::size_t first = m_cache->paragraphIndexForY(bounds.min_y());
    // The bottom edge is not part of the rectangle: one that ends at 100 looks up 99.999 and so
    // leaves out a paragraph that starts at 100. The max keeps a rectangle without height from
    // looking above its own top.
    const std::size_t last = m_cache->paragraphIndexForY(std::max(bounds.min_y(), bounds.max_y() - 0.001));
    const LayoutCache::Paragraph& a = m_cache->ensureParagraph(first);
    const LayoutCache::Paragraph& b = m_cache->ensureParagraph(last);
    const auto& line_a = a.layout->lines()[a.layout->lineForY(bounds.min_y() - a.top)];
    const auto& line_b = b.layout->lines()[b.layout->lineForY(bounds.max_y() - b.top)];
    const Index start = a.start + line_a.start;
    // Whole lines are given, from the start of the first to the end of the last: with start 20, a
    // paragraph at 50 and its line at 10 with 8 glyphs, the length is 50 + 10 + 8 - 20 = 48.
    return {start, b.start + line_b.start + line_b.length - start};
}

Range LayoutManager::glyphRangeForTextContainer(const TextContainer& container) {
    ensureLayoutForTextContainer(container);
    return {0, numberOfGlyphs()};
}

Index LayoutManager::glyphIndexForPoint(Point point, const TextContainer& container, double* fraction) {
    return characterIndexForPoint(point, container, fraction);
}

Index LayoutManager::characterIndexForPoint(Point point, const TextContainer&, double* fraction) {
    // Set first, so the caller has a value even when there is no text.
    if (fraction)
        *fraction = 0;
    if (m_cache->paragraphCount() == 0)
        return 0;
    const LayoutCache::Paragraph& p = m_cache->ensureParagraph(m_cache->paragraphIndexForY(point.y));
    return p.start + p.layout->characterIndexForPoint({point.x, point.y - p.top}, fraction);
}

Index LayoutManager::insertionIndexForPoint(Point point, const TextContainer&, SelectionAffinity* affinity) {
    if (affinity)
        *affinity = SelectionAffinity::Downstream;
    if (m_cache->paragraphCount() == 0)
        return 0;
    // Below the text: the end, on the extra line when there is one.
    if (point.y >= m_cache->height() && !extraLineFragmentRect().empty())
        return numberOfGlyphs();
    const LayoutCache::Paragraph& p = m_cache->ensureParagraph(m_cache->paragraphIndexForY(point.y));
    const Point local{point.x, point.y - p.top};
    const Index relative = p.layout->insertionIndexForPoint(local);
    const int n = p.layout->lineForY(local.y);
    const auto& line = p.layout->lines()[n];
    // The end of a wrapped line and the start of the next share one index. If the first line holds
    // 0 to 10, a click past its end gives 10, and Upstream keeps the insertion point on the
    // clicked line. The paragraph's last line is left out, as no line follows it there.
    if (affinity && n + 1 < int(p.layout->lines().size()) && relative == line.start + line.length)
        *affinity = SelectionAffinity::Upstream;
    return p.start + relative;
}

Rect LayoutManager::insertionPointRect(Index index, SelectionAffinity affinity) {
    const Index n = numberOfGlyphs();
    // The end of the text belongs to the extra line when there is one. Otherwise locate brings the
    // index into range and the position follows the last character.
    if (index >= n) {
        const Rect extra = extraLineFragmentUsedRect();
        if (!extra.empty())
            return {extra.max_x(), extra.y(), 0, extra.height()};
    }
    ParagraphHit hit;
    if (!locate(index, hit, affinity == SelectionAffinity::Upstream))
        return {};
    const auto& line = hit.layout().lines()[hit.line];
    // The height is the line's own, so the insertion point does not grow into the paragraph
    // spacing.
    return {hit.layout().xForIndex(hit.relative, hit.line), hit.paragraph.top + line.top, 0,
            line.lineHeight()};
}

double LayoutManager::defaultLineHeightForFont(const Font& font) const {
    return default_line_height(font);
}

double LayoutManager::defaultBaselineOffsetForFont(const Font& font) const {
    return default_baseline_offset(font);
}

// Draws the attachment at `index` as its image, where the layout placed it.
void LayoutManager::drawAttachment(Index index, Point origin, GraphicsContext& context) {
    ParagraphHit hit;
    if (!locate(index, hit))
        return;
    for (const auto& placed : hit.layout().attachments()) {
        // Attachments are listed by their index in the paragraph, so the relative index is
        // compared and not `index`.
        if (placed.index != hit.relative || !placed.attachment)
            continue;
        // The placed rectangle is relative to the paragraph: its top leads to the container, and
        // `origin` from there to the context.
        const Rect rect = placed.rect.offset(origin.x, origin.y + hit.paragraph.top);
        const Image image = placed.attachment->imageForBounds(rect, m_containers.front().get(), index);
        if (!image.is_null())
            context.drawImage(image, rect);
        return;
    }
}

// ------------------------------------------------------------ temporary attributes

void LayoutManager::addTemporaryAttribute(const QString& key, const Value& value, Range characterRange) {
    AttributeDictionary attributes;
    attributes.insert(key, value);
    addTemporaryAttributes(attributes, characterRange);
}

void LayoutManager::addTemporaryAttributes(const AttributeDictionary& attributes, Range characterRange) {
    // Adding and setting differ only in this call; the range check, the creation of the string and
    // the redraw are shared in changeTemporaryAttributes.
    changeTemporaryAttributes(
        characterRange, [&](MutableAttributedString& runs, Range r) { runs.addAttributes(attributes, r); });
}

void LayoutManager::setTemporaryAttributes(const AttributeDictionary& attributes, Range characterRange) {
    changeTemporaryAttributes(
        characterRange, [&](MutableAttributedString& runs, Range r) { runs.setAttributes(attributes, r); });
}

void LayoutManager::changeTemporaryAttributes(
    Range characterRange, const std::function<void(MutableAttributedString&, Range)>& change) {
    const Range r = glyphRangeForCharacterRange(characterRange);
    if (r.empty())
        return;
    // Made on first use, with a space for each character: only the attributes matter, and equal
    // lengths let character ranges be used unchanged.
    if (!m_temporary)
        m_temporary = std::make_unique<MutableAttributedString>(QString(numberOfGlyphs(), u' '));
    change(*m_temporary, r);
    // Only the display is refreshed and no layout is redone, so a temporary attribute can change
    // how text looks but not where it lies.
    invalidateDisplayForCharacterRange(r);
}

void LayoutManager::removeTemporaryAttribute(const QString& key, Range characterRange) {
    const Range r = glyphRangeForCharacterRange(characterRange);
    // Without the string there is nothing to remove, so it is not created just for this.
    if (!m_temporary || r.empty())
        return;
    m_temporary->removeAttribute(key, r);
    invalidateDisplayForCharacterRange(r);
}

AttributeDictionary LayoutManager::temporaryAttributesAtCharacterIndex(Index characterIndex,
                                                                       Range* effectiveRange) const {
    if (!m_temporary) {
        // With no temporary attributes the whole text is a single run without any. An index at or
        // past the end gets a default Range.
        if (effectiveRange)
            *effectiveRange = characterIndex < numberOfGlyphs() ? Range{0, numberOfGlyphs()} : Range();
        return {};
    }
    return m_temporary->attributesAtIndex(characterIndex, effectiveRange);
}

Value LayoutManager::temporaryAttribute(const QString& key, Index characterIndex,
                                        Range* effectiveRange) const {
    return temporaryAttributesAtCharacterIndex(characterIndex, effectiveRange).value(key);
}

} // namespace plat
