/*
 * Makes sure that one cloud record exists for a zguid, and merges a download of all older note
 * records into the note store. Both jobs are chains of child operations on a sub-queue that runs
 * one at a time, where a later child reads the list that its first dependency left as its result.
 * The merge pairs records with notes by zguid, creates notes for the records left over, and
 * applies each record through merge_note_record. A new document is first written beside the old
 * one and takes its place only after the transaction commits.
 */
#include "Vardelle/OperationKit/QVRCKNoteOperations.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLJsonLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Sync/VDLCloudStoreUpdates.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdio>
#include <mutex>

namespace {

const QString kNoteType = QStringLiteral("Note");
// No note document or label list of the older format comes near this.
constexpr qint64 kLargestAsset = qint64(256) * 1024 * 1024;

// The records a preceding operation of a chain found; none when it found no
// list of records.
std::optional<QList<plat::CloudRecord>> records_of_first_dependency(const plat::Operation& op) {
    // This local list keeps the dependency alive while the raw pointer below is in use.
    const auto dependencies = op.dependencies();
    if (dependencies.empty())
        return std::nullopt;
    const auto* before = dynamic_cast<const QVRBaseOperation*>(dependencies.front().get());
    if (!before)
        return std::nullopt;
    const std::optional<plat::Value> result = before->result();
    // An empty array passes and gives an empty list. Callers must keep that apart from no list:
    // the first means that nothing was found, the second makes them end with missing_record.
    if (!result || !result->is_array())
        return std::nullopt;
    QList<plat::CloudRecord> records;
    for (const plat::Value& value : result->to_array()) {
        const auto record = value.to_object_as<QVRCKRecordObject>();
        // One element that is not a record voids the whole list, so a caller does not work on part
        // of a result.
        if (!record)
            return std::nullopt;
        records.append(record->record);
    }
    return records;
}

std::optional<int> int32_field(const plat::CloudRecord& record, const QString& key) {
    const auto value = record.get<qint64>(key);
    // The range is checked before the cast: 3000000000 lies above INT_MAX (2147483647) and gives
    // nothing, so the caller's default applies instead of a changed number.
    if (!value || *value < INT_MIN || *value > INT_MAX)
        return std::nullopt;
    return int(*value);
}

plat::Result<QByteArray> read_asset(const plat::CloudAsset& asset) {
    QFile file(asset.file_path);
    if (!file.open(QIODevice::ReadOnly))
        return plat::Error(QStringLiteral("NSCocoaErrorDomain"), 260,
                           QStringLiteral("The asset file could not be read."));
    // The size is checked before readAll, so a larger file is refused without being loaded. A file
    // of exactly 268435456 bytes still passes.
    if (file.size() > kLargestAsset)
        return plat::Error(QStringLiteral("NSCocoaErrorDomain"), 260,
                           QStringLiteral("The asset file is too large."));
    return file.readAll();
}

} // namespace

// --- making sure of one record

plat::Result<void> QVRCKUpdateNoteOperation::execute() {
    if (!record_zguid)
        return make_error(generic_error::note_missing_zguid);
    auto query = std::make_shared<QVRCKGetRecordOperation>();
    query->ck_status = ck_status;
    query->record_name = record_name;
    query->predicate = QList<plat::CloudQueryFilter>{
        {QStringLiteral("zguid"), plat::CloudQueryFilter::Comparison::equals, *record_zguid}};
    // manager->records stays unset, which makes the manager take the query's result through its
    // first dependency. The query must therefore stand before it in the chain.
    auto manager = std::make_shared<QVRCKManagerNoteRecordsOperation>();
    manager->ck_status = ck_status;
    manager->note_record = note_record;
    sub_queue().set_max_concurrent_operation_count(1);
    run_chain({query, manager}, chain_mode::op_last);
    return {};
}

plat::Result<void>
QVRCKManagerNoteRecordsOperation::run_on_database(const std::shared_ptr<plat::CloudContainer>&) {
    const std::optional<QList<plat::CloudRecord>> found =
        records ? records : records_of_first_dependency(*this);
    if (!found)
        return make_cloudkit_error(cloudkit_error::missing_record);
    OperationList children;
    if (found->isEmpty()) {
        auto save = std::make_shared<QVRCKSaveRecordOperation>();
        save->ck_status = ck_status;
        // note_record is not checked here: the save itself ends with missing_record when it is
        // unset.
        save->record = note_record;
        children.push_back(save);
    } else {
        // With three records found, mid(1) hands the second and third to the deletion and the
        // first is kept. With one found, the deletion is left out.
        if (found->size() > 1) {
            auto extra = std::make_shared<QVRCKDeleteRecordsOperation>();
            extra->ck_status = ck_status;
            extra->records = found->mid(1);
            children.push_back(extra);
        }
        // The deletion yields no record, so a last child with no other work hands the kept one on
        // as the chain's result. It holds its own copy, because found ends with this method.
        auto keep = std::make_shared<QVRBaseOperation>();
        keep->set_execute_block([kept = found->first()](QVRBaseOperation& op) -> plat::Result<void> {
            op.finish(plat::Value(std::make_shared<QVRCKRecordObject>(kept)), std::nullopt, true);
            return {};
        });
        children.push_back(keep);
    }
    sub_queue().set_max_concurrent_operation_count(1);
    run_chain(children, chain_mode::op_last);
    return {};
}

// --- downloading and merging

QVRCKGetNoteRecordsOperation::QVRCKGetNoteRecordsOperation() {
    // The base class leaves record_name unset. run_on_database below reads it without a check, so
    // it must stay set.
    record_name = kNoteType;
}

plat::Result<void>
QVRCKGetNoteRecordsOperation::run_on_database(const std::shared_ptr<plat::CloudContainer>& database) {
    // Checked before the query starts, since the record callback has no other place to keep an
    // asset.
    if (!m_assets.isValid())
        return plat::Error(QStringLiteral("NSCocoaErrorDomain"), 512,
                           QStringLiteral("No folder for the downloaded notes."));
    // Both callbacks hold self, so the operation, and with it the folder m_assets, lives until the
    // query has finished.
    const auto self = std::static_pointer_cast<QVRCKGetNoteRecordsOperation>(shared_from_this());
    struct Received {
        std::mutex lock;
        plat::ValueList records;
    };
    const auto received = std::make_shared<Received>();
    plat::CloudQueryOperation op;
    op.zone = zone;
    op.record_type = *record_name;
    op.record_matched = [self, received](const plat::CloudRecordID&,
                                         const plat::CloudResult<plat::CloudRecord>& r) {
        if (!r.ok())
            return;
        // The server's asset files are gone once this returns: each asset
        // is linked or copied into the operation's folder.
        plat::CloudRecord record = r.value();
        for (auto it = record.fields.begin(); it != record.fields.end(); ++it) {
            auto* asset = std::get_if<plat::CloudAsset>(&*it);
            if (!asset)
                continue;
            // A fresh UUID as the name keeps the assets of different records and fields from
            // colliding in the one folder.
            const QString kept = QDir(self->m_assets.path()).filePath(plat::new_uuid_string());
            // When the file cannot be kept, its path is emptied. merge_note_record treats an empty
            // path like an absent asset and leaves that part of the note alone.
            if (plat::FileManager::link_or_copy_item(asset->file_path, kept).ok())
                asset->file_path = kept;
            else
                asset->file_path.clear();
        }
        // Taken only after the assets are in place, so the file work does not hold up other
        // callbacks.
        std::lock_guard guard(received->lock);
        received->records.append(plat::Value(std::make_shared<QVRCKRecordObject>(record)));
    };
    op.finished = [self, received](std::optional<plat::CloudError> error) {
        plat::ValueList records;
        {
            std::lock_guard guard(received->lock);
            records = received->records;
        }
        // The records received so far are handed over even when the query ends with an error; both
        // go to finish together.
        self->finish(plat::Value(std::move(records)), error ? std::optional(error->to_error()) : std::nullopt,
                     true);
    };
    database->add(std::move(op));
    return {};
}

plat::Result<void> QVRCKSyncNoteOperation::execute() {
    auto download = std::make_shared<QVRCKGetNoteRecordsOperation>();
    download->ck_status = ck_status;
    auto merge = std::make_shared<QVRCKSyncNoteRecordsDataOperation>();
    merge->ck_status = ck_status;
    sub_queue().set_max_concurrent_operation_count(1);
    // The merge reads files in the download's folder, so the download operation must still exist
    // while the merge runs.
    run_chain({download, merge}, chain_mode::op_none);
    return {};
}

plat::Result<void> QVRCKSyncNoteRecordsDataOperation::data_body(plat::Transaction& transaction) {
    const std::optional<QList<plat::CloudRecord>> found =
        records ? records : records_of_first_dependency(*this);
    if (!found)
        return make_cloudkit_error(cloudkit_error::missing_record);
    if (!ck_status)
        return make_cloudkit_error(cloudkit_error::missing_ck_status);
    // For records with the zguids A, B, A, order becomes A, B, and by_zguid holds the third record
    // for A, because a later insert replaces the earlier one.
    QHash<QString, plat::CloudRecord> by_zguid;
    QStringList order; // first arrival of each zguid
    for (const plat::CloudRecord& record : *found) {
        const auto zguid = record.get<QString>(QStringLiteral("zguid"));
        if (!zguid || zguid->isEmpty())
            continue;
        if (!by_zguid.contains(*zguid))
            order.append(*zguid);
        by_zguid.insert(*zguid, record);
    }
    auto notes = transaction.fetch_all(VDLNote::fetch_request());
    if (!notes)
        return notes.error();
    // Two notes with one zguid compare equal, and QSet keeps the element it already has, so only
    // the first one fetched is merged.
    QSet<VDLNoteRecordPair> pairs;
    QSet<QString> paired;
    for (const auto& note : plat::objects_as<VDLNote>(notes.value())) {
        const QString zguid = note->zguid();
        if (zguid.isEmpty() || !by_zguid.contains(zguid))
            continue;
        pairs.insert(VDLNoteRecordPair{note, by_zguid.value(zguid)});
        paired.insert(zguid);
    }
    for (const VDLNoteRecordPair& pair : pairs)
        if (auto merged = merge_note_record(pair.vdl_note, pair.record, transaction); !merged)
            return merged.error();
    // Walking order instead of the hash creates new notes in the order their records arrived,
    // which a QHash does not preserve.
    for (const QString& zguid : order) {
        if (paired.contains(zguid))
            continue;
        // An unusable zguid skips just this record, whereas a failed creation or merge ends the
        // whole body with its error.
        if (!plat::is_canonical_uuid(zguid)) {
            QVRLogger::app_log().warn(QStringLiteral("older note record with an unusable zguid left out"));
            continue;
        }
        auto note = cloud_create_local_note(zguid, false, transaction);
        if (!note)
            return note.error();
        if (auto merged = merge_note_record(note.value(), by_zguid.value(zguid), transaction); !merged)
            return merged.error();
    }
    return {};
}

QString VDLNoteRecordPair::key() const {
    return vdl_note ? vdl_note->zguid() : QString();
}

// Hashes the same key that operator== compares. QSet needs equal pairs to have equal hashes, so
// the two must change together.
size_t qHash(const VDLNoteRecordPair& pair, size_t seed) {
    return qHash(pair.key(), seed);
}

// The record's values replace the note's. A value that is absent, of another type or out of range
// does not keep the old one but falls back to empty text, to 0, or to 1 for the version.
plat::Result<void> merge_note_record(const std::shared_ptr<VDLNote>& note, const plat::CloudRecord& record,
                                     plat::Transaction& transaction) {
    const auto sync_guid = record.get<QString>(QStringLiteral("sync_guid"));
    // An equal sync_guid is taken to mean that this record was applied before, so nothing is
    // written. A note without a sync_guid is not skipped, even when the record has none either.
    if (!note->sync_guid().isEmpty() && sync_guid == note->sync_guid()) {
        QVRLogger::app_log().verbose(QStringLiteral("same record"));
        return {};
    }
    note->set_title(record.get<QString>(QStringLiteral("title")).value_or(QString()));
    note->set_web_guid(record.get<QString>(QStringLiteral("web_guid")).value_or(QString()));
    note->set_doc_guid(record.get<QString>(QStringLiteral("doc_guid")).value_or(QString()));
    note->set_sync_guid(sync_guid.value_or(QString()));
    note->set_to_delete(int32_field(record, QStringLiteral("is_deleted")).value_or(0));
    note->set_is_pinned(int32_field(record, QStringLiteral("is_pinned")).value_or(0));
    note->set_versionx(int32_field(record, QStringLiteral("version")).value_or(1));
    note->set_editor(plat::new_uuid_string());

    if (const auto document = record.get<plat::CloudAsset>(QStringLiteral("title"));
        document && !document->file_path.isEmpty()) {
        auto bytes = read_asset(*document);
        if (!bytes)
            return bytes.error();
        const std::optional<QUrl> url = VDLNoteUtility::note_document_url(*note);
        if (!url)
            return make_error(generic_error::note_missing_path);
        // The new document takes the old one's place only when the records
        // that describe it are saved; until then the old one stays whole.
        const QString path = url->toLocalFile();
        // The staged file lies in the document's own folder, which keeps the later rename within
        // one directory. The UUID in its name keeps two merges of one note apart.
        const QString staged =
            path + QStringLiteral(".") + plat::new_uuid_string() + QStringLiteral(".merge");
        QFile out(staged);
        // A short write counts as a failure, and flush empties QFile's buffer so that an error
        // such as a full disk shows here, before the replacement is scheduled.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes.value()) != bytes.value().size() ||
            !out.flush()) {
            // Read before close, which can clear the error text.
            const QString why = out.errorString();
            out.close();
            QFile::remove(staged);
            return plat::Error(QStringLiteral("NSCocoaErrorDomain"), 512, why);
        }
        out.close();
        transaction.after_commit([staged, path] {
            // On POSIX systems rename replaces an existing file in one step, so a reader finds the
            // old document or the new one, not a part of either.
            if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()) !=
                0) {
                QVRLogger::app_log().error(
                    QStringLiteral("older note merge: the document could not be put in place"));
                QFile::remove(staged);
            }
        });
        // This also serves the label steps below: if they fail and the transaction rolls back, the
        // document already staged is removed.
        transaction.after_rollback([staged] { QFile::remove(staged); });
    }
    if (const auto labels = record.get<plat::CloudAsset>(QStringLiteral("labels"));
        labels && !labels->file_path.isEmpty()) {
        auto bytes = read_asset(*labels);
        if (!bytes)
            return bytes.error();
        auto decoded = VDLJsonNoteLabels::decode(bytes.value());
        if (!decoded)
            return decoded.error();
        if (auto merged = VDLNoteUtility::merge_note_labels(note, *decoded.value(), transaction); !merged)
            return merged.error();
    }
    return {};
}
