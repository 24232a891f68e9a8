#pragma once

#include "Platform/Text/AttributedString.h"

#include <QUrl>

#include <optional>

// A note's document opened once to give its text for export: dragging notes
// out of the list (Markdown, RTF, plain text) and the main window's share
// menu. The document is not kept; the text is a copy. Main thread only, as
// every document is.
class VDLNoteExportSource {
public:
    explicit VDLNoteExportSource(QUrl note_url) : note_url(std::move(note_url)) {}

    const QUrl note_url;
    // Set by the first load, whatever its outcome.
    bool loaded = false;
    // The note's text after a successful load.
    std::optional<plat::AttributedString> text;
    // The theme's base typing attributes of the note after a successful load.
    plat::AttributeDictionary typing_attributes;

    // Opens the document at note_url once and fills text and
    // typing_attributes; a missing file, a note that can't be opened (the
    // failure is logged) or a locked note leaves text empty.
    void load();
};
