/*
 * Edits a note's document without an editor window and carries the result to disk, the database
 * and the search index. The constructor opens the document, claims it through the writer guard and
 * gives its controller a windowless content object, which the Markdown conversion also uses.
 * Replacements then go straight into the controller's text storage. save() writes the document
 * first, then queues the record and tag updates, and finishes on the main queue. Reading alone
 * takes a shorter path that copies the text and claims no guard.
 */
#include "Vardelle/ExternalControl/VDLHeadlessNote.h"

#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Orvane/Core/Themes/KLPDarkMode.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLNoteLock.h"
#include "Vardelle/ExternalControl/VDLNoteWriterGuard.h"
#include "Vardelle/ExternalControl/VDLScriptText.h"
#include "Vardelle/ExternalControl/VDLTagWords.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"

#include <QFileInfo>

#include <map>
#include <mutex>

namespace {

struct Opened {
    QUrl url;
    std::shared_ptr<KLPDocument> document;
};

// The note's document read from disk, or the refusal a command answers.
Opened open_note_document(const VDLNote& note) {
    // A note without an id gets an empty path, so it meets the same refusal as one whose path
    // cannot be found.
    const QString path =
        note.zguid().isEmpty() ? QString() : VDLNoteUtility::note_document_path(note.zguid());
    if (path.isEmpty())
        throw VDLCommandError{QStringLiteral("the note has no document path.")};
    if (!QFileInfo::exists(path))
        throw VDLCommandError{QStringLiteral("the note's document is missing on disk (") +
                              QFileInfo(path).fileName() + QStringLiteral(").")};
    const QUrl url = QUrl::fromLocalFile(path);
    plat::Error error;
    auto document = KLPDocument::initWithContentsOfURL(url, KLPNotePackage::DocumentType, &error);
    if (!document)
        throw VDLCommandError{QStringLiteral("the note's document cannot be read: ") + error.description};
    if (!document->document_controller())
        throw VDLCommandError{QStringLiteral("the note's document has no controller.")};
    // The lock is checked last because the check needs the controller of the loaded document. Both
    // reading and editing come through here, so both are subject to it.
    refuse_if_locked(document->document_controller().get());
    return {url, std::move(document)};
}

} // namespace

const QString& script_editor_id() {
    // Built once per run of the program, so every record saved by these commands in one run
    // carries the same editor id.
    static const QString id = QStringLiteral("script-") + plat::new_uuid_string().toUpper();
    return id;
}

std::shared_ptr<plat::AttributedString> headless_text_for_reading(const std::shared_ptr<VDLNote>& note) {
    const Opened opened = open_note_document(*note);
    const auto storage = opened.document->document_controller()->doc_text_storage();
    // The text is copied because the document opened here is released on return. A document
    // without a storage reads as empty text.
    return storage ? std::make_shared<plat::AttributedString>(*storage)
                   : std::make_shared<plat::AttributedString>();
}

VDLHeadlessNote::VDLHeadlessNote(std::shared_ptr<VDLNote> note) : m_note(std::move(note)) {
    m_zguid = m_note->zguid().toUpper();
    Opened opened = open_note_document(*m_note);
    m_url = opened.url;
    m_document = std::move(opened.document);
    // The guard is claimed with the opened document and before the controller is touched; without
    // it the constructor throws and no note object exists.
    m_guard = VDLNoteWriterGuard::claim(m_url, m_document);
    if (!m_guard)
        throw VDLCommandError{QStringLiteral(
            "the note is being opened or saved elsewhere in Larkspan; try again in a moment.")};
    m_controller = m_document->document_controller();
    m_content = std::make_shared<KLPWindowlessContentController>();
    m_content->setDocument_controller_proxy(m_controller);
    m_controller->doc_create_configuration(m_content);
    // A document that has no text yet gets an empty storage. It is then read back from the
    // controller, so that edits reach the same object the controller holds.
    if (!m_controller->doc_text_storage())
        m_controller->doc_assign_text_storage(std::make_shared<plat::TextStorage>());
    m_storage = m_controller->doc_text_storage();
    if (!m_storage)
        throw VDLCommandError{QStringLiteral("the note's document has no text.")};
}

VDLHeadlessNote::~VDLHeadlessNote() = default;

plat::ValueMap VDLHeadlessNote::typing_attributes() const {
    const auto configuration = m_controller->orvane_configuration();
    return configuration ? configuration->original_typing_attributes() : plat::ValueMap();
}

void VDLHeadlessNote::check_range(plat::Range range) const {
    // The length is read at each call, so after one replacement the next range is measured against
    // the changed text.
    check_range_inside(range, m_storage->length());
}

void VDLHeadlessNote::replace_range(plat::Range range, const plat::AttributedString& text) {
    check_range(range);
    {
        // The inner scope ends the batch before tags are styled, so the styling starts from a
        // completed replacement.
        const auto batch = plat::editing_batch(*m_storage);
        m_storage->replaceCharactersInRange(range, text);
    }
    m_changed = true;
    // The span to style uses the new text's length, not the old range's: replacing 3 characters at
    // 10 by 8 new ones styles the lines around 10 to 18.
    style_tags_in_lines(*m_storage, range.location, text.length(), typing_attributes(),
                        [this](const QString& name) { return tag_attributes(name); });
}

plat::MutableAttributedString VDLHeadlessNote::attributed_from_markdown(const QString& markdown) {
    return attributed_text_from_markdown(markdown, typing_attributes(), m_content);
}

plat::ValueMap VDLHeadlessNote::tag_attributes(const QString& name) {
    KLPTagObject tag;
    // Each call makes a fresh identity, so two tags with the same name in one note stay separate.
    tag.createNewUuid();
    tag.setName(name);
    const auto preference = m_controller->doc_preference();
    plat::ValueMap attributes = KLPTagHelper::util_tag_attributes_color(
        tag, preference ? preference->color() : std::nullopt, m_controller->orvane_configuration());
    return attributes.isEmpty() ? typing_attributes() : attributes;
}

void VDLHeadlessNote::save(plat::OperationQueue& queue, std::function<void(const SaveResult&)> completion) {
    // Numbers are corrected before the datasets are rebuilt from the storage; in the other order
    // the datasets would be built from the old numbers.
    renumber_lists(*m_storage);
    m_controller->rebuild_datasets(m_storage);
    // A new version id: an editor that has the note open reloads it.
    m_controller->document_update_last_edit();
    m_controller->doc_invalidate_document();
    plat::Error error;
    const bool written = m_document->saveDocument(&error);
    // The file is settled: other roads may open the note again.
    m_guard.reset();
    if (!written) {
        // On this path the completion runs inside the call and nothing is queued, so the note's
        // record, labels and search entry stay as they were. After a successful write it runs
        // later, on the main queue.
        completion({false,
                    error.description.isEmpty() ? QStringLiteral("the document could not be written.")
                                                : error.description,
                    QString()});
        return;
    }

    struct Shared {
        std::mutex lock;
        std::optional<QString> error;
    };
    // Owned jointly by the end blocks, which run after this function has returned. The texts below
    // are likewise taken now, so that those blocks need neither this object nor its storage.
    auto shared = std::make_shared<Shared>();
    const QString title = VDLNoteUtility::note_title_from_text(*m_storage);
    const QString snippet = VDLNoteUtility::note_snippet_from_text(*m_storage);
    const QString body = m_storage->string();
    // The database operations use the id exactly as the note stores it, while the search index and
    // the thumbnail get the upper-case form.
    const QString stored_zguid = m_note->zguid();

    auto record = std::make_shared<VDLCRUDNoteDataOperation>();
    record->crud_typex = crud_type::updatex;
    record->note_zguid = stored_zguid;
    record->note_title = title;
    record->note_snippet = snippet;
    record->editor = script_editor_id();
    if (const auto info = m_controller->doc_info()) {
        record->doc_guid = info->doc_guid().isEmpty() ? std::nullopt : std::optional(info->doc_guid());
        record->web_guid =
            info->doc_web_guid().isEmpty() ? std::nullopt : std::optional(info->doc_web_guid());
    }
    if (const auto preference = m_controller->doc_preference();
        preference && !preference->last_edited_guid().isEmpty())
        record->doc_last_edit_guid = preference->last_edited_guid();
    record->set_end_block([shared](QVRBaseOperation& done) {
        if (const auto failed = done.error()) {
            const std::lock_guard guard(shared->lock);
            shared->error = QStringLiteral("the note record: ") + failed->description;
        }
    });

    QStringList tags;
    // Labels lose the leading sign and their case: "#Work" becomes "work". A name of one character
    // would leave an empty label and is skipped.
    for (const auto& tag : m_controller->doc_unique_tags())
        if (tag && tag->name().size() >= 2)
            tags << tag->name().mid(1).toLower();
    auto labels = std::make_shared<VDLCRUDNoteLabelDataOperation>();
    labels->note_zguid = stored_zguid;
    labels->tags = tags;
    const QString zguid = m_zguid;
    labels->set_end_block([shared, completion, title, snippet, body, zguid](QVRBaseOperation& done) {
        {
            const std::lock_guard guard(shared->lock);
            // The first failure is kept: an error from the record is not replaced by a later one
            // from the labels.
            if (const auto failed = done.error(); failed && !shared->error)
                shared->error = QStringLiteral("the note's tags: ") + failed->description;
        }
        // Reached even when a database step failed, because the document is already on disk and
        // the index and thumbnail should match it.
        plat::MainQueue::shared().run_on_main([shared, completion, title, snippet, body, zguid] {
            if (VDLSearchEngine::shared().search_db())
                VDLSearchEngine::shared().add_to_search_index(NoteSearchIndexed(zguid, title, snippet, body));
            const QVRDetailSaveHooks& hooks = QVRDetailSaveHooks::installed();
            if (hooks.refresh_thumbnail)
                (void)hooks.refresh_thumbnail(zguid, KLPDarkMode::shared().dark_mode());
            std::optional<QString> error;
            {
                const std::lock_guard guard(shared->lock);
                error = shared->error;
            }
            // The leading true says the document was written; a database failure travels
            // separately in the error.
            completion({true, error, title});
        });
    });
    // The record first, then its tag labels: one after the other.
    queue.add_operation(record);
    // Completion hangs on this operation's end block alone, so the queue must finish the record
    // before it; otherwise the record's error could be missed.
    queue.add_operation(labels);
}

// Renumbers the numbered paragraphs by indent, changing the attachment objects and not the
// characters. For indents 0, 1, 1, 0, 1 the numbers become 1, 1, 2, 2, 1.
void renumber_lists(plat::MutableAttributedString& text) {
    // Maps an indent level to the last number given at it.
    std::map<std::int64_t, std::int64_t> numbers;
    for (const VDLScriptParagraph& paragraph : script_paragraphs(text)) {
        if (paragraph.type != QLatin1String("numbered")) {
            // Any paragraph of another type ends the list, so the next numbered one starts again
            // at 1.
            numbers.clear();
            continue;
        }
        for (const auto& [at, attachment] : attachments_in(text, paragraph.content)) {
            auto* symbol = dynamic_cast<KLPNumberTextAttachment*>(attachment.get());
            if (!symbol)
                continue;
            const std::int64_t level = symbol->indent();
            // Deeper levels are forgotten when the list returns to a shallower one. In the example
            // above, the second item at indent 0 drops level 1, so the last item gets 1 instead of
            // 3.
            numbers.erase(numbers.upper_bound(level), numbers.end());
            const std::int64_t number = numbers.contains(level) ? numbers[level] + 1 : 1;
            numbers[level] = number;
            // The symbol is the attachment's own object, one per character.
            if (symbol->number() != number)
                symbol->setNumber(number);
            // Only the first number symbol of a paragraph counts; going on to a second would
            // advance the count twice for one line.
            break;
        }
    }
}
