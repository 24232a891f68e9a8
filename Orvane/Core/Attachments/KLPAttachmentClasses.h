#pragma once

#include <QSet>
#include <QString>

// The class names of the attachment tree, as archives name them: the only
// attachment classes a note's text may decode.
const QSet<QString>& klp_attachment_archive_classes();

// What an archive of a note's text may hold: the platform's text classes
// (attributed strings, paragraph styles, fonts, colours, addresses, file
// wrappers), the framework's list paragraph styles and the attachment tree.
// Callers that archive model objects beside the text add those names.
QSet<QString> klp_note_text_archive_classes();
