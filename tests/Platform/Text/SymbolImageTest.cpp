// The one symbol catalogue: the symbols of every window paint from it in the
// caller's colour, within the box they are given, and leave the painter as
// they found it; a name it does not have paints nothing.
#include "Platform/Text/SymbolImage.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage blank() {
    QImage canvas(40, 30, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    return canvas;
}

TEST(SymbolImageTest, PaintsEachWindowsSymbolsInTheColourWithinTheBox) {
    const QColor ink(20, 120, 220);
    const QRectF box(10, 5, 20, 20);
    // Editor, sidebar (a wide one), preferences and feedback symbols; strokes
    // and fills.
    for (const char* name :
         {"star.fill", "list.bullet", "gearshape", "icloud", "arrow.counterclockwise", "bubble", "warning"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(plat::has_symbol(QString::fromLatin1(name)));
        QImage canvas = blank();
        {
            QPainter painter(&canvas);
            painter.setRenderHint(QPainter::Antialiasing);
            ASSERT_TRUE(plat::paint_symbol(painter, QString::fromLatin1(name), box, ink, 2));
            EXPECT_TRUE(painter.transform().isIdentity());
            EXPECT_EQ(painter.brush().style(), Qt::NoBrush);
        }
        // Half a stroke may stand out of the box.
        const QRectF allowed = box.adjusted(-1.5, -1.5, 1.5, 1.5);
        int inked = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                const QRgb pixel = canvas.pixel(x, y);
                if (qAlpha(pixel) == 0)
                    continue;
                ++inked;
                EXPECT_TRUE(allowed.contains(x + 0.5, y + 0.5)) << x << "," << y;
                if (qAlpha(pixel) == 255) {
                    EXPECT_EQ(QColor(pixel).rgb(), ink.rgb()) << x << "," << y;
                }
            }
        EXPECT_GT(inked, 30);
    }
}

TEST(SymbolImageTest, AnUnknownNamePaintsNothing) {
    EXPECT_FALSE(plat::has_symbol(QStringLiteral("no.such.symbol")));
    QImage canvas = blank();
    {
        QPainter painter(&canvas);
        EXPECT_FALSE(
            plat::paint_symbol(painter, QStringLiteral("no.such.symbol"), {0, 0, 20, 20}, Qt::black, 2));
    }
    EXPECT_EQ(canvas, blank());
    EXPECT_FALSE(plat::symbol_image(QStringLiteral("no.such.symbol"), 12, plat::FontWeight::Regular, 2));
}

} // namespace
