#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Text/AttributedString.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace plat {

class LayoutManager;
class Window;

// The page a text is printed on: paper size and margins in points. The text
// is laid out at the width between the margins, so it always fits the
// page's width.
struct PrintInfo {
    // A4, or US Letter where the locale measures in inches.
    static Size default_paper_size();

    Size paper_size = default_paper_size();
    double top_margin = 0;
    double left_margin = 0;
    double bottom_margin = 0;
    double right_margin = 0;
    // Blank space at both ends of each line, as a text view leaves it.
    double line_fragment_padding = 5;
    // Makes the layout manager the text is laid out and drawn by (one that
    // draws what plain text layout does not); none: a plain one.
    std::function<std::shared_ptr<LayoutManager>()> make_layout_manager;

    double printable_width() const { return paper_size.width - left_margin - right_margin; }
    double printable_height() const { return paper_size.height - top_margin - bottom_margin; }
};

// Lays `text` out off screen, in a text storage and layout of its own, and
// draws it page by page into a PDF document titled `title`. Lines are never
// cut by a page break; a line taller than a page is clipped. Main thread
// (layout needs the font system).
Result<QByteArray> pdf_data_for_text(const AttributedString& text, const PrintInfo& info,
                                     const QString& title = {});

// Printing a text: the print dialog, then the pages on the chosen printer,
// laid out off screen like pdf_data_for_text. The text is a copy made when
// the operation is made; later edits of the note do not reach it.
class PrintOperation {
public:
    static std::shared_ptr<PrintOperation> make(const AttributedString& text, const PrintInfo& info,
                                                const QString& title);

    const AttributedString& text() const { return m_text; }
    const PrintInfo& printInfo() const { return m_info; }
    QString title() const { return m_title; }
    // Printing into a PDF file at this path instead of a printer (no dialog).
    QString outputFileName() const { return m_output; }
    void setOutputFileName(const QString& path) { m_output = path; }

    // Shows the print dialog (over `window` when given) and prints when the
    // user confirms; `done` receives whether pages were printed. Without a
    // display and without a handler nothing is printed.
    void runModalForWindow(Window* window, std::function<void(bool printed)> done);

    // Stands in for the user in tests: answers whether to print (it may set
    // an output file first).
    using Handler = std::function<bool(PrintOperation&)>;
    static void setModalHandler(Handler handler);

private:
    PrintOperation(const AttributedString& text, const PrintInfo& info, const QString& title);
    bool print_to_output();

    AttributedString m_text;
    PrintInfo m_info;
    QString m_title;
    QString m_output;
};

} // namespace plat
