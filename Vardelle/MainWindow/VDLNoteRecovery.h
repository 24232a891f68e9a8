#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class Window;
}
class KLPDocument;
class VDLNote;

// Where typing goes when its note cannot be written: a note that closes (or
// a program that quits) with text its save could not write leaves a copy of
// the whole note, as it was in the editor, in the profile's "Recovery"
// folder beside "Notes". The next start offers the copies back, to restore
// as new notes or to discard.
//
// When not even the copy can be written, the document itself is held in
// memory: tried again whenever another note is saved or closed and when the
// program quits, and handed back to the editor that opens the note again.
// A quit that can ask nobody (a signal, the session ending) writes what is
// still held to a last-chance folder in the user's runtime folder, which
// usually lives in memory and so takes writes when the disk is full or the
// profile read-only; its copies are offered back like the others.
//
// Main thread only.
class VDLNoteRecovery {
public:
    // One kept copy: the note's package and what was known about it.
    struct Copy {
        QString path;
        QString zguid;
        QString title;
        plat::Date kept;
        QString reason;
    };

    // "Recovery" beside the notes folder; empty before the folders are set.
    static QString recovery_folder();
    // This profile's folder in the user's runtime folder; empty when there
    // is no runtime folder or the folders are not set.
    static QString last_chance_folder();

    // Writes the document's package as it is in memory, with a description
    // beside it; answers the copy's path. The document itself is unchanged.
    [[nodiscard]] static plat::Result<QString> keep_copy(KLPDocument& document, const QString& zguid,
                                                         const QString& title, const QString& reason);
    // Copies of every held document in the last-chance folder, which then
    // holds them instead; answers how many could be written nowhere.
    static std::size_t keep_held_last_chance();
    // The copies kept, in either folder, oldest first.
    static QList<Copy> copies();
    [[nodiscard]] static plat::Result<void> discard(const Copy& copy);
    // Makes a new note holding the copy's text (through the action queue);
    // the copy goes once the note is stored. `done` runs on the main thread.
    using Restored = std::function<void(std::shared_ptr<VDLNote> note, std::optional<plat::Error> error)>;
    static void restore(const Copy& copy, Restored done = {});
    // When copies are waiting: asks whether to restore them as notes,
    // discard them or decide at a later start.
    static void offer_copies();

    // What became of a note's unsaved text.
    enum class Outcome { saved, kept, held };
    // Saves the document; failing that keeps a copy; failing that holds the
    // document in memory.
    static Outcome save_or_keep(const std::shared_ptr<KLPDocument>& document, const QString& zguid,
                                const QString& title);
    // The same after a save that failed with `reason`: a copy, else the hold.
    static Outcome keep_unsaved(const std::shared_ptr<KLPDocument>& document, const QString& zguid,
                                const QString& title, const QString& reason);
    // The held document of the note file at `url`, taken out of the hold.
    static std::shared_ptr<KLPDocument> take_held(const QUrl& url);
    static std::size_t held_count();
    // The titles of the notes held, in the order they were held.
    static QStringList held_titles();
    // Tries every held document again; answers how many are still held.
    static std::size_t retry_held();
    // Lets go of the held documents: the user chose to lose their text.
    static void forget_held();

private:
    static QList<Copy> copies_in(const QString& folder);
};
