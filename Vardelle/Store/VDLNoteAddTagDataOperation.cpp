#include "Vardelle/Store/VDLNoteAddTagDataOperation.h"

#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLNoteUtility.h"

#include <QFileInfo>

namespace {

// What adding the tag to one document came to.
struct DocumentOutcome {
    // The names (without "#") of the document's tags after the change; none
    // when the note is to be skipped or its document listed no tags.
    std::optional<QStringList> tag_names;
    std::optional<plat::Error> error;
};

// An engine configuration without a text view, in the theme of the note.
std::shared_ptr<KLPOrvaneEngineConfiguration> configuration_for(const KLPBaseDocumentController& controller) {
    auto configuration = std::make_shared<KLPOrvaneEngineConfiguration>();
    if (const auto preference = controller.doc_preference(); preference && preference->theme())
        configuration->update_theme(preference->theme());
    return configuration;
}

bool has_tag(const KLPTagObjectList& tags, const QString& tag_text) {
    return std::any_of(tags.begin(), tags.end(),
                       [&](const auto& tag) { return tag && plat::to_lower(tag->name()) == tag_text; });
}

// Appends the tag as the document's last line unless it has it already,
// saves it, and answers the document's tag names.
DocumentOutcome add_tag_to_document(KLPDocument& document, const QString& tag_text) {
    const auto& controller = document.document_controller();
    if (!controller)
        return {};
    const auto storage = controller->doc_text_storage();
    if (!storage)
        return {};
    const auto configuration = configuration_for(*controller);
    controller->rebuild_datasets(storage);

    if (!has_tag(controller->doc_unique_tags(), tag_text)) {
        auto tag = std::make_shared<KLPTagObject>();
        tag->setName(tag_text);
        const auto preference = controller->doc_preference();
        const plat::ValueMap base = configuration->original_typing_attributes();
        const plat::ValueMap tag_attributes = KLPTagHelper::util_tag_attributes_color(
            *tag, preference ? preference->color() : std::nullopt, configuration);

        storage->beginEditing();
        if (storage->length() > 0 && !storage->string().endsWith(u'\n'))
            storage->appendAttributedString(plat::AttributedString(QStringLiteral("\n"), base));
        storage->appendAttributedString(plat::AttributedString(tag_text, tag_attributes));
        storage->endEditing();
        controller->rebuild_datasets(storage);

        // A tag that did not reach the file must not reach the labels either.
        plat::Error failure;
        if (!document.saveDocument(&failure))
            return {std::nullopt, failure};
    }

    const auto tags = controller->doc_unique_tags();
    if (tags.isEmpty()) {
        QVRLogger::app_log().warn(QStringLiteral("note_add_tag missing u_tags"));
        return {};
    }
    QStringList names;
    for (const auto& tag : tags) {
        if (tag && tag->name().size() >= 2)
            names << tag->name().mid(1);
    }
    return {names, std::nullopt};
}

} // namespace

std::optional<QString> VDLNoteAddTagDataOperation::tag_text(const std::optional<QString>& name) {
    if (!name)
        return std::nullopt;
    QString text = plat::to_lower(*name);
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    text = text.mid(begin, end - begin);
    if (text.isEmpty())
        return std::nullopt;
    if (!text.startsWith(u'#'))
        text.prepend(u'#');
    return text;
}

plat::Result<void> VDLNoteAddTagDataOperation::data_body(plat::Transaction& transaction) {
    if (!note_zguids)
        return make_error(generic_error::note_missing_zguid);
    const auto text = tag_text(tag_name);
    if (!text)
        return make_error(generic_error::note_missing_tags);
    auto notes = VDLNoteUtility::fetch_notes(*note_zguids, transaction);
    if (!notes)
        return notes.error();
    for (const auto& note : notes.value()) {
        if (auto added = add_tag_to_note(note, *text, transaction); !added)
            return added;
    }
    return {};
}

plat::Result<void> VDLNoteAddTagDataOperation::add_tag_to_note(const std::shared_ptr<VDLNote>& note,
                                                               const QString& tag_text,
                                                               plat::Transaction& transaction) {
    const auto url = VDLNoteUtility::note_document_url(*note);
    if (!url || !QFileInfo::exists(url->toLocalFile()))
        return {};

    // Documents and their list belong to the main thread. An open document
    // is edited in place: a copy of the file changed here would be
    // overwritten by the editor's next save.
    std::optional<DocumentOutcome> outcome;
    plat::MainQueue::shared().sync([&] {
        const auto open =
            std::dynamic_pointer_cast<KLPDocument>(plat::DocumentController::shared().documentForURL(*url));
        if (open)
            outcome = add_tag_to_document(*open, tag_text);
    });
    if (!outcome) {
        plat::Error failure;
        const auto document =
            KLPDocument::initWithContentsOfURL(*url, KLPNotePackage::DocumentType, &failure);
        if (!document)
            return failure;
        outcome = add_tag_to_document(*document, tag_text);
    }
    if (outcome->error)
        return *outcome->error;
    if (outcome->tag_names)
        VDLNoteUtility::set_note_tags(note, *outcome->tag_names, transaction);
    return {};
}
