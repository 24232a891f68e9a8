/*
 * Keeps an off-screen document in the application's document list for exactly as long as a guard
 * object lives.
 */
#include "Vardelle/ExternalControl/VDLNoteWriterGuard.h"

#include "Platform/Documents/DocumentController.h"
#include "Vardelle/Documents/KLPDocument.h"

std::unique_ptr<VDLNoteWriterGuard> VDLNoteWriterGuard::claim(const QUrl& url,
                                                              const std::shared_ptr<KLPDocument>& document) {
    // The test and the add below are separate steps, so nothing else may open the note between
    // them.
    if (!document || note_is_open(url))
        return nullptr;
    plat::DocumentController::shared().addDocument(document);
    return std::unique_ptr<VDLNoteWriterGuard>(new VDLNoteWriterGuard(document));
}

bool VDLNoteWriterGuard::note_is_open(const QUrl& url) {
    return plat::DocumentController::shared().documentForURL(url) != nullptr;
}

VDLNoteWriterGuard::VDLNoteWriterGuard(std::shared_ptr<KLPDocument> document)
    : m_document(std::move(document)) {}

VDLNoteWriterGuard::~VDLNoteWriterGuard() {
    // m_document still holds the document here, so the raw pointer stays valid throughout the
    // removal.
    plat::DocumentController::shared().removeDocument(m_document.get());
}
