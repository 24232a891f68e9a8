// libPlatformPrinting.so: the print dialog behind the entry point declared in
// PrintDialog.h.

#include "Platform/UI/internal/PrintDialog.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>

// C linkage keeps the exported name equal to kRunPrintDialogSymbol. The signature must stay that
// of RunPrintDialog, because a lookup by name checks no types.
extern "C" Q_DECL_EXPORT bool larkspan_run_print_dialog(QWidget* parent, const QString& title,
                                                        const QSizeF& paper,
                                                        const plat::print::DrawPages& draw) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title);
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(paper, QPageSize::Point));
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The chosen paper decides the page.
    const QSizeF chosen = printer.pageLayout().fullRect(QPageLayout::Point).size();
    // A point is 1/72 inch, so a printer at 600 dots per inch gives a scale of 600 / 72, about
    // 8.33.
    return draw(printer, chosen, printer.resolution() / 72.0);
}
