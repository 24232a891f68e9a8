#pragma once

#include "Platform/Documents/Document.h"

#include <QString>

#include <memory>

class KLPBaseDocumentController;

// Posted on the default notification centre, on the saving thread, after
// every successful write of a note document; object: the note file's URL as
// a plat::UrlObject; no user info.
inline const QString VDLDocumentDidWriteNotification = QStringLiteral("VDLDocumentDidWriteNotification");

// Decides about closing a note shown by its owner (the editor pane).
class KLPDocumentOpenCloseProtocol {
public:
    virtual ~KLPDocumentOpenCloseProtocol() = default;
    virtual void can_close_document() = 0;
};

// One note file, opened for an editor or off screen. It owns the note's
// document controller, which holds the note and reads and writes its
// package; every caller opens, changes, saves, reloads and closes a note
// through one of these. It never saves by itself.
class KLPDocument : public plat::Document {
public:
    // A new document with its document controller (made before any file is
    // read, so every document has its model).
    static std::shared_ptr<KLPDocument> create();
    // The note file read into a new document, which is not added to the
    // application's document controller; null with the reader's error.
    static std::shared_ptr<KLPDocument> initWithContentsOfURL(const QUrl& url, const QString& typeName,
                                                              plat::Error* error);
    ~KLPDocument() override;

    const std::shared_ptr<KLPBaseDocumentController>& document_controller() const {
        return m_my_document_controller;
    }

    // The document controller's name of the note (its zguid); "Untitled"
    // while it has none.
    QString displayName() const override;
    // "kelpin", whatever the type and operation.
    QString fileNameExtensionForType(const QString& typeName,
                                     plat::SaveOperationType saveOperation) const override;

    std::shared_ptr<plat::FileWrapper> fileWrapperOfType(const QString& typeName,
                                                         plat::Error* error) override;
    bool readFromFileWrapper(const std::shared_ptr<plat::FileWrapper>& wrapper, const QString& typeName,
                             plat::Error* error) override;
    // The platform write; after a successful one, VDLDocumentDidWriteNotification
    // with the document's file URL (the URL written when it has none yet).
    bool writeToURL(const QUrl& url, const QString& typeName, plat::Error* error) override;
    // Reads the file again; an open editor is reloaded keeping its
    // selection, with no undo step registered.
    bool revertToContentsOfURL(const QUrl& url, const QString& typeName, plat::Error* error) override;

    // Closes the document: its controller's doc_close, then the platform
    // close, on the main thread (at once when already there).
    void force_close();
    // Closes only a detached document; owners close with force_close.
    void close() override;
    bool detached() const { return m_detached; }
    void setDetached(bool detached) { m_detached = detached; }
    std::shared_ptr<KLPDocumentOpenCloseProtocol> document_open_close_delegatex() const {
        return m_document_open_close_delegatex.lock();
    }
    void setDocument_open_close_delegatex(const std::weak_ptr<KLPDocumentOpenCloseProtocol>& delegate) {
        m_document_open_close_delegatex = delegate;
    }

protected:
    KLPDocument();
    qint64 maximumFileSize() const override;

private:
    std::shared_ptr<KLPBaseDocumentController> m_my_document_controller;
    std::weak_ptr<KLPDocumentOpenCloseProtocol> m_document_open_close_delegatex;
    bool m_detached = false;
    bool m_equal = false;     // the file to be reloaded is the open document
    bool m_restoring = false; // a reload of an open editor is under way
};
