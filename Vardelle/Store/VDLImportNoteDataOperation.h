#pragma once

#include "Vardelle/Store/QVRDataOperation.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class AttributedString;
class MutableAttributedString;
} // namespace plat
class VDLNote;

// Makes a new note whose whole text is `content` (an imported file), in the
// Notes, Recents and first-colour lists. Nothing is written when a label is
// missing.
class VDLImportNoteDataOperation : public QVRDataOperation<std::shared_ptr<VDLNote>> {
public:
    std::shared_ptr<plat::AttributedString> content;

    plat::Result<std::shared_ptr<VDLNote>> data_body(plat::Transaction& transaction) override;

    // The "New Document" road of the import: converts each file on the
    // calling (main) thread, queues one new note per file on the action
    // queue, and, once a note is stored, writes its row of the full-text
    // index and hands it to `completion` on the main queue. A file that
    // cannot be read makes no note: `completion` gets its error. So
    // `completion` is called once per file.
    using Completion = std::function<void(std::shared_ptr<VDLNote> note, std::optional<plat::Error> error)>;
    static void import_paths(const QStringList& paths, Completion completion);

    // Installs the import at start-up, on the main thread: every note's
    // import controller, the File menu's import without a note in front,
    // and the "New Document" road (a new note through the action queue,
    // opened in a window of its own; an error shown on the note the
    // command came from).
    static void install_import();

private:
    static void queue_note(const std::shared_ptr<plat::MutableAttributedString>& content,
                           Completion completion);
};
