/*
 * Registers a KLPDocument factory for the zipped note type; the folder form gets none here.
 */
#include "Vardelle/Documents/VDLGlobalDocumentController.h"

#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPNotePackage.h"

VDLGlobalDocumentController::VDLGlobalDocumentController() {
    registerDocumentClass(KLPNotePackage::DocumentType, [] { return KLPDocument::create(); });
}
