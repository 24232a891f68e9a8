/*
 * Builds the texts, colour and star flag of a row from one note, and judges by pixel size alone
 * whether a picture is due to be made again.
 */
#include "Vardelle/NoteList/VDLNoteCellContent.h"

#include "Platform/Foundation/StringOps.h"
#include "Vardelle/NoteList/QVRDateUtility.h"
#include "Vardelle/Store/ColorUtilities.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

#include <QCoreApplication>

VDLNoteCellContent VDLNoteCellContent::of_note(const VDLNote& note, plat::Date now) {
    VDLNoteCellContent content;
    const QString title = note.title();
    content.has_title = !title.isEmpty();
    content.title = content.has_title
                        ? plat::grapheme_prefix(title, kTitleLength)
                        : QCoreApplication::translate("VDLNoteCellView", "This note has no title");
    content.snippet = plat::grapheme_prefix(note.snippet(), kSnippetLength);
    content.date_text = QVRDateUtility::row_date_text(note.date().value_or(now));
    if (auto label = VDLNoteUtility::color_label_of_note(note))
        content.color = color_from_components_text(label->color());
    content.starred = note.is_star() > 0;
    return content;
}

bool thumbnail_is_outdated(QSize pixels) {
    // 201 by 90 and 200 by 124 are outdated; 200 by 125 and 180 by 124 are not.
    return pixels.width() > 200 || pixels == QSize(200, 124);
}
