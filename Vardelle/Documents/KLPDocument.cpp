/*
 * Ties one note file to its document controller, its window and its editor. Reading, packaging,
 * naming and closing the note are passed on to the controller, which create makes together with
 * the document, so the methods here use it without a null check. A revert sets one of two flags
 * that readFromFileWrapper consumes: one skips the read, the other reloads the open editor after
 * it. A window comes either from an owner through create_window_controller or from
 * makeWindowControllers, which marks the document detached so that close takes effect. Callbacks
 * for printing and closing hold the document weakly.
 */
#include "Vardelle/Documents/KLPDocument.h"

#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/WindowController.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPMainViewControllerProtocol.h"
#include "Vardelle/Documents/KLPNotePackage.h"

KLPDocument::KLPDocument() = default;

std::shared_ptr<KLPDocument> KLPDocument::create() {
    // The constructor is protected, so std::make_shared could not call it.
    std::shared_ptr<KLPDocument> document(new KLPDocument());
    // The controller is built from the document's shared pointer, so this cannot move into the
    // constructor. Until the assignment completes, document_controller() is still null, also for a
    // lock controller hook that runs inside this call.
    document->m_my_document_controller = KLPMacDocumentController::create(document);
    return document;
}

std::shared_ptr<KLPDocument> KLPDocument::initWithContentsOfURL(const QUrl& url, const QString& typeName,
                                                                plat::Error* error) {
    std::shared_ptr<KLPDocument> document = create();
    // The read reports into a local error, so callers may pass null, and their own error is
    // written only on failure.
    plat::Error failure;
    if (!document->readFromURL(url, typeName, &failure)) {
        if (error)
            *error = failure;
        return nullptr;
    }
    document->setFileURL(url);
    document->setFileType(typeName);
    return document;
}

KLPDocument::~KLPDocument() {
    KLPLogger::shared().WQMLogVerbose("%s [Line %d] dealloc KLPDocument", {__func__, __LINE__});
    if (!plat::MainQueue::is_main_thread())
        KLPLogger::shared().WQMLogVerbose("%s [Line %d] dealloc KLPDocument not isMainThread",
                                          {__func__, __LINE__});
    // Observers are registered by address; one left behind would let a later post reach a
    // destroyed document.
    plat::NotificationCenter::shared().remove_observers(this);
}

QString KLPDocument::displayName() const {
    const QString name = m_my_document_controller->doc_name();
    return name.isEmpty() ? plat::Document::displayName() : name;
}

QString KLPDocument::fileNameExtensionForType(const QString& typeName,
                                              plat::SaveOperationType saveOperation) const {
    (void)typeName;
    (void)saveOperation;
    return KLPNotePackage::Extension;
}

// The margin of 1 << 20 is 1,048,576 bytes on top of the package limit.
qint64 KLPDocument::maximumFileSize() const {
    // The zip adds headers to what the package may hold.
    return KLPNotePackage::MaxPackageBytes + (1 << 20);
}

std::shared_ptr<plat::FileWrapper> KLPDocument::fileWrapperOfType(const QString& typeName,
                                                                  plat::Error* error) {
    return m_my_document_controller->doc_fileWrapperOfType(typeName, error);
}

bool KLPDocument::readFromFileWrapper(const std::shared_ptr<plat::FileWrapper>& wrapper,
                                      const QString& typeName, plat::Error* error) {
    // Set by a revert that found the file equal to the open note. Reporting success without
    // reading leaves the note and its editor untouched, and clearing the flag makes the next read
    // a real one.
    if (m_equal) {
        m_equal = false;
        return true;
    }
    const bool read = m_my_document_controller->doc_readFromFileWrapper(wrapper, typeName, error);
    if (m_restoring) {
        // The guard lasts to the end of this block, so it has to be created before the restore for
        // the reload to leave no undo step.
        const auto registration_off = plat::undo_registration_off(undoManager().get());
        m_my_document_controller->doc_restore_document();
        m_restoring = false;
    }
    return read;
}

bool KLPDocument::writeToURL(const QUrl& url, const QString& typeName, plat::Error* error) {
    if (!plat::Document::writeToURL(url, typeName, error))
        return false;
    // Observers are told the note's own file, which can differ from the URL just written; only a
    // document without a file URL reports the latter.
    const QUrl written = fileURL().isEmpty() ? url : fileURL();
    plat::NotificationCenter::shared().post(VDLDocumentDidWriteNotification,
                                            plat::Value(std::make_shared<plat::UrlObject>(written)),
                                            {{VDLDocumentWriterKey, plat::Value(writer_id(this))}});
    return true;
}

bool KLPDocument::revertToContentsOfURL(const QUrl& url, const QString& typeName, plat::Error* error) {
    plat::Error compared;
    // The comparison has two results: the returned bool and the error. A non-empty error domain
    // means it could not decide, so the revert stops before the open note is touched.
    m_equal = m_my_document_controller->doc_compare_with_document_at_url(url, typeName, &compared);
    if (!compared.domain.isEmpty()) {
        m_equal = false;
        if (error)
            *error = compared;
        return false;
    }
    if (m_equal)
        KLPLogger::shared().WQMLogVerbose("%s [Line %d] MAC_revertToContentsOfURL same doc avoid restore",
                                          {__func__, __LINE__});
    else
        m_restoring = true;
    // Exactly one flag is set at this point. The platform revert leads to readFromFileWrapper,
    // which acts on that flag, so both must be settled before this call.
    const bool reverted = plat::Document::revertToContentsOfURL(url, typeName, error);
    // A revert that failed before reading must not leave them for a later read.
    m_equal = false;
    m_restoring = false;
    return reverted;
}

// Leaves m_detached alone, so close does nothing for a note attached this way and its owner has to
// call force_close.
void KLPDocument::create_window_controller(const std::shared_ptr<plat::Window>& window) {
    m_window_controller = std::make_shared<plat::WindowController>(window);
    addWindowController(m_window_controller);
    m_window = window;
    const auto& make = KLPDocumentInterfaceHooks::shared().make_main_view_controller;
    // Without the hook m_mvc becomes null, the cast below yields null as well, and the window
    // controller stays in place without an editor.
    m_mvc = make ? make() : nullptr;
    if (const auto proxy = std::dynamic_pointer_cast<KLPMacDocumentControllerProxyProtocol>(m_mvc))
        proxy->setDocument_controller_proxy(m_my_document_controller);
}

bool KLPDocument::makeWindowControllers() {
    const auto& make = KLPDocumentInterfaceHooks::shared().make_document_window_controller;
    // Both refusals, here and after the hook has run, come before any member changes, so a false
    // result leaves the document as it was.
    if (!make || m_window_controller)
        return false;
    std::shared_ptr<plat::WindowController> controller = make(m_my_document_controller);
    if (!controller || !controller->window())
        return false;
    m_window_controller = controller;
    // Must precede post_interface_initialize_mvc, which finds the window to title through the
    // document's list of window controllers.
    addWindowController(controller);
    m_window = controller->window();
    // Detached before the editor's view loads: its layout depends on it.
    m_detached = true;
    const auto& make_mvc = KLPDocumentInterfaceHooks::shared().make_main_view_controller;
    m_mvc = make_mvc ? make_mvc() : nullptr;
    // The editor gets its document controller before it becomes the window's content, so it is
    // already there if the view loads at that point.
    if (const auto proxy = std::dynamic_pointer_cast<KLPMacDocumentControllerProxyProtocol>(m_mvc))
        proxy->setDocument_controller_proxy(m_my_document_controller);
    if (const auto content = std::dynamic_pointer_cast<plat::ViewController>(m_mvc))
        m_window->setContentViewController(content);
    // With an editor, the controller's initialisation also titles the window; without one, the
    // title has to be set here.
    if (m_mvc)
        m_my_document_controller->post_interface_initialize_mvc(m_mvc);
    else
        m_window->setTitle(m_my_document_controller->doc_name());
    return true;
}

void KLPDocument::showWindows() {
    if (m_window)
        m_window->makeKeyAndOrderFront();
}

void KLPDocument::canCloseDocument() {
    // The delegate is held weakly; once it is gone the question is dropped and nothing closes.
    if (const std::shared_ptr<KLPDocumentOpenCloseProtocol> delegate = document_open_close_delegatex())
        delegate->can_close_document();
}

void KLPDocument::printDocument(plat::UserInterfaceItem* sender) {
    (void)sender;
    const auto& prepare = KLPDocumentInterfaceHooks::shared().print_document;
    if (!prepare)
        return;
    // The callbacks below may run after the document is gone. Each locks this weak pointer when it
    // is called and does nothing if that gives null, so a pending print does not keep the note
    // alive.
    std::weak_ptr<plat::Document> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<KLPDocument>(weak.lock()); };
    prepare(
        m_my_document_controller,
        [self](KLPPrintRun run) {
            const std::shared_ptr<KLPDocument> document = self();
            if (!document || !run)
                return;
            // Stays null when there is no editor or its view is in no window; the run then shows
            // its dialog without a sheet.
            plat::Window* sheet_window = nullptr;
            if (const auto controller = std::dynamic_pointer_cast<plat::ViewController>(document->m_mvc))
                if (const std::shared_ptr<plat::View> view = controller->view())
                    sheet_window = view->window();
            run(sheet_window, [self](bool success) {
                if (const std::shared_ptr<KLPDocument> document = self())
                    document->printOperationDidRun(success);
            });
        },
        [self](std::function<void()> completion) {
            // Kept until printOperationDidRun, so it has to arrive before the run ends to be
            // called for that run.
            if (const std::shared_ptr<KLPDocument> document = self())
                document->m_my_printed_block = std::move(completion);
        });
}

void KLPDocument::printOperationDidRun(bool success) {
    (void)success;
    // The member is emptied before the block runs. A second call finds nothing to do, and a
    // completion stored by the block itself is not wiped afterwards.
    if (std::function<void()> block = std::exchange(m_my_printed_block, nullptr))
        block();
}

void KLPDocument::force_close() {
    if (!windowControllers().empty())
        windowControllers().front()->setWindow(nullptr);
    m_window.reset();
    // Off the main thread the closing is queued and does not keep the document alive. A caller
    // that needs doc_close to happen must hold the document until then.
    std::weak_ptr<plat::Document> weak = weak_from_this();
    plat::MainQueue::shared().run_on_main([weak] {
        const auto self = std::static_pointer_cast<KLPDocument>(weak.lock());
        if (!self)
            return;
        self->m_my_document_controller->doc_close();
        // The qualified call skips the override below, which for a detached document would call
        // force_close again without end.
        self->plat::Document::close();
    });
}

void KLPDocument::close() {
    if (m_detached)
        force_close();
}
