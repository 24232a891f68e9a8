#include "Vardelle/Store/VDLNoteAddTagDataOperation.h"

#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

#include <QFileInfo>

#include <algorithm>

namespace {

bool has_tag(const QStringList& tags, const QString& tag_text) {
    return std::any_of(tags.begin(), tags.end(),
                       [&](const QString& tag) { return plat::to_lower(tag) == tag_text; });
}

// The label names of a text's tags: each name without its "#".
QStringList label_names(const QStringList& tags) {
    QStringList names;
    for (const QString& tag : tags) {
        if (tag.size() >= 2)
            names << tag.mid(1);
    }
    return names;
}

// Appends the tag as the last line of the controller's text unless the text
// has it already; answers whether it did. Reads the tags of the text itself,
// so that the controller's lists are left alone when nothing changes.
bool append_tag(KLPBaseDocumentController& controller, const QString& tag_text) {
    const auto storage = controller.doc_text_storage();
    if (!storage || has_tag(VDLDocumentDataOperation::tag_names_of(*storage), tag_text))
        return false;
    // An open editor's configuration styles the tag as well as one without
    // a text view, and stays the one its editor shares.
    if (!controller.orvane_configuration())
        controller.doc_create_configuration(nullptr);
    const auto configuration = controller.orvane_configuration();
    auto tag = std::make_shared<KLPTagObject>();
    tag->setName(tag_text);
    const auto preference = controller.doc_preference();
    const plat::ValueMap base = configuration->original_typing_attributes();
    const plat::ValueMap tag_attributes = KLPTagHelper::util_tag_attributes_color(
        *tag, preference ? preference->color() : std::nullopt, configuration);

    const auto batch = plat::editing_batch(*storage);
    if (storage->length() > 0 && !storage->string().endsWith(u'\n'))
        storage->appendAttributedString(plat::AttributedString(QStringLiteral("\n"), base));
    storage->appendAttributedString(plat::AttributedString(tag_text, tag_attributes));
    return true;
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

plat::Result<void> VDLNoteAddTagDataOperation::prepare_documents() {
    const auto text = tag_text(tag_name);
    if (!note_zguids || !text)
        return {}; // the body refuses
    const DocumentChange append = [tag = *text](KLPBaseDocumentController& controller) {
        append_tag(controller, tag);
    };
    for (const QString& zguid : *note_zguids) {
        const std::optional<QUrl> url = document_url(zguid);
        if (!url || open_document(*url))
            continue;
        if (auto prepared = prepare_off_screen(*url, append, false); !prepared)
            return prepared;
    }
    return {};
}

std::optional<QUrl> VDLNoteAddTagDataOperation::document_url(const QString& zguid) {
    const QString path = VDLNoteUtility::note_document_path(zguid);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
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
    const std::optional<QUrl> url = document_url(note->zguid());
    if (!url)
        return {};
    const auto append = [tag_text](KLPBaseDocumentController& controller) {
        append_tag(controller, tag_text);
    };

    QStringList tags;
    if (const OpenDocument* open = open_document(*url)) {
        change_document_after_commit(transaction, *url, true, append);
        tags = open->tag_names;
        if (!has_tag(tags, tag_text))
            tags << tag_text;
    } else if (const PreparedDocument* prepared = prepared_document(*url)) {
        // An editor that opened the note since it was prepared may hold the
        // text from before that save.
        change_document_after_commit(transaction, *url, false, append);
        tags = prepared->tags_after;
    } else {
        // The file appeared after the documents were prepared: its text has
        // no tag, so its labels stay as they are.
        QVRLogger::app_log().warn(QStringLiteral("note_add_tag document appeared ") + note->zguid());
        return {};
    }
    if (tags.isEmpty()) {
        QVRLogger::app_log().warn(QStringLiteral("note_add_tag missing u_tags"));
        return {};
    }
    return VDLNoteUtility::set_note_tags(note, label_names(tags), transaction);
}
