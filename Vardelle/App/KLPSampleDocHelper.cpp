/*
 * Builds the sample note in memory, closes windows that still show the previous copy, then
 * replaces the file and hands its URL to the caller. The order matters: the package is built
 * first, so a build failure touches neither the old copy nor its windows, and the closing comes
 * before the write, so a late save cannot overwrite the new sample. Each failing step logs and
 * returns, which means the callback runs only after a complete write.
 */
#include "Vardelle/App/KLPSampleDocHelper.h"

#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QDir>
#include <QFileInfo>

VDLSampleNote KLPSampleDocHelper::sample_document() {
    using B = VDLSampleBlock;
    VDLSampleNote note;
    note.color = QStringLiteral("yellow");
    // The first block alone carries headings, lists, tasks, a quote and a table, because those are
    // plain Markdown; code, formula, chart, picture, file and nested note need a block kind of
    // their own. In the chart the two text rows pair up by column: Jan 4, Feb 7, Mar 5.
    note.blocks = {
        B::markdown(
            QStringLiteral("# Sample document\n\n"
                           "A note can hold **bold**, *italic*, ~~struck~~ and `code` text, "
                           "<u>underlined</u> words and [links](https://example.org).\n\n"
                           "## Lists\n\n- A bullet\n- Another one\n\n1. First\n2. Second\n\n"
                           "[ ] An open task\n[x] A done task\n\n> A quote stands out from the text.\n\n"
                           "Day | Plan\n--- | ---\nMon | Write\nTue | Edit")),
        B::code(QStringLiteral("int main() {\n    return 0;\n}")),
        B::math(QStringLiteral("$$e^{i\\pi} + 1 = 0$$")),
        B::chart(QStringLiteral("bar"), QStringLiteral("Month,Jan,Feb,Mar\nNotes,4,7,5")),
        B::picture({QStringLiteral("Sample.jpg"),
                    QStringLiteral("star.fill"),
                    {0.20, 0.45, 0.80},
                    {0.55, 0.85, 0.75}}),
        B::file(QStringLiteral("Sample.txt"), QStringLiteral("A file kept inside the note.\n")),
        B::note(QStringLiteral("# A sticky note\n\nNotes can hold notes.")),
        B::markdown(QStringLiteral("#sample")),
    };
    return note;
}

QString KLPSampleDocHelper::sample_path() {
    // The folder comes from KLPConst, which the boot sequence initialises, so ask for the path
    // only after boot.
    return KLPConst::shared().app_path() + QStringLiteral("/Sample.kelpin");
}

void KLPSampleDocHelper::util_sample_doc(plat::UserInterfaceItem*,
                                         const std::function<void(const QUrl&)>& open) {
    const VDLSampleNote sample = sample_document();
    plat::Result<VDLBuiltNote> built = VDLSampleNotes::build_note(sample);
    if (!built) {
        QVRLogger::app_log().error(QStringLiteral("sample_doc missing path ") + built.error().description);
        return;
    }
    const QString target = sample_path();
    // Open panes are matched by this URL. The loop runs over a copy of the pane list, so a close
    // that changes the list cannot upset the iteration.
    const QUrl url = QUrl::fromLocalFile(target);
    // A window on the previous copy goes first: its close saves, and the
    // copy written next replaces what it saved.
    for (const auto& pane : std::vector(VDLDetachedDocument::open_panes()))
        if (pane->current_document() && pane->current_document()->fileURL() == url)
            pane->can_close_document();
    // mkpath also succeeds when the folder already exists, so only a folder that can't be made
    // stops here.
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        QVRLogger::app_log().error(QStringLiteral("sample_doc copyItemAtPath ") + target);
        return;
    }
    // Written beside the old copy and swapped in: a failed write keeps it.
    if (auto written = built.value().wrapper->write(target); !written) {
        QVRLogger::app_log().error(QStringLiteral("sample_doc copyItemAtPath ") +
                                   written.error().description);
        return;
    }
    if (!url.isValid()) {
        QVRLogger::app_log().error(QStringLiteral("sample_doc url nil ") + target);
        return;
    }
    // An empty callback is allowed: the sample is still written, but nothing opens it.
    if (open)
        open(url);
}
