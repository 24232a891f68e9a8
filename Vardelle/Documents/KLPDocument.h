#pragma once

#include "Platform/Documents/Document.h"

#include <QString>

#include <functional>
#include <memory>

namespace plat {
class UserInterfaceItem;
class Window;
class WindowController;
} // namespace plat

class KLPMacDocumentController;
class KLPMainViewControllerProtocol;

// Posted on the default notification centre, on the saving thread, after
// every successful write of a note document; object: the note file's URL as
// a plat::UrlObject. User info: under VDLDocumentWriterKey, the address of
// the KLPDocument that wrote (a number, to compare with a live document
// while the post runs); absent when the file was put back another way.
inline const QString VDLDocumentDidWriteNotification = QStringLiteral("VDLDocumentDidWriteNotification");
inline const QString VDLDocumentWriterKey = QStringLiteral("writer");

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

    const std::shared_ptr<KLPMacDocumentController>& document_controller() const {
        return m_my_document_controller;
    }
    // The editor's main view controller, made by create_window_controller.
    const std::shared_ptr<KLPMainViewControllerProtocol>& main_view_controller() const { return m_mvc; }
    const std::shared_ptr<KLPMainViewControllerProtocol>& mvc() const { return m_mvc; }
    const std::shared_ptr<plat::WindowController>& window_controller() const { return m_window_controller; }
    const std::shared_ptr<plat::Window>& window() const { return m_window; }

    // Attaches the note to a window: a plain window controller for it (kept,
    // and added to the document's window controllers) and a new main view
    // controller whose document_controller_proxy is this document's
    // controller. The editor installs the main view controller's maker
    // (KLPDocumentInterfaceHooks); without it the document gets no editor.
    // The owner then calls the controller's post_interface_initialize_mvc.
    void create_window_controller(const std::shared_ptr<plat::Window>& window);
    // Gives the note a window of its own: the window controller made by
    // KLPDocumentInterfaceHooks::make_document_window_controller becomes the
    // document's, the editor's main view controller its content, and the
    // editor is completed (post_interface_initialize_mvc). The document is
    // then detached: it closes with its window. False, changing nothing,
    // while that hook is not installed or when the note has a window already.
    bool makeWindowControllers();
    // Brings the note's window to the front as the key window.
    void showWindows();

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
    // The number VDLDocumentWriterKey holds for writes by `document`.
    static qint64 writer_id(const KLPDocument* document) {
        return qint64(reinterpret_cast<quintptr>(document));
    }
    // Reads the file again; an open editor is reloaded keeping its
    // selection, with no undo step registered.
    bool revertToContentsOfURL(const QUrl& url, const QString& typeName, plat::Error* error) override;

    // Lets go of the window, then closes the document: its controller's
    // doc_close and the platform close, on the main thread (at once when
    // already there).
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
    // Whether the document may close is the open/close delegate's to settle
    // (it closes the window itself); this only hands it the question.
    void canCloseDocument();

    // Prints through the export controller's print preparation
    // (KLPDocumentInterfaceHooks::print_document): the prepared run shows as
    // a sheet of the editor's window, and its completion is kept until the
    // run ends. While that hook is not installed nothing prints.
    void printDocument(plat::UserInterfaceItem* sender);
    // The end of a print run: the kept completion runs once and is cleared.
    void printOperationDidRun(bool success);
    bool has_printed_block() const { return static_cast<bool>(m_my_printed_block); }

protected:
    KLPDocument();
    qint64 maximumFileSize() const override;

private:
    std::shared_ptr<KLPMacDocumentController> m_my_document_controller;
    std::shared_ptr<KLPMainViewControllerProtocol> m_mvc;
    std::shared_ptr<plat::WindowController> m_window_controller;
    std::shared_ptr<plat::Window> m_window;
    std::function<void()> m_my_printed_block;
    std::weak_ptr<KLPDocumentOpenCloseProtocol> m_document_open_close_delegatex;
    bool m_detached = false;
    bool m_equal = false;     // the file to be reloaded is the open document
    bool m_restoring = false; // a reload of an open editor is under way
};
