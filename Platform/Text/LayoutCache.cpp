#include "Platform/Text/LayoutCache.h"

#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributedString.h"

#include <algorithm>
#include <cassert>

namespace plat {

namespace {

// Whether a paragraph of `text` may end at `position`.
bool is_paragraph_boundary(QStringView text, Index position) {
    if (position <= 0 || position >= text.size())
        return true;
    const char16_t before = text[position - 1].unicode();
    return is_paragraph_terminator(before) && !(before == u'\r' && text[position] == u'\n');
}

} // namespace

LayoutCache::LayoutCache() = default;
LayoutCache::~LayoutCache() = default;

void LayoutCache::setText(const AttributedString* text) {
    m_text = text;
    rebuild();
}

void LayoutCache::setGeometry(TypesetGeometry geometry) {
    m_geometry = std::move(geometry);
    invalidateAll();
}

void LayoutCache::setParagraphSpacing(ParagraphSpacing spacing) {
    m_paragraph_spacing = std::move(spacing);
    for (Paragraph& p : m_paragraphs)
        p.spacingValid = false;
    m_valid_through = 0;
}

void LayoutCache::rebuild() {
    m_paragraphs = m_text ? split(0, m_text->length()) : std::vector<Paragraph>{};
    m_valid_through = 0;
    m_used_width = 0;
    m_used_width_stale = false;
}

void LayoutCache::drop(Paragraph& paragraph) {
    if (paragraph.layout && paragraph.usedWidth >= m_used_width)
        m_used_width_stale = true;
    paragraph.layout.reset();
    paragraph.spacingValid = false;
}

std::vector<LayoutCache::Paragraph> LayoutCache::split(Index from, Index to) const {
    std::vector<Paragraph> out;
    const QString& s = m_text->string();
    for (Index p = from; p < to;) {
        const Index end = std::min(paragraph_range(s, p).max(), to);
        Paragraph paragraph;
        paragraph.start = p;
        paragraph.length = end - p;
        out.push_back(std::move(paragraph));
        p = end;
    }
    return out;
}

void LayoutCache::textDidChange(Range editedRange, Index delta) {
    if (!m_text)
        return;
    const QString& s = m_text->string();
    const Index new_length = s.size();
    const Index old_length = new_length - delta;
    const Index a = std::clamp<Index>(editedRange.location, 0, old_length);
    const Index old_end = std::clamp<Index>(editedRange.max() - delta, a, old_length);
    const std::size_t count = m_paragraphs.size();

    // The first paragraph the edit touches (in the old text). An edit right
    // after a carriage return may join it with a line feed, and so change
    // the paragraph before.
    std::size_t first = count;
    if (count > 0 && !(a == old_length && is_paragraph_terminator(s[a - 1].unicode()) && s[a - 1] != u'\r')) {
        first = paragraphIndexForCharacter(a);
        if (first > 0 && a == m_paragraphs[first].start && s[a - 1] == u'\r')
            --first;
    }
    // The paragraphs [first, last] are replaced; last < first: none.
    std::size_t last = first;
    Index new_start = first < count ? m_paragraphs[first].start : old_length;
    Index new_end = new_start;
    if (first < count) {
        last = paragraphIndexForCharacter(std::max(a, old_end - 1));
        new_end = m_paragraphs[last].start + m_paragraphs[last].length + delta;
    } else {
        last = count - 1; // none (wraps when count is 0, and first == count)
        new_end = new_length;
    }
    // A removed terminator joins the paragraphs after the edit.
    while (!is_paragraph_boundary(s, new_end) && last + 1 < count) {
        ++last;
        new_end = m_paragraphs[last].start + m_paragraphs[last].length + delta;
    }
    new_end = std::clamp(new_end, new_start, new_length);

    std::vector<Paragraph> replacement = split(new_start, new_end);
    const std::size_t removed = first < count ? last - first + 1 : 0;
    for (std::size_t i = first; i < first + removed; ++i)
        drop(m_paragraphs[i]);
    for (std::size_t i = first + removed; i < count; ++i)
        m_paragraphs[i].start += delta;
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
    // The spacing after the paragraph before may depend on its next one.
    std::size_t dirty = first;
    if (first > 0) {
        m_paragraphs[first - 1].spacingValid = false;
        dirty = first - 1;
    }
    m_valid_through = std::min(m_valid_through, dirty);
}

Range LayoutCache::invalidate(Range range) {
    if (m_paragraphs.empty())
        return {0, 0};
    const std::size_t first = paragraphIndexForCharacter(range.location);
    const std::size_t last = paragraphIndexForCharacter(std::max(range.location, range.max() - 1));
    for (std::size_t i = first; i <= last; ++i)
        drop(m_paragraphs[i]);
    std::size_t dirty = first;
    if (first > 0) {
        m_paragraphs[first - 1].spacingValid = false;
        dirty = first - 1;
    }
    m_valid_through = std::min(m_valid_through, dirty);
    const Index start = m_paragraphs[first].start;
    return {start, m_paragraphs[last].start + m_paragraphs[last].length - start};
}

void LayoutCache::invalidateAll() {
    for (Paragraph& p : m_paragraphs) {
        p.layout.reset();
        p.spacingValid = false;
    }
    m_valid_through = 0;
    m_used_width = 0;
    m_used_width_stale = false;
}

std::size_t LayoutCache::paragraphIndexForCharacter(Index index) const {
    assert(!m_paragraphs.empty());
    auto it = std::upper_bound(m_paragraphs.begin(), m_paragraphs.end(), index,
                               [](Index i, const Paragraph& p) { return i < p.start; });
    return it == m_paragraphs.begin() ? 0 : std::size_t(std::prev(it) - m_paragraphs.begin());
}

void LayoutCache::layOut(std::size_t index) {
    Paragraph& p = m_paragraphs[index];
    if (!p.layout) {
        p.layout = std::make_unique<ParagraphLayout>(*m_text, p.range(), m_geometry);
        p.layoutHeight = p.layout->height();
        p.usedWidth = p.layout->usedWidth();
        m_used_width = std::max(m_used_width, p.usedWidth);
        ++m_typeset_count;
        p.spacingValid = false;
    }
    p.top = index == 0 ? 0 : m_paragraphs[index - 1].bottom();
    if (!p.spacingValid) {
        double spacing = 0;
        if (m_paragraph_spacing && p.length > 0) {
            const Rect last = p.layout->fragmentRect(int(p.layout->lines().size()) - 1);
            spacing = m_paragraph_spacing(p.start + p.length - 1, last.offset(0, p.top));
        }
        p.spacingAfter = spacing;
        p.spacingValid = true;
    }
}

const LayoutCache::Paragraph& LayoutCache::ensureParagraph(std::size_t index) {
    for (; m_valid_through <= index; ++m_valid_through)
        layOut(m_valid_through);
    return m_paragraphs[index];
}

void LayoutCache::ensureAll() {
    if (!m_paragraphs.empty())
        ensureParagraph(m_paragraphs.size() - 1);
}

std::size_t LayoutCache::paragraphIndexForY(double y) {
    assert(!m_paragraphs.empty());
    // The placed paragraphs first; then lay out until one reaches below y.
    if (m_valid_through > 0 && m_paragraphs[m_valid_through - 1].bottom() > y) {
        auto end = m_paragraphs.begin() + std::ptrdiff_t(m_valid_through);
        auto it = std::upper_bound(m_paragraphs.begin(), end, y,
                                   [](double value, const Paragraph& p) { return value < p.top; });
        return it == m_paragraphs.begin() ? 0 : std::size_t(std::prev(it) - m_paragraphs.begin());
    }
    while (m_valid_through < m_paragraphs.size()) {
        layOut(m_valid_through);
        ++m_valid_through;
        if (m_paragraphs[m_valid_through - 1].bottom() > y)
            return m_valid_through - 1;
    }
    return m_paragraphs.size() - 1;
}

double LayoutCache::usedWidth() {
    ensureAll();
    if (m_used_width_stale) {
        m_used_width = 0;
        for (const Paragraph& p : m_paragraphs)
            m_used_width = std::max(m_used_width, p.usedWidth);
        m_used_width_stale = false;
    }
    return m_used_width;
}

double LayoutCache::height() {
    ensureAll();
    return m_paragraphs.empty() ? 0 : m_paragraphs.back().bottom();
}

} // namespace plat
