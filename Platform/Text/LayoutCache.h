#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Text/ParagraphLayout.h"

#include <cstddef>
#include <functional>
#include <map>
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
// paragraph above it that has no layout yet, and places them. The
// paragraphs after an edit keep their layout and their places relative to
// each other: they move all at once (by the change in length, and by the
// change in height when the paragraphs above them are placed), through one
// offset that applies to every paragraph from a given index on, so typing
// in a long text costs the same wherever it happens. Main thread only
// (typesetting needs the GUI's fonts).
class LayoutCache {
public:
    // A paragraph as it stands now (a copy; the layout belongs to the cache
    // and lives until the paragraph is laid out again or the cache goes).
    struct Paragraph {
        Index start = 0;
        Index length = 0; // terminator included
        double top = 0;
        double spacingAfter = 0;
        // Null while the paragraph awaits typesetting.
        const ParagraphLayout* layout = nullptr;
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
    Paragraph ensureParagraph(std::size_t index);
    void ensureAll();
    // Whether every paragraph is typeset and placed.
    bool isComplete() const { return m_valid_through == m_paragraphs.size(); }
    // Its place is valid up to the last paragraph ensured.
    Paragraph paragraph(std::size_t index) const;
    // The height of all paragraphs (lays all of them out).
    double height();
    // The widest used rectangle of all lines (lays all of them out).
    double usedWidth();

    // How many paragraphs were typeset since the cache was made.
    std::size_t typesetCount() const { return m_typeset_count; }

private:
    // A paragraph as stored: from m_shift_from on, `start` and `top` leave
    // out the pending offsets.
    struct Entry {
        Index start = 0;
        Index length = 0;
        double top = 0;
        double spacingAfter = 0;
        // False while the spacing after must be asked (again): the
        // paragraph or the one after it changed.
        bool spacingValid = false;
        // Whether its layout keeps the shaped glyphs for drawing: paragraphs
        // typed in are drawn right after they are laid out, the others
        // mostly are not (and would cost memory through a long text).
        bool keepGlyphs = false;
        std::unique_ptr<ParagraphLayout> layout;
        // Copies of the layout's height and used width, so that walking
        // thousands of paragraphs reads one array.
        double layoutHeight = 0;
        double usedWidth = 0;
    };

    void rebuild();
    std::vector<Entry> split(Index from, Index to) const;
    void layOut(std::size_t index);
    // Drops the layout of a paragraph (kept in the list).
    void drop(Entry& paragraph);
    Index startOf(std::size_t index) const {
        return m_paragraphs[index].start + (index >= m_shift_from ? m_start_shift : 0);
    }
    double topOf(std::size_t index) const {
        return m_paragraphs[index].top + (index >= m_shift_from ? m_top_shift : 0);
    }
    double bottomOf(std::size_t index) const {
        const Entry& e = m_paragraphs[index];
        return topOf(index) + e.layoutHeight + e.spacingAfter;
    }
    // Makes the offsets apply from `index` on, writing them into the
    // paragraphs between the old and the new place.
    void moveShift(std::size_t index);
    // After the paragraphs [dirty, end) lost their layout or spacing (and
    // those from `end` on moved by `moved` places in the list): what stays
    // placed.
    void keepPlacedAfter(std::size_t dirty, std::size_t end, std::ptrdiff_t moved);
    // Places the next paragraph, or the placed stretch that follows the
    // valid ones; answers whether it was the stretch.
    bool placeNext();

    const AttributedString* m_text = nullptr;
    TypesetGeometry m_geometry;
    ParagraphSpacing m_paragraph_spacing;
    std::vector<Entry> m_paragraphs;
    // Paragraphs [0, m_valid_through) are typeset, have their spacing and
    // stand at their place.
    std::size_t m_valid_through = 0;
    // Paragraphs [m_placed_from, m_placed_to), after the valid ones, are
    // typeset, have their spacing and stand at their places relative to
    // each other: once the paragraphs above them are placed, they all move
    // as one. Empty when both are equal.
    std::size_t m_placed_from = 0;
    std::size_t m_placed_to = 0;
    // Offsets of the start and top of every paragraph from m_shift_from on.
    std::size_t m_shift_from = 0;
    Index m_start_shift = 0;
    double m_top_shift = 0;
    std::size_t m_typeset_count = 0;
    // How many typeset paragraphs have each used width: the widest is the
    // last key, kept right as paragraphs are typeset and dropped.
    std::map<double, std::size_t> m_widths;
};

} // namespace plat
