// Typesetting of paragraphs and the per-paragraph layout cache, with the
// installed DejaVu Sans (tools/packages.txt) so that metrics are known.

#include "Platform/Text/ParagraphLayout.h"
#include "Platform/Text/LayoutCache.h"

#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/QtConversions.h"
#include "Platform/Text/TextAttachment.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

namespace {

using plat::AttributeDictionary;
using plat::Index;
using plat::ParagraphLayout;
using plat::Range;

// Typesetting needs the GUI's fonts; the other tests of this folder run
// without a QGuiApplication, so each test here makes its own.
class TypesetTest : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!QGuiApplication::instance())
            m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
        auto font = plat::FontManager::shared().font_named(QStringLiteral("DejaVu Sans"), 12);
        ASSERT_TRUE(font);
        m_font = *font;
        m_attributes.insert(plat::AttributeKey::Font, plat::font_value(m_font));
    }
    void TearDown() override { m_app.reset(); }

    plat::AttributedString text(const QString& s) const { return plat::AttributedString(s, m_attributes); }

    plat::Font m_font;
    AttributeDictionary m_attributes;

private:
    int m_argc = 1;
    char m_name[8] = "typeset";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
};

TEST_F(TypesetTest, LinesWrapWithinTheWidthAndCoverTheParagraph) {
    const auto s =
        text(QStringLiteral("The quick brown fox jumps over the lazy dog and keeps running far away.\n"));
    plat::TypesetGeometry geometry;
    geometry.width = 150;
    geometry.padding = 5;
    const ParagraphLayout layout(s, {0, s.length()}, geometry);

    ASSERT_GT(layout.lines().size(), 2u);
    Index next = 0;
    double top = 0;
    for (const auto& line : layout.lines()) {
        EXPECT_EQ(line.start, next);
        EXPECT_DOUBLE_EQ(line.top, top);
        EXPECT_LE(line.x + line.textWidth, geometry.width - geometry.padding + 0.01);
        EXPECT_DOUBLE_EQ(line.x, geometry.padding);
        next = line.start + line.length;
        top += line.fragmentHeight();
    }
    // The terminator belongs to the last line and takes no room.
    EXPECT_EQ(next, s.length());
    EXPECT_EQ(layout.contentLength(), s.length() - 1);
    EXPECT_DOUBLE_EQ(layout.height(), top);
    EXPECT_NEAR(layout.lines().front().lineHeight(), plat::default_line_height(m_font), 0.01);
}

TEST_F(TypesetTest, IndentsTabsAndLineSpacingComeFromTheParagraphStyle) {
    auto style = std::make_shared<plat::ParagraphStyle>();
    style->setFirstLineHeadIndent(10);
    style->setHeadIndent(30);
    style->setLineSpacing(4);
    style->setTabStops({plat::TextTab{plat::TextTabAlignment::Left, 60}});
    AttributeDictionary a = m_attributes;
    a.insert(plat::AttributeKey::ParagraphStyle, plat::Value(style));
    const plat::AttributedString s(QStringLiteral("a\tb c d e f g h i j k l m n o p q r s t u v w x y z"), a);
    plat::TypesetGeometry geometry;
    geometry.width = 120;
    const ParagraphLayout layout(s, {0, s.length()}, geometry);

    ASSERT_GE(layout.lines().size(), 2u);
    EXPECT_DOUBLE_EQ(layout.lines()[0].x, 10);
    EXPECT_DOUBLE_EQ(layout.lines()[1].x, 30);
    EXPECT_DOUBLE_EQ(layout.lines()[0].spacingAfter, 4);
    // The tab stop counts from the text's leading edge.
    EXPECT_NEAR(layout.xForIndex(2, 0), 60, 0.5);

    // A spacing callback replaces the style's.
    geometry.lineSpacingAfter = [](Index, plat::Rect) { return 7.0; };
    const ParagraphLayout spaced(s, {0, s.length()}, geometry);
    EXPECT_DOUBLE_EQ(spaced.lines()[0].spacingAfter, 7);
}

TEST_F(TypesetTest, AnAttachmentTakesItsBoundsOnTheLine) {
    auto attachment = std::make_shared<plat::TextAttachment>();
    attachment->setBounds({0, -4, 40, 30});
    plat::MutableAttributedString s(text(QStringLiteral("ab")));
    s.appendAttributedString(
        plat::AttributedString::attributedStringWithAttachment(attachment, m_attributes));
    s.appendAttributedString(text(QStringLiteral("cd")));
    const ParagraphLayout layout(s, {0, s.length()}, plat::TypesetGeometry{});

    ASSERT_EQ(layout.lines().size(), 1u);
    EXPECT_NEAR(layout.xForIndex(3, 0) - layout.xForIndex(2, 0), 40, 0.02);
    const auto& line = layout.lines().front();
    EXPECT_GE(line.ascent, 26 - 0.01);
    EXPECT_GE(line.descent, 4 - 0.01);
    ASSERT_EQ(layout.attachments().size(), 1u);
    const auto& placed = layout.attachments().front();
    EXPECT_EQ(placed.index, 2);
    EXPECT_NEAR(placed.rect.x(), layout.xForIndex(2, 0), 0.01);
    EXPECT_NEAR(placed.rect.max_y(), line.baseline() + 4, 0.01);
    EXPECT_DOUBLE_EQ(placed.rect.width(), 40);
}

TEST_F(TypesetTest, HitTestsFindTheCharacterAndTheInsertionPoint) {
    const auto s = text(QStringLiteral("alpha beta gamma delta epsilon zeta eta theta\n"));
    plat::TypesetGeometry geometry;
    geometry.width = 100;
    const ParagraphLayout layout(s, {0, s.length()}, geometry);
    ASSERT_GT(layout.lines().size(), 1u);

    for (Index i = 0; i < layout.contentLength(); ++i) {
        const int line = layout.lineForIndex(i);
        const auto& l = layout.lines()[line];
        const double x0 = layout.xForIndex(i, line);
        const double x1 = layout.xForIndex(i + 1, line);
        if (x1 <= x0)
            continue; // a space hanging at a wrap
        double fraction = -1;
        EXPECT_EQ(layout.characterIndexForPoint({x0 + (x1 - x0) * 0.25, l.baseline()}, &fraction), i);
        EXPECT_NEAR(fraction, 0.25, 0.01);
        EXPECT_EQ(layout.insertionIndexForPoint({x0 + (x1 - x0) * 0.75, l.baseline()}), i + 1);
    }
    // Past the end of the last line: its terminator, and the insertion point
    // before it.
    const auto& last = layout.lines().back();
    EXPECT_EQ(layout.characterIndexForPoint({1000, last.baseline()}), s.length() - 1);
    EXPECT_EQ(layout.insertionIndexForPoint({1000, last.baseline()}), s.length() - 1);
}

TEST_F(TypesetTest, WidthOfStringIsTheAdvanceOfItsWidestParagraph) {
    const QFontMetricsF metrics(plat::to_qfont(m_font));
    EXPECT_NEAR(plat::width_of_string(QStringLiteral("Hello"), m_font),
                metrics.horizontalAdvance(QStringLiteral("Hello")), 0.01);
    EXPECT_NEAR(plat::width_of_string(QStringLiteral("ab\nHello there\nc"), m_font),
                plat::width_of_string(QStringLiteral("Hello there"), m_font), 0.01);
    EXPECT_DOUBLE_EQ(plat::width_of_string(QString(), m_font), 0);
}

// ------------------------------------------------------------ the cache

// The paragraphs a cache holds, as ranges; and those of a fresh cache.
std::vector<Range> paragraphs_of(plat::LayoutCache& cache) {
    cache.ensureAll();
    std::vector<Range> out;
    for (std::size_t i = 0; i < cache.paragraphCount(); ++i)
        out.push_back(cache.paragraph(i).range());
    return out;
}

TEST_F(TypesetTest, CacheFollowsRandomEditsLikeAFreshLayout) {
    plat::MutableAttributedString s(text(QStringLiteral("one\ntwo\r\nthree\rfour\n\nfive")));
    plat::TypesetGeometry geometry;
    geometry.width = 80;
    plat::LayoutCache cache;
    cache.setGeometry(geometry);
    cache.setText(&s);
    cache.ensureAll();

    std::mt19937 random(20240611);
    const QString pieces[] = {QStringLiteral("x"),
                              QStringLiteral("\n"),
                              QStringLiteral("\r"),
                              QStringLiteral("\r\n"),
                              QStringLiteral("word "),
                              QStringLiteral("a\nb"),
                              QString(),
                              QStringLiteral("\u2029")};
    for (int step = 0; step < 400; ++step) {
        const Index length = s.length();
        const Index at = std::uniform_int_distribution<Index>(0, length)(random);
        const Index removed =
            std::uniform_int_distribution<Index>(0, std::min<Index>(3, length - at))(random);
        const QString& inserted = pieces[random() % std::size(pieces)];
        s.replaceCharactersInRange({at, removed}, inserted);
        cache.textDidChange({at, inserted.size()}, inserted.size() - removed);
        if (step % 7 == 0) {
            SCOPED_TRACE(step);
            plat::LayoutCache fresh;
            fresh.setGeometry(geometry);
            fresh.setText(&s);
            ASSERT_EQ(paragraphs_of(cache), paragraphs_of(fresh)) << s.string().toStdString();
            for (std::size_t i = 0; i < cache.paragraphCount(); ++i) {
                EXPECT_DOUBLE_EQ(cache.paragraph(i).top, fresh.paragraph(i).top);
                EXPECT_DOUBLE_EQ(cache.paragraph(i).height(), fresh.paragraph(i).height());
            }
        }
    }
}

// Edits and invalidations interleaved with partial layout (a paragraph in
// the middle asked for, a point looked up), so that stretches laid out
// earlier are carried through several edits before they are placed again:
// starts, places and heights must match a fresh layout whenever asked.
TEST_F(TypesetTest, PartlyLaidOutCacheFollowsEditsLikeAFreshLayout) {
    QString body;
    for (int i = 0; i < 40; ++i)
        body += QStringLiteral("Paragraph %1 %2\n").arg(i).arg(QString(i % 5 * 9, u'w'));
    plat::MutableAttributedString s(text(body));
    plat::TypesetGeometry geometry;
    geometry.width = 90;
    plat::LayoutCache cache;
    cache.setGeometry(geometry);
    cache.setText(&s);
    int spacing_asked = 0;
    // Spacing that depends on the next paragraph, as the editor's does.
    const auto spacing = [&s, &spacing_asked](Index last, plat::Rect) {
        ++spacing_asked;
        return last + 1 < s.length() && s.string()[last + 1] == u'P' ? 3.0 : 1.0;
    };
    cache.setParagraphSpacing(spacing);
    cache.ensureAll();

    std::mt19937 random(7331);
    const QString pieces[] = {QStringLiteral("x"), QStringLiteral("\n"), QStringLiteral("long words here "),
                              QString(), QStringLiteral("a\nPb\n")};
    auto below = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int step = 0; step < 600; ++step) {
        switch (below(5)) {
        case 0:
        case 1: { // an edit
            const Index at = Index(below(std::size_t(s.length()) + 1));
            const Index removed = Index(below(std::size_t(std::min<Index>(4, s.length() - at)) + 1));
            const QString& inserted = pieces[below(std::size(pieces))];
            s.replaceCharactersInRange({at, removed}, inserted);
            cache.textDidChange({at, inserted.size()}, inserted.size() - removed);
            break;
        }
        case 2: // layout dropped over a range
            if (s.length() > 0)
                cache.invalidate({Index(below(std::size_t(s.length()))), Index(below(20))});
            break;
        case 3: // a paragraph in the middle laid out
            if (cache.paragraphCount() > 0)
                cache.ensureParagraph(below(cache.paragraphCount()));
            break;
        default: // a point looked up
            if (cache.paragraphCount() > 0)
                cache.paragraphIndexForY(double(below(1200)));
            break;
        }
        if (step % 5 == 0) {
            SCOPED_TRACE(step);
            plat::LayoutCache fresh;
            fresh.setGeometry(geometry);
            fresh.setText(&s);
            fresh.setParagraphSpacing(spacing);
            ASSERT_EQ(paragraphs_of(cache), paragraphs_of(fresh)) << s.string().toStdString();
            for (std::size_t i = 0; i < cache.paragraphCount(); ++i) {
                ASSERT_DOUBLE_EQ(cache.paragraph(i).top, fresh.paragraph(i).top) << i;
                ASSERT_DOUBLE_EQ(cache.paragraph(i).height(), fresh.paragraph(i).height()) << i;
            }
            if (cache.paragraphCount() > 0) {
                const double y = fresh.paragraph(cache.paragraphCount() / 2).top + 1;
                EXPECT_EQ(cache.paragraphIndexForY(y), fresh.paragraphIndexForY(y));
            }
        }
    }
    // Typing in one paragraph of the laid-out text asks again only for the
    // spacing of the paragraph before it and its own, however long the
    // text after it.
    cache.ensureAll();
    spacing_asked = 0;
    const Index middle = cache.paragraph(cache.paragraphCount() / 2).start;
    s.replaceCharactersInRange({middle, 0}, QStringLiteral("z"));
    cache.textDidChange({middle, 1}, 1);
    cache.ensureAll();
    EXPECT_LE(spacing_asked, 2);
}

// A paragraph that keeps its shaped glyphs draws exactly what one shaped
// again for drawing does, on every line of a wrapped paragraph and for a
// range that starts and ends inside lines.
TEST_F(TypesetTest, KeptGlyphsDrawLikeGlyphsShapedAgain) {
    const auto s = text(QStringLiteral("\tThe quick brown fox jumps over the lazy dog, twice: "
                                       "the quick brown fox jumps over the lazy dog.\n"));
    plat::TypesetGeometry geometry;
    geometry.width = 150;
    auto draw = [&](bool keep, Range range) {
        const ParagraphLayout layout(s, {0, s.length()}, geometry, keep);
        EXPECT_GT(layout.lines().size(), 2u);
        QImage image(160, int(layout.height()) + 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        layout.drawGlyphs(painter, {2, 2}, range, {});
        return image;
    };
    for (const Range range : {Range{0, s.length()}, Range{7, 40}}) {
        const QImage kept = draw(true, range);
        EXPECT_EQ(kept, draw(false, range)) << range.location << "+" << range.length;
        // Something was drawn.
        EXPECT_NE(kept, draw(true, {0, 0}));
    }
}

// Whole lines are painted straight from the layout, parts of lines from
// glyph runs: both roads put the same pixels down, in colour, with a
// decoration, over an attachment inside a line and beside one that starts
// the paragraph and is left out (attachments draw themselves).
TEST_F(TypesetTest, WholeLinesDrawLikeTheirPartsDrawnApart) {
    plat::MutableAttributedString s(
        text(QStringLiteral("\tThe quick brown fox jumps over the lazy dog, twice: "
                            "the quick brown fox jumps over the lazy dog.\n")));
    auto attachment = std::make_shared<plat::TextAttachment>();
    attachment->setBounds({0, 0, 12, 9});
    s.insertAttributedString(plat::AttributedString::attributedStringWithAttachment(attachment, m_attributes),
                             20);
    s.insertAttributedString(plat::AttributedString::attributedStringWithAttachment(attachment, m_attributes),
                             0);
    plat::TypesetGeometry geometry;
    geometry.width = 150;
    const ParagraphLayout layout(s, {0, s.length()}, geometry, true);
    ASSERT_GT(layout.lines().size(), 2u);
    plat::GlyphStyle style;
    style.color = plat::Color::srgb(0.8, 0.1, 0.2);
    style.underline = plat::UnderlineStyleSingle;
    auto picture = [&](const std::function<void(QPainter&)>& paint) {
        QImage image(160, int(layout.height()) + 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        paint(painter);
        return image;
    };
    const QImage whole = picture([&](QPainter& p) {
        layout.drawGlyphs(p, {2, 2}, {1, s.length() - 1}, style);
    });
    const QImage parts = picture([&](QPainter& p) {
        for (const auto& line : layout.lines()) {
            const Index start = std::max<Index>(line.start, 1);
            const Index half = (line.start + line.length - start) / 2;
            layout.drawGlyphs(p, {2, 2}, {start, half}, style);
            layout.drawGlyphs(p, {2, 2}, {start + half, line.start + line.length - start - half}, style);
        }
    });
    EXPECT_EQ(whole, parts);
    EXPECT_NE(whole, picture([](QPainter&) {}));
}

// More fonts in one paragraph than the typesetter keeps at once: the
// paragraph's own font outlives the fonts dropped while its runs are read.
TEST_F(TypesetTest, AParagraphOfMoreFontsThanAreKeptLaysOut) {
    plat::MutableAttributedString s;
    for (int i = 0; i < 600; ++i) {
        AttributeDictionary a;
        a.insert(plat::AttributeKey::Font, plat::font_value(m_font.with_size(9 + i * 0.01)));
        s.appendAttributedString(plat::AttributedString(QStringLiteral("ab "), a));
    }
    plat::TypesetGeometry geometry;
    geometry.width = 300;
    const ParagraphLayout layout(s, {0, s.length()}, geometry);
    ASSERT_GT(layout.lines().size(), 1u);
    EXPECT_EQ(layout.lines().back().start + layout.lines().back().length, s.length());
    // The first run is set in the paragraph's own font, whatever came after.
    EXPECT_NEAR(layout.xForIndex(2, 0) - layout.xForIndex(0, 0),
                plat::width_of_string(QStringLiteral("ab"), m_font.with_size(9)), 0.01);
}

// The typesetter's fonts come from a cache that remembers the last font
// asked: in any order of asking, each font measures as the font made anew.
TEST_F(TypesetTest, CachedFontsMeasureLikeFontsMadeAnew) {
    std::vector<plat::Font> fonts;
    for (const double size : {9.0, 12.0, 12.5, 30.0})
        fonts.push_back(m_font.with_size(size));
    if (auto bold = plat::FontManager::shared().font_named(QStringLiteral("DejaVu Sans Bold"), 12))
        fonts.push_back(*bold);
    std::mt19937 random(20261215);
    for (int i = 0; i < 200; ++i) {
        const plat::Font& font = fonts[random() % fonts.size()];
        const QFontMetricsF fresh(plat::to_qfont(font));
        ASSERT_DOUBLE_EQ(plat::default_baseline_offset(font), fresh.ascent()) << i;
        ASSERT_DOUBLE_EQ(plat::default_line_height(font),
                         fresh.ascent() + fresh.descent() + std::max(0.0, fresh.leading()))
            << i;
    }
}

TEST_F(TypesetTest, AnEditTypesetsOnlyItsParagraphAndMovesTheOthers) {
    QString body;
    for (int i = 0; i < 200; ++i)
        body += QStringLiteral("Paragraph %1 with a few words.\n").arg(i);
    plat::MutableAttributedString s(text(body));
    plat::LayoutCache cache;
    cache.setText(&s);
    cache.ensureAll();
    const double bottom = cache.height();
    const Range hundredth = cache.paragraph(100).range();

    const std::size_t before = cache.typesetCount();
    s.replaceCharactersInRange({hundredth.location + 3, 0}, QStringLiteral("\n"));
    cache.textDidChange({hundredth.location + 3, 1}, 1);
    cache.ensureAll();
    // The edited paragraph became two; nothing else was typeset again.
    EXPECT_EQ(cache.typesetCount() - before, 2u);
    EXPECT_EQ(cache.paragraphCount(), 201u);
    EXPECT_GT(cache.height(), bottom);
    EXPECT_EQ(cache.paragraph(150).start, hundredth.location + 49 * hundredth.length + 1);

    // Spacing after a paragraph is asked again when the next one changes.
    int asked = 0;
    cache.setParagraphSpacing([&](Index, plat::Rect) {
        ++asked;
        return 2.0;
    });
    cache.ensureAll();
    asked = 0;
    s.replaceCharactersInRange({cache.paragraph(50).start, 1}, QStringLiteral("p"));
    cache.textDidChange({cache.paragraph(50).start, 1}, 0);
    cache.ensureAll();
    EXPECT_EQ(asked, 2); // the paragraph before and the edited one
}

} // namespace
