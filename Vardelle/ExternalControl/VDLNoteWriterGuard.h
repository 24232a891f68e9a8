#pragma once

#include <QUrl>

#include <memory>

class KLPDocument;

// One writer per note. Every road that edits a note's document (the editor
// panes, note windows, data operations that change open notes and the
// commands' off-screen edits) finds the note's open document in the
// application's document list; this guard puts an off-screen document there
// for as long as it is edited and saved, and refuses when another document
// of the note is already open, so no save ever overwrites another's.
// Main thread only.
class VDLNoteWriterGuard {
public:
    // Claims the note at `url` for `document`; null when another document
    // of that note is open.
    static std::unique_ptr<VDLNoteWriterGuard> claim(const QUrl& url,
                                                     const std::shared_ptr<KLPDocument>& document);
    // Whether any document of the note at `url` is open.
    static bool note_is_open(const QUrl& url);
    ~VDLNoteWriterGuard();
    VDLNoteWriterGuard(const VDLNoteWriterGuard&) = delete;
    VDLNoteWriterGuard& operator=(const VDLNoteWriterGuard&) = delete;

private:
    explicit VDLNoteWriterGuard(std::shared_ptr<KLPDocument> document);
    std::shared_ptr<KLPDocument> m_document;
};
