#pragma once

#include <QSet>
#include <QString>

// The class names of the attachment tree, as archives name them: the only
// attachment classes a note's text may decode.
const QSet<QString>& klp_attachment_archive_classes();

// What an archive of a note's text may hold: the platform's text classes
// (attributed strings, paragraph styles, fonts, colours, addresses, file
// wrappers) and the attachment tree. Callers with model objects or
// paragraph styles of their own add those names.
QSet<QString> klp_note_text_archive_classes();
