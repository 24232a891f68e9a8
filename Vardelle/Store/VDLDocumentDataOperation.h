#pragma once

#include "Vardelle/Store/QVRDataOperation.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class KLPBaseDocumentController;

namespace plat {
class TextStorage;
}

// A data operation that changes the text of note documents together with
// store records.
//
// Documents belong to the main thread, the body runs on the store queue, and
// the store queue never waits for the main thread (the main thread may
// itself be waiting for the store queue). So the document work happens on
// the main thread in two phases around the transaction:
//
// Before it, the operation lists the open note documents with the tags of
// their text, then prepare_documents() opens every other affected document
// off screen, changes it and saves it after keeping a copy of its file
// (prepare_off_screen). The body then works out the labels from what was
// listed and prepared, and touches no document. When the transaction does
// not commit, or the operation ends without one, the kept copies are put
// back, so that documents and labels still agree, neither showing the
// change.
//
// After it, a note open in the application (an editor, a note window) is
// changed through its open document: a copy of the file changed anywhere
// else would be overwritten by that document's next save. A failed
// operation never touches an open document, and the next operation of a
// serial queue lists the documents only after the changes of this one were
// made. Neither the operation nor the work it leaves on the store queue
// holds a document: documents are found again by their file on the main
// thread, so that none is ever let go of on the store queue.
class VDLDocumentDataOperation : public QVRDataOperation<void> {
public:
    // Lists the open documents on the store's main queue, then runs the
    // transaction as every data operation does.
    void main() override;

    // Changes a document's text storage through its controller.
    using DocumentChange = std::function<void(KLPBaseDocumentController&)>;

    // A document that was open when the operation started.
    struct OpenDocument {
        // The tags of its text when listed, "#" included, one per name
        // compared in lower case.
        QStringList tag_names;
    };

    // The names of the tags in the text ("#" included, trimmed), one per
    // name compared in lower case, in the order they first appear. Reads
    // only: the document controller's lists and marks stay as they are.
    static QStringList tag_names_of(const plat::TextStorage& storage);

    // A document changed off screen before the transaction.
    struct PreparedDocument {
        // The tags of its text after the change, "#" included.
        QStringList tags_after;
    };

protected:
    // The document that was open for the file at `url` when the operation
    // started; null when there was none. Any thread, once the body runs.
    const OpenDocument* open_document(const QUrl& url) const;
    // The document at `url` changed by prepare_documents; null when none was.
    // Any thread, once the body runs.
    const PreparedDocument* prepared_document(const QUrl& url) const;

    // Main thread, after the open documents are listed and before the
    // transaction: changes the affected documents that are not open, with
    // prepare_off_screen. An error ends the operation with it, and the
    // documents changed so far are put back.
    virtual plat::Result<void> prepare_documents() { return {}; }
    // Main thread: opens the file off screen, makes `change`, rebuilds the
    // document's outline and tags, and saves it after keeping a copy of the
    // file, unless the text stayed the same and `save_unchanged` is false;
    // records the tags of its text after the change.
    plat::Result<void> prepare_off_screen(const QUrl& url, const DocumentChange& change, bool save_unchanged);

    // Once `transaction` commits, on the main thread: `change` is made to the
    // document open for `url` at that time. When none is open any more and
    // `was_open` says the change has not reached the file (the document was
    // open when listed), the file is opened off screen there and changed.
    // When the text changed, the document's outline and tags are rebuilt,
    // its undo history (whose steps no longer fit the text) dropped and the
    // document saved; a failed save is logged and leaves an open document
    // edited, so that its owner saves it later.
    static void change_document_after_commit(plat::Transaction& transaction, const QUrl& url, bool was_open,
                                             DocumentChange change);

    // The copies kept by prepare_off_screen go with the transaction: removed
    // when it commits, put back when it does not.
    plat::Result<void> before_body(plat::Transaction& transaction) override;

private:
    struct KeptFile {
        QString path;
        QString copy;
    };
    // Puts the kept copies back over the changed files (any thread).
    static void restore_files(const QList<KeptFile>& files);

    QHash<QString, OpenDocument> m_open_documents;         // by the file's local path
    QHash<QString, PreparedDocument> m_prepared_documents; // by the file's local path
    QList<KeptFile> m_kept_files;
    std::optional<plat::Error> m_prepare_error;
};
