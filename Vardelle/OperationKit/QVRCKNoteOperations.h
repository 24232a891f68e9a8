#pragma once

// The older note operations: one "Note" record per note in the older layer's
// zone of the private database, in a format of its own, and the merge of a
// download of those records into the note store. Nothing in the program
// creates them (sync runs through VDLCloudSync); they are what a caller of
// the older layer can rely on.
//
// The older record: "zguid" names the note (records and notes pair by it,
// never by record name); "sync_guid", "title" (a text, or an asset holding
// the note's document), "web_guid", "doc_guid", "is_deleted", "is_pinned",
// "version" (integers) and "labels" (an asset holding the note's labels as
// JSON). A value of another type counts as absent, key by key.

#include "Vardelle/OperationKit/QVRCKOperations.h"
#include "Vardelle/Store/QVRDataOperation.h"

#include <QTemporaryDir>

class VDLNote;

// Makes sure one record exists for `record_zguid`: the records of the type
// `record_name` whose "zguid" equals it are queried; the first found is the
// result (the others are deleted), or `note_record` is saved and is the
// result when none was found.
class QVRCKUpdateNoteOperation : public QVRCKOperation {
public:
    std::optional<QString> record_name;
    std::optional<QString> record_zguid;
    std::optional<plat::CloudRecord> note_record;

    plat::Result<void> execute() override;
};

// Keeps the first of `records` (or, when not set, of the records its first
// dependency found) and deletes the others; saves `note_record` when the
// list is empty. The result is the kept or the saved record.
class QVRCKManagerNoteRecordsOperation : public QVRCKOperation {
public:
    std::optional<QList<plat::CloudRecord>> records;
    std::optional<plat::CloudRecord> note_record;

    plat::Result<void> run_on_database(const std::shared_ptr<plat::CloudContainer>& database) override;
};

// Every "Note" record of the older zone, with their assets kept in a folder
// that lives as long as the operation: a merge that runs after the query
// still reads them.
class QVRCKGetNoteRecordsOperation : public QVRCKGetRecordsOperation {
public:
    QVRCKGetNoteRecordsOperation();
    plat::Result<void> run_on_database(const std::shared_ptr<plat::CloudContainer>& database) override;

private:
    QTemporaryDir m_assets;
};

// Downloads every "Note" record and merges them into the store.
class QVRCKSyncNoteOperation : public QVRBaseOperation {
public:
    std::shared_ptr<QVRCKStatus> ck_status;

    plat::Result<void> execute() override;
};

// The merge, in one store transaction: each note takes the values of the
// record of its zguid (the later of two records with one zguid); a record
// without a note becomes a new note of that zguid. A record whose zguid is
// not a canonical note identifier is left out: it would name a folder.
// Records: `records`, else the result of the first dependency.
class QVRCKSyncNoteRecordsDataOperation : public QVRDataOperation<void> {
public:
    std::shared_ptr<QVRCKStatus> ck_status;
    std::optional<QList<plat::CloudRecord>> records;

    plat::Result<void> data_body(plat::Transaction& transaction) override;
};

// A note with the record that belongs to it; equal and hashed by the note's
// zguid (an absent zguid counts as the empty text).
struct VDLNoteRecordPair {
    std::shared_ptr<VDLNote> vdl_note;
    plat::CloudRecord record;

    QString key() const;
    friend bool operator==(const VDLNoteRecordPair& a, const VDLNoteRecordPair& b) {
        return a.key() == b.key();
    }
};
size_t qHash(const VDLNoteRecordPair& pair, size_t seed = 0);

// Applies one older record to a note inside the transaction.
[[nodiscard]] plat::Result<void> merge_note_record(const std::shared_ptr<VDLNote>& note,
                                                   const plat::CloudRecord& record,
                                                   plat::Transaction& transaction);
