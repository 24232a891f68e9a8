#include "Vardelle/Store/VDLLaunchRepair.h"

#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <cmath>

struct VDLLaunchRepairOperation::Candidate {
    QString zguid;
    QString path;        // the note file
    plat::Date modified; // the file's modification time
    bool has_record = false;
    // Read on the main queue.
    bool readable = false;
    QString title;
    QString snippet;
    QString body;
    QString doc_guid;
    QString web_guid;
    QString last_edit_guid;
    QString color_code;
    QStringList tags;
};

namespace {

using Candidate = VDLLaunchRepairOperation::Candidate;

// A record is older than its file when the file was changed more than this
// after the record's last save. Records are saved after their file, so a
// healthy note's file is never newer; the margin only absorbs the rounding of
// dates stored as seconds.
constexpr double kNewerMargin = 0.001;

const QString kRecoveredName = QStringLiteral("Recovered");
// Not a leftover's name (is_leftover_name), so the repair never removes it.
const QString kCleanQuitName = QStringLiteral(".quit-clean");

// Removes what interrupted writes left under `root` (all of it, or only its
// own entries), when older than the run.
void remove_leftovers(const QString& root, bool recursive, const QDateTime& run_started,
                      VDLLaunchRepair::Report& report) {
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return;
    QStringList stale;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    const QString recovered = VDLLaunchRepair::recovered_folder_path();
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // The user's recovered notes are theirs, leftovers included.
        if (!recovered.isEmpty() && info.filePath().startsWith(recovered + u'/'))
            continue;
        if (!VDLLaunchRepair::is_leftover_name(info.fileName(), info.isDir() && !info.isSymLink()))
            continue;
        // A write of this run may still be under way.
        if (info.lastModified() >= run_started)
            continue;
        stale << info.filePath();
    }
    for (const QString& path : std::as_const(stale)) {
        if (!plat::FileManager::exists(path))
            continue; // inside a staging folder removed before
        if (auto removed = plat::FileManager::remove_item(path); removed)
            report.removed << path;
        else
            report.failures << removed.error().description;
    }
}

struct RecordDates {
    QHash<QString, double> update_dates; // by zguid; NaN without a date
};

plat::Result<RecordDates> record_dates(plat::DataStack& stack) {
    return stack.perform_sync([](plat::Transaction& t) -> plat::Result<RecordDates> {
        auto found = t.fetch_all(VDLNote::fetch_request());
        if (!found)
            return found.error();
        RecordDates dates;
        for (const auto& note : plat::objects_as<VDLNote>(found.value())) {
            const auto date = note->update_date();
            dates.update_dates.insert(note->zguid(), date ? date->seconds_since_1970() : std::nan(""));
        }
        return dates;
    });
}

// The note folders and what is wrong with each. Folders move and markers go
// here; files to read become candidates.
std::vector<Candidate> look_at_note_folders(const RecordDates& records, VDLLaunchRepair::Report& report) {
    std::vector<Candidate> candidates;
    const QString notes = QVRConfig::shared().app_note_path;
    if (notes.isEmpty())
        return candidates;
    const QFileInfoList folders = QDir(notes).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& folder : folders) {
        const QString zguid = folder.fileName();
        if (!plat::is_canonical_uuid(zguid) || folder.isSymLink())
            continue;
        const bool has_record = records.update_dates.contains(zguid);
        const QString marker = QDir(folder.filePath()).filePath(VDLLaunchRepair::deletion_marker);
        if (QFileInfo::exists(marker)) {
            // The deletion was saved when the record is gone: finish it.
            // Otherwise it wasn't, and the note stays as it was.
            const QString target = has_record ? marker : folder.filePath();
            if (auto removed = plat::FileManager::remove_item(target); removed)
                report.removed << target;
            else
                report.failures << removed.error().description;
            if (!has_record)
                continue;
        }
        const QString path = VDLNoteUtility::note_document_path(zguid);
        if (path.isEmpty() || !QFileInfo(path).isFile())
            continue;
        auto modified = plat::FileManager::modification_date(path);
        if (!modified) {
            report.failures << modified.error().description;
            continue;
        }
        if (has_record) {
            const double recorded = records.update_dates.value(zguid);
            if (!std::isnan(recorded) && modified.value().seconds_since_1970() <= recorded + kNewerMargin)
                continue;
        }
        Candidate candidate;
        candidate.zguid = zguid;
        candidate.path = path;
        candidate.modified = modified.value();
        candidate.has_record = has_record;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

// Main queue: the text and version ids of the note file.
void read_note_file(Candidate& candidate, QString& error_text) {
    plat::Error error;
    const auto document = KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(candidate.path),
                                                             KLPNotePackage::DocumentType, &error);
    const auto& controller = document ? document->document_controller() : nullptr;
    const auto storage = controller ? controller->doc_text_storage() : nullptr;
    if (!storage) {
        error_text = document ? QStringLiteral("no text") : error.description;
        if (document)
            document->force_close();
        return;
    }
    candidate.readable = true;
    candidate.title = VDLNoteUtility::note_title_from_text(*storage);
    candidate.snippet = VDLNoteUtility::note_snippet_from_text(*storage);
    candidate.body = storage->string();
    if (const auto info = controller->doc_info()) {
        candidate.doc_guid = info->doc_guid();
        candidate.web_guid = info->doc_web_guid();
    }
    if (const auto preference = controller->doc_preference())
        candidate.last_edit_guid = preference->last_edited_guid();
    candidate.color_code = controller->doc_color_code();
    for (const auto& tag : controller->doc_unique_tags())
        if (tag && !tag->name().isEmpty())
            candidate.tags << tag->name().toLower();
    document->force_close();
}

std::shared_ptr<const KLPColorName> color_named(const QString& code) {
    const KLPColorNameList& colors = KLPColorsHelper::util_color_objects();
    for (const auto& color : colors)
        if (color && !code.isEmpty() && color->code() == code)
            return color;
    return colors.empty() ? nullptr : colors.front();
}

void take_file_versions(VDLNote& note, const Candidate& file) {
    note.set_doc_guid(file.doc_guid);
    note.set_web_guid(file.web_guid);
    note.set_doc_last_edit_guid(file.last_edit_guid);
    // Both dates are the file's: the note was last changed when it was
    // written. Setting update_date keeps the save from stamping it now.
    note.set_date(file.modified);
    note.set_update_date(file.modified);
}

// Store queue: the records of the files read.
plat::Result<void> apply(const std::vector<Candidate>& files, plat::Transaction& t) {
    for (const Candidate& file : files) {
        if (file.has_record) {
            auto found = VDLNoteUtility::fetch_note(file.zguid, t);
            if (!found)
                return found.error();
            if (!found.value())
                continue; // gone since it was looked at
            const auto& note = found.value();
            note->set_title(file.title);
            note->set_snippet(file.snippet);
            take_file_versions(*note, file);
            continue;
        }
        auto inserted = VDLNoteUtility::insert_new_note(file.title, file.snippet, QString(),
                                                        color_named(file.color_code), file.tags, t);
        if (!inserted)
            return inserted.error();
        const auto& note = inserted.value();
        note->set_zguid(file.zguid);
        note->set_create_date(file.modified);
        take_file_versions(*note, file);
    }
    return {};
}

} // namespace

QString VDLLaunchRepair::recovered_folder_path() {
    const QString app = QVRConfig::shared().app_path;
    return app.isEmpty() ? QString() : QDir(app).filePath(kRecoveredName);
}

plat::Result<QString> VDLLaunchRepair::move_to_recovered(const QString& zguid) {
    const QString recovered = recovered_folder_path();
    if (recovered.isEmpty())
        return make_error(generic_error::note_missing_path);
    if (auto made = plat::FileManager::create_directory(recovered); !made)
        return made.error();
    QString target = QDir(recovered).filePath(zguid);
    for (int n = 2; plat::FileManager::exists(target); ++n)
        target = QDir(recovered).filePath(QStringLiteral("%1 %2").arg(zguid, QString::number(n)));
    if (auto moved = plat::FileManager::move_item(VDLNoteUtility::note_folder_path(zguid), target); !moved)
        return moved.error();
    return target;
}

bool VDLLaunchRepair::was_recovered(const QString& zguid) {
    const QString recovered = recovered_folder_path();
    return !recovered.isEmpty() && plat::is_canonical_uuid(zguid) &&
           QFileInfo(QDir(recovered).filePath(zguid)).isDir();
}

bool VDLLaunchRepair::is_leftover_name(const QString& name, bool is_directory) {
    // FileManager::write_data_atomically: "<name>.tmp-XXXXXX" (mkostemp).
    static const QRegularExpression temporary(QStringLiteral(R"(^.+\.tmp-[A-Za-z0-9]{6}$)"));
    // FileWrapper::write of a folder: ".<name>.new-XXXXXX" (QTemporaryDir).
    static const QRegularExpression staging(QStringLiteral(R"(^\..+\.new-[A-Za-z0-9]{6}$)"));
    // VDLDocumentDataOperation: ".<name>.before-<UUID>", the copy a rollback
    // puts back; after a run that ended, the record follows the changed file.
    static const QRegularExpression kept(
        QStringLiteral(R"(^\..+\.before-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$)"));
    if (is_directory)
        return staging.match(name).hasMatch();
    return temporary.match(name).hasMatch() || kept.match(name).hasMatch();
}

QString VDLLaunchRepair::clean_quit_mark_path() {
    const QString app = QVRConfig::shared().app_path;
    return app.isEmpty() ? QString() : QDir(app).filePath(kCleanQuitName);
}

plat::Result<void> VDLLaunchRepair::mark_clean_quit() {
    const QString path = clean_quit_mark_path();
    if (path.isEmpty())
        return make_error(generic_error::note_missing_path);
    if (auto written = plat::FileManager::write_data_atomically(path, QByteArray(), 0600); !written)
        return written;
    return plat::FileManager::sync_item(QFileInfo(path).absolutePath());
}

bool VDLLaunchRepair::take_clean_quit_mark(QString& failure) {
    const QString path = clean_quit_mark_path();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    // Gone from the disk before this run writes anything: a run that ends
    // abruptly from here on must leave no mark behind.
    if (auto removed = plat::FileManager::remove_item(path); !removed) {
        failure = removed.error().description;
        return false;
    }
    if (auto synced = plat::FileManager::sync_item(QFileInfo(path).absolutePath()); !synced) {
        failure = synced.error().description;
        return false;
    }
    return true;
}

VDLLaunchRepairOperation::VDLLaunchRepairOperation(QDateTime run_started)
    : m_run_started(std::move(run_started)) {}

VDLLaunchRepairOperation::~VDLLaunchRepairOperation() = default;

plat::Result<void> VDLLaunchRepairOperation::execute() {
    QString mark_failure;
    const bool clean = VDLLaunchRepair::take_clean_quit_mark(mark_failure);
    if (!mark_failure.isEmpty())
        m_report.failures << QStringLiteral("the mark of a clean quit stays: ") + mark_failure;
    if (!clean)
        look();
    // Every step after this one runs on the main queue, the end included: the
    // operation leaves its queue before the next main-queue turn.
    const auto self = std::static_pointer_cast<VDLLaunchRepairOperation>(shared_from_this());
    plat::MainQueue::shared().async([self] { self->read_files_on_main(); });
    return {};
}

void VDLLaunchRepairOperation::look() {
    m_report.looked = true;
    const QVRConfig& config = QVRConfig::shared();
    remove_leftovers(config.app_path, true, m_run_started, m_report);
    // The defaults file's folder holds only that file and its own leftovers.
    remove_leftovers(QFileInfo(plat::UserDefaults::standard().path()).absolutePath(), false, m_run_started,
                     m_report);

    const auto stack = plat::DataStack::default_stack();
    plat::Result<RecordDates> records =
        stack ? record_dates(*stack) : plat::Result<RecordDates>(RecordDates());
    if (records)
        m_candidates = look_at_note_folders(records.value(), m_report);
    else // without the records nothing can be told apart: the files stay
        m_report.failures << records.error().description;
}

void VDLLaunchRepairOperation::read_files_on_main() {
    std::vector<Candidate> readable;
    for (Candidate& candidate : m_candidates) {
        QString error;
        read_note_file(candidate, error);
        if (candidate.readable) {
            readable.push_back(candidate);
            continue;
        }
        if (candidate.has_record) {
            // The editor reports it when the note is opened; the record stays.
            m_report.failures << QStringLiteral("%1 can't be read: %2").arg(candidate.path, error);
            continue;
        }
        auto moved = VDLLaunchRepair::move_to_recovered(candidate.zguid);
        if (moved)
            m_report.recovered << moved.value();
        else
            m_report.failures << QStringLiteral("%1 can't be read (%2) nor moved: %3")
                                     .arg(candidate.path, error, moved.error().description);
    }
    m_candidates = std::move(readable);
    store_changes();
}

void VDLLaunchRepairOperation::store_changes() {
    const auto stack = plat::DataStack::default_stack();
    if (!stack || m_candidates.empty()) {
        finish(std::nullopt, std::nullopt, true);
        return;
    }
    const auto self = std::static_pointer_cast<VDLLaunchRepairOperation>(shared_from_this());
    stack->perform([files = m_candidates](plat::Transaction& t) { return apply(files, t); },
                   [self] {
                       for (const Candidate& file : self->m_candidates) {
                           VDLSearchEngine::shared().add_to_search_index(
                               NoteSearchIndexed(file.zguid, file.title, file.snippet, file.body));
                           (file.has_record ? self->m_report.refreshed : self->m_report.adopted)
                               << file.zguid;
                       }
                       self->finish(std::nullopt, std::nullopt, true);
                   },
                   [self](const plat::Error& error) {
                       self->m_report.failures << error.description;
                       self->finish(std::nullopt, std::nullopt, true);
                   });
}
