/*
 * Builds the list of commands that an external client can call. Each entry ties a name to its help
 * text, its argument descriptions, a test that tells whether a given call changes something, and
 * the function that runs it. build_catalogue() passes one builder through five groups and returns
 * the finished list; catalogue_entry() turns an entry into the form sent to the client, so the
 * client reads the descriptions registered here. The ping and commands entries keep a reference to
 * the dispatcher and query it when they are called, not while the list is built.
 */
#include "Vardelle/ExternalControl/VDLCommandCatalogue.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"
#include "Vardelle/ExternalControl/VDLCommandWindow.h"
#include "Vardelle/ExternalControl/VDLLiveEditor.h"
#include "Vardelle/ExternalControl/VDLNoteCreateCommands.h"
#include "Vardelle/ExternalControl/VDLNoteStateCommands.h"
#include "Vardelle/ExternalControl/VDLScriptNoteCommands.h"
#include "Vardelle/ExternalControl/VDLShowNote.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"

#include <QCoreApplication>

#include <utility>

using plat::Value;
using plat::ValueList;
using plat::ValueMap;

namespace {

// Sent by both ping and commands, so a client gets the same value whichever it calls first.
const QString protocol = QStringLiteral("larkspan/1");

// The block kinds that apply_block accepts, in the order the texts list them.
QString catalogue_block_list() {
    // Help text only: nothing in this function or in the entries checks a block name against it,
    // so it has to be kept in step with what run_apply_block accepts.
    return QStringLiteral("h1, h2, h3, p, bullet, numbered, checkbox, quote, code");
}

// The test for commands that count as a change whatever their arguments are.
bool always(const VDLCommandArgs&) {
    return true;
}

// A change only when one of `keys` is given (a null value is not given).
std::function<bool(const VDLCommandArgs&)> when_given(QStringList keys) {
    // The keys move into the returned function, which therefore owns them and can outlive this
    // call. With the three keys of the selection command, a call that gives only zguid is no
    // change, while "length": 0 makes it one: zero is a value, only null or a missing key is not.
    return [keys = std::move(keys)](const VDLCommandArgs& args) {
        for (const QString& key : keys) {
            if (args.has(key))
                return true;
        }
        return false;
    };
}

// Without a callback in the environment the answer is no. The callback is asked on each call, so a
// setting changed while the app runs shows in the next answer.
bool control_allowed(const VDLCommandDispatcher& dispatcher) {
    const auto& allowed = dispatcher.environment().control_allowed;
    return allowed && allowed();
}

// Follows the rule of control_allowed(): no callback means not loaded.
bool data_loaded(const VDLCommandDispatcher& dispatcher) {
    const auto& loaded = dispatcher.environment().data_loaded;
    return loaded && loaded();
}

// The zguid of the note in the editor the user is looking at, or null.
Value current_note_zguid() {
    const auto editor = front_editor();
    // Two cases end in null: no editor is in front, or the one in front has no note.
    const auto zguid = editor ? editor->detail()->current_note_zguid() : std::nullopt;
    // Ids leave in upper case, so a client that compares them as text should expect that form.
    return zguid ? Value(zguid->toUpper()) : Value();
}

// Works before the notes are loaded: data_loaded then reports false, and the other fields are
// filled as usual. The version and build fields carry the same string.
ValueMap ping_answer(const VDLCommandDispatcher& dispatcher) {
    const bool loaded = data_loaded(dispatcher);
    return {
        {QStringLiteral("app"), QStringLiteral("Larkspan")},
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("build"), QCoreApplication::applicationVersion()},
        {QStringLiteral("protocol"), protocol},
        {QStringLiteral("control"), control_allowed(dispatcher)},
        {QStringLiteral("data_loaded"), loaded},
        {QStringLiteral("current_note"), current_note_zguid()},
    };
}

using CommandRun = std::function<void(const VDLCommandArgs&, VDLAnswer)>;

// The catalogue while it is built, with the texts many entries share.
struct CatalogueBuilder {
    // The order in which entries are added is the order in which the commands command lists them.
    std::vector<VDLCommandEntry> entries;
    // The shared texts are made once, when the builder is created, and copied into the entries. A
    // colour added later would not appear in a catalogue that is already built.
    const QString colours = catalogue_colour_list();
    const QString blocks = catalogue_block_list();
    const QString zguid_doc = QStringLiteral("The note's id (list_notes, search, current_note give it).");

    // `mutating` and `mutating_doc` go together, in three combinations. Both empty means the
    // command only reads; `always` without a text means each call is a change; a when_given() test
    // needs a text that names its condition, because catalogue_entry() reports a test without a
    // text as an unconditional change.
    void add(QString name, QString summary, std::vector<VDLCommandArgument> args,
             std::function<bool(const VDLCommandArgs&)> mutating, std::optional<QString> mutating_doc,
             bool needs_data, CommandRun run) {
        VDLCommandEntry cmd_entry;
        cmd_entry.name = std::move(name);
        cmd_entry.summary = std::move(summary);
        cmd_entry.args = std::move(args);
        cmd_entry.mutating = std::move(mutating);
        cmd_entry.mutating_doc = std::move(mutating_doc);
        cmd_entry.needs_data = needs_data;
        cmd_entry.run = std::move(run);
        // The entry is moved in, since copying it would duplicate its strings, its arguments and
        // both functions.
        entries.push_back(std::move(cmd_entry));
    }
};

// The channel itself: whether it answers, and what it offers.
void add_channel_commands(CatalogueBuilder& catalogue, VDLCommandDispatcher& dispatcher) {
    // The first braces are the empty argument list, the second an empty test, so ping counts as
    // reading. It does not ask for loaded data, because whether the notes are loaded is part of
    // its answer. The lambda holds the dispatcher by reference, so the dispatcher must still exist
    // whenever the entry runs.
    catalogue.add(
        QStringLiteral("ping"),
        QStringLiteral("Larkspan is running and the channel answers: app version, protocol, whether external "
                       "control is allowed, whether the notes are loaded, the note in the editor."),
        {}, {}, std::nullopt, false,
        [&dispatcher](const VDLCommandArgs&, VDLAnswer answer) { answer(ping_answer(dispatcher)); });
    // Like ping, this needs no loaded data, so a client can learn the commands while the notes are
    // still loading.
    catalogue.add(
        QStringLiteral("commands"),
        QStringLiteral("This catalogue: every command with its arguments and whether it changes something "
                       "(refused while external control is off)."),
        {}, {}, std::nullopt, false, [&dispatcher](const VDLCommandArgs&, VDLAnswer answer) {
            // The list is read through the dispatcher when the command runs. While this entry is
            // being added the catalogue holds only ping, so a copy taken at that point would lack
            // the later groups, and this command itself.
            ValueList entries;
            for (const VDLCommandEntry& cmd_entry : dispatcher.catalogue())
                entries.append(catalogue_entry(cmd_entry));
            // The control field lets a client tell from this one answer whether the commands
            // marked as changes would be refused at present.
            answer({{QStringLiteral("protocol"), protocol},
                    {QStringLiteral("control"), control_allowed(dispatcher)},
                    {QStringLiteral("commands"), entries}});
        });
}

// Reading notes: lists, one note, search, the selection of an open note.
void add_reading_commands(CatalogueBuilder& catalogue) {
    // The ranges and defaults in the descriptions (1…500, 50, 0) are words for the client. Nothing
    // in this entry applies them, so a new limit has to be set in run_list_notes and in this text
    // alike. The same holds for the other entries and their run functions.
    catalogue.add(
        QStringLiteral("list_notes"),
        QStringLiteral("Notes as the note list shows them, newest first by default (or the list's own sort). "
                       "Each note: zguid, title, snippet, created, modified, starred, trashed, pinned, "
                       "color, tags, open (\"main\", \"detached\" or false)."),
        {{QStringLiteral("label"), QStringLiteral("string"), false,
          QStringLiteral("A sidebar row: notes, recents, starred, trash, shared, or a tag name.")},
         {QStringLiteral("tag"), QStringLiteral("string"), false,
          QStringLiteral("Only notes with this #tag (name without #).")},
         {QStringLiteral("starred"), QStringLiteral("boolean"), false,
          QStringLiteral("true: only starred notes; false: only unstarred ones.")},
         {QStringLiteral("trash"), QStringLiteral("boolean"), false,
          QStringLiteral("true: only notes in the Trash; false (default): notes not in the Trash.")},
         {QStringLiteral("color"), QStringLiteral("string"), false,
          QStringLiteral("Only notes of this colour: ") + catalogue.colours + QStringLiteral(".")},
         {QStringLiteral("search"), QStringLiteral("string"), false,
          QStringLiteral("Words to find, through the search index of the search field (the last word matches "
                         "as a prefix).")},
         {QStringLiteral("sort"), QStringLiteral("string"), false,
          QStringLiteral("modified (newest first), created (newest first) or title (A to Z). Default: the "
                         "list's sort.")},
         {QStringLiteral("limit"), QStringLiteral("integer"), false,
          QStringLiteral("How many notes (1…500, default 50).")},
         {QStringLiteral("offset"), QStringLiteral("integer"), false,
          QStringLiteral("Notes to skip, for paging (default 0).")}},
        {}, std::nullopt, true, run_list_notes);
    // The required zguid uses the shared description, so that the commands which need a note id
    // explain it in the same words. The selection command has its own text, because its zguid is
    // optional and has a default.
    catalogue.add(
        QStringLiteral("get_note"),
        QStringLiteral("One note: its summary, its text as Markdown (from the open editor when it is open, "
                       "unsaved typing included), its length and the attachments Markdown cannot carry; with "
                       "blocks:true, every paragraph with its index, type and text (the indexes apply_block, "
                       "toggle_checkbox and selection take)."),
        {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
         {QStringLiteral("blocks"), QStringLiteral("boolean"), false,
          QStringLiteral("Add the paragraph map (index, type, text, checked).")}},
        {}, std::nullopt, true, run_get_note);
    // Takes no id, because the note is chosen when the command runs: two calls may describe
    // different notes if the user switches in between. A client that wants to go on working with
    // this note should keep the zguid from the answer.
    catalogue.add(
        QStringLiteral("current_note"),
        QStringLiteral(
            "The note open in the editor the user is looking at (a detached note window when it is in front, "
            "otherwise the main window), as get_note, plus the window and the selection."),
        {{QStringLiteral("blocks"), QStringLiteral("boolean"), false,
          QStringLiteral("Add the paragraph map.")}},
        {}, std::nullopt, true, run_current_note);
    // The numbers differ from those of list_notes: at most 200 notes here against 500 there, and
    // 20 against 50 by default. A change to one entry does not carry over to the other.
    catalogue.add(
        QStringLiteral("search"),
        QStringLiteral(
            "Full-text search through the index of the search field; the notes found, newest first."),
        {{QStringLiteral("query"), QStringLiteral("string"), true,
          QStringLiteral("The words (the last one matches as a prefix).")},
         {QStringLiteral("limit"), QStringLiteral("integer"), false,
          QStringLiteral("How many notes (1…200, default 20).")},
         {QStringLiteral("include_trash"), QStringLiteral("boolean"), false,
          QStringLiteral("Also notes in the Trash (default false).")}},
        {}, std::nullopt, true, run_search);
    // One command both reads and sets, so its test depends on the arguments. The keys in
    // when_given() and the condition text after it have to name the same three arguments. The
    // scroll argument is not among them: alone it sets no selection, so a call with only "scroll":
    // true still counts as reading.
    catalogue.add(
        QStringLiteral("selection"),
        QStringLiteral("The selection (caret) of a note open in an editor, in UTF-16 offsets of its text: "
                       "location, length, selected text, paragraph. With location/length or paragraph it "
                       "SETS the selection (and scrolls to it)."),
        {{QStringLiteral("zguid"), QStringLiteral("string"), false,
          QStringLiteral("A note open in an editor; default: the note the user is looking at.")},
         {QStringLiteral("location"), QStringLiteral("integer"), false,
          QStringLiteral("Set: the caret / selection start.")},
         {QStringLiteral("length"), QStringLiteral("integer"), false,
          QStringLiteral("Set: the selection length (default 0, a caret).")},
         {QStringLiteral("paragraph"), QStringLiteral("integer"), false,
          QStringLiteral("Set: select this paragraph's text (index from get_note blocks).")},
         {QStringLiteral("scroll"), QStringLiteral("boolean"), false,
          QStringLiteral("Set: scroll the selection into view (default true).")}},
        when_given({QStringLiteral("location"), QStringLiteral("length"), QStringLiteral("paragraph")}),
        QStringLiteral("location, length or paragraph is given (setting the selection)"), true,
        run_selection);
}

// Creating, showing and flagging notes.
void add_note_commands(CatalogueBuilder& catalogue) {
    // Neither title nor markdown is marked as required, although one of them must be given. The
    // required flag belongs to a single argument and cannot express a choice between two, so the
    // rule is stated in the title's description. The colour text calls the first colour the
    // default, which relies on catalogue_colour_list() keeping the order of the colour objects.
    catalogue.add(
        QStringLiteral("create_note"),
        QStringLiteral("A new note, as File ▸ New Note makes one (Notes, Recents, a colour), with the title "
                       "as its first line (heading 1) and the Markdown as its text; tags go on a last line. "
                       "It does not take the user's selection unless open is true."),
        {{QStringLiteral("title"), QStringLiteral("string"), false,
          QStringLiteral("The first line of the note (title or markdown is required).")},
         {QStringLiteral("markdown"), QStringLiteral("string"), false,
          QStringLiteral("The text, in Markdown: # headings, - lists, 1. numbered, - [ ] tasks, > quotes, "
                         "``` code, **bold**, *italic*, ~~strike~~, `code`, [links](url), #tags.")},
         {QStringLiteral("tags"), QStringLiteral("string[]"), false,
          QStringLiteral("Tags to add (names without #).")},
         {QStringLiteral("color"), QStringLiteral("string"), false,
          QStringLiteral("The note colour: ") + catalogue.colours +
              QStringLiteral(" (default: the first, as a new note).")},
         {QStringLiteral("open"), QStringLiteral("boolean"), false,
          QStringLiteral("Show the new note in the main window (default false).")},
         {QStringLiteral("activate"), QStringLiteral("boolean"), false,
          QStringLiteral("With open: bring Larkspan to the front (default false).")}},
        always, std::nullopt, true, run_create_note);
    // The empty braces are the argument list. With `always` after them, each call counts as a
    // change, a repeated one too.
    catalogue.add(
        QStringLiteral("create_sample_notes"),
        QStringLiteral(
            "Adds the sample notes of a first launch, as Help ▸ Create Sample Notes… does: a short welcome "
            "note and everyday notes that use the editor's elements (a grocery list, a journal entry with a "
            "photo, meeting notes, a code snippet, a running log with a table, a chart and a file, a recipe, "
            "a trip plan with a table, a link and a nested note, book notes with a quote, a formula, project "
            "ideas; and one in the Trash). The user's notes are not touched; with sync on, the new notes "
            "reach the other devices. Answers with the number created."),
        {}, always, std::nullopt, true, run_create_sample_notes);
    // Counts as a change although it edits no note: it alters what the user sees, by moving the
    // selection, opening a window or bringing the app to the front.
    catalogue.add(
        QStringLiteral("open_note"),
        QStringLiteral("Shows a note: in the main window, selected in the list as a click does (the sidebar "
                       "goes to Notes or Trash when its row does not show it), or in a window of its own as "
                       "a double click does."),
        {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
         {QStringLiteral("window"), QStringLiteral("string"), false,
          QStringLiteral("main (default) or detached.")},
         {QStringLiteral("activate"), QStringLiteral("boolean"), false,
          QStringLiteral("Bring Larkspan to the front (default false).")}},
        always, std::nullopt, true, run_open_note);
    // The argument names the wanted state instead of flipping the present one. Left out, it means
    // true, so a client that wants to unstar must send false.
    catalogue.add(QStringLiteral("star"),
                  QStringLiteral("Stars or unstars a note (the list's context menu)."),
                  {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
                   {QStringLiteral("starred"), QStringLiteral("boolean"), false,
                    QStringLiteral("true (default) stars, false unstars.")}},
                  always, std::nullopt, true, run_star);
    // One command covers both directions, and recovering counts as a change just as trashing does.
    // As with star, leaving the flag out means true.
    catalogue.add(
        QStringLiteral("trash"),
        QStringLiteral("Moves a note to the Trash, or back (the list's context menu: Trash / Recover)."),
        {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
         {QStringLiteral("trashed"), QStringLiteral("boolean"), false,
          QStringLiteral("true (default) trashes, false recovers.")}},
        always, std::nullopt, true, run_trash);
    // The colour is required here, whereas create_note can fall back on a default. Both
    // descriptions use the same colour text, so they list the same codes.
    catalogue.add(QStringLiteral("set_color"),
                  QStringLiteral("Sets a note's colour (the list's context menu)."),
                  {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
                   {QStringLiteral("color"), QStringLiteral("string"), true,
                    QStringLiteral("One of ") + catalogue.colours + QStringLiteral(".")}},
                  always, std::nullopt, true, run_set_color);
}

// Changing a note's text.
void add_editing_commands(CatalogueBuilder& catalogue) {
    // The replacement is marked as required even though it may be "". Deleting the found text thus
    // has to be asked for with an empty string, not by leaving the argument out.
    catalogue.add(
        QStringLiteral("replace_text"),
        QStringLiteral("Finds text in a note and replaces it; the new text keeps the formatting of the text "
                       "it replaces. Answers how many places changed."),
        {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
         {QStringLiteral("find"), QStringLiteral("string"), true,
          QStringLiteral("The text to find (plain text, not Markdown).")},
         {QStringLiteral("replace"), QStringLiteral("string"), true,
          QStringLiteral("The new text (\"\" deletes).")},
         {QStringLiteral("all"), QStringLiteral("boolean"), false,
          QStringLiteral("Every occurrence (default: the first only).")},
         {QStringLiteral("case_sensitive"), QStringLiteral("boolean"), false,
          QStringLiteral("Default true.")}},
        always, std::nullopt, true, run_replace_text);
    // The test sees the arguments and not the note, so a call that ends in a refusal because of
    // attachments still counts as a change.
    catalogue.add(
        QStringLiteral("set_markdown"),
        QStringLiteral("Replaces the whole text of a note with Markdown (the first line is the title). "
                       "Refused when the note has attachments Markdown cannot carry (images, files, "
                       "drawings, sticky notes) unless discard_attachments is true."),
        {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
         {QStringLiteral("markdown"), QStringLiteral("string"), true,
          QStringLiteral("The new text, in Markdown.")},
         {QStringLiteral("discard_attachments"), QStringLiteral("boolean"), false,
          QStringLiteral("Accept that the attachments are deleted (default false).")}},
        always, std::nullopt, true, run_set_markdown);
    // The heading argument has a meaning only together with "at": "after_heading". The argument
    // table has no field for such a dependency, so it is optional there and its description states
    // the condition.
    catalogue.add(
        QStringLiteral("insert_markdown"),
        QStringLiteral(
            "Inserts Markdown in a note: at the start, at the end (default), right after a heading line, or "
            "at the cursor of the open note (replacing the selection, as a paste)."),
        {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
         {QStringLiteral("markdown"), QStringLiteral("string"), true,
          QStringLiteral("The text to insert, in Markdown.")},
         {QStringLiteral("at"), QStringLiteral("string"), false,
          QStringLiteral("start, end (default), after_heading or cursor.")},
         {QStringLiteral("heading"), QStringLiteral("string"), false,
          QStringLiteral("With at: after_heading: the heading's text (exact match first, then contains).")}},
        always, std::nullopt, true, run_insert_markdown);
    // The block list goes into both the summary and the description of the block argument, from
    // one string, so the two cannot differ. The paragraph and match arguments are two ways to name
    // the same paragraph; each is optional in the table, since the client picks one.
    catalogue.add(
        QStringLiteral("apply_block"),
        QStringLiteral("Gives a paragraph a block format, with the editor's own Format actions when the note "
                       "is open: ") +
            catalogue.blocks + QStringLiteral("."),
        {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
         {QStringLiteral("block"), QStringLiteral("string"), true,
          QStringLiteral("One of ") + catalogue.blocks + QStringLiteral(".")},
         {QStringLiteral("paragraph"), QStringLiteral("integer"), false,
          QStringLiteral("The paragraph index (get_note with blocks:true).")},
         {QStringLiteral("match"), QStringLiteral("string"), false,
          QStringLiteral("Or the paragraph's text (exact match first, then contains).")}},
        always, std::nullopt, true, run_apply_block);
    // The item can be named in three ways, and the two numbers count differently. The index counts
    // checkbox items only, while paragraph counts all paragraphs: in a note with a heading
    // directly above its first checkbox, that item has index 0, but its paragraph index is one
    // more than the heading's. With checked given, the command sets a state instead of flipping
    // it.
    catalogue.add(QStringLiteral("toggle_checkbox"),
                  QStringLiteral("Checks or unchecks a checkbox item, as a click on its box."),
                  {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
                   {QStringLiteral("index"), QStringLiteral("integer"), false,
                    QStringLiteral("The n-th checkbox item of the note (0-based).")},
                   {QStringLiteral("paragraph"), QStringLiteral("integer"), false,
                    QStringLiteral("Or the paragraph index of the item.")},
                   {QStringLiteral("match"), QStringLiteral("string"), false,
                    QStringLiteral("Or the item's text (exact match first, then contains).")},
                   {QStringLiteral("checked"), QStringLiteral("boolean"), false,
                    QStringLiteral("Set this state instead of toggling.")}},
                  always, std::nullopt, true, run_toggle_checkbox);
    // A tag is part of the note's text, so adding one is an edit of that text. The name is given
    // without the # sign, as in create_note and in the tag filter of list_notes.
    catalogue.add(
        QStringLiteral("add_tag"),
        QStringLiteral("Adds a #tag to a note's text (on the last line of tags, or a line of its own at the "
                       "end); the note joins the tag in the sidebar."),
        {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
         {QStringLiteral("tag"), QStringLiteral("string"), true,
          QStringLiteral("The tag name (without #; one word, - _ . allowed).")}},
        always, std::nullopt, true, run_add_tag);
    // One call takes out all occurrences of the tag, unlike replace_text, which by default changes
    // the first place only.
    catalogue.add(
        QStringLiteral("remove_tag"),
        QStringLiteral("Removes every #tag of that name from a note's text (a line left empty goes too)."),
        {{QStringLiteral("zguid"), QStringLiteral("string"), true, catalogue.zguid_doc},
         {QStringLiteral("tag"), QStringLiteral("string"), true,
          QStringLiteral("The tag name (without #).")}},
        always, std::nullopt, true, run_remove_tag);
}

// Drawing the main window.
void add_window_commands(CatalogueBuilder& catalogue) {
    // The test looks at width and height alone, because these resize the window and the new size
    // stays. A call with path and "scale": 1 does not count as a change; adding "width": 1440
    // makes it one. The condition text has to name the same two arguments as when_given().
    catalogue.add(
        QStringLiteral("render_window"),
        QStringLiteral(
            "Draws the main window into a PNG file, by the app itself: no screen capture, so it works with "
            "the window hidden or behind other windows and needs no screen-capture permission. The PNG is "
            "opaque sRGB, exactly width × scale by height × scale pixels (1440 × 900 at scale 2: 2880 × "
            "1800). With width or height the window is first resized to that content size, laid out, and "
            "keeps it. With method \"window\" the PNG is instead the window server's image of the window as "
            "it is on screen (no permission either: it is the app's own window), the editor's tables, charts "
            "and math included, which the app's drawing leaves empty; the window must then be on screen. "
            "Answers the file, its pixel size, how it was drawn (method: cacheDisplay; "
            "cacheDisplay+renderInContext when the sidebar or the note list came out flat and Core Animation "
            "drew them; CGWindowListCreateImage when one was still flat and the window is on screen, and "
            "with method \"window\") and the panes still flat (blank)."),
        {{QStringLiteral("path"), QStringLiteral("string"), true,
          QStringLiteral(
              "The PNG to write: an absolute path ending in .png, in a folder that exists (an existing "
              "regular file is replaced; a symbolic link, or a folder reached through one, is refused). The "
              "file is readable by you alone. When Larkspan runs in a Flatpak sandbox, the folder must be "
              "one the sandbox shows it, e.g. ~/.var/app/<app id>.")},
         {QStringLiteral("width"), QStringLiteral("integer"), false,
          QStringLiteral("The window's content width in points (default: the current width).")},
         {QStringLiteral("height"), QStringLiteral("integer"), false,
          QStringLiteral("The window's content height in points (default: the current height).")},
         {QStringLiteral("scale"), QStringLiteral("number"), false,
          QStringLiteral("Pixels per point, 0.5…4 (default 2).")},
         {QStringLiteral("method"), QStringLiteral("string"), false,
          QStringLiteral("auto (default): drawn by the app, as above. window: the window server's image of "
                         "the whole window as it is on screen, the editor's tables, charts and math "
                         "included; an error, before any resize, when the window is not on screen (Larkspan "
                         "hidden, the window minimized, off screen or on another workspace).")}},
        when_given({QStringLiteral("width"), QStringLiteral("height")}),
        QStringLiteral("width or height is given (resizing the main window)"), true,
        VDLCommandWindow::render_window);
}

} // namespace

// Lists the codes in the order of the colour objects, which matters to create_note, whose text
// calls the first one the default.
QString catalogue_colour_list() {
    QStringList codes;
    for (const auto& colour : KLPColorsHelper::util_color_objects()) {
        // A colour without a code is left out, as a client could not name it. Joining it would
        // also leave a gap: codes a, an empty one and b would read "a, , b" instead of "a, b".
        if (!colour->code().isEmpty())
            codes << colour->code();
    }
    return codes.join(QStringLiteral(", "));
}

// Gives the client the descriptive part of an entry. The run function, the test itself and
// needs_data are not included, so a client cannot see from this answer which commands need the
// notes to be loaded.
ValueMap catalogue_entry(const VDLCommandEntry& cmd_entry) {
    ValueList args;
    // Arguments keep the order of the entry. A command without arguments sends an empty array, so
    // the args key is present in each answer.
    for (const VDLCommandArgument& arg : cmd_entry.args) {
        args.append(ValueMap{{QStringLiteral("name"), arg.name},
                             {QStringLiteral("type"), arg.type},
                             {QStringLiteral("required"), arg.required},
                             {QStringLiteral("description"), arg.doc}});
    }
    // "mutating" is true only for a change without conditions. Three cases result: get_note has no
    // test and gives false; star has a test and no text and gives true; selection has both and
    // gives false, with its condition added below. A client therefore has to look at mutating_when
    // as well before it takes false to mean reading.
    ValueMap entry{{QStringLiteral("name"), cmd_entry.name},
                   {QStringLiteral("description"), cmd_entry.summary},
                   {QStringLiteral("args"), args},
                   {QStringLiteral("mutating"), bool(cmd_entry.mutating) && !cmd_entry.mutating_doc}};
    // The key is left out when there is no condition, so its presence alone marks a command that
    // changes something only with certain arguments.
    if (cmd_entry.mutating_doc)
        entry.insert(QStringLiteral("mutating_when"), *cmd_entry.mutating_doc);
    return entry;
}

// The returned entries for ping and commands refer to `dispatcher`, so it has to outlive them and
// stay at the same address. Building only takes the reference and asks the dispatcher nothing, so
// its environment is first read when one of these commands runs.
std::vector<VDLCommandEntry> build_catalogue(VDLCommandDispatcher& dispatcher) {
    CatalogueBuilder catalogue;
    // The order of these calls is the order in which a client sees the groups.
    add_channel_commands(catalogue, dispatcher);
    add_reading_commands(catalogue);
    add_note_commands(catalogue);
    add_editing_commands(catalogue);
    add_window_commands(catalogue);
    // The explicit move is needed because `entries` is a member of the local builder: returning it
    // by name alone would copy the whole vector with its strings and functions. The builder is not
    // used again afterwards.
    return std::move(catalogue.entries);
}
