#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"

#include "Platform/Foundation/Range.h"
#include "Platform/Text/AttributedString.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class AttributedString;
class FileWrapper;
} // namespace plat

class KLPTextViewProtocol;

// Registers the undo records of the attachment commands; the editor's undo
// helper installs itself here.
class KLPAttachmentUndoRecorder {
public:
    virtual ~KLPAttachmentUndoRecorder() = default;
    // One record, registered before the text changes: `range` is the part of
    // the text about to be replaced and `added_attr` what will stand there
    // afterwards; undoing puts the range's previous text back.
    virtual void util_undo(KLPTextViewProtocol& text_view, const QString& name, KLPActionType action_type,
                           const plat::AttributedString& added_attr, plat::Range range) = 0;
};

// Where the attachment commands find the undo recorder, installed by the
// editor's undo helper. Until one is installed no record is registered.
// Install at start-up; read from the main thread.
class KLPAttachmentHooks {
public:
    static void set_undo_recorder(std::shared_ptr<KLPAttachmentUndoRecorder> recorder);
    static std::shared_ptr<KLPAttachmentUndoRecorder> undo_recorder();

    // Whether the document a text view shows is locked: a table page of a
    // locked note opens no menu. The application installs it (its lock
    // controllers live beside the document controller); until then a
    // document controller that is a lock controller itself is asked.
    using DocumentLockedQuery = std::function<bool(KLPTextViewProtocol& text_view)>;
    static void set_document_locked_query(DocumentLockedQuery query);
    static DocumentLockedQuery document_locked_query();

    // Reads an imported file of one kind into text carrying the given
    // attributes; nothing when the file can't be read as that kind. Readers
    // that live above the attachments (Markdown, word-processor documents,
    // TextBundle) register here for their extensions (lower case); plain
    // text, HTML, RTF and RTFD are read by the file intake itself. Register
    // at start-up; a null reader removes one.
    using ImportReader = std::function<std::optional<plat::AttributedString>(
        const plat::FileWrapper& file, const plat::AttributeDictionary& attributes)>;
    static void set_import_reader(const QString& extension, ImportReader reader);
    static ImportReader import_reader(const QString& extension);
};
