#pragma once

// The system's print dialog and printer, in a module of its own
// (libPlatformPrinting.so, beside libPlatform): Qt's print support loads
// with the first print, not at every start of every program on the
// platform. PDF pages of texts need none of it (QPdfWriter is QtGui's).

#include <functional>

class QPagedPaintDevice;
class QSizeF;
class QString;
class QWidget;

namespace plat::print {

// Draws the pages on `printer`, on paper of `paper` points, at `scale`
// printer dots per point; answers whether every page was drawn.
using DrawPages = std::function<bool(QPagedPaintDevice& printer, const QSizeF& paper, double scale)>;

// The module's one entry point, on the main thread: shows the print dialog
// over `parent` (may be null) for the document `title`, offering paper of
// `paper` points; once the user accepts, draws through `draw` on the printer
// chosen and answers what it answered. False when the user cancels.
using RunPrintDialog = bool (*)(QWidget* parent, const QString& title, const QSizeF& paper,
                                const DrawPages& draw);
constexpr const char* kRunPrintDialogSymbol = "larkspan_run_print_dialog";
constexpr const char* kPrintingModuleName = "libPlatformPrinting.so";

} // namespace plat::print
