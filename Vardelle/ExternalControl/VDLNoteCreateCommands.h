#pragma once

#include "Vardelle/ExternalControl/VDLCommandEntry.h"

// The commands that make notes: create_note builds one note's package off
// screen and stores it as the editor would; create_sample_notes adds the
// sample set of the Help menu. Main queue only, inside the channel.

void run_create_note(const VDLCommandArgs& args, VDLAnswer answer);
void run_create_sample_notes(const VDLCommandArgs& args, VDLAnswer answer);

// The Markdown a new note is built from: "# " and the title (newlines made
// blanks) on the first line when there is a title, the Markdown unchanged,
// then the tags ("#name", one blank apart) on a line of their own. `tags`
// are normalised names. Refuses (VDLCommandError) a note without a title
// and with blank Markdown.
QString composed_note_markdown(const QString& title, const QString& markdown, const QStringList& tags);

// Makes the sample notes; `done` gets how many were made and how many the
// sample list holds, on the main queue. The application installs it at
// start-up (the sample notes live above this folder); without it the
// command says that this build has none.
using VDLSampleNotesMaker = std::function<void(std::function<void(int created, int total)> done)>;
void set_sample_notes_maker(VDLSampleNotesMaker maker);
