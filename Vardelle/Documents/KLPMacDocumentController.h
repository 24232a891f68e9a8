#pragma once

#include "Vardelle/Documents/KLPBaseDocumentController.h"

class KLPLockDocumentControllerProtocol;

// The document controller every KLPDocument owns: the note's model
// (KLPBaseDocumentController) plus what a note shown in a window needs —
// completing an editor (responder chain, first load, lock, title), errors
// and alerts as sheets of the note's window, the tag rename sheet, and the
// note's lock controller.
//
// The editor, the lock controller and the rename sheet come from
// KLPDocumentInterfaceHooks; while their areas install nothing, a document
// off screen simply has none of them and these operations do nothing.
class KLPMacDocumentController : public KLPBaseDocumentController, public KLPTagRenameViewControllerProtocol {
public:
    // A controller of `document` (held weakly; may be null for a bare
    // package reader) with its lock, import and export controllers.
    static std::shared_ptr<KLPMacDocumentController> create(const std::shared_ptr<plat::Document>& document);
    QString class_name() const override { return QStringLiteral("KLPMacDocumentController"); }

    // The name proxy (the note title the editor pane sets) when there is
    // one, else the file name without its extension.
    QString doc_name() const override;
    QString doc_name_proxy() const { return m_doc_name_proxy; }
    void setDoc_name_proxy(const QString& name) { m_doc_name_proxy = name; }
    const std::shared_ptr<KLPLockDocumentControllerProtocol>& my_lock_controller() const {
        return m_my_lock_controller;
    }

    // Completes an editor once its main view controller is in place: the
    // responder chain main view controller → import → export → lock → this
    // controller (absent links left out), the text loaded into the editor,
    // the lock controller told, and the note's window titled with doc_name.
    void post_interface_initialize_mvc(const std::shared_ptr<KLPMainViewControllerProtocol>& controller);
    // The same for a window or window controller whose content view
    // controller is the main view controller, the chain starting at that
    // object; the title is left alone.
    void post_interface_initialize(const std::shared_ptr<plat::Responder>& window_controller) override;
    // The window of the document's first window controller, or none.
    std::shared_ptr<plat::Window> doc_main_window() const override;
    void doc_did_move_object(const std::shared_ptr<KLPOutlineObject>& object,
                             const std::shared_ptr<KLPOutlineObject>& after) override;
    void doc_outline_toggle(plat::UserInterfaceItem* sender) override;

    // Asks for the tag's new name in a sheet over the editor.
    void doc_batch_rename_tag(const std::shared_ptr<KLPTagObject>& tag) override;
    // From the rename sheet: the tag renamed to `name` ("#" put in front
    // when missing) throughout the editor's text; the text engine reports
    // the changed tags back.
    void renamed_tag(const std::shared_ptr<KLPTagObject>& tag, const QString& name) override;

    // On the main queue, later, as a sheet of the note's window (the
    // application's when it has none).
    void doc_present_error(const plat::Error& error) override;
    // A Generic Error (code 1) with the message, presented the same way.
    void doc_present_error_string(const QString& message) override;
    // Runs the alert as a sheet of the note's window in a modal run and
    // answers the tag of the button pressed.
    int doc_present_alert_modal(const std::shared_ptr<plat::Alert>& alert) override;
    // Shows the alert as a sheet of the note's window; `block` (when given)
    // gets the response.
    void doc_present_alert(const std::shared_ptr<plat::Alert>& alert,
                           std::function<void(int response)> block) override;

protected:
    using KLPBaseDocumentController::KLPBaseDocumentController;
    void finish_init() override;

private:
    // Links `first` → import → export → lock → this controller.
    void chain_responders(const std::shared_ptr<plat::Responder>& first);
    void bind_editor(const std::shared_ptr<KLPMainViewControllerProtocol>& controller);

    QString m_doc_name_proxy;
    std::shared_ptr<KLPLockDocumentControllerProtocol> m_my_lock_controller;
};
