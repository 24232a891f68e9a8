/*
 * Reads one note's text off screen for export. load() opens the document, turns back if the note
 * is locked, has the controller style the text without an editor, then copies out the text and the
 * typing attributes. Each early return leaves text empty, which is how a caller sees that there is
 * nothing to export.
 */
#include "Vardelle/Documents/VDLNoteExportSource.h"

#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"

#include <QFileInfo>

void VDLNoteExportSource::load() {
    if (loaded)
        return;
    // Set before the work starts, so a failed attempt is not repeated by later calls.
    loaded = true;
    if (!QFileInfo::exists(note_url.toLocalFile()))
        return;

    plat::Error error;
    const auto document = KLPDocument::initWithContentsOfURL(note_url, KLPNotePackage::DocumentType, &error);
    if (!document) {
        KLPLogger::shared().WQMLogError("note drag export %@", {error.description});
        return;
    }
    const auto& controller = document->document_controller();
    if (!controller)
        return;
    // A locked note's text is shown only after its password: it leaves
    // through no export, drag or share.
    if (const auto info = controller->doc_info(); info && info->locked()) {
        KLPLogger::shared().WQMLogInfo("note drag export skipped: the note is locked", {});
        return;
    }
    // No editor: the configuration styles the text off screen.
    controller->doc_create_configuration(nullptr);
    const auto storage = controller->doc_text_storage();
    if (!storage)
        return;
    text = plat::AttributedString(*storage);
    // Without a configuration the text is still given and typing_attributes stays empty.
    if (const auto configuration = controller->orvane_configuration())
        typing_attributes = configuration->original_typing_attributes();
}
