/*
 * Makes new notes for commands. run_create_note() tests the arguments, composes one Markdown text
 * from title, body and tags, and builds the whole package off screen before it starts a
 * transaction, so a failure up to there stores nothing. The BuiltNote then goes to the
 * transaction, which inserts the record and writes the package, and to the success callback, which
 * adds the search row, may show the note and answers. Sample notes are left to a maker installed
 * from outside.
 */
#include "Vardelle/ExternalControl/VDLNoteCreateCommands.h"

#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLHeadlessNote.h"
#include "Vardelle/ExternalControl/VDLReferences.h"
#include "Vardelle/ExternalControl/VDLScriptNoteCommands.h"
#include "Vardelle/ExternalControl/VDLScriptText.h"
#include "Vardelle/ExternalControl/VDLShowNote.h"
#include "Vardelle/ExternalControl/VDLTagWords.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLColorUtility.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"

#include <QUrl>

using plat::ValueMap;

namespace {

// A local static is made on first use, so a maker can be installed whatever the order of static
// initialisation. Until then it holds an empty function.
VDLSampleNotesMaker& sample_notes_maker() {
    static VDLSampleNotesMaker maker;
    return maker;
}

// What the transaction needs of the package built off screen.
struct BuiltNote {
    // Set whenever build_note_package() returns, since it throws without one;
    // insert_created_note() dereferences it untested.
    std::shared_ptr<plat::FileWrapper> wrapper;
    QString title;
    QString snippet;
    // Lower case, without the "#", each name once.
    QStringList tags;
    QString body;
};

BuiltNote build_note_package(const QString& markdown) {
    const auto document = KLPDocument::create();
    const auto controller = document ? document->document_controller() : nullptr;
    if (!controller)
        throw VDLCommandError{QStringLiteral("create_note: no document controller.")};
    // A windowless content controller takes the place of an editor's. The configuration has to be
    // created with it before the typing attributes can be read from it; without a configuration
    // they stay empty.
    const auto content = std::make_shared<KLPWindowlessContentController>();
    content->setDocument_controller_proxy(controller);
    controller->doc_create_configuration(content);
    const auto configuration = controller->orvane_configuration();
    const ValueMap typing = configuration ? configuration->original_typing_attributes() : ValueMap();

    auto storage = std::make_shared<plat::TextStorage>();
    storage->setAttributedString(attributed_text_from_markdown(markdown, typing, content));
    const auto preference = controller->doc_preference();
    const auto color = preference ? preference->color() : std::nullopt;
    style_tags_in_lines(*storage, 0, storage->length(), typing, [&](const QString& name) {
        KLPTagObject tag;
        tag.createNewUuid();
        tag.setName(name);
        const ValueMap attributes = KLPTagHelper::util_tag_attributes_color(tag, color, configuration);
        return attributes.isEmpty() ? typing : attributes;
    });
    // The numbers are set before the controller gets the storage, so the package is written with
    // them.
    renumber_lists(*storage);

    controller->doc_assign_text_storage(storage);
    // Comes before the package and the tag list are taken from the controller, so that both follow
    // the text just assigned.
    controller->rebuild_datasets(controller->doc_text_storage());
    plat::Error error;
    const auto wrapper = controller->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error);
    if (!wrapper)
        throw VDLCommandError{QStringLiteral("create_note: ") + error.description};

    BuiltNote built;
    built.wrapper = wrapper;
    for (const auto& tag : controller->doc_unique_tags()) {
        // A lone "#" has no name to store.
        if (!tag || tag->name().size() < 2)
            continue;
        // The "#" is cut off and the case dropped before the duplicate test, so "#Work" and
        // "#work" give one "work".
        const QString name = tag->name().mid(1).toLower();
        if (!built.tags.contains(name))
            built.tags << name;
    }
    // Title, snippet and body are read from the finished text and not from the arguments, so a
    // note given only as Markdown goes the same way as one with a title.
    const auto& text = controller->doc_text_storage();
    built.title = VDLNoteUtility::note_title_from_text(*text);
    built.snippet = VDLNoteUtility::note_snippet_from_text(*text);
    built.body = text->string();
    return built;
}

// Inserts the record, links it to Notes, Recents, the colour and its tags,
// and writes its package. A transaction that does not commit takes the
// note's new folder with it, so no orphan file stays behind.
plat::Result<QString> insert_created_note(const BuiltNote& built,
                                          const std::shared_ptr<const KLPColorName>& color,
                                          plat::Transaction& t) {
    auto note =
        VDLNoteUtility::insert_new_note(built.title, built.snippet, script_editor_id(), color, built.tags, t);
    if (!note)
        return note.error();
    note.value()->set_date(plat::Date::now());
    // Written inside the transaction, so a failed write comes back as an error and not as the
    // zguid of a note without a file.
    if (auto written = VDLNoteUtility::write_new_note_package(*note.value(), *built.wrapper, t); !written)
        return written.error();
    return note.value()->zguid();
}

// The answer of a note that was stored, search row done.
void answer_created(const QString& zguid, const BuiltNote& built, bool open, bool activate,
                    const VDLAnswer& answer) {
    const QString upper = zguid.toUpper();
    // Without a search database the row is left out; the note is stored already and the answer
    // still goes out.
    if (VDLSearchEngine::shared().search_db())
        VDLSearchEngine::shared().add_to_search_index(
            NoteSearchIndexed(upper, built.title, built.snippet, built.body));

    std::shared_ptr<VDLNote> note;
    // Both kinds of failure leave `note` null, which the branch below turns into a plain answer.
    try {
        note = note_for_zguid(upper);
    } catch (const VDLCommandError&) {
    } catch (const plat::Error&) {
    }
    if (!note) {
        // The note is stored: an error here would invite a retry that makes
        // it twice.
        answer(
            {{QStringLiteral("zguid"), upper},
             {QStringLiteral("title"), built.title},
             {QStringLiteral("note"), QStringLiteral("the note was created but cannot be read back yet.")}});
        return;
    }
    ValueMap reply = note_summary(*note);
    reply.insert(QStringLiteral("title"), built.title);
    if (!open) {
        answer(reply);
        return;
    }
    // Reply and answer are captured by copy, because the callback may run after this function has
    // returned. "open" becomes "main" when the note was shown and false otherwise.
    show_note_in_main_window(note, activate, [reply, answer](bool shown) mutable {
        reply.insert(QStringLiteral("open"),
                     shown ? plat::Value(QStringLiteral("main")) : plat::Value(false));
        answer(reply);
    });
}

} // namespace

void set_sample_notes_maker(VDLSampleNotesMaker maker) {
    // A later call replaces the maker; an empty one makes the command refuse again.
    sample_notes_maker() = std::move(maker);
}

// Title "Plan", Markdown "Buy milk" and the tags a and b give "# Plan", "Buy milk" and "#a #b" on
// three lines.
QString composed_note_markdown(const QString& title, const QString& markdown, const QStringList& tags) {
    QString text;
    const QString trimmed = title.trimmed();
    if (!trimmed.isEmpty()) {
        QString line = trimmed;
        // A line break in the title would end the heading early and push the rest into the body.
        line.replace(u'\n', u' ');
        text = QStringLiteral("# ") + line + u'\n';
    } else if (markdown.trimmed().isEmpty()) {
        // Tags alone do not make a note: this is refused even when some are given.
        throw VDLCommandError{QStringLiteral("create_note needs a \"title\" or some \"markdown\".")};
    }
    text += markdown;
    if (!tags.isEmpty()) {
        // Only an open last line gets a break, so Markdown that ends in one, or a title without
        // Markdown, leads to no blank line before the tags.
        if (!text.isEmpty() && !text.endsWith(u'\n'))
            text += u'\n';
        QStringList words;
        for (const QString& tag : tags)
            words << u'#' + tag;
        text += words.join(u' ');
    }
    return text;
}

void run_create_note(const VDLCommandArgs& args, VDLAnswer answer) {
    const QString cmd = QStringLiteral("create_note");
    const QString title = args.string(QStringLiteral("title")).value_or(QString());
    const QString markdown = args.string(QStringLiteral("markdown")).value_or(QString());
    QStringList tags;
    for (const QString& tag : args.string_list(QStringLiteral("tags")).value_or(QStringList())) {
        const QString name = normalized_tag_name(tag, cmd);
        // Duplicates are tested after normalising, so two spellings of one name add one tag.
        if (!tags.contains(name))
            tags << name;
    }
    const std::optional<QString> color_text = args.string(QStringLiteral("color"));
    std::shared_ptr<const KLPColorName> color;
    if (color_text) {
        color = color_named(*color_text, cmd);
    } else {
        const KLPColorNameList& colors = KLPColorsHelper::util_color_objects();
        // Without "color" the note takes the first colour of the list, or none when the list is
        // empty.
        color = colors.empty() ? nullptr : colors.front();
    }
    const bool open = args.boolean(QStringLiteral("open")).value_or(false);
    const bool activate = args.boolean(QStringLiteral("activate")).value_or(false);
    if (activate && !open)
        throw VDLCommandError{QStringLiteral("create_note: \"activate\" goes with \"open\": true.")};

    // Everything that can throw a refusal stands before perform(); a failure of the transaction
    // itself is reported through `answer` instead.
    const BuiltNote built = build_note_package(composed_note_markdown(title, markdown, tags));
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        throw VDLCommandError{QStringLiteral("create_note: the notes are not loaded.")};
    // A command that already answered (timed out) stores nothing: the
    // client was told it did not finish.
    if (args.finished())
        return;
    // The callbacks hold their own copies of the built note and the answer, so they do not depend
    // on this function still running.
    stack->perform([built, color](plat::Transaction& t) { return insert_created_note(built, color, t); },
                   [built, open, activate, answer](QString zguid) {
                       answer_created(zguid, built, open, activate, answer);
                   },
                   [answer](const plat::Error& error) {
                       answer(
                           {{QStringLiteral("ok"), false},
                            {QStringLiteral("error"), QStringLiteral("create_note: ") + error.description}});
                   });
}

void run_create_sample_notes(const VDLCommandArgs&, VDLAnswer answer) {
    const VDLSampleNotesMaker& maker = sample_notes_maker();
    // Calling an empty std::function would throw bad_function_call, so the missing maker is
    // reported as a command error first.
    if (!maker)
        throw VDLCommandError{
            QStringLiteral("create_sample_notes: this build of Larkspan has no sample notes.")};
    maker([answer](int created, int total) {
        answer({{QStringLiteral("created"), created}, {QStringLiteral("total"), total}});
    });
}
