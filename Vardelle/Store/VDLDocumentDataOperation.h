#pragma once

#include "Vardelle/Store/QVRDataOperation.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class KLPBaseDocumentController;

namespace plat {
class TextStorage;
}

// A data operation that changes the text of note documents together with
// store records.
//
// A note that is open in the application (an editor, a note window) must be
// changed through its open document: a copy of the file changed anywhere
// else would be overwritten by that document's next save. Documents belong
// to the main thread, the body runs on the store queue, and the store queue
// never waits for the main thread (the main thread may itself be waiting for
// the store queue). So the operation lists the open note documents on the
// main thread, with the tags of their text, before its transaction starts;
// the body works out the labels of an open note from that list and leaves
// its document alone; the document's text is changed on the main thread once
// the transaction has committed. A failed operation never touches an open
// document, and the next operation of a serial queue lists the documents
// only after the changes of this one were made. Neither the operation nor
// the work it leaves on the store queue holds a document: documents are
// found again by their file on the main thread, so that none is ever let go
// of on the store queue.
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

protected:
    // The document that was open for the file at `url` when the operation
    // started; null when there was none. Any thread, once the body runs.
    const OpenDocument* open_document(const QUrl& url) const;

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

private:
    QHash<QString, OpenDocument> m_open_documents; // by the file's local path
};
