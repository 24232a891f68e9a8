#pragma once

#include "Platform/Foundation/Date.h"
#include "Vardelle/Store/QVRBaseOperation.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// What the repair did.
struct VDLLaunchRepairReport {
    QStringList refreshed; // zguids whose record now follows its file
    QStringList adopted;   // zguids of note files given a record
    QStringList recovered; // folders moved into the Recovered folder
    QStringList removed;   // stale files and folders removed
    QStringList failures;  // what couldn't be repaired, one line each
    // False when the last run had quit cleanly: nothing was looked at.
    bool looked = false;
    bool empty() const {
        return refreshed.isEmpty() && adopted.isEmpty() && recovered.isEmpty() && removed.isEmpty() &&
               failures.isEmpty();
    }
};

// What a run that ended abruptly (killed, crashed, power lost) can leave half
// done around the notes, put right at the start of the next run:
// - a record older than its note file (the run ended between writing the
//   file and updating the record): title, snippet, dates, the document's
//   version ids and the search row are taken from the file;
// - a note file without a record (a note's creation ended before its record
//   was saved): the note gets a record in Notes and Recents with the tags and
//   colour of its text; a file that can't be read moves, with its folder, to
//   the Recovered folder;
// - a note folder marked for deletion: removed when the record is gone (the
//   deletion was saved), unmarked when the record is still there (it wasn't);
// - temporary files and staging folders of atomic writes that never ended,
//   and the copies an interrupted external change kept for its rollback.
//
// The repair runs before anything else of the run reads or writes notes:
// nothing may create a note or save one while it looks (it takes a folder
// without a record for a half-made note). Only temporary files older than
// the run are taken for stale, so writes of this run are never touched.
//
// A run that quits once every note write has ended leaves a mark saying so
// (mark_clean_quit); the next start takes the mark away and has nothing to
// repair, so it reads neither the records nor the note folders. Without the
// mark (a run killed, crashed or cut by a power loss, a first start, a quit
// whose writes didn't end) everything is looked at.
class VDLLaunchRepair {
public:
    VDLLaunchRepair() = delete;

    using Report = VDLLaunchRepairReport;

    // "Recovered" in the application folder; empty without one.
    static QString recovered_folder_path();
    // Moves an unreadable note's folder, unchanged, into the Recovered
    // folder under its zguid (a number added when that name is taken).
    // Gives the new path.
    [[nodiscard]] static plat::Result<QString> move_to_recovered(const QString& zguid);
    // Whether the Recovered folder holds a folder moved there for `zguid`.
    static bool was_recovered(const QString& zguid);
    // The file a note's folder holds while the note's complete deletion is on
    // its way to the store (VDLNoteUtility::delete_note_completely).
    static inline const QString deletion_marker = QStringLiteral(".deleting");
    // Whether a file or folder name is one an atomic write or an external
    // change leaves behind when it is interrupted.
    static bool is_leftover_name(const QString& name, bool is_directory);

    // The mark a clean quit leaves, in the application folder; empty
    // without one.
    static QString clean_quit_mark_path();
    // Leaves the mark, on disk before it returns. Only a quit after which no
    // note, record or leftover of this run can change may call it, and only
    // when this run's own repair has run.
    [[nodiscard]] static plat::Result<void> mark_clean_quit();
    // Whether the last run quit cleanly. The mark is gone from the disk when
    // this returns true, so that an abrupt end of this run is repaired at the
    // next start; a mark that can't be removed counts as none.
    static bool take_clean_quit_mark(QString& failure);
};

// Runs the repair: the look at the folders and records on the operation's
// queue, the reading of the few files it finds on the main queue (note
// documents are read there), and the record changes in one store
// transaction. Finishes on the main queue when everything is done; never
// with an error (what failed is in the report).
class VDLLaunchRepairOperation : public QVROperation<void> {
public:
    // Temporary files modified at or after `run_started` (wall-clock time,
    // not the injectable clock: file times are compared with it) stay.
    explicit VDLLaunchRepairOperation(QDateTime run_started);
    ~VDLLaunchRepairOperation() override;

    plat::Result<void> execute() override;
    // Complete once the operation has finished (from its completion block
    // on); written before, on the thread that ran each step.
    const VDLLaunchRepair::Report& report() const { return m_report; }

    struct Candidate;

private:
    // The folders and records, on the operation's queue.
    void look();
    void read_files_on_main();
    void store_changes();

    QDateTime m_run_started;
    VDLLaunchRepair::Report m_report;
    std::vector<Candidate> m_candidates;
};
