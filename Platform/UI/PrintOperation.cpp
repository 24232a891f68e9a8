/*
 * Lays a text out off screen in one tall column, cuts the column into pages between lines and
 * paints each page onto a paged Qt device. The same drawing path serves a PDF held in memory, a
 * PDF file and a real printer; they differ only in the device and in its scale per point. Running
 * an operation asks the installed handler first if there is one, then uses the output path, and
 * opens the print dialog only when neither applies. The outcome is reported through the caller's
 * callback.
 */
#include "Platform/UI/PrintOperation.h"

#include "Platform/Foundation/PlatformModule.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/internal/GraphicsContextImpl.h"
#include "Platform/UI/internal/PrintDialog.h"
#include "Platform/UI/internal/QtBridge.h"
#include "Platform/UI/internal/WindowHost.h"

#include <QBuffer>
#include <QFile>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <vector>

namespace plat {

namespace {

const char* const kPrintErrorDomain = "plat.Print";

// A function-local static, built on first use and shared by all operations; it is empty until
// setModalHandler fills it.
PrintOperation::Handler& handler() {
    static PrintOperation::Handler h;
    return h;
}

// One page: the stretch of the laid-out text it shows and its glyphs.
struct Page {
    // Both bounds are in the coordinates of the whole column, not of the page.
    double top = 0;
    double bottom = 0;
    Range glyphs;
};

// The text laid out off screen at the printable width.
class OffscreenLayout {
public:
    // The container has the printable width and practically unlimited height, so the text flows as
    // one column that pages() cuts later. Layout is completed here because pages() walks finished
    // line fragments.
    OffscreenLayout(const AttributedString& text, const PrintInfo& info)
        : m_storage(std::make_shared<TextStorage>(text)),
          m_layout(info.make_layout_manager ? info.make_layout_manager() : nullptr),
          m_container(
              std::make_shared<TextContainer>(Size{info.printable_width(), TextContainer::LargestSize})) {
        // Covers both a missing factory and a factory that returns null.
        if (!m_layout)
            m_layout = std::make_shared<LayoutManager>();
        m_container->setLineFragmentPadding(info.line_fragment_padding);
        m_layout->replaceTextStorage(m_storage);
        m_layout->addTextContainer(m_container);
        m_layout->ensureLayoutForTextContainer(*m_container);
    }

    // Pages of at most `height` points, broken between lines.
    std::vector<Page> pages(double height) {
        // A line that would push the page past `height` starts a new one. With a height of 100 and
        // lines of 40, the third line ends at 120, so the first page closes at 80 and the next
        // begins there. The line that opens a page is not measured against the height, so an
        // overlong line still gets placed and the loop moves on.
        std::vector<Page> pages;
        Page page;
        bool open = false;
        m_layout->enumerateLineFragmentsForGlyphRange(
            {0, m_layout->numberOfGlyphs()}, [&](Rect rect, Rect, TextContainer&, Range glyphs, bool&) {
                if (!open) {
                    page = Page{rect.min_y(), rect.min_y(), glyphs};
                    open = true;
                } else if (rect.max_y() - page.top > height && page.bottom > page.top) {
                    pages.push_back(page);
                    page = Page{rect.min_y(), rect.min_y(), glyphs};
                }
                page.bottom = rect.max_y();
                page.glyphs = range_union(page.glyphs, glyphs);
            });
        if (open)
            pages.push_back(page);
        // Text without any line still yields one blank page, so the result is never empty.
        if (pages.empty())
            pages.push_back(Page{});
        return pages;
    }

    void draw(QPainter& painter, const Page& page, const PrintInfo& info) {
        painter.save();
        // The clip is set before the translation, so it is in page coordinates and hides whatever
        // runs into the margins.
        painter.setClipRect(
            QRectF(info.left_margin, info.top_margin, info.printable_width(), info.printable_height()));
        // Moves the page's stretch of the column to the top margin: with a margin of 72 and a page
        // top of 700, a line at 700 lands at 72.
        painter.translate(info.left_margin, info.top_margin - page.top);
        const std::unique_ptr<GraphicsContext> context = make_graphics_context(painter);
        // Printed pages are white: the text is drawn in its light colours.
        performAsCurrentDrawingAppearance(Appearance::Light, [&] {
            m_layout->drawBackgroundForGlyphRange(page.glyphs, {0, 0}, *context);
            m_layout->drawGlyphsForGlyphRange(page.glyphs, {0, 0}, *context);
        });
        painter.restore();
    }

private:
    std::shared_ptr<TextStorage> m_storage;
    std::shared_ptr<LayoutManager> m_layout;
    std::shared_ptr<TextContainer> m_container;
};

// Draws every page on `device`, whose painter units are `scale` per point.
bool draw_pages(QPagedPaintDevice& device, const AttributedString& text, const PrintInfo& info,
                double scale) {
    OffscreenLayout layout(text, info);
    const std::vector<Page> pages = layout.pages(info.printable_height());
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    // From here on one painter unit is one point, whatever the device's resolution.
    painter.scale(scale, scale);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Beginning the painter already provides the first page, so newPage is called only between
        // pages.
        if (i > 0 && !device.newPage())
            return false;
        layout.draw(painter, pages[i], info);
    }
    return painter.end();
}

Error print_error(const QString& text) {
    return Error(QString::fromLatin1(kPrintErrorDomain), 1, text);
}

} // namespace

Size PrintInfo::default_paper_size() {
    // Only the US imperial system selects Letter; a locale using the UK system gets A4.
    const QPageSize size(QLocale().measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter
                                                                                    : QPageSize::A4);
    const QSizeF points = size.size(QPageSize::Point);
    return {points.width(), points.height()};
}

Result<QByteArray> pdf_data_for_text(const AttributedString& text, const PrintInfo& info,
                                     const QString& title) {
    // Refuses margins that use up the paper before any layout is tried at a zero or negative
    // width.
    if (info.printable_width() <= 0 || info.printable_height() <= 0)
        return print_error(QStringLiteral("The margins leave no room on the page."));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one device unit is one point, which is why draw_pages gets a scale
        // of 1.0.
        writer.setResolution(72);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Larkspan"));
        // The writer gets no margins of its own, since drawing already offsets by those in `info`.
        writer.setPageLayout(
            QPageLayout(QPageSize(QSizeF(info.paper_size.width, info.paper_size.height), QPageSize::Point),
                        QPageLayout::Portrait, QMarginsF()));
        if (!draw_pages(writer, text, info, 1.0))
            return print_error(QStringLiteral("The pages could not be drawn."));
    }
    // Read only after the block above has destroyed the writer, so the document is finished by
    // then.
    if (data.isEmpty())
        return print_error(QStringLiteral("No PDF was made."));
    return data;
}

std::shared_ptr<PrintOperation> PrintOperation::make(const AttributedString& text, const PrintInfo& info,
                                                     const QString& title) {
    return std::shared_ptr<PrintOperation>(new PrintOperation(text, info, title));
}

PrintOperation::PrintOperation(const AttributedString& text, const PrintInfo& info, const QString& title)
    : m_text(text), m_info(info), m_title(title) {}

void PrintOperation::setModalHandler(Handler h) {
    handler() = std::move(h);
}

bool PrintOperation::print_to_output() {
    // The PDF is made before the file is opened, so a failure here leaves an existing file
    // untouched; opening for writing truncates it.
    auto pdf = pdf_data_for_text(m_text, m_info, m_title);
    if (!pdf)
        return false;
    QFile file(m_output);
    return file.open(QIODevice::WriteOnly) && file.write(pdf.value()) == pdf.value().size() && file.flush();
}

void PrintOperation::runModalForWindow(Window* window, std::function<void(bool printed)> done) {
    const auto finish = [&done](bool printed) {
        if (done)
            done(printed);
    };
    if (handler()) {
        if (!handler()(*this))
            return finish(false);
        // The handler may have set m_output during its call, so the path is read only now.
        // Agreeing without a path counts as not printed.
        return finish(!m_output.isEmpty() && print_to_output());
    }
    if (!m_output.isEmpty())
        return finish(print_to_output());
    if (!qt_gui_available())
        return finish(false);
    // Looked up once per process. A failed lookup is kept as well, so later calls report false
    // without trying or warning again.
    static const auto run_dialog = [] {
        const ModuleSymbol found =
            resolve_module_symbol(print::kPrintingModuleName, print::kRunPrintDialogSymbol);
        if (!found.address)
            qWarning("Printing could not be loaded: %s", qPrintable(found.failure));
        return reinterpret_cast<print::RunPrintDialog>(found.address);
    }();
    if (!run_dialog)
        return finish(false);
    const QSizeF paper(m_info.paper_size.width, m_info.paper_size.height);
    finish(run_dialog(window ? host_widget(*window) : nullptr, m_title, paper,
                      [this](QPagedPaintDevice& printer, const QSizeF& chosen, double scale) {
                          // The chosen paper decides the page; the margins stay.
                          PrintInfo info = m_info;
                          info.paper_size = {chosen.width(), chosen.height()};
                          return draw_pages(printer, m_text, info, scale);
                      }));
}

} // namespace plat
