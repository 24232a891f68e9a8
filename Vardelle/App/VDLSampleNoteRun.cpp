// Storing built sample notes as real notes: record, labels, package, list
// picture and search row, one note after another on the main queue.
#include "Vardelle/App/VDLSampleNotes.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLColorUtility.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUrl>

namespace {

// Stores a list of sample notes one at a time, so that the main queue can do other work between
// them. Both ways of starting a run fill a SampleRun and hand it to run_step, which builds the
// note at the current index, skips it if its title is already known, or passes it to insert_note.
// That writes the record, labels and package in one store transaction, adds the search row once
// this succeeds, and reports back. The report queues the next step with a fresh copy of the run,
// until the index reaches the end and the completion is called.
std::shared_ptr<const KLPColorName> sample_color(const QString& code) {
    const KLPColorNameList& colors = KLPColorsHelper::util_color_objects();
    // Null entries and colours without a code are passed over. The match is exact, capitals
    // included.
    for (const auto& color : colors)
        if (color && !color->code().isEmpty() && color->code() == code)
            return color;
    // An unknown code gets the first colour of the list, so a wrong code does not stop the note
    // from being stored. The result is null when the list is empty.
    return colors.empty() ? nullptr : colors.front();
}

QString quoted(const QString& text) {
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

} // namespace

const QString& VDLSampleNotes::editor_mark() {
    // Made on the first call and kept until the process ends, so the returned reference stays
    // valid and later notes get the same mark. A new process makes a different one.
    static const QString mark = QStringLiteral("samples-") + plat::new_uuid_string();
    return mark;
}

namespace {

// One run of the sample notes, carried from step to step.
struct SampleRun {
    QList<VDLSampleNote> notes;
    // Position of the note to handle next. It also advances past notes that fail or are skipped,
    // so it can run ahead of the stored count.
    int index = 0;
    int stored = 0;
    plat::Date start;
    QString reason;
    // May be empty. Otherwise it is called once, after the last note has been dealt with.
    VDLSampleNotes::Completion completion;
    // Titles of notes already stored: a built note with one of them is the
    // copy an earlier, unfinished run stored, and is not stored again.
    QSet<QString> stored_titles;
};

// Takes the run by value because each step outlives the one before it. The first step runs inside
// the caller's own turn, so an empty list calls the completion before the create call returns.
// Only the upper end of the index is checked: it must not be negative.
void run_step(SampleRun run) {
    QVRLogger& log = QVRLogger::app_log();
    if (run.index >= run.notes.size()) {
        log.warn(QStringLiteral("sample notes (%1): %2 of %3 created in %4 s")
                     .arg(run.reason)
                     .arg(run.stored)
                     .arg(run.notes.size())
                     .arg(plat::Date::now().seconds_since(run.start), 0, 'f', 1));
        if (run.completion)
            run.completion(run.stored);
        return;
    }
    // Holds its own copy of the run, since it may be called after run_step has returned. Going
    // through the queue rather than calling run_step directly also keeps the call stack from
    // growing with each note.
    const auto next = [run](int now_stored) {
        SampleRun following = run;
        following.stored = now_stored;
        ++following.index;
        plat::MainQueue::shared().async([following] { run_step(following); });
    };
    const int index = run.index;
    // A note that can't be built is logged and passed over with the count unchanged; the rest of
    // the run goes on.
    plat::Result<VDLBuiltNote> built = VDLSampleNotes::build_note(run.notes[index]);
    if (!built) {
        log.error(
            QStringLiteral("sample note %1: not built: %2").arg(index + 1).arg(built.error().description));
        next(run.stored);
        return;
    }
    // The title comes from the built note, as a sample carries none of its own. That is why even a
    // note that will be skipped has to be built first.
    const QString title = built.value().title;
    if (run.stored_titles.contains(title)) {
        log.verbose(QStringLiteral("sample note %1 ").arg(index + 1) + quoted(title) +
                    QStringLiteral(": stored before"));
        next(run.stored);
        return;
    }
    const int stored = run.stored;
    // The run goes on only through this callback, so insert_note must call it exactly once on
    // every path. A missed call would stall the run and its completion; a second one would fork
    // it.
    VDLSampleNotes::insert_note(
        built.value(), run.notes[index], [next, stored, index, title](std::optional<QString> zguid) {
            if (zguid)
                QVRLogger::app_log().verbose(QStringLiteral("sample note %1 ").arg(index + 1) +
                                             quoted(title) + QStringLiteral(": ") +
                                             VDLSampleNotes::read_back_summary(*zguid));
            // Only a zguid counts as stored: with 4 stored so far, success passes on 5 and failure
            // 4. The read-back text above is for the log and does not affect the count.
            next(stored + (zguid ? 1 : 0));
        });
}

} // namespace

void VDLSampleNotes::create_sample_notes(const QString& reason, Completion completion) {
    create_sample_notes(sample_notes(), 0, 0, plat::Date::now(), reason, std::move(completion));
}

// Starts with no known titles, so nothing is skipped and a second call stores a second set. Index
// 5 with stored 5 goes on with the sixth note and counts up from 5.
void VDLSampleNotes::create_sample_notes(QList<VDLSampleNote> notes, int index, int stored, plat::Date start,
                                         QString reason, Completion completion) {
    run_step({std::move(notes), index, stored, start, std::move(reason), std::move(completion), {}});
}

// Titles are gathered once, before the run, and compared exactly. If 7 of 12 notes are already
// there, the completion gets 5, the number stored by this run.
void VDLSampleNotes::create_missing_sample_notes(QList<VDLSampleNote> notes, QString reason,
                                                 Completion completion) {
    QSet<QString> titles;
    // Without a store, or when the fetch fails, the set stays empty and the run treats each note
    // as missing. Without a store each insert then fails too.
    if (const auto stack = plat::DataStack::default_stack()) {
        const auto found = stack->main_context().fetch_all(VDLNote::fetch_request());
        if (found)
            for (const auto& note : plat::objects_as<VDLNote>(found.value()))
                titles.insert(note->title());
        else
            QVRLogger::app_log().error(QStringLiteral("sample notes (%1): ").arg(reason) +
                                       found.error().description);
    }
    run_step({std::move(notes), 0, 0, plat::Date::now(), std::move(reason), std::move(completion),
              std::move(titles)});
}

void VDLSampleNotes::insert_note(const VDLBuiltNote& built, const VDLSampleNote& sample,
                                 std::function<void(std::optional<QString>)> completion) {
    const auto stack = plat::DataStack::default_stack();
    if (!stack) {
        QVRLogger::app_log().error(QStringLiteral("sample note ") + quoted(built.title) +
                                   QStringLiteral(": no store"));
        completion(std::nullopt);
        return;
    }
    const std::shared_ptr<const KLPColorName> color = sample_color(sample.color);
    // One reading serves both dates, so equal ages give equal dates. An age of 130800 seconds
    // gives a date 36 h 20 min before this moment.
    const plat::Date now = plat::Date::now();
    const plat::Date created = now.adding(-sample.created);
    const plat::Date modified = now.adding(-sample.modified);

    // Captures copies, so the work does not depend on the caller's references staying alive. Any
    // error returned from here goes to the second callback of perform.
    auto body = [built, sample, color, created, modified](plat::Transaction& t) -> plat::Result<QString> {
        auto inserted =
            VDLNoteUtility::insert_new_note(built.title, built.snippet, editor_mark(), color, built.tags, t);
        if (!inserted)
            return inserted.error();
        const std::shared_ptr<VDLNote> note = inserted.value();
        // Sets the note's own flag and attaches it to the matching label together, so the two
        // agree.
        const auto flag = [&](bool wanted, label_type kind, auto set) -> plat::Result<void> {
            if (!wanted)
                return {};
            auto label = VDLLabelUtility::fetch_label(kind, t);
            if (!label)
                return label.error();
            // A label that doesn't exist is no error: the note is stored with neither the flag nor
            // the link.
            if (label.value()) {
                set(*note);
                return VDLNoteUtility::attach_note(label.value(), note, t);
            }
            return {};
        };
        if (auto starred = flag(sample.starred, label_type::star, [](VDLNote& n) { n.set_is_star(1); });
            !starred)
            return starred.error();
        if (auto trashed = flag(sample.trashed, label_type::trash, [](VDLNote& n) { n.set_is_trash(1); });
            !trashed)
            return trashed.error();
        // Set before the package is written, so the writer receives the note with its sample dates
        // already in place.
        note->set_date(created);
        note->set_update_date(modified);

        auto folder = VDLNoteUtility::write_new_note_package(*note, *built.wrapper, t);
        if (!folder)
            return folder.error();
        // The file is as old as the note says it is: a file newer than its
        // record is what the start-up repair takes for a lost record update.
        if (QFile file(VDLNoteUtility::note_document_path(note->zguid())); file.open(QIODevice::ReadWrite))
            (void)file.setFileTime(modified.to_qdatetime(), QFileDevice::FileModificationTime);
        // The list picture is optional, so a failed write is ignored and the note still counts.
        // With an empty folder the path would become "/thumb.png", at the root of the disk.
        if (built.thumb && !folder.value().isEmpty())
            (void)plat::FileManager::write_data_atomically(folder.value() + QStringLiteral("/thumb.png"),
                                                           *built.thumb);
        return note->zguid();
    };
    const QString title = built.title;
    const QString snippet = built.snippet;
    const QString text = built.body;
    stack->perform(
        body,
        [completion, title, snippet, text](QString zguid) {
            // Runs only on success, so a failed note leaves no search row. The row is all lower
            // case, while the completion gets the zguid as the record has it.
            VDLSearchEngine::shared().add_to_search_index(
                NoteSearchIndexed(zguid.toLower(), title.toLower(), snippet.toLower(), text.toLower()));
            completion(zguid);
        },
        [completion, title](const plat::Error& error) {
            QVRLogger::app_log().error(QStringLiteral("sample note ") + quoted(title) + QStringLiteral(": ") +
                                       error.description);
            completion(std::nullopt);
        });
}

// Opens the stored file again through a document controller, so the log shows what can really be
// read back. A failure becomes the returned text.
QString VDLSampleNotes::read_back_summary(const QString& zguid) {
    const QString path = VDLNoteUtility::note_document_path(zguid);
    if (path.isEmpty())
        return QStringLiteral("no file");
    const auto wrapper = plat::FileWrapper::read(path);
    if (!wrapper)
        return QStringLiteral("read back failed: ") + wrapper.error().description;
    const auto document = KLPDocument::create();
    const auto controller = document ? document->document_controller() : nullptr;
    if (!controller)
        return QStringLiteral("no controller");
    plat::Error error;
    if (!controller->doc_readFromFileWrapper(wrapper.value(), KLPNotePackage::DocumentType, &error))
        return QStringLiteral("read back failed: ") + error.description;
    const auto storage = controller->doc_text_storage();
    if (!storage)
        return QStringLiteral("no text");
    // QMap keeps its keys sorted, so the kinds are logged in the same order each time.
    QMap<QString, int> kinds;
    storage->enumerateAttribute(plat::AttributeKey::Attachment, {0, storage->length()}, 0,
                                [&](const plat::Value& value, plat::Range, bool&) {
                                    if (const auto attachment = value.to_object_as<plat::TextAttachment>()) {
                                        QString kind = attachment->class_name();
                                        // Shortens the class name for the log: an
                                        // ImageTextAttachment would be counted under "Image".
                                        kind.remove(QStringLiteral("TextAttachment"));
                                        ++kinds[kind];
                                    }
                                });
    QStringList parts;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        parts << it.key() + u' ' + QString::number(it.value());
    const auto size = plat::FileManager::file_size(path);
    // Lines are the pieces between line feeds: "a\nb\n" counts as 3, and an empty text as 1. A
    // file size that can't be read shows as 0.
    return QStringLiteral("%1 lines, %2 KB, attachments: %3")
        .arg(storage->string().split(u'\n').size())
        .arg(size ? size.value() / 1024 : 0)
        .arg(parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", ")));
}
