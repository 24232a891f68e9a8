/*
 * Finds the notes, labels, colours and text that a command's arguments refer to. The record
 * lookups fetch through the main context and pass their results through checked, so a store
 * failure leaves as a thrown plat::Error, while a name that matches nothing leaves as a
 * VDLCommandError worded for the client. Names are trimmed and compared without regard to case.
 * Reading a note's text asks for an open editor first and falls back to the saved document.
 */
#include "Vardelle/ExternalControl/VDLReferences.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ObjectContext.h"
#include "Platform/Store/Predicate.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLCommandCatalogue.h"
#include "Vardelle/ExternalControl/VDLHeadlessNote.h"
#include "Vardelle/ExternalControl/VDLLiveEditor.h"
#include "Vardelle/ExternalControl/VDLNoteLock.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"

#include <QHash>

namespace {

QString quoted(const QString& text) {
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

plat::ObjectContext& main_context() {
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        throw plat::Error(QStringLiteral("VDLReferences"), 1, QStringLiteral("The note store is not open."));
    return stack->main_context();
}

// Unwraps a Result by moving its value out, or throws its error, so a lookup can be written as one
// expression.
template <class T> T checked(plat::Result<T> result) {
    if (!result)
        throw result.error();
    return std::move(result).value();
}

// Notes marked for deletion are on their way out and are never named.
const plat::Predicate& not_marked_for_deletion() {
    // The null test stands beside the comparison so that a note whose to_delete was never set
    // still passes, whatever != makes of a null.
    static const plat::Predicate predicate =
        plat::Key(QStringLiteral("to_delete")).is_null() || plat::Key(QStringLiteral("to_delete")) != 1;
    return predicate;
}

const QHash<QString, label_type>& sidebar_rows() {
    // Keys must be lower case, since the lookup lower-cases the client's word first. "notes" and
    // "all" lead to the same row.
    static const QHash<QString, label_type> rows{
        {QStringLiteral("notes"), label_type::all},       {QStringLiteral("all"), label_type::all},
        {QStringLiteral("recents"), label_type::recents}, {QStringLiteral("starred"), label_type::star},
        {QStringLiteral("trash"), label_type::trash},     {QStringLiteral("shared"), label_type::shared},
    };
    return rows;
}

QStringList lower_sorted_names(const QList<std::shared_ptr<VDLLabel>>& labels, bool with_notes_only) {
    QStringList names;
    for (const auto& label : labels) {
        // Built-in rows such as the trash are labels too; only generic ones are tags.
        if (!label || label->label_typex() != int(label_type::generic))
            continue;
        if (with_notes_only && label->note_count() <= 0)
            continue;
        const QString name = label->name();
        // A null name is left out. Equal names are not merged: "Work" and "work" give "work"
        // twice.
        if (!name.isNull())
            names.append(name.toLower());
    }
    names.sort();
    return names;
}

} // namespace

std::shared_ptr<VDLNote> note_for_zguid(const QString& text) {
    const QString zguid = text.trimmed();
    if (zguid.isEmpty())
        throw VDLCommandError{QStringLiteral("the zguid is empty.")};
    const auto note =
        checked(VDLNoteUtility::fetch_note_in_any_case(zguid, not_marked_for_deletion(), main_context()));
    if (!note)
        throw VDLCommandError{QStringLiteral("no note has the zguid ") + quoted(zguid) +
                              QStringLiteral(" (list_notes and search give them).")};
    return note;
}

std::shared_ptr<VDLLabel> label_for_sidebar_row(const QString& text, const QString& cmd) {
    QString key = text.trimmed().toLower();
    // Fetched once for the row search, the tag search and the list of tags in the refusal.
    const auto labels =
        plat::objects_as<VDLLabel>(checked(main_context().fetch_all(VDLLabel::fetch_request())));

    // The row word is matched before a "#" is dropped: "#notes" is the tag.
    if (const auto row = sidebar_rows().constFind(key); row != sidebar_rows().constEnd()) {
        // When the store has no label of the row's type, the search goes on and treats the word as
        // a tag name.
        for (const auto& label : labels)
            if (label->label_typex() == int(*row))
                return label;
    }
    // Only one "#" goes: "#Work" looks for "work", but "##work" looks for "#work".
    if (key.startsWith(u'#'))
        key.remove(0, 1);
    for (const auto& label : labels) {
        if (label->label_typex() == int(label_type::generic) && label->name().toLower() == key)
            return label;
    }
    throw VDLCommandError{
        cmd + QStringLiteral(": no sidebar row ") + quoted(text) +
        QStringLiteral(". The rows are notes, recents, starred, trash, shared and the tags: ") +
        known_tag_names(labels).join(QStringLiteral(", ")) + QLatin1Char('.')};
}

std::shared_ptr<const KLPColorName> color_named(const QString& text, const QString& cmd) {
    const QString key = text.trimmed().toLower();
    // Code and name are tested together for each colour, so an earlier colour's name wins over a
    // later colour's code.
    for (const auto& colour : KLPColorsHelper::util_color_objects()) {
        if (colour->code().toLower() == key || colour->name().toLower() == key)
            return colour;
    }
    throw VDLCommandError{cmd + QStringLiteral(": ") + quoted(text) +
                          QStringLiteral(" is not a note colour. The colours are: ") +
                          catalogue_colour_list() + QLatin1Char('.')};
}

QStringList search_zguids(const QString& words) {
    QStringList found;
    std::optional<plat::Error> refusal;
    // The callback writes into locals that are read straight after the call, so it has to run
    // before search_into_index returns.
    VDLSearchEngine::shared().search_into_index(
        words, [&](const QStringList& zguids, const std::optional<plat::Error>& error) {
            found = zguids;
            refusal = error;
        });
    if (refusal)
        throw VDLCommandError{QStringLiteral("the search index refused ") + quoted(words) +
                              QStringLiteral(": ") + refusal->description};
    // The same upper-case form in which editors are looked up by zguid.
    for (QString& zguid : found)
        zguid = zguid.toUpper();
    return found;
}

// Passes false, so a tag on the note is listed whatever its note count says.
QStringList note_tag_names(const VDLNote& note) {
    return lower_sorted_names(VDLNoteUtility::note_tag_labels(note), false);
}

QStringList known_tag_names(const QList<std::shared_ptr<VDLLabel>>& labels) {
    return lower_sorted_names(labels, true);
}

VDLNoteReading note_text_for_reading(const std::shared_ptr<VDLNote>& note) {
    if (const auto editor = editor_for_zguid(note->zguid().toUpper())) {
        // The lock is tested before any text is copied, so a refusal leaves nothing read.
        refuse_if_locked(editor->detail()->document_controller().get());
        // Copies the storage instead of sharing it, so later typing in the editor does not alter a
        // reading already handed out.
        return {std::make_shared<plat::AttributedString>(*editor->text_storage()), editor->window_kind()};
    }
    return {headless_text_for_reading(note), QStringLiteral("none")};
}
