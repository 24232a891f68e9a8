#pragma once

#include "Vardelle/ExternalControl/VDLEditTarget.h"

#include <QUrl>

#include <functional>
#include <optional>

class KLPDocument;
class KLPMacDocumentController;
class KLPWindowlessContentController;
class VDLNote;
class VDLNoteWriterGuard;
namespace plat {
class OperationQueue;
}

// A note that no editor shows, opened off screen for one command: its
// document is read, changed through its text storage and, when something
// changed, saved before the command answers. While it lives it holds the
// note's writer guard, so no editor opens a second document of the note
// meanwhile. A locked note is refused. Main thread only.
class VDLHeadlessNote : public VDLEditTarget {
public:
    // Opens the note's document; refuses (VDLCommandError) a note without
    // a document, a missing or unreadable file, a locked note, and a note
    // whose document is open elsewhere.
    explicit VDLHeadlessNote(std::shared_ptr<VDLNote> note);
    ~VDLHeadlessNote() override;

    const std::shared_ptr<VDLNote>& note() const { return m_note; }
    const QString& zguid() const { return m_zguid; }
    const std::shared_ptr<KLPMacDocumentController>& controller() const { return m_controller; }
    bool changed() const { return m_changed; }
    void set_changed() { m_changed = true; }

    std::shared_ptr<plat::TextStorage> text_storage() const override { return m_storage; }
    plat::ValueMap typing_attributes() const override;
    void replace_range(plat::Range range, const plat::AttributedString& text) override;
    plat::MutableAttributedString attributed_from_markdown(const QString& markdown) override;
    plat::ValueMap tag_attributes(const QString& name) override;
    void check_range(plat::Range range) const override;

    // What a save reports: an error text when something failed, whether
    // the document itself was written, and the title of the saved text.
    struct SaveResult {
        bool written = false;
        std::optional<QString> error;
        QString title;
    };
    // Renumbers the lists, writes the document (at once: a failed write
    // leaves the old file whole and updates nothing else), then brings the
    // note record and its tag labels (on the action queue), the search row,
    // sync and the list picture up to date; `completion` runs once on the
    // main thread. The record and label operations run on `queue`, one
    // after the other.
    void save(plat::OperationQueue& queue, std::function<void(const SaveResult&)> completion);

private:
    std::shared_ptr<VDLNote> m_note;
    QString m_zguid;
    QUrl m_url;
    std::shared_ptr<KLPDocument> m_document;
    std::shared_ptr<KLPMacDocumentController> m_controller;
    std::shared_ptr<KLPWindowlessContentController> m_content;
    std::shared_ptr<plat::TextStorage> m_storage;
    std::unique_ptr<VDLNoteWriterGuard> m_guard;
    bool m_changed = false;
};

// A closed note's text for reading: a copy of its saved document's text.
// Refuses as opening a headless note does; the document is never saved.
std::shared_ptr<plat::AttributedString> headless_text_for_reading(const std::shared_ptr<VDLNote>& note);

// Gives the numbered items of each list the numbers 1, 2, 3… per level,
// starting again after any other paragraph.
void renumber_lists(plat::MutableAttributedString& text);

// "script-" and a UUID made once per run: the "editor" of notes a script
// wrote.
const QString& script_editor_id();
