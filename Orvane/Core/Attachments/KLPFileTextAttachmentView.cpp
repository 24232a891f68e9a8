/*
 * Draws a file's icon, name and size on a rounded card. The texts and icon are worked out once per
 * assigned wrapper, guarded by a flag, and drawing asks for them again in case nothing was
 * assigned before. Each drawing records its size, which render compares with the current one, so a
 * layout pass at an unchanged size asks for no redraw.
 */
#include "Orvane/Core/Attachments/KLPFileTextAttachmentView.h"

#include "Orvane/Core/Attachments/KLPImageManager.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Workspace.h"

#include <QLocale>

void KLPFileTextAttachmentView::assign_file_wrapper(std::shared_ptr<plat::FileWrapper> wrapper) {
    m_fw = wrapper;
    // Without this reset fill_texts would return early and keep the previous file's texts.
    m_filled = false;
    fill_texts();
}

void KLPFileTextAttachmentView::fill_texts() {
    if (m_filled)
        return;
    m_filled = true;
    // The wrapper is held weakly. If it is already gone, the name becomes "Unknown" and stays so
    // until the next assignment.
    const auto wrapper = m_fw.lock();
    m_name = wrapper ? util_name(*wrapper) : QStringLiteral("Unknown");
    m_size = wrapper && !wrapper->is_directory()
                 ? QLocale().formattedDataSize(wrapper->regular_file_contents().size())
                 : QString();
    // The desktop's icon for the file's type; the framework's own document
    // icon when the icon theme has none.
    if (wrapper && wrapper->is_regular_file())
        m_icon = plat::Workspace::shared().iconForFile(m_name, wrapper->regular_file_contents(), 90);
    else if (wrapper && wrapper->is_directory())
        m_icon = plat::Workspace::shared().iconForFile(m_name + u'/', {}, 90);
    // If "docicon" is not found either, the icon stays null and drawRect leaves its place blank.
    if (m_icon.is_null())
        m_icon = KLPImageManager::shared().image_named(QStringLiteral("docicon")).value_or(plat::Image());
}

void KLPFileTextAttachmentView::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    fill_texts();
    const plat::Rect b = bounds();
    const double x = b.x(), y = b.y(), w = b.width(), h = b.height();
    // The view is flipped: rows are measured from the bottom as on the card's design.
    const auto from_bottom = [&](double row, double height) { return y + h - row - height; };
    // The 5-point inset keeps the outline, which is centred on the path, inside the view.
    const auto card = plat::BezierPath::roundedRect({x + 5, y + 5, w - 10, h - 10}, 10, 10);
    context.setFillColor(plat::Color::white(1));
    context.fillPath(card);
    context.setLineWidth(1);
    context.setStrokeColor(plat::Color::hsb(0, 0, 0.8, 1));
    context.strokePath(card);
    const plat::Font font =
        plat::Font::named(QStringLiteral("Avenir black"), 21).value_or(plat::Font::bold_system(21));
    // On a 120-point card the name's box starts at 120 - 50 - 40 = 30 and the size's at 120 - 20 -
    // 40 = 60.
    context.drawString(m_name, {x + 110, from_bottom(50, 40), w - 130, 40}, font, plat::Color::white(0));
    context.drawString(m_size, {x + 110, from_bottom(20, 40), w - 130, 40}, font, plat::Color::white(0.67));
    if (!m_icon.is_null())
        context.drawImage(m_icon, {x + 10, from_bottom(15, 90), 90, 90});
    m_last_bounds = b.size;
}

void KLPFileTextAttachmentView::render() {
    if (bounds().size != m_last_bounds)
        setNeedsDisplay(true);
}
