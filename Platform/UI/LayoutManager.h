#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/TextStorage.h"

#include <functional>
#include <memory>
#include <vector>

namespace plat {

class Font;
class GraphicsContext;
class LayoutCache;
class LayoutManager;
class MutableAttributedString;
class TextContainer;
class TextView;
struct GlyphStyle;

// The caret's side at a position shared by two lines (the end of a wrapped
// line and the start of the next): upstream is the end of the line before.
enum class SelectionAffinity { Upstream, Downstream };

// Asked for the spacing of each line as it is laid out. The default bodies
// answer the paragraph style's spacing at the glyph's character.
class LayoutManagerDelegate {
public:
    virtual ~LayoutManagerDelegate();
    // Points added below the paragraph whose last glyph is `glyphIndex`;
    // `rect` is that line's fragment without the spacing.
    virtual double layoutManager_paragraphSpacingAfterGlyphAtIndex(LayoutManager& layoutManager,
                                                                   Index glyphIndex, Rect rect);
    // Points added below the line whose last glyph is `glyphIndex`.
    virtual double layoutManager_lineSpacingAfterGlyphAtIndex(LayoutManager& layoutManager, Index glyphIndex,
                                                              Rect rect);
};

// Lays the text of a text storage out into a text container and draws it:
// the layout manager of a text view. One glyph stands for each UTF-16 code
// unit, so glyph ranges and character ranges are the same numbers.
//
// Layout is kept per paragraph and follows the storage's edits: an edit lays
// out again only the paragraphs it touched (and asks again for the spacing
// after the paragraph before them). Layout happens on demand, from the top
// of the text down to what a question needs.
//
// Rectangles are in the container's coordinates (origin at its top left);
// a text view adds its textContainerOrigin. Line fragments span the
// container's width; a line's height includes the line spacing after it,
// the paragraph's last line the paragraph spacing too.
//
// Drawing goes through two overridable steps that subclasses extend (quote
// bars, code backgrounds, highlights, attachments that draw themselves),
// calling this class's version for what they do not draw themselves.
//
// Held by its text storage (addLayoutManager); holds its containers. Main
// thread only; layout needs a QGuiApplication (fonts).
class LayoutManager : public TextStorageLayoutManager, public std::enable_shared_from_this<LayoutManager> {
public:
    LayoutManager();
    ~LayoutManager() override;
    LayoutManager(const LayoutManager&) = delete;
    LayoutManager& operator=(const LayoutManager&) = delete;

    // --- storage, containers, delegate
    std::shared_ptr<TextStorage> textStorage() const { return m_storage.lock(); }
    // Leaves the old storage and joins `storage` (which then holds this
    // layout manager). This is how a layout manager joins a storage:
    // TextStorage::addLayoutManager alone does not tell it, and edits of a
    // storage it was not given are ignored.
    void replaceTextStorage(const std::shared_ptr<TextStorage>& storage);
    const std::vector<std::shared_ptr<TextContainer>>& textContainers() const { return m_containers; }
    // Only the first container receives text; later ones stay empty.
    void addTextContainer(const std::shared_ptr<TextContainer>& container);
    void removeTextContainerAtIndex(std::size_t index);
    // Called by a container whose width or padding changed: lays out again.
    void textContainerChangedGeometry(TextContainer& container);
    // The text view of the first container, or null.
    TextView* firstTextView() const;

    std::shared_ptr<LayoutManagerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<LayoutManagerDelegate>& delegate);
    // A subclass that is its own delegate names itself here (from its
    // constructor, where it cannot hand out a shared pointer yet); asked
    // whenever no delegate is set.
    void setSelfDelegate(LayoutManagerDelegate* self);
    // Kept for callers that switch it; layout is always contiguous here.
    bool allowsNonContiguousLayout() const { return m_non_contiguous; }
    void setAllowsNonContiguousLayout(bool allows) { m_non_contiguous = allows; }

    // --- glyphs and characters (one to one)
    Index numberOfGlyphs() const;
    Range glyphRangeForCharacterRange(Range characterRange, Range* actualCharacterRange = nullptr) const;
    Range characterRangeForGlyphRange(Range glyphRange, Range* actualGlyphRange = nullptr) const;
    Index glyphIndexForCharacterAtIndex(Index characterIndex) const;
    Index characterIndexForGlyphAtIndex(Index glyphIndex) const;

    // --- layout and invalidation
    void ensureLayoutForTextContainer(const TextContainer& container);
    void ensureLayoutForCharacterRange(Range characterRange);
    void ensureLayoutForBoundingRect(Rect bounds, const TextContainer& container);
    // Drops the layout of the paragraphs the range touches; answers their
    // range. The text views redraw and resize.
    void invalidateLayoutForCharacterRange(Range characterRange, Range* actualCharacterRange = nullptr);
    // Asks the text views to redraw the part that shows the range.
    void invalidateDisplayForCharacterRange(Range characterRange);
    void invalidateDisplayForGlyphRange(Range glyphRange) { invalidateDisplayForCharacterRange(glyphRange); }

    // --- geometry
    // The line fragment holding the glyph (the extra line fragment at the
    // end of a text that ends with a paragraph terminator is not one), and
    // the glyphs of that line.
    Rect lineFragmentRectForGlyphAtIndex(Index glyphIndex, Range* effectiveGlyphRange = nullptr);
    Rect lineFragmentUsedRectForGlyphAtIndex(Index glyphIndex, Range* effectiveGlyphRange = nullptr);
    // Where the glyph stands within its line fragment: x from the fragment's
    // left edge, y the baseline from its top.
    Point locationForGlyphAtIndex(Index glyphIndex);
    using LineFragmentVisitor =
        std::function<void(Rect rect, Rect usedRect, TextContainer& container, Range glyphRange, bool& stop)>;
    void enumerateLineFragmentsForGlyphRange(Range glyphRange, const LineFragmentVisitor& visit);
    // The rectangle the laid-out text and the extra line fragment fill.
    Rect usedRectForTextContainer(const TextContainer& container);
    // The line after a text that is empty or ends with a paragraph
    // terminator, where the caret stands then; empty rectangles otherwise.
    Rect extraLineFragmentRect();
    Rect extraLineFragmentUsedRect();
    TextContainer* extraLineFragmentTextContainer();
    // The rectangle covering the glyphs of the range, each as high as its
    // line fragment. An empty range gives a zero-width rectangle at its
    // place.
    Rect boundingRectForGlyphRange(Range glyphRange, const TextContainer& container);
    // One rectangle per line the range touches; with a selected range
    // (found), a line the selection continues past extends to the
    // container's right edge, as selections are drawn.
    void enumerateEnclosingRectsForGlyphRange(Range glyphRange, Range selectedGlyphRange,
                                              const TextContainer& container,
                                              const std::function<void(Rect rect, bool& stop)>& visit);
    // The glyphs of the lines that `bounds` meets.
    Range glyphRangeForBoundingRect(Rect bounds, const TextContainer& container);
    Range glyphRangeForTextContainer(const TextContainer& container);
    // The glyph (character) under the point, or nearest to it on its line;
    // `fraction` receives how far across that glyph the point lies.
    // Nothing laid out (an empty text) answers 0.
    Index glyphIndexForPoint(Point point, const TextContainer& container, double* fraction = nullptr);
    Index characterIndexForPoint(Point point, const TextContainer& container, double* fraction = nullptr);
    // The insertion point nearest to `point`, with its affinity (upstream at
    // the end of a wrapped line the point lies on).
    Index insertionIndexForPoint(Point point, const TextContainer& container,
                                 SelectionAffinity* affinity = nullptr);
    // The caret's rectangle before `index` (zero width, the line's height).
    Rect insertionPointRect(Index index, SelectionAffinity affinity = SelectionAffinity::Downstream);

    // The height of one line of `font` as lines are laid out.
    double defaultLineHeightForFont(const Font& font) const;
    // The baseline's distance from the top of such a line.
    double defaultBaselineOffsetForFont(const Font& font) const;

    // --- temporary attributes: colours laid over the text for drawing only
    // (find highlights, faded rows); they move with edits but never enter
    // the text, its undo or its file. Drawn: foreground and background
    // colours, underline style and colour.
    void addTemporaryAttribute(const QString& key, const Value& value, Range characterRange);
    void addTemporaryAttributes(const AttributeDictionary& attributes, Range characterRange);
    void setTemporaryAttributes(const AttributeDictionary& attributes, Range characterRange);
    void removeTemporaryAttribute(const QString& key, Range characterRange);
    AttributeDictionary temporaryAttributesAtCharacterIndex(Index characterIndex,
                                                            Range* effectiveRange = nullptr) const;
    Value temporaryAttribute(const QString& key, Index characterIndex, Range* effectiveRange = nullptr) const;

    // --- drawing: `origin` is where the container's top left lies in the
    // context. Backgrounds: background colours of the text and temporary
    // ones, then the first text view's selection. Glyphs: the text in its
    // colours and decorations (links in the text view's link attributes,
    // marked text underlined), attachments as their images.
    virtual void drawBackgroundForGlyphRange(Range glyphsToShow, Point origin, GraphicsContext& context);
    virtual void drawGlyphsForGlyphRange(Range glyphsToShow, Point origin, GraphicsContext& context);

    // TextStorageLayoutManager
    void processEditingForTextStorage(TextStorage& textStorage, unsigned editedMask, Range editedRange,
                                      Index delta, Range invalidatedRange) override;

    // How many paragraphs were typeset since this layout manager was made
    // (diagnostics and tests).
    std::size_t typesetParagraphCount() const;

private:
    struct ParagraphHit;
    void syncGeometry();
    LayoutCache& cache() const { return *m_cache; }
    // The paragraph holding the glyph, laid out; false for an empty text.
    bool locate(Index glyphIndex, ParagraphHit& hit, bool upstream = false);
    // The same, with the glyphs of the line ({0, 0} when none).
    bool locateLine(Index glyphIndex, ParagraphHit& hit, Range* effectiveGlyphRange);
    std::vector<TextView*> textViews() const;
    double lineSpacingAfter(Index glyphIndex, Rect rect);
    double paragraphSpacingAfter(Index glyphIndex, Rect rect);
    AttributeDictionary extraLineAttributes() const;
    // Visits the stretches of `range` over which neither the text's
    // attributes nor the temporary ones change.
    void enumerateDrawingRuns(Range range,
                              const std::function<void(Range run, const AttributeDictionary& attributes,
                                                       const AttributeDictionary& temporary)>& visit) const;
    GlyphStyle glyphStyleFor(const AttributeDictionary& attributes, const AttributeDictionary& temporary,
                             const TextView* view, bool marked) const;
    void drawAttachment(Index index, Point origin, GraphicsContext& context);
    void changeTemporaryAttributes(Range characterRange,
                                   const std::function<void(MutableAttributedString&, Range)>& change);

    std::weak_ptr<TextStorage> m_storage;
    std::vector<std::shared_ptr<TextContainer>> m_containers;
    std::weak_ptr<LayoutManagerDelegate> m_delegate;
    LayoutManagerDelegate* m_self_delegate = nullptr;
    std::unique_ptr<LayoutCache> m_cache;
    // Runs of temporary attributes over a text of the storage's length
    // (its characters mean nothing); made when first needed.
    std::unique_ptr<MutableAttributedString> m_temporary;
    bool m_non_contiguous = false;
};

} // namespace plat
