#pragma once

#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Platform/Documents/WindowController.h"
#include "Platform/UI/Window.h"

#include <QString>

#include <memory>

class KLPDocumentWindow;

// The controller of a note's own window (a KLPDocumentWindow), and that
// window's delegate. With the note's "doc_guid" it remembers the window's
// frame, so each note's window reopens where it was last; when the window
// closes, it saves the note's unsaved changes first and then closes the
// document.
class KLPDocumentWindowController : public plat::WindowController,
                                    public plat::WindowDelegate,
                                    public KLPMacDocumentControllerProxyProtocol {
public:
    // A new KLPDocumentWindow and its controller, both carrying
    // `document_controller` (weakly); the controller is the window's
    // delegate. The window is not shown and its frame not yet restored.
    static std::shared_ptr<KLPDocumentWindowController>
    CreateWindowController(const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller);
    // The maker that KLPDocumentInterfaceHooks::make_document_window_controller
    // takes: CreateWindowController, then restore_saved_frame.
    static std::shared_ptr<plat::WindowController>
    make_for_document(const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller);

    // Answers saveDocument: (the menu's Save) for its note.
    explicit KLPDocumentWindowController(std::shared_ptr<plat::Window> window);
    QString class_name() const override { return QStringLiteral("KLPDocumentWindowController"); }

    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const override {
        return m_document_controller_proxy.lock();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) override {
        m_document_controller_proxy = proxy;
    }

    // With a non-empty "doc_guid" in the note's info record: the window
    // takes the frame saved under it (brought onto a screen when it lies
    // off every screen) and from now on saves its frame there. Without one
    // the window keeps its place and nothing is remembered.
    void restore_saved_frame();
    // The user-defaults key of the frame of the note with `doc_guid`.
    static QString frame_key(const QString& doc_guid);
    // The key this window saves its frame under; empty when it saves none.
    QString frame_autosave_key() const { return m_frame_key; }

    // Saves the note to its file; a failure is shown as a sheet of the
    // note's window. False when nothing was saved.
    bool save_note();

    // Commands that nothing before it in the key window's chain answered go
    // on to the note's document controller and the responders it chains
    // (import, export, lock), so that the note's commands work wherever the
    // focus is in its window.
    bool respondsToAction(const QString& action) const override;
    bool performAction(const QString& action, plat::UserInterfaceItem* sender) override;
    bool validateMenuItem(plat::MenuItem& item) override;

    // WindowDelegate.
    // A note with unsaved changes is saved before its window closes; when
    // that save fails the error is shown and the window stays open.
    bool windowShouldClose(plat::Window& window) override;
    // Saves the frame, then (on the next turn of the main queue) closes the
    // note's document.
    void windowWillClose(plat::Window& window) override;
    void windowDidResize(plat::Window& window) override;
    void windowDidMove(plat::Window& window) override;

private:
    void save_frame();
    // The responder of the note's document controller that answers `action`.
    plat::Responder* note_responder_for(const QString& action) const;

    std::weak_ptr<KLPDocumentControllerProtocol> m_document_controller_proxy;
    QString m_frame_key;
};
