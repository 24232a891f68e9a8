#pragma once

#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Platform/UI/Responder.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace plat {
class UserInterfaceItem;
}

class KLPBaseDocumentControllerProtocol;
class KLPBaseDocumentInfoProtocol;
class KLPDocumentControllerProtocol;

// Runs a note's "Import..." command: the user picks one file, and its
// content, converted into formatted text (KLPImportHelper), goes into a new
// note or into the current note at the selection. Every note's document
// controller makes one and sits behind it in the responder chain.
class KLPImportDocumentController : public plat::Responder, public KLPMacDocumentControllerProxyProtocol {
public:
    KLPImportDocumentController();
    static std::shared_ptr<KLPImportDocumentController>
    make(const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller);

    QString class_name() const override { return QStringLiteral("KLPImportDocumentController"); }

    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const override {
        return m_document_controller_proxy.lock();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) override {
        m_document_controller_proxy = proxy;
    }

    // The command ("doc_import_mac:"): the panel for this controller's note.
    void doc_import_mac(plat::UserInterfaceItem* sender);
    // The import panel: one file; with a note, a "Mode:" menu of "New
    // Document" and "Current Document" (without one, a new note). Shown as a
    // sheet of the note's window.
    static void doc_import_mac_proxy(plat::UserInterfaceItem* sender,
                                     const std::shared_ptr<KLPDocumentControllerProtocol>& proxy);
    // Converts the files and puts the result in place of the selection of
    // the note's text view, as one change the text view allows; each file
    // begins a paragraph, and the tags that come in join the note's tags. A
    // conversion error is presented on the note 1.0 s later and nothing is
    // inserted. False when nothing was inserted.
    static bool doc_import_filenames(plat::UserInterfaceItem* sender, const QStringList& filenames,
                                     const std::shared_ptr<KLPBaseDocumentControllerProtocol>& proxy);

    // The application's road for "New Document": a new note in the store,
    // made through its action queue, holding what the files hold. `from` is
    // the note the command came from (none without one), for errors.
    using NewNoteImport = std::function<void(const QStringList& paths,
                                             const std::shared_ptr<KLPBaseDocumentInfoProtocol>& from)>;
    static void set_new_note_import(NewNoteImport import);

private:
    std::weak_ptr<KLPDocumentControllerProtocol> m_document_controller_proxy;
};
