// Note files and the tag labels of a note.
#include "Vardelle/Store/VDLNoteUtility.h"

#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Themes/KLPThemeManager.h"
#include "Orvane/Core/Themes/KLPThemeObject.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLColorUtility.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLLaunchRepair.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLSearchEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kLabelEntity = QStringLiteral("VDLLabel");

// The note's folder path, made of the notes folder and the canonical zguid,
// without looking at the disk; null when either is missing.
QString plain_folder_path(const QString& zguid) {
    // Both checks come before the join. With an empty notes path, QDir would mean the current
    // directory, and the result would be a bare relative name that reads and writes would follow.
    const QString notes = QVRConfig::shared().app_note_path;
    if (notes.isEmpty() || !plat::is_canonical_uuid(zguid))
        return {};
    return QDir(notes).filePath(zguid);
}

// Whether the note's folder is a symbolic link, which would lead every read
// and write of the note to wherever it points, outside the profile.
bool folder_is_link(const QString& path) {
    // isSymLink looks at the entry itself, not at its target, so a link whose target is gone is
    // still caught. A path that does not exist yet is no link and passes, which lets
    // made_note_folder go on to create it.
    return !path.isEmpty() && QFileInfo(path).isSymLink();
}

// The note's folder path; null when the notes folder or a canonical zguid
// is missing, or when the folder is a symbolic link (refused, as the package
// reader refuses links). Creates nothing.
QString folder_path(const QString& zguid) {
    const QString path = plain_folder_path(zguid);
    // A null result therefore has three possible causes. made_note_folder, which has to name the
    // cause, repeats the tests one by one when it gets null.
    if (folder_is_link(path)) {
        QVRLogger::app_log().error(QStringLiteral("note folder refused, a symbolic link: ") + path);
        return {};
    }
    return path;
}

QString localized(const QString& text) {
    return plat::Bundle::named(QStringLiteral("Vardelle")).localized_string(text, text);
}

// The attributes of a first-level heading in the first theme's style; none
// without a theme.
std::optional<plat::ValueMap> first_heading_attributes() {
    // The heading is looked up by its number, 1, and the theme by its place in the list, so the
    // result does not depend on which theme is in use.
    const auto heading =
        KLPHeadingHelper::heading_for_outline_type(KLPHeadingHelper::outline_tye_for_number(plat::Value(1)));
    const KLPThemeList themes = KLPThemeManager::shared().themes();
    if (!heading || themes.isEmpty())
        return std::nullopt;
    // A first entry that is not a KLPThemeObject counts as no theme. The list is not searched
    // further.
    auto theme = std::dynamic_pointer_cast<KLPThemeObject>(themes.first());
    if (!theme)
        return std::nullopt;
    // The theme is set on a configuration made for this call, so no configuration in use elsewhere
    // changes.
    auto configuration = std::make_shared<KLPOrvaneEngineConfiguration>();
    configuration->update_theme(theme);
    return KLPHeadingHelper::heading_attributes_orvane_configuration(*heading, configuration);
}

// A new note's text: the "New Note" heading in the first theme's style (no
// heading without a theme), a newline, then `rest`.
std::shared_ptr<plat::AttributedString> new_note_text(const plat::AttributedString& rest) {
    // With a theme and `rest` "abc" this gives "New Note\nabc", from which the title becomes "New
    // Note" and the snippet "abc". Without one it gives "\nabc": the newline stays, and the title
    // is then taken from "abc".
    auto string = std::make_shared<plat::MutableAttributedString>();
    if (const auto attributes = first_heading_attributes())
        string->appendAttributedString(
            plat::AttributedString(localized(QStringLiteral("New Note")), *attributes));
    string->appendAttributedString(plat::AttributedString(QStringLiteral("\n")));
    string->appendAttributedString(rest);
    return string;
}

// The note's folder, made when missing. Fails with the generic missing-path
// error, followed by why: no notes folder, an id that is no zguid, or the
// folder that could not be made (a read-only notes folder, a full disk).
plat::Result<QString> made_note_folder(const QString& zguid) {
    // A folder already on the disk skips the creation step and is answered as it is, so this can
    // be called again for the same note. Each failure adds its cause to the one generic error made
    // up front.
    const QString path = folder_path(zguid);
    plat::Error error = make_error(generic_error::note_missing_path);
    if (path.isEmpty()) {
        // folder_path answers null for a link as well as for a missing part. The link is tested
        // first, on the plain path, because that path is non-null just when the notes folder and
        // the id are both good; what remains is a missing notes folder, then a bad id.
        if (folder_is_link(plain_folder_path(zguid))) {
            plat::add_cause(
                error,
                QStringLiteral("The note's folder “%1” is a symbolic link").arg(plain_folder_path(zguid)));
        } else if (QVRConfig::shared().app_note_path.isEmpty()) {
            plat::add_cause(error, QStringLiteral("There is no notes folder"));
        } else {
            QVRLogger::app_log().error(QStringLiteral("note_url_dir refused zguid ") + zguid);
            plat::add_cause(error, QStringLiteral("The note's id is not valid"));
        }
        return error;
    }
    if (!plat::FileManager::is_directory(path)) {
        if (auto made = plat::FileManager::create_directory(path); !made) {
            QVRLogger::app_log().error(QStringLiteral("note_url_dir ") + made.error().description);
            const QString notes = QVRConfig::shared().app_note_path;
            // The reason text is compared with the cleaned path, so a configured "/home/u/notes/"
            // matches a message that says "/home/u/notes". When the wording does not match, the
            // reason from create_directory is passed on unchanged.
            const bool notes_read_only = made.error().failure_reason.startsWith(
                QStringLiteral("The folder “%1” is read-only").arg(QDir::cleanPath(notes)));
            plat::add_cause(error, notes_read_only
                                       ? QStringLiteral("The notes folder “%1” is read-only").arg(notes)
                                       : made.error().failure_reason);
            return error;
        }
    }
    return path;
}

// The path for callers that must report why it failed. The public note_folder_url and
// note_document_url reduce the same failure to an empty optional.
plat::Result<QUrl> note_document_url_or_error(const VDLNote& note) {
    plat::Result<QString> folder = made_note_folder(note.zguid());
    if (!folder)
        return folder.error();
    return QUrl::fromLocalFile(
        QDir(folder.value()).filePath(note.zguid() + u'.' + KLPNotePackage::Extension));
}

} // namespace

// Asking for the URL has a side effect: the folder exists on the disk afterwards. Code that just
// wants to look should use note_folder_path instead.
std::optional<QUrl> VDLNoteUtility::note_folder_url(const VDLNote& note) {
    const plat::Result<QString> folder = made_note_folder(note.zguid());
    if (!folder)
        return std::nullopt;
    return QUrl::fromLocalFile(folder.value());
}

std::optional<QUrl> VDLNoteUtility::note_document_url(const VDLNote& note) {
    const std::optional<QUrl> folder = note_folder_url(note);
    if (!folder)
        return std::nullopt;
    return QUrl::fromLocalFile(
        QDir(folder->toLocalFile()).filePath(note.zguid() + u'.' + KLPNotePackage::Extension));
}

QString VDLNoteUtility::note_folder_path(const QString& zguid) {
    return folder_path(zguid);
}

// The empty test is needed because joining the file name to an empty folder would give a relative
// path, not an empty one.
QString VDLNoteUtility::note_document_path(const QString& zguid) {
    const QString folder = folder_path(zguid);
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(zguid + u'.' + KLPNotePackage::Extension);
}

plat::Result<std::shared_ptr<plat::AttributedString>>
VDLNoteUtility::create_note_document(const VDLNote& note, const std::optional<QString>& text) {
    // Asked first so that a note without a usable folder fails before any text is built. The URL
    // itself is dropped, as write_note_document works it out again.
    if (const plat::Result<QUrl> url = note_document_url_or_error(note); !url)
        return url.error();
    // A missing text and an empty one give the same document: the heading, if there is one, and
    // the newline.
    const auto string = new_note_text(text ? plat::AttributedString(*text) : plat::AttributedString());
    if (auto written = write_note_document(note, *string); !written)
        return written.error();
    return string;
}

// Archives the text, and the tags if any, puts them into a directory wrapper in memory, zips that
// into one file and writes the file in a single step. Everything that can fail before the write
// does so while an earlier document of the note is still untouched.
plat::Result<void> VDLNoteUtility::write_note_document(const VDLNote& note,
                                                       const plat::AttributedString& content,
                                                       const QList<std::shared_ptr<KLPTagObject>>& tags) {
    const plat::Result<QUrl> url = note_document_url_or_error(note);
    if (!url)
        return url.error();
    plat::Result<QByteArray> archive =
        plat::archived_data(plat::Value(std::make_shared<plat::AttributedString>(content)));
    if (!archive)
        return archive.error();
    auto folder = plat::FileWrapper::directory();
    folder->add_regular_file(archive.value(), KLPNotePackage::ContentName);
    // The tag list is an entry of its own beside the text. Without tags the entry is left out, not
    // written as an empty list.
    if (!tags.isEmpty()) {
        plat::ValueList listed;
        for (const auto& tag : tags)
            listed.append(plat::Value(tag));
        plat::Result<QByteArray> tag_archive = plat::archived_data(plat::Value(listed));
        if (!tag_archive)
            return tag_archive.error();
        folder->add_regular_file(tag_archive.value(), KLPNotePackage::TagsName);
    }
    plat::Error zip_error;
    // zip_fw reports through two channels: a null result says that it failed, and zip_error then
    // holds the reason.
    const auto zipped = KLPBaseDocumentController::zip_fw(folder, note.zguid(), &zip_error);
    if (!zipped)
        return zip_error;
    // The atomic write replaces the document as a whole, so a failure part way does not leave a
    // truncated package under the note's name.
    if (auto written = plat::FileManager::write_data_atomically(url.value().toLocalFile(),
                                                                zipped->regular_file_contents());
        !written)
        return written.error();
    return {};
}

namespace {

// Files a note made in this transaction into `labels`; attach_note counts it
// into each without a recount.
plat::Result<void> join_new_note(const std::vector<std::shared_ptr<VDLLabel>>& labels,
                                 const std::shared_ptr<VDLNote>& note, plat::Transaction& transaction) {
    // Stops at the first label that fails. The labels joined before it stay linked in the
    // transaction, so the caller has to return the error and let the whole transaction roll back.
    for (const auto& label : labels)
        if (auto attached = VDLNoteUtility::attach_note(label, note, transaction); !attached)
            return attached;
    return {};
}

} // namespace

plat::Result<std::shared_ptr<VDLNote>> VDLNoteUtility::create_note_record(const std::optional<QString>& text,
                                                                          plat::Transaction& transaction) {
    // The lambda holds `text` by reference, which works because create_note_record_with calls it
    // before returning and does not keep it.
    return create_note_record_with(transaction,
                                   [&text](const VDLNote& note) { return create_note_document(note, text); });
}

plat::Result<std::shared_ptr<VDLNote>>
VDLNoteUtility::create_tagged_note_record(const QString& tag_text, plat::Transaction& transaction) {
    // For "#Work" the document shows "#Work", the tag object is named "#work" and the note is
    // filed under the label "work". The tag object keeps the "#", the label does not.
    auto tag = std::make_shared<KLPTagObject>();
    tag->setName(plat::to_lower(tag_text));
    // The colour a new note's tags are typed in: a new note has no colour
    // preference of its own.
    const plat::ValueMap attributes = KLPTagHelper::util_tag_attributes_color(*tag, std::nullopt, nullptr);
    auto note = create_note_record_with(
        transaction, [&](const VDLNote& made) -> plat::Result<std::shared_ptr<plat::AttributedString>> {
            const auto string = new_note_text(plat::AttributedString(tag_text, attributes));
            if (auto written = write_note_document(made, *string, {tag}); !written)
                return written.error();
            return string;
        });
    if (!note)
        return note;
    // The first character is cut off without being looked at, so `tag_text` must begin with "#".
    // set_note_tags does the lower-casing.
    if (auto filed = set_note_tags(note.value(), {tag_text.mid(1)}, transaction); !filed)
        return filed.error();
    return note;
}

plat::Result<std::shared_ptr<VDLNote>>
VDLNoteUtility::create_note_record_content(const std::shared_ptr<plat::AttributedString>& content,
                                           plat::Transaction& transaction) {
    const QList<std::shared_ptr<KLPTagObject>> tags =
        KLPTagHelper::util_tags_in_text(*content, {0, content->length()});
    auto note = create_note_record_with(
        transaction, [&](const VDLNote& made) -> plat::Result<std::shared_ptr<plat::AttributedString>> {
            if (auto written = write_note_document(made, *content, tags); !written)
                return written.error();
            return content;
        });
    // One test covers two outcomes: an error is passed on as it is, and a note without tags is
    // already complete.
    if (!note || tags.isEmpty())
        return note;
    QStringList names;
    for (const std::shared_ptr<KLPTagObject>& tag : tags) {
        // Tag names carry the "#", label names do not. "#Work" and "#work" both become "work" and
        // are listed once, since set_note_tags does not remove duplicates itself; a lone "#"
        // leaves nothing and is skipped.
        const QString name = tag->name().mid(1).toLower();
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    if (auto filed = set_note_tags(note.value(), names, transaction); !filed)
        return filed.error();
    return note;
}

// The order is record, labels, document, then fields and counts. The record comes first because
// the document's folder is named by its zguid. An error after that leaves the new record in the
// transaction, so the caller must roll back.
plat::Result<std::shared_ptr<VDLNote>> VDLNoteUtility::create_note_record_with(
    plat::Transaction& transaction,
    const std::function<plat::Result<std::shared_ptr<plat::AttributedString>>(const VDLNote&)>&
        write_document) {
    auto note = transaction.create_as<VDLNote>(QStringLiteral("VDLNote"));

    // fetch_label can succeed and still give null when the label does not exist. This turns that
    // case into an error, so the code below can use the label without another test.
    auto required =
        [&](plat::Result<std::shared_ptr<VDLLabel>> found) -> plat::Result<std::shared_ptr<VDLLabel>> {
        if (!found)
            return found.error();
        if (!found.value())
            return make_error(generic_error::label_does_not_exist);
        return found.value();
    };
    auto all = required(VDLLabelUtility::fetch_label(label_type::all, transaction));
    if (!all)
        return all.error();
    auto recents = required(VDLLabelUtility::fetch_label(label_type::recents, transaction));
    if (!recents)
        return recents.error();
    const KLPColorNameList& colors = KLPColorsHelper::util_color_objects();
    auto color = VDLColorUtility::color_label(colors.empty() ? nullptr : colors.front(), transaction);
    if (!color)
        return color.error();
    if (!color.value())
        return make_error(generic_error::label_does_not_exist);

    // Runs after the three labels are known, so a missing label stops the operation before
    // anything reaches the disk.
    auto written = write_document(*note);
    if (!written)
        return written.error();
    // Title and snippet come from the string the writer says it wrote, not from the caller's
    // input, so they agree with the document, heading included.
    note->set_title(note_title_from_text(*written.value()));
    note->set_snippet(note_snippet_from_text(*written.value()));
    note->set_is_new(true);
    note->set_date(plat::Date::now());

    if (auto joined = join_new_note({all.value(), recents.value(), color.value()}, note, transaction);
        !joined)
        return joined.error();
    return note;
}

plat::Result<void> VDLNoteUtility::delete_note_completely(const std::shared_ptr<VDLNote>& note,
                                                          plat::Transaction& transaction) {
    // A folder that is missing or refused is logged but does not stop the deletion. The overload
    // below gets an empty path and then leaves the disk alone, which also keeps a linked folder's
    // target from being removed.
    const QString folder = folder_path(note->zguid());
    if (folder.isEmpty())
        QVRLogger::app_log().error(QStringLiteral("delete_note missing url ") + note->zguid());
    return delete_note_completely(note, transaction, folder);
}

plat::Result<void> VDLNoteUtility::delete_note_completely(const std::shared_ptr<VDLNote>& note,
                                                          plat::Transaction& transaction,
                                                          const QString& folder) {
    // Copied now because the commit step runs after the record has been deleted and can no longer
    // ask it.
    const QString zguid = note->zguid();
    // The labels are unlinked one at a time through detach_note while the record still exists, so
    // that their counts are brought up to date before it goes.
    for (const auto& label : note->labels()) {
        if (auto detached = detach_note(label, note, transaction); !detached)
            return detached;
    }
    transaction.delete_object(note);

    // Until the deletion is saved the folder says it is on its way: a run
    // that ends in between leaves a folder that the next start removes
    // (deletion saved) or keeps (not saved), never one it takes for a note
    // whose record was lost.
    if (!folder.isEmpty() && plat::FileManager::is_directory(folder)) {
        const QString marker = QDir(folder).filePath(VDLLaunchRepair::deletion_marker);
        // Opening for writing is enough to create the empty marker. The rollback step is added
        // just when that worked; if it did not, the failure is logged and the deletion goes on.
        if (QFile file(marker); file.open(QIODevice::WriteOnly))
            transaction.after_rollback([marker] { (void)plat::FileManager::remove_item(marker); });
        else
            QVRLogger::app_log().error(QStringLiteral("delete_note marker ") + file.errorString());
    }

    // The folder and the search row go only once the record is gone from the
    // store: a failed save must not leave a record without its document.
    transaction.after_commit([zguid, folder] {
        // Removing the folder takes the marker with it. By now the record is gone for good, so a
        // failure here can just be logged, not returned.
        if (!folder.isEmpty() && plat::FileManager::exists(folder)) {
            if (auto removed = plat::FileManager::remove_item(folder); !removed)
                QVRLogger::app_log().error(QStringLiteral("delete_note url ") + removed.error().description);
        }
        if (plat::is_canonical_uuid(zguid))
            VDLSearchEngine::shared().remove_from_search_index({zguid});
    });
    return {};
}

// Builds a list of its own, which lets set_note_tags unlink labels while walking it. Labels of
// other kinds, such as Notes, Recents, the Trash and colours, are left out and so stay untouched
// by tag changes.
QList<std::shared_ptr<VDLLabel>> VDLNoteUtility::note_tag_labels(const VDLNote& note) {
    QList<std::shared_ptr<VDLLabel>> tags;
    for (const auto& label : note.labels()) {
        if (label->label_typex() == int(label_type::generic))
            tags.append(label);
    }
    return tags;
}

plat::Result<void> VDLNoteUtility::set_note_tags(const std::shared_ptr<VDLNote>& note,
                                                 const QStringList& tag_names,
                                                 plat::Transaction& transaction) {
    // With the labels "home" and "work" on the note and the names "Work" and "Trip", `wanted` is
    // "work", "trip": "home" is unlinked, "work" stays and "trip" is added. An empty list of names
    // removes the tags.
    QStringList wanted;
    wanted.reserve(tag_names.size());
    for (const QString& name : tag_names)
        wanted.append(plat::to_lower(name));

    for (const auto& label : note_tag_labels(*note)) {
        const QString name = label->name().isNull() ? QString() : label->name();
        if (wanted.contains(name))
            continue;
        if (auto detached = detach_note(label, note, transaction); !detached)
            return detached;
    }
    // Read again, since the loop above has changed the note's labels. Names found here are
    // skipped, which spares their labels a needless recount.
    QStringList have;
    for (const auto& label : note_tag_labels(*note)) {
        if (!label->name().isNull())
            have.append(label->name());
    }
    for (const QString& name : wanted) {
        if (have.contains(name))
            continue;
        if (auto added = add_note_tag(name, transaction, note); !added)
            return added;
    }
    return {};
}

plat::Result<void> VDLNoteUtility::add_note_tag(const QString& name, plat::Transaction& transaction,
                                                const std::shared_ptr<VDLNote>& note) {
    auto found = VDLLabelUtility::fetch_label_named(name, transaction);
    if (!found) {
        QVRLogger::app_log().error(QStringLiteral("note_tags_label ") + found.error().description);
        return found.error();
    }
    std::shared_ptr<VDLLabel> label = found.value();
    // Null without an error means that no label has this name yet. The new one is attached right
    // below, because a recount may delete a tag label that has no notes.
    if (!label) {
        label = transaction.create_as<VDLLabel>(kLabelEntity);
        // The name keeps the case it was given in, while the unique name is lower-cased. Through
        // set_note_tags the two are equal, as the names arrive lower-cased.
        label->set_name(name);
        label->set_unique_name(plat::to_lower(name));
        label->set_label_typex(int(label_type::generic));
        label->set_order(0);
    }
    return attach_note(label, note, transaction);
}

void VDLNoteUtility::batch_fetch_tweak(plat::FetchRequest& request) {
    request.batch_size = 20;
}

plat::Result<std::shared_ptr<VDLNote>>
VDLNoteUtility::insert_new_note(const QString& title, const QString& snippet, const QString& editor,
                                const std::shared_ptr<const KLPColorName>& color, const QStringList& tags,
                                plat::Transaction& transaction) {
    // The labels are collected before the record is created, so a missing one fails with no note
    // inserted. No document is written here; write_new_note_package does that for the record this
    // returns.
    std::vector<std::shared_ptr<VDLLabel>> labels;
    for (label_type kind : {label_type::all, label_type::recents}) {
        auto label = VDLLabelUtility::fetch_label(kind, transaction);
        if (!label)
            return label.error();
        if (!label.value())
            return make_error(generic_error::label_does_not_exist);
        labels.push_back(label.value());
    }
    auto color_label = VDLColorUtility::color_label(color, transaction);
    if (!color_label)
        return color_label.error();
    if (!color_label.value())
        return make_error(generic_error::label_does_not_exist);
    labels.push_back(color_label.value());

    auto note = transaction.create_as<VDLNote>(QStringLiteral("VDLNote"));
    note->set_title(title);
    note->set_snippet(snippet);
    // Marked as not new, unlike a note from create_note_record_with.
    note->set_is_new(false);
    note->set_editor(editor);
    // Must follow the creation in the same transaction: a freshly inserted note lets attach_note
    // add one to each count instead of recounting.
    if (auto joined = join_new_note(labels, note, transaction); !joined)
        return joined.error();
    if (auto tagged = set_note_tags(note, tags, transaction); !tagged)
        return tagged.error();
    return note;
}

plat::Result<QString> VDLNoteUtility::write_new_note_package(const VDLNote& note, plat::FileWrapper& package,
                                                             plat::Transaction& transaction) {
    const plat::Result<QUrl> url = note_document_url_or_error(note);
    if (!url)
        return url.error();
    const QString folder = note_folder_path(note.zguid());
    // Registered before the write, so that a package that fails half-way is removed by the
    // rollback too. The whole folder goes, so this must be used just for a note inserted in this
    // transaction, not for one that already has a document.
    transaction.after_rollback([folder] {
        if (!folder.isEmpty() && plat::FileManager::exists(folder))
            (void)plat::FileManager::remove_item(folder);
    });
    if (auto written = package.write(url.value().toLocalFile()); !written)
        return written.error();
    return folder;
}

plat::Result<void> VDLNoteUtility::attach_note(const std::shared_ptr<VDLLabel>& label,
                                               const std::shared_ptr<VDLNote>& note,
                                               plat::Transaction& transaction) {
    // A note made in this transaction, outside the Trash, that joins a label
    // it is not in yet is one more note of that label: what a recount would
    // find, without counting a colour that holds most of the library (a sync
    // filling a new device files every note it makes this way).
    if (note->isInserted() && note->is_trash() == 0 && label->label_typex() != int(label_type::trash) &&
        !note->labels().contains(label)) {
        label->add_note(note);
        label->set_note_count(label->note_count() + 1);
        return {};
    }
    label->add_note(note);
    // Entering the Trash affects the counts of the note's other labels as well, so they are
    // recounted together. For another label its own count is enough.
    if (label->label_typex() == int(label_type::trash))
        return VDLLabelUtility::recount_note_labels(note, transaction);
    return VDLLabelUtility::recount_label(label, transaction);
}

plat::Result<void> VDLNoteUtility::detach_note(const std::shared_ptr<VDLLabel>& label,
                                               const std::shared_ptr<VDLNote>& note,
                                               plat::Transaction& transaction) {
    // The link is removed before any recount, so that the counts no longer include it.
    label->remove_note(note);
    if (label->label_typex() != int(label_type::trash))
        return VDLLabelUtility::recount_label(label, transaction);
    // The note's labels no longer include the Trash at this point, so recount_note_labels would
    // miss it and it is recounted separately. If there is no Trash label, that step is skipped and
    // the remaining labels are still recounted.
    auto trash = VDLLabelUtility::fetch_label(label_type::trash, transaction);
    if (!trash)
        return trash.error();
    if (trash.value())
        if (auto recounted = VDLLabelUtility::recount_label(trash.value(), transaction); !recounted)
            return recounted;
    return VDLLabelUtility::recount_note_labels(note, transaction);
}
