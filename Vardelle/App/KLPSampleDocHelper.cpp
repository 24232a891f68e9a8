#include "Vardelle/App/KLPSampleDocHelper.h"

#include "Platform/Store/DataStack.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

VDLSampleNote KLPSampleDocHelper::sample_document() {
    using B = VDLSampleBlock;
    VDLSampleNote note;
    note.color = QStringLiteral("yellow");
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

void KLPSampleDocHelper::util_sample_doc(plat::UserInterfaceItem*,
                                         std::function<void(const std::shared_ptr<VDLNote>&)> show) {
    const VDLSampleNote sample = sample_document();
    plat::Result<VDLBuiltNote> built = VDLSampleNotes::build_note(sample);
    if (!built) {
        QVRLogger::app_log().error(QStringLiteral("sample_doc ") + built.error().description);
        if (show)
            show(nullptr);
        return;
    }
    VDLSampleNotes::insert_note(built.value(), sample, [show](std::optional<QString> zguid) {
        std::shared_ptr<VDLNote> note;
        if (const auto stack = plat::DataStack::default_stack(); stack && zguid) {
            if (auto found = VDLNoteUtility::fetch_note(*zguid, stack->main_context()); found)
                note = found.value();
        }
        if (show)
            show(note);
    });
}
