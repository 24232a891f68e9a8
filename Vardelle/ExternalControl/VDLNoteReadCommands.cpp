/*
 * Answers the commands that read notes: listing, searching, fetching one by zguid, and reporting
 * the front editor's note or a selection, which can also be moved first. Each command reads its
 * arguments, throws when it must refuse, and calls its answer once as the last step. Listing and
 * searching build a predicate for the store, fetch a page with its labels loaded, and turn each
 * note into a summary. The commands that return a whole note start from that same summary and add
 * what is read from the text. The selection command works on a live editor and refuses a locked
 * note before it touches the text.
 */
#include "Vardelle/ExternalControl/VDLScriptNoteCommands.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ObjectContext.h"
#include "Platform/Store/Predicate.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLLiveEditor.h"
#include "Vardelle/ExternalControl/VDLNoteLock.h"
#include "Vardelle/ExternalControl/VDLReferences.h"
#include "Vardelle/ExternalControl/VDLScriptText.h"
#include "Vardelle/ExternalControl/VDLTagWords.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/NoteList/VDLNoteListSort.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

using plat::Key;
using plat::Predicate;
using plat::Value;
using plat::ValueList;
using plat::ValueMap;

namespace {

// Upper bound on the selected text put in an answer, applied before attachment characters are
// taken out, so the text sent can be shorter still. The "length" in the answer keeps the full
// selection length, which shows a caller that text was cut.
constexpr qsizetype selection_text_limit = 4000;

// Throws when no default stack exists, so callers can use the returned context without a check.
plat::ObjectContext& main_context() {
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        throw plat::Error(QStringLiteral("VDLScriptNoteCommands"), 1,
                          QStringLiteral("The note store is not open."));
    return stack->main_context();
}

// Turns a failed store result into an exception, so that commands can use fetches as plain values;
// the value is moved out of the result.
template <class T> T checked(plat::Result<T> result) {
    if (!result)
        throw result.error();
    return std::move(result).value();
}

// A missing date becomes an empty value, so its key stays in the answer.
Value date_value(const std::optional<plat::Date>& date) {
    return date ? Value(*date) : Value();
}

Predicate not_marked_for_deletion() {
    // The null test keeps notes that never had a to_delete value; without it they would depend on
    // how a null compares with 1.
    return Key(QStringLiteral("to_delete")).is_null() || Key(QStringLiteral("to_delete")) != 1;
}

// Notes that carry a label of `kind` whose unique name is `name` (any case).
Predicate with_label(label_type kind, const QString& name) {
    // Both tests sit inside one "any", so a single label has to pass both. Split in two, they
    // would also accept a note with one label of this kind and a different label of this name.
    return Predicate::any(QStringLiteral("labels"),
                          Key(QStringLiteral("label_typex")) == int(kind) &&
                              Key(QStringLiteral("unique_name")).case_insensitive() == name);
}

// A page of notes for summaries: each summary reads the note's labels (its
// colour and tags), loaded here for the whole page in one query.
QList<plat::ObjectPtr> fetch_for_summaries(plat::FetchRequest request) {
    // The request is a by-value copy, so the prefetch setting doesn't reach the caller's request.
    request.prefetch_relationships = {QStringLiteral("labels")};
    return checked(main_context().fetch_all(request));
}

ValueList summaries(const QList<plat::ObjectPtr>& objects) {
    ValueList notes;
    for (const auto& object : objects)
        if (const auto note = std::dynamic_pointer_cast<VDLNote>(object))
            notes.append(note_summary(*note));
    return notes;
}

// The paragraph that holds `location`; a caret after the last character of
// a text without a final line end belongs to the last paragraph.
Value paragraph_holding(const std::vector<VDLScriptParagraph>& paragraphs, qsizetype location) {
    // For "Hello\nabc" with ranges {0,6} and {6,3}, a caret at 5 or below is in the first
    // paragraph and 6 to 8 in the second. A caret at 9 lies outside both ranges and matches only
    // because it equals the end of the last content, 6 + 3. The first match wins, and a location
    // that matches nothing gives an empty value.
    for (const VDLScriptParagraph& p : paragraphs)
        if ((location >= p.range.location && location < p.range.location + p.range.length) ||
            location == p.content.location + p.content.length)
            return Value(p.index);
    return {};
}

ValueMap selection_answer(const VDLLiveEditor& editor) {
    const auto storage = editor.text_storage();
    const plat::Range selected = editor.text_view()->klp_selected_range();
    QString text;
    // A range that reaches past the end of the storage yields empty text, while its location and
    // length are still reported as the view gives them.
    if (selected.length > 0 && selected.location + selected.length <= storage->length()) {
        text = cut_at_code_point(storage->string().mid(selected.location, selected.length),
                                 selection_text_limit);
        text.remove(QChar(plat::AttachmentCharacter));
    }
    const auto zguid = editor.detail()->current_note_zguid();
    // The zguid is upper-cased as in the summaries, so callers can compare the two directly; an
    // editor without a current note answers an empty string.
    return {{QStringLiteral("zguid"), zguid ? zguid->toUpper() : QString()},
            {QStringLiteral("window"), editor.window_kind()},
            {QStringLiteral("location"), Value(selected.location)},
            {QStringLiteral("length"), Value(selected.length)},
            {QStringLiteral("text"), text},
            {QStringLiteral("paragraph"), paragraph_holding(script_paragraphs(*storage), selected.location)},
            {QStringLiteral("text_length"), Value(storage->length())}};
}

} // namespace

ValueMap note_summary(const VDLNote& note) {
    Value color;
    // The colour stays an empty value when the note has no colour label or that label has no code.
    if (const auto label = VDLNoteUtility::color_label_of_note(note); label && !label->code().isEmpty())
        color = label->code();
    ValueList tags;
    for (const QString& name : note_tag_names(note))
        tags.append(name);
    // An empty window kind means no window shows the note, and "open" is then false; otherwise it
    // holds the kind itself, so callers get either a boolean or a string.
    const QString open = open_window_kind(note.zguid());
    return {{QStringLiteral("zguid"), note.zguid().toUpper()},
            {QStringLiteral("title"), note.title()},
            {QStringLiteral("snippet"), note.snippet()},
            {QStringLiteral("created"), date_value(note.create_date())},
            {QStringLiteral("modified"), date_value(note.date() ? note.date() : note.update_date())},
            {QStringLiteral("starred"), note.is_star() > 0},
            {QStringLiteral("trashed"), note.is_trash() > 0},
            {QStringLiteral("pinned"), note.is_pinned() > 0},
            {QStringLiteral("color"), color},
            {QStringLiteral("tags"), tags},
            {QStringLiteral("open"), open.isEmpty() ? Value(false) : Value(open)}};
}

// Builds the full answer for one note on top of its summary. Title, markdown, length, attachments
// and blocks all come from the one text read at the start, so they agree with each other even if
// the stored note fields differ.
ValueMap note_content_answer(const std::shared_ptr<VDLNote>& note, bool blocks) {
    const VDLNoteReading reading = note_text_for_reading(note);
    // This reference points into the reading, which therefore has to stay alive until the answer
    // is built.
    const plat::AttributedString& text = *reading.text;
    ValueMap answer = note_summary(*note);
    // Replaces the stored title that the summary put under the same key.
    answer.insert(QStringLiteral("title"), VDLNoteUtility::note_title_from_text(text));
    answer.insert(QStringLiteral("markdown"), markdown_of_text(text));
    answer.insert(QStringLiteral("length"), Value(text.length()));
    answer.insert(QStringLiteral("editor"), reading.editor);
    ValueList attachments;
    // Null attachments are skipped, and so are kinds without a listing word, so this list can be
    // shorter than the number of attachments in the text.
    for (const auto& [at, attachment] : attachments_in(text, {0, text.length()}))
        if (attachment)
            if (const QString word = attachment_listing_word(attachment_kind(*attachment)); !word.isEmpty())
                attachments.append(word);
    answer.insert(QStringLiteral("attachments"), attachments);
    if (blocks) {
        ValueList list;
        for (const VDLScriptParagraph& p : script_paragraphs(text)) {
            ValueMap block{{QStringLiteral("index"), Value(p.index)},
                           {QStringLiteral("type"), p.type},
                           {QStringLiteral("text"), p.text}};
            // The key appears only on paragraphs that have a checked state; its absence differs
            // from false, which means unchecked.
            if (p.checked)
                block.insert(QStringLiteral("checked"), *p.checked);
            list.append(block);
        }
        answer.insert(QStringLiteral("blocks"), list);
    }
    return answer;
}

// Collects conditions that must all hold, counts the notes that match, then fetches one page of
// them. Each filter given narrows the list further.
void run_list_notes(const VDLCommandArgs& args, VDLAnswer answer) {
    const QString cmd = QStringLiteral("list_notes");
    const std::int64_t limit = args.integer(QStringLiteral("limit"), 1, 500).value_or(50);
    const std::int64_t offset = args.integer(QStringLiteral("offset"), 0).value_or(0);
    QList<Predicate> parts{not_marked_for_deletion()};
    const std::optional<bool> trash = args.boolean(QStringLiteral("trash"));
    const std::optional<QString> label_text = args.string(QStringLiteral("label"));
    std::shared_ptr<VDLLabel> label;
    const Predicate trashed = Key(QStringLiteral("is_trash")) == 1;
    const Predicate untrashed = Key(QStringLiteral("is_trash")) == 0;
    if (!label_text) {
        // Without a label, trashed notes are listed only when "trash" is true; leaving it out
        // means the same as false.
        parts.append(trash.value_or(false) ? trashed : untrashed);
    } else {
        // The kind of row decides the base condition: a star row goes by the note's is_star flag,
        // a trash row wants trashed notes, and other rows want untrashed ones. A row whose label
        // has an empty zguid adds no label condition, so it covers all untrashed notes, or all
        // trashed ones for a trash row.
        label = label_for_sidebar_row(*label_text, cmd);
        const QString zguid = label->zguid();
        const auto with_zguid =
            Predicate::any(QStringLiteral("labels"), Key(QStringLiteral("zguid")) == zguid);
        if (label->label_typex() == int(label_type::star))
            parts.append(untrashed && Key(QStringLiteral("is_star")) == 1);
        else if (label->label_typex() == int(label_type::trash))
            parts.append(zguid.isEmpty() ? trashed : with_zguid && trashed);
        else
            parts.append(zguid.isEmpty() ? untrashed : with_zguid && untrashed);
        // An explicit "trash" is added to the row's own condition and doesn't replace it.
        if (trash)
            parts.append(*trash ? trashed : untrashed);
    }
    if (const auto tag = args.string(QStringLiteral("tag")))
        parts.append(with_label(label_type::generic, normalized_tag_name(*tag, cmd)));
    if (const auto starred = args.boolean(QStringLiteral("starred")))
        parts.append(Key(QStringLiteral("is_star")) == (*starred ? 1 : 0));
    if (const auto color = args.string(QStringLiteral("color")))
        parts.append(with_label(label_type::color,
                                QStringLiteral("#color#_") + color_named(*color, cmd)->code().toLower()));
    // A blank search is ignored and filters nothing. A search without hits still adds its
    // condition with an empty list, so no note matches.
    if (const auto search = args.string(QStringLiteral("search")); search && !search->trimmed().isEmpty()) {
        ValueList zguids;
        for (const QString& zguid : search_zguids(*search))
            zguids.append(zguid);
        parts.append(Key(QStringLiteral("zguid")).in(zguids));
    }
    // The default order follows the chosen label, with a null label when none was given; an
    // explicit "sort" replaces it entirely.
    QList<plat::SortDescriptor> sort = VDLNoteListSort::notes_sort_descriptors(label.get(), nullptr);
    if (const auto order =
            args.one_of(QStringLiteral("sort"),
                        {QStringLiteral("modified"), QStringLiteral("created"), QStringLiteral("title")})) {
        using plat::SortDescriptor;
        if (*order == QLatin1String("modified"))
            sort = {SortDescriptor::desc(QStringLiteral("date"))};
        else if (*order == QLatin1String("created"))
            sort = {SortDescriptor::desc(QStringLiteral("create_date"))};
        else
            sort = {SortDescriptor::asc(QStringLiteral("title"), SortDescriptor::Compare::CaseInsensitive),
                    SortDescriptor::desc(QStringLiteral("date"))};
    }
    plat::FetchRequest request(QStringLiteral("VDLNote"), Predicate::all_of(parts), sort);
    // The count has to come before offset and limit are set, so that it covers every match and not
    // just the page.
    const std::int64_t total = checked(main_context().fetch_count(request));
    request.offset = offset;
    request.limit = limit;
    const ValueList notes = summaries(fetch_for_summaries(request));
    answer({{QStringLiteral("notes"), notes},
            {QStringLiteral("count"), Value(notes.size())},
            {QStringLiteral("total"), Value(total)},
            {QStringLiteral("offset"), Value(offset)},
            {QStringLiteral("has_more"), offset + notes.size() < total}});
}

// The index only supplies the zguids; the store then drops marked and, by default, trashed notes
// and sorts by date. The limit applies after that, so the newest matches are returned, not the
// order in which the index gave them.
void run_search(const VDLCommandArgs& args, VDLAnswer answer) {
    const QString query = args.required_string(QStringLiteral("query"));
    const std::int64_t limit = args.integer(QStringLiteral("limit"), 1, 200).value_or(20);
    const bool include_trash = args.boolean(QStringLiteral("include_trash")).value_or(false);
    ValueList zguids;
    for (const QString& zguid : search_zguids(query))
        zguids.append(zguid);
    // Zguids are stored upper-cased (canonical), as the index answers them:
    // an exact comparison lets the store look them up by its zguid index.
    Predicate predicate = not_marked_for_deletion() && Key(QStringLiteral("zguid")).in(zguids);
    if (!include_trash)
        predicate = predicate && Key(QStringLiteral("is_trash")) == 0;
    plat::FetchRequest request(QStringLiteral("VDLNote"), predicate,
                               {plat::SortDescriptor::desc(QStringLiteral("date"))});
    request.limit = limit;
    const ValueList notes = summaries(fetch_for_summaries(request));
    answer({{QStringLiteral("query"), query},
            {QStringLiteral("notes"), notes},
            {QStringLiteral("count"), Value(notes.size())}});
}

void run_get_note(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    const bool blocks = args.boolean(QStringLiteral("blocks")).value_or(false);
    answer(note_content_answer(note, blocks));
}

void run_current_note(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto editor = front_editor();
    // No editor and an editor without a note both end in the same error.
    const auto note = editor ? editor->detail()->monitored_note() : nullptr;
    if (!note)
        throw VDLCommandError{QStringLiteral("no note is open in an editor.")};
    const bool blocks = args.boolean(QStringLiteral("blocks")).value_or(false);
    ValueMap content = note_content_answer(note, blocks);
    // The selection is read from the same editor that supplied the note, and its text isn't
    // included here, only its place.
    const plat::Range selected = editor->text_view()->klp_selected_range();
    content.insert(QStringLiteral("window"), editor->window_kind());
    content.insert(QStringLiteral("selection"),
                   ValueMap{{QStringLiteral("location"), Value(selected.location)},
                            {QStringLiteral("length"), Value(selected.length)}});
    answer(content);
}

void run_selection(const VDLCommandArgs& args, VDLAnswer answer) {
    std::shared_ptr<VDLLiveEditor> editor;
    if (const auto zguid = args.string(QStringLiteral("zguid"))) {
        const auto note = note_for_zguid(*zguid);
        // The note is looked up first and its own zguid is used, upper-cased, to find the editor.
        editor = editor_for_zguid(note->zguid().toUpper());
        if (!editor)
            throw VDLCommandError{QStringLiteral("selection: the note ") + note->zguid().toUpper() +
                                  QStringLiteral(" is not open in an editor (open_note opens it).")};
    } else {
        editor = front_editor();
        if (!editor)
            throw VDLCommandError{QStringLiteral("selection: no note is open in an editor.")};
    }
    // This stands before any use of the text or selection, so a locked note is refused for reading
    // and for moving the selection alike.
    refuse_if_locked(editor->detail()->document_controller().get());
    const auto storage = editor->text_storage();
    const auto& text_view = editor->text_view();
    // Any one of these arguments turns the command from reading the selection into setting it.
    const bool place = args.has(QStringLiteral("location")) || args.has(QStringLiteral("length")) ||
                       args.has(QStringLiteral("paragraph"));
    if (place) {
        plat::Range range;
        if (const auto paragraph = args.integer(QStringLiteral("paragraph"), 0)) {
            if (args.has(QStringLiteral("location")) || args.has(QStringLiteral("length")))
                throw VDLCommandError{
                    QStringLiteral("selection: give \"paragraph\" or \"location\"/\"length\", not both.")};
            const auto paragraphs = script_paragraphs(*storage);
            // Paragraphs count from 0: a note with 3 of them accepts 0 to 2 and refuses 3.
            if (*paragraph >= std::int64_t(paragraphs.size()))
                throw VDLCommandError{QStringLiteral("selection: the note has ") +
                                      QString::number(paragraphs.size()) +
                                      QStringLiteral(" paragraphs; there is no paragraph ") +
                                      QString::number(*paragraph) + QStringLiteral(".")};
            range = paragraphs[std::size_t(*paragraph)].content;
        } else {
            // With "length" alone, the selection starts where the current one does; with
            // "location" alone, the length is 0 and only a caret is placed.
            const std::int64_t location = args.integer(QStringLiteral("location"), 0)
                                              .value_or(text_view->klp_selected_range().location);
            const std::int64_t length = args.integer(QStringLiteral("length"), 0).value_or(0);
            // A location equal to the text length passes, since a caret can stand after the last
            // character.
            if (location > storage->length())
                throw VDLCommandError{QStringLiteral("selection: \"location\" ") + QString::number(location) +
                                      QStringLiteral(" is past the end of the note (") +
                                      QString::number(storage->length()) + QStringLiteral(" characters).")};
            // The length is cut to what remains: in a text of 100 characters, location 90 with
            // length 50 becomes {90, 10}. Subtracting the location, already known to be within the
            // text, avoids a sum that a huge length could overflow.
            range = {location, std::min<std::int64_t>(length, storage->length() - location)};
        }
        // The view can still adjust the range, and the capped one is used both for selecting and
        // for scrolling.
        range = text_view->klp_cap_range(range);
        text_view->klp_set_selected_range(range);
        // Scrolling is on unless "scroll" is false, and is skipped when there is no native view.
        if (args.boolean(QStringLiteral("scroll")).value_or(true))
            if (const auto ns_view = text_view->klp_ns_text_view())
                ns_view->scrollRangeToVisible(range);
    } else if (args.has(QStringLiteral("scroll"))) {
        throw VDLCommandError{QStringLiteral(
            "selection: \"scroll\" goes with a selection to set (\"location\" or \"paragraph\").")};
    }
    // The selection is read back from the view, so after a move the answer shows the range in
    // effect and not the one requested.
    answer(selection_answer(*editor));
}
