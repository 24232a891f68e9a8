/*
 * Supplies the class names that decoding a note's text may accept, joining the attachment names
 * listed here with those of the platform's text model and the list paragraph styles.
 */
#include "Orvane/Core/Attachments/KLPAttachmentClasses.h"

#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Platform/Text/AttributedString.h"

const QSet<QString>& klp_attachment_archive_classes() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A new attachment class has to be entered here under its archived name, or it stays
    // outside what a note may decode.
    static const QSet<QString> names{
        QStringLiteral("KLPBaseTextAttachment"),          QStringLiteral("KLPListSymbolTextAttachment"),
        QStringLiteral("KLPCheckboxTextAttachment"),      QStringLiteral("KLPNumberTextAttachment"),
        QStringLiteral("KLPDashTextAttachment"),          QStringLiteral("KLPLineTextAttachment"),
        QStringLiteral("KLPNoteTextAttachment"),          QStringLiteral("KLPViewTextAttachment"),
        QStringLiteral("KLPFileTextAttachment"),          QStringLiteral("KLPImageTextAttachment"),
        QStringLiteral("KLPJotDrawTextAttachment"),       QStringLiteral("KLPSnapshotWebAttachment"),
        QStringLiteral("KLPLinkViewTextAttachment"),      QStringLiteral("KLPWebViewTextAttachment"),
        QStringLiteral("KLPCodeBlockViewTextAttachment"), QStringLiteral("KLPSimpleTableViewTextAttachment"),
        QStringLiteral("KLPTableViewTextAttachment"),     QStringLiteral("KLPChartViewTextAttachment"),
        QStringLiteral("KLPMathjaxViewTextAttachment"),
    };
    return names;
}

QSet<QString> klp_note_text_archive_classes() {
    // The union is a new set on each call, so the static attachment set is not changed, and a name
    // found in several sources is held once.
    return plat::text_model_archive_classes() | KLPBaseParagraphStyle::archive_class_names() |
           klp_attachment_archive_classes();
}
