#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Text/ParagraphLayout.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace plat {

class AttributedString;

// The typeset paragraphs of one text, stacked from y = 0 down, kept in step
// with the text's edits: an edit drops the layout of the paragraphs it
// touched and moves the others by the change in length, so typing in a long
// text typesets one paragraph again.
//
// Layout is lazy and contiguous: asking for a paragraph typesets every
// paragraph above it that has no layout yet, and places them; the
// paragraphs below keep their layout and are only moved when next asked
// for. Main thread only (typesetting needs the GUI's fonts).
class LayoutCache {
public:
    struct Paragraph {
        Index start = 0;
        Index length = 0; // terminator included
        double top = 0;
        double spacingAfter = 0;
        // False while the spacing after must be asked (again): the
        // paragraph or the one after it changed.
        bool spacingValid = false;
        // Null while the paragraph awaits typesetting.
        std::unique_ptr<ParagraphLayout> layout;
        // Copies of the layout's height and used width, so that placing
        // thousands of paragraphs after an edit reads one array.
        double layoutHeight = 0;
        double usedWidth = 0;

        Range range() const { return {start, length}; }
        double height() const { return layoutHeight + spacingAfter; }
        double bottom() const { return top + height(); }
    };

    // The spacing after a paragraph, asked with its last character and its
    // last line's fragment rectangle (without the spacing).
    using ParagraphSpacing = std::function<double(Index lastCharacter, Rect proposedLineFragment)>;

    LayoutCache();
    ~LayoutCache();
    LayoutCache(const LayoutCache&) = delete;
    LayoutCache& operator=(const LayoutCache&) = delete;

    // The text laid out (not owned; must outlive the cache or be replaced).
    // Drops every layout.
    void setText(const AttributedString* text);
    const AttributedString* text() const { return m_text; }
    // Both drop every layout.
    void setGeometry(TypesetGeometry geometry);
    const TypesetGeometry& geometry() const { return m_geometry; }
    void setParagraphSpacing(ParagraphSpacing spacing);

    // After an edit of the text: `editedRange` is in the text as it is now,
    // `delta` the change in length.
    void textDidChange(Range editedRange, Index delta);
    // Drops the layout of the paragraphs that `range` touches (and the
    // spacing after the paragraph before them); answers the range of those
    // paragraphs.
    Range invalidate(Range range);
    void invalidateAll();

    std::size_t paragraphCount() const { return m_paragraphs.size(); }
    // The paragraph holding `index`; the last one for the text's length.
    // Valid for a text with at least one paragraph.
    std::size_t paragraphIndexForCharacter(Index index) const;
    // Lays out paragraphs until one reaches below `y` (or all); answers it.
    std::size_t paragraphIndexForY(double y);
    // Typesets and places every paragraph up to `index`; answers it.
    const Paragraph& ensureParagraph(std::size_t index);
    void ensureAll();
    // Whether every paragraph is typeset and placed.
    bool isComplete() const { return m_valid_through == m_paragraphs.size(); }
    // Valid up to the last paragraph ensured.
    const Paragraph& paragraph(std::size_t index) const { return m_paragraphs[index]; }
    // The height of all paragraphs (lays all of them out).
    double height();
    // The widest used rectangle of all lines (lays all of them out).
    double usedWidth();

    // How many paragraphs were typeset since the cache was made.
    std::size_t typesetCount() const { return m_typeset_count; }

private:
    void rebuild();
    std::vector<Paragraph> split(Index from, Index to) const;
    void layOut(std::size_t index);
    // Drops the layout of a paragraph (kept in the list).
    void drop(Paragraph& paragraph);

    const AttributedString* m_text = nullptr;
    TypesetGeometry m_geometry;
    ParagraphSpacing m_paragraph_spacing;
    std::vector<Paragraph> m_paragraphs;
    // Paragraphs [0, m_valid_through) are typeset, have their spacing and
    // stand at their place.
    std::size_t m_valid_through = 0;
    std::size_t m_typeset_count = 0;
    // The widest paragraph seen; measured again only after the widest one
    // changed or left.
    double m_used_width = 0;
    bool m_used_width_stale = false;
};

} // namespace plat
