#pragma once

#include "Vardelle/Store/VDLDocumentDataOperation.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class VDLNote;

// Appends a #tag as the last line of the notes' documents, saves them, and
// makes each note's tag labels those of its document.
//
// The document is the source of truth for tags. A note that is open in a
// document of the application (the editor, a note window) gets the tag
// through that very document on the main thread once the labels are saved
// (VDLDocumentDataOperation), so the editor shows the tag and its next save
// keeps it; any other note's file is opened off screen on the main thread
// before the transaction, and put back when the labels are not saved.
class VDLNoteAddTagDataOperation : public VDLDocumentDataOperation {
public:
    std::optional<QStringList> note_zguids;
    std::optional<QString> tag_name;

    plat::Result<void> data_body(plat::Transaction& transaction) override;
    // One note; a note without a document file, or whose document has no
    // controller, text or tags, is skipped without error.
    plat::Result<void> add_tag_to_note(const std::shared_ptr<VDLNote>& note, const QString& tag_text,
                                       plat::Transaction& transaction);

    // The tag as written in a note: lower-cased, spaces and tabs trimmed at
    // both ends (line breaks stay), "#" in front when missing; none when
    // nothing is left.
    static std::optional<QString> tag_text(const std::optional<QString>& name);

protected:
    plat::Result<void> prepare_documents() override;

private:
    // The note's document file; none when it has no document.
    static std::optional<QUrl> document_url(const QString& zguid);
};
