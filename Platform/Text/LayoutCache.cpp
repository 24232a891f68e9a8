#include "Platform/Text/LayoutCache.h"

#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributedString.h"

#include <algorithm>
#include <cassert>

namespace plat {

namespace {

// Whether a paragraph of `text` may end at `position`.
bool is_paragraph_boundary(const AttributedString& text, Index position) {
    if (position <= 0 || position >= text.length())
        return true;
    const char16_t before = text.characterAtIndex(position - 1).unicode();
    return is_paragraph_terminator(before) && !(before == u'\r' && text.characterAtIndex(position) == u'\n');
}

// How many paragraphs an edit may lay out again and still keep their
// glyphs: typing and the restyling around it, not a whole text restyled.
constexpr std::size_t kKeptGlyphsAfterEdit = 64;

} // namespace

LayoutCache::LayoutCache() = default;
LayoutCache::~LayoutCache() = default;

void LayoutCache::setText(const AttributedString* text) {
    PLAT_ASSERT_MAIN_THREAD("a layout cache is used on the main thread only");
    m_text = text;
    rebuild();
}

void LayoutCache::setGeometry(TypesetGeometry geometry) {
    m_geometry = std::move(geometry);
    invalidateAll();
}

void LayoutCache::setParagraphSpacing(ParagraphSpacing spacing) {
    m_paragraph_spacing = std::move(spacing);
    for (Entry& p : m_paragraphs)
        p.spacingValid = false;
    m_valid_through = 0;
    m_placed_from = m_placed_to = 0;
}

void LayoutCache::rebuild() {
    m_paragraphs = m_text ? split(0, m_text->length()) : std::vector<Entry>{};
    m_valid_through = 0;
    m_placed_from = m_placed_to = 0;
    m_shift_from = 0;
    m_start_shift = 0;
    m_top_shift = 0;
    m_widths.clear();
}

void LayoutCache::drop(Entry& paragraph) {
    if (paragraph.layout) {
        const auto it = m_widths.find(paragraph.usedWidth);
        if (it != m_widths.end() && --it->second == 0)
            m_widths.erase(it);
    }
    paragraph.layout.reset();
    paragraph.spacingValid = false;
}

std::vector<LayoutCache::Entry> LayoutCache::split(Index from, Index to) const {
    std::vector<Entry> out;
    for (Index p = from; p < to;) {
        const Index end = std::min(m_text->paragraphRange({p, 0}).max(), to);
        Entry paragraph;
        paragraph.start = p;
        paragraph.length = end - p;
        out.push_back(std::move(paragraph));
        p = end;
    }
    return out;
}

void LayoutCache::moveShift(std::size_t index) {
    if (m_start_shift != 0 || m_top_shift != 0) {
        for (std::size_t i = m_shift_from; i < index; ++i) {
            m_paragraphs[i].start += m_start_shift;
            m_paragraphs[i].top += m_top_shift;
        }
        for (std::size_t i = index; i < m_shift_from; ++i) {
            m_paragraphs[i].start -= m_start_shift;
            m_paragraphs[i].top -= m_top_shift;
        }
    }
    m_shift_from = index;
}

void LayoutCache::keepPlacedAfter(std::size_t dirty, std::size_t end, std::ptrdiff_t moved) {
    // What was placed right after the changed paragraphs stays placed: the
    // valid paragraphs past them, or else the placed stretch past them.
    // Placed paragraphs further on (a second edit before any layout) are
    // placed again when reached.
    std::size_t from = 0;
    std::size_t to = 0;
    if (m_valid_through > end) {
        from = end;
        to = m_valid_through;
    } else if (m_placed_to > std::max(m_placed_from, end)) {
        from = std::max(m_placed_from, end);
        to = m_placed_to;
    }
    if (from < to) {
        m_placed_from = std::size_t(std::ptrdiff_t(from) + moved);
        m_placed_to = std::size_t(std::ptrdiff_t(to) + moved);
    } else {
        m_placed_from = m_placed_to = 0;
    }
    m_valid_through = std::min(m_valid_through, dirty);
}

void LayoutCache::textDidChange(Range editedRange, Index delta) {
    PLAT_ASSERT_MAIN_THREAD("a layout cache is used on the main thread only");
    if (!m_text)
        return;
    const AttributedString& s = *m_text;
    const Index new_length = s.length();
    const Index old_length = new_length - delta;
    const Index a = std::clamp<Index>(editedRange.location, 0, old_length);
    const Index old_end = std::clamp<Index>(editedRange.max() - delta, a, old_length);
    const std::size_t count = m_paragraphs.size();

    // The first paragraph the edit touches (in the old text). An edit right
    // after a carriage return may join it with a line feed, and so change
    // the paragraph before.
    std::size_t first = count;
    if (count > 0 && !(a == old_length && is_paragraph_terminator(s.characterAtIndex(a - 1).unicode()) &&
                       s.characterAtIndex(a - 1) != u'\r')) {
        first = paragraphIndexForCharacter(a);
        if (first > 0 && a == startOf(first) && s.characterAtIndex(a - 1) == u'\r')
            --first;
    }
    // The paragraphs [first, end) are replaced; none when first == count.
    std::size_t end = first;
    Index new_start = first < count ? startOf(first) : old_length;
    Index new_end = new_length;
    if (first < count) {
        end = paragraphIndexForCharacter(std::max(a, old_end - 1)) + 1;
        new_end = startOf(end - 1) + m_paragraphs[end - 1].length + delta;
        // A removed terminator joins the paragraphs after the edit.
        while (!is_paragraph_boundary(s, new_end) && end < count) {
            new_end = startOf(end) + m_paragraphs[end].length + delta;
            ++end;
        }
    }
    new_end = std::clamp(new_end, new_start, new_length);

    std::vector<Entry> replacement = split(new_start, new_end);
    if (replacement.size() <= kKeptGlyphsAfterEdit)
        for (Entry& paragraph : replacement)
            paragraph.keepGlyphs = true;
    const std::size_t removed = end - first;
    // The paragraphs after the edit take the change in length through the
    // offset, which from now on starts right after the new ones.
    moveShift(end);
    for (std::size_t i = first; i < end; ++i)
        drop(m_paragraphs[i]);
    // Typing within a paragraph replaces one by one: no paragraph moves.
    const std::size_t same = std::min(removed, replacement.size());
    std::move(replacement.begin(), replacement.begin() + std::ptrdiff_t(same),
              m_paragraphs.begin() + std::ptrdiff_t(first));
    const auto at = m_paragraphs.begin() + std::ptrdiff_t(first + same);
    if (removed > same)
        m_paragraphs.erase(at, at + std::ptrdiff_t(removed - same));
    else
        m_paragraphs.insert(at, std::make_move_iterator(replacement.begin() + std::ptrdiff_t(same)),
                            std::make_move_iterator(replacement.end()));
    m_shift_from = first + replacement.size();
    m_start_shift += delta;

    // The spacing after the paragraph before may depend on its next one.
    std::size_t dirty = first;
    if (first > 0) {
        m_paragraphs[first - 1].spacingValid = false;
        dirty = first - 1;
    }
    keepPlacedAfter(dirty, end, std::ptrdiff_t(replacement.size()) - std::ptrdiff_t(removed));
}

Range LayoutCache::invalidate(Range range) {
    PLAT_ASSERT_MAIN_THREAD("a layout cache is used on the main thread only");
    if (m_paragraphs.empty())
        return {0, 0};
    const std::size_t first = paragraphIndexForCharacter(range.location);
    const std::size_t last = paragraphIndexForCharacter(std::max(range.location, range.max() - 1));
    for (std::size_t i = first; i <= last; ++i) {
        drop(m_paragraphs[i]);
        m_paragraphs[i].keepGlyphs = last - first < kKeptGlyphsAfterEdit;
    }
    std::size_t dirty = first;
    if (first > 0) {
        m_paragraphs[first - 1].spacingValid = false;
        dirty = first - 1;
    }
    keepPlacedAfter(dirty, last + 1, 0);
    const Index start = startOf(first);
    return {start, startOf(last) + m_paragraphs[last].length - start};
}

void LayoutCache::invalidateAll() {
    PLAT_ASSERT_MAIN_THREAD("a layout cache is used on the main thread only");
    for (Entry& p : m_paragraphs) {
        p.layout.reset();
        p.spacingValid = false;
        p.keepGlyphs = false;
    }
    m_valid_through = 0;
    m_placed_from = m_placed_to = 0;
    m_widths.clear();
}

std::size_t LayoutCache::paragraphIndexForCharacter(Index index) const {
    assert(!m_paragraphs.empty());
    // The first paragraph starting after `index`, found on the starts as
    // they are now.
    std::size_t lo = 0;
    std::size_t hi = m_paragraphs.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (index < startOf(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo == 0 ? 0 : lo - 1;
}

LayoutCache::Paragraph LayoutCache::paragraph(std::size_t index) const {
    const Entry& e = m_paragraphs[index];
    return {startOf(index), e.length,       topOf(index), e.spacingAfter,
            e.layout.get(), e.layoutHeight, e.usedWidth};
}

void LayoutCache::layOut(std::size_t index) {
    PLAT_ASSERT_MAIN_THREAD("a layout cache is used on the main thread only");
    Entry& p = m_paragraphs[index];
    const Index start = startOf(index);
    if (!p.layout) {
        p.layout =
            std::make_unique<ParagraphLayout>(*m_text, Range{start, p.length}, m_geometry, p.keepGlyphs);
        p.layoutHeight = p.layout->height();
        p.usedWidth = p.layout->usedWidth();
        ++m_widths[p.usedWidth];
        ++m_typeset_count;
        p.spacingValid = false;
    }
    const double top = index == 0 ? 0 : bottomOf(index - 1);
    p.top = top - (index >= m_shift_from ? m_top_shift : 0);
    if (!p.spacingValid) {
        double spacing = 0;
        if (m_paragraph_spacing && p.length > 0) {
            const Rect last = p.layout->fragmentRect(int(p.layout->lines().size()) - 1);
            spacing = m_paragraph_spacing(start + p.length - 1, last.offset(0, top));
        }
        p.spacingAfter = spacing;
        p.spacingValid = true;
    }
}

bool LayoutCache::placeNext() {
    if (m_valid_through == m_placed_from && m_placed_from < m_placed_to) {
        // The placed stretch moves as one to where the paragraph before it
        // now ends.
        const std::size_t i = m_placed_from;
        const double top = i == 0 ? 0 : bottomOf(i - 1);
        moveShift(i);
        m_top_shift += top - topOf(i);
        m_valid_through = m_placed_to;
        m_placed_from = m_placed_to = 0;
        return true;
    }
    layOut(m_valid_through);
    ++m_valid_through;
    return false;
}

LayoutCache::Paragraph LayoutCache::ensureParagraph(std::size_t index) {
    while (m_valid_through <= index)
        placeNext();
    return paragraph(index);
}

void LayoutCache::ensureAll() {
    if (!m_paragraphs.empty())
        ensureParagraph(m_paragraphs.size() - 1);
}

std::size_t LayoutCache::paragraphIndexForY(double y) {
    assert(!m_paragraphs.empty());
    // Lay out until the placed paragraphs reach below y; then search them.
    while (!(m_valid_through > 0 && bottomOf(m_valid_through - 1) > y) &&
           m_valid_through < m_paragraphs.size())
        placeNext();
    if (!(m_valid_through > 0 && bottomOf(m_valid_through - 1) > y))
        return m_paragraphs.size() - 1;
    // The last paragraph starting at or above y.
    std::size_t lo = 0;
    std::size_t hi = m_valid_through;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (y < topOf(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo == 0 ? 0 : lo - 1;
}

double LayoutCache::usedWidth() {
    ensureAll();
    return m_widths.empty() ? 0 : m_widths.rbegin()->first;
}

double LayoutCache::height() {
    ensureAll();
    return m_paragraphs.empty() ? 0 : bottomOf(m_paragraphs.size() - 1);
}

} // namespace plat
