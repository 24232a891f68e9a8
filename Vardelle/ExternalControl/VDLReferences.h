#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class KLPColorName;
class VDLLabel;
class VDLNote;
namespace plat {
class AttributedString;
}

// Turns the texts with which clients name things into the program's records;
// a text that names nothing is refused with a VDLCommandError. A failing
// store fetch or document read is thrown as its plat::Error, which the
// dispatcher answers as "<cmd>: <description>". Main thread only, inside a
// command.

// The note whose zguid is `text` (trimmed, any case). Notes in the Trash
// are found; notes marked for deletion are not.
std::shared_ptr<VDLNote> note_for_zguid(const QString& text);

// The label of a sidebar row ("notes", "all", "recents", "starred",
// "trash", "shared"; trimmed, any case) or else of the tag of that name
// (one leading "#" dropped).
std::shared_ptr<VDLLabel> label_for_sidebar_row(const QString& text, const QString& cmd);

// The note colour whose code or displayed name is `text` (trimmed, any
// case); the first in the colour list's order wins.
std::shared_ptr<const KLPColorName> color_named(const QString& text, const QString& cmd);

// The upper-cased zguids of the notes the full-text index finds for the
// words, in the index's order. Every word is bound as a quoted FTS string,
// so operators and SQL in the words are looked for as text. Nothing when
// the index is not open.
QStringList search_zguids(const QString& words);

// The note's tag names, lower-cased and sorted (duplicates kept).
QStringList note_tag_names(const VDLNote& note);
// The names of the tag labels that have notes, lower-cased and sorted.
QStringList known_tag_names(const QList<std::shared_ptr<VDLLabel>>& labels);

// A note's current text and the editor that served it: "main", "detached"
// or "none" (read from the saved document).
struct VDLNoteReading {
    std::shared_ptr<plat::AttributedString> text;
    QString editor;
};
// An independent copy of the note's text: from the editor that shows it
// (unsaved typing included) when there is one, else from its saved
// document, which is only read. A locked note is refused (VDLCommandError),
// as is a note whose document is missing or unreadable.
VDLNoteReading note_text_for_reading(const std::shared_ptr<VDLNote>& note);
