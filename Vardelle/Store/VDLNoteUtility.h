#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Store/Predicate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class AttributedString;
class FileWrapper;
class Image;
class ObjectContext;
class Transaction;
struct FetchRequest;
} // namespace plat

class KLPColorName;
class KLPTagObject;
class VDLColor;
class VDLJsonNoteLabels;
class VDLLabel;
class VDLNote;

// Posted on the default notification centre, object the note's zguid text,
// after a note's list picture was rewritten and its cache entry removed.
inline const QString VDLNoteThumbChanged = QStringLiteral("VDLNoteThumbChanged");

// The order of the note list. The raw value is what the user default
// "LarkspanNotesSort" stores.
enum class notes_sort { date_modified, date_created, title };
QString raw_value(notes_sort sort); // "modified", "created", "title"
std::optional<notes_sort> notes_sort_from_raw(const QString& raw);

// What ties a note record to its files on disk, and the record queries and
// label changes the note operations share.
//
// Files: each note has a folder of its own in the notes folder, named by its
// zguid, holding its document file "<zguid>.kelpin" and its list picture
// "thumb.png". A zguid names a folder only in its canonical UUID form:
// zguids arrive from sync and scripts, and anything else ("../x") could
// reach outside the notes folder, so it gets no folder at all.
//
// Record operations run inside the caller's transaction, change records
// only there and never save. File writes happen at once on the calling
// thread; file removals wait for the transaction's commit.
class VDLNoteUtility {
public:
    VDLNoteUtility() = delete;

    // MARK: Note files

    // The note's folder, created with missing parents when absent; none
    // without a notes folder, for a zguid that is not canonical, or when
    // the folder cannot be made (logged).
    static std::optional<QUrl> note_folder_url(const VDLNote& note);
    // "<folder>/<zguid>.kelpin"; creates the folder, not the file.
    static std::optional<QUrl> note_document_url(const VDLNote& note);
    // The same path for reading: creates nothing; empty without a notes
    // folder or for a zguid that is not canonical.
    static QString note_document_path(const QString& zguid);
    // The note's folder path for reading: creates nothing; empty as above.
    static QString note_folder_path(const QString& zguid);
    // Writes the document of a new note: the "New Note" heading in the first
    // theme's style (no heading without a theme), a newline, then `text`
    // without attributes. Gives the string written.
    [[nodiscard]] static plat::Result<std::shared_ptr<plat::AttributedString>>
    create_note_document(const VDLNote& note, const std::optional<QString>& text);
    // Inserts a note with its document, title and snippet, linked to the
    // Notes, Recents and first-colour labels. Nothing is written when a
    // label is missing.
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLNote>>
    create_note_record(const std::optional<QString>& text, plat::Transaction& transaction);
    // The same with a tag (its text, "#" included) after the heading, as
    // typing it leaves it: with the tag attributes and in the document's list
    // of tags, which an editor files the note by. The note is filed under
    // the tag.
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLNote>>
    create_tagged_note_record(const QString& tag_text, plat::Transaction& transaction);
    // The same with the whole text of the note given (an import); the
    // document holds exactly `content`, and the tags marked in it are the
    // note's tags.
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLNote>>
    create_note_record_content(const std::shared_ptr<plat::AttributedString>& content,
                               plat::Transaction& transaction);
    // The note's document holding `content`, and `tags` when there are any.
    [[nodiscard]] static plat::Result<void>
    write_note_document(const VDLNote& note, const plat::AttributedString& content,
                        const QList<std::shared_ptr<KLPTagObject>>& tags = {});
    // The record and its labels around a document that `write_document`
    // writes for the new note.
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLNote>> create_note_record_with(
        plat::Transaction& transaction,
        const std::function<plat::Result<std::shared_ptr<plat::AttributedString>>(const VDLNote&)>&
            write_document);
    // Unlinks the note from every label (recounting), deletes the record,
    // and once the transaction has committed removes the note's folder and
    // its row of the full-text index. A transaction that fails keeps both.
    // An error (a label that cannot be read) leaves the transaction to be
    // rolled back: the caller returns it.
    [[nodiscard]] static plat::Result<void> delete_note_completely(const std::shared_ptr<VDLNote>& note,
                                                                   plat::Transaction& transaction);
    // The same for a caller that keeps notes in a folder of its own (sync's
    // configuration): `folder` is the note's folder, empty when it has none.
    [[nodiscard]] static plat::Result<void> delete_note_completely(const std::shared_ptr<VDLNote>& note,
                                                                   plat::Transaction& transaction,
                                                                   const QString& folder);
    // The note's tag labels (kind 0).
    static QList<std::shared_ptr<VDLLabel>> note_tag_labels(const VDLNote& note);
    // Makes the note's tag labels those named (lower-cased; "#" not
    // included), unlinking the others and creating missing labels. Stops at
    // the first error, which the caller returns so that the transaction rolls
    // back with no part of the change saved.
    [[nodiscard]] static plat::Result<void> set_note_tags(const std::shared_ptr<VDLNote>& note,
                                                          const QStringList& tag_names,
                                                          plat::Transaction& transaction);
    // The per-name step of set_note_tags.
    [[nodiscard]] static plat::Result<void> add_note_tag(const QString& name, plat::Transaction& transaction,
                                                         const std::shared_ptr<VDLNote>& note);
    // Reads the note list's fetches in batches of 20.
    static void batch_fetch_tweak(plat::FetchRequest& request);

    // Every change of a note's membership in a label goes through these, so
    // that the counts follow. A note made in the transaction, outside the
    // Trash, joining a label adds one to its count; adding to the Trash
    // recounts all the note's labels, any other add the label; removing from it recounts the Trash label
    // (fetched by kind) and the note's remaining labels. A recount may delete a tag or colour label left
    // without notes. Removing from the Trash fails when the Trash label cannot be read; the counts are then
    // unknown and the caller returns the error.
    [[nodiscard]] static plat::Result<void> attach_note(const std::shared_ptr<VDLLabel>& label,
                                                        const std::shared_ptr<VDLNote>& note,
                                                        plat::Transaction& transaction);
    [[nodiscard]] static plat::Result<void> detach_note(const std::shared_ptr<VDLLabel>& label,
                                                        const std::shared_ptr<VDLNote>& note,
                                                        plat::Transaction& transaction);

    // A new note record filed under Notes, Recents, `color` and the tags
    // named, with its title, snippet and editor mark; the caller sets its
    // dates and flags. Fails when a label can't be read or made.
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLNote>>
    insert_new_note(const QString& title, const QString& snippet, const QString& editor,
                    const std::shared_ptr<const KLPColorName>& color, const QStringList& tags,
                    plat::Transaction& transaction);
    // Writes the package of a note inserted in `transaction` into the
    // note's folder, which a rollback removes again so that no orphan file
    // stays behind. Answers the folder.
    [[nodiscard]] static plat::Result<QString>
    write_new_note_package(const VDLNote& note, plat::FileWrapper& package, plat::Transaction& transaction);

    // MARK: Title, snippet, list picture

    // The first non-blank line, attachments and outer spaces and tabs
    // removed, cut to 30 user-perceived characters plus "..."; a leading "-"
    // dropped; "***" when nothing is left.
    static QString note_title_from_text(const plat::AttributedString& text);
    // The second to tenth non-blank lines, each without a leading "-",
    // joined by spaces.
    static QString note_snippet_from_text(const plat::AttributedString& text);
    // "thumb.png" of the note's folder, from the image cache or read into it;
    // none when it cannot be read.
    static std::optional<plat::Image> note_thumbnail(const VDLNote& note);
    // The key of a note's list picture in the image cache.
    static QString thumbnail_cache_key(const QString& zguid);

    // MARK: Queries

    [[nodiscard]] static plat::Result<std::shared_ptr<VDLNote>> fetch_note(const QString& zguid,
                                                                           plat::ObjectContext& context);
    // The note whose zguid is `zguid` in any case and that matches `also`:
    // the indexed exact and upper-case matches first, the case-insensitive
    // one (which reads every note) only when those find nothing.
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLNote>>
    fetch_note_in_any_case(const QString& zguid, const plat::Predicate& also, plat::ObjectContext& context);
    // One query for all; zguids without a note give nothing.
    [[nodiscard]] static plat::Result<QList<std::shared_ptr<VDLNote>>>
    fetch_notes(const QStringList& zguids, plat::ObjectContext& context);
    // Unlinks the note from every label and sets to_delete; the record stays
    // until notes_to_purge finds it a day later.
    [[nodiscard]] static plat::Result<void> mark_note_deleted(const std::shared_ptr<VDLNote>& note,
                                                              plat::Transaction& transaction);
    // Notes marked deleted whose update_date is at least 86400 s old, newest
    // date first.
    [[nodiscard]] static plat::Result<QList<std::shared_ptr<VDLNote>>>
    notes_to_purge(plat::Transaction& transaction);
    // Makes the note's labels match a synced list, by unique name.
    [[nodiscard]] static plat::Result<void> merge_note_labels(const std::shared_ptr<VDLNote>& note,
                                                              const VDLJsonNoteLabels& labels,
                                                              plat::Transaction& transaction);
    // Moves the note to the colour's label (created when missing); nothing
    // without a colour or when the note has that colour already.
    [[nodiscard]] static plat::Result<void> move_note_color(const std::shared_ptr<VDLNote>& note,
                                                            const std::shared_ptr<const KLPColorName>& color,
                                                            plat::Transaction& transaction);

    // MARK: Notes as values

    // A copy of the note's zguid; a null text for no note.
    static QString zguid_of_note(const VDLNote* note);
    // The notes' zguids in list order, notes without one left out; none for
    // no list.
    static std::optional<QStringList>
    zguids_of_notes(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes);
    // The first of the note's labels of kind 1 that is a colour record.
    static std::shared_ptr<VDLColor> color_label_of_note(const VDLNote& note);
};
