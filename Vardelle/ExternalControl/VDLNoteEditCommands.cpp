/*
 * Changes the text, blocks, checkboxes and tags of an existing note on command. Each run_ function
 * finds the note, tests its arguments and hands run_edit() a closure around a _core function,
 * which works on a VDLEditTarget: an open editor or a headless note. A core reads the storage,
 * works out ranges, tests them and replaces through the target; it returns whether anything
 * changed and the entries for the answer. Block formats and checkboxes take separate roads for the
 * two targets, because an open editor has its own actions, undo and display to keep in step.
 */
#include "Vardelle/ExternalControl/VDLScriptNoteCommands.h"

#include "Orvane/Core/Actions/KLPActionHelper.h"
#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Attachments/KLPWKCommandHelper.h"
#include "Orvane/Core/Formatting/KLPUndoHelper.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/Web/WebView.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLHeadlessNote.h"
#include "Vardelle/ExternalControl/VDLLiveEditor.h"
#include "Vardelle/ExternalControl/VDLReferences.h"
#include "Vardelle/ExternalControl/VDLRunEdit.h"
#include "Vardelle/ExternalControl/VDLScriptText.h"
#include "Vardelle/ExternalControl/VDLTagWords.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"

#include <QRegularExpression>

#include <set>

using plat::Range;
using plat::Value;
using plat::ValueMap;

namespace {

// The search for places stops here: with more matches, the first 10000 are replaced and that is
// the count reported.
constexpr qsizetype max_replacements = 10000;

QString curly(const QString& text) {
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

plat::AttributedString attributed(const QString& text, const ValueMap& attributes) {
    return plat::AttributedString(text, attributes);
}

// Every range is tested before the first change, so a command does all of
// its replacements or none.
void check_all(const VDLEditTarget& target, const std::vector<Range>& ranges) {
    for (const Range range : ranges)
        target.check_range(range);
}

// MARK: Paragraphs by index or text

const VDLScriptParagraph& resolve_paragraph(const VDLCommandArgs& args,
                                            const std::vector<VDLScriptParagraph>& paragraphs,
                                            const QString& wanted_kind, const QString& noun) {
    // "paragraph" counts all paragraphs of the note, whatever their kind, while "match" looks only
    // at those of the wanted kind; an index wins when both are given. The result refers into
    // `paragraphs`, so the caller must keep that vector alive while using it.
    const QString& cmd = args.cmd();
    std::vector<const VDLScriptParagraph*> candidates;
    for (const VDLScriptParagraph& p : paragraphs)
        if (wanted_kind.isEmpty() || p.type == wanted_kind)
            candidates.push_back(&p);
    if (const auto index = args.integer(QStringLiteral("paragraph"), 0)) {
        if (*index < std::int64_t(paragraphs.size())) {
            const VDLScriptParagraph& p = paragraphs[std::size_t(*index)];
            if (!wanted_kind.isEmpty() && p.type != wanted_kind)
                throw VDLCommandError{cmd + QStringLiteral(": paragraph ") + QString::number(*index) +
                                      QStringLiteral(" is a ") + p.type +
                                      QStringLiteral(" paragraph, not a ") + noun + QStringLiteral(".")};
            return p;
        }
        // The message shows the valid span: three paragraphs read as 0…2, and an empty list as
        // 0…0.
        const qsizetype n = qsizetype(paragraphs.size());
        throw VDLCommandError{
            cmd + QStringLiteral(": the note has ") + QString::number(n) + QStringLiteral(" paragraphs (0") +
            QChar(0x2026) + QString::number(n > 0 ? n - 1 : 0) + QStringLiteral("); there is no paragraph ") +
            QString::number(*index) + QStringLiteral(".")};
    }
    const auto match = args.string(QStringLiteral("match"));
    // Blank text is refused, because every paragraph contains the empty string and the first one
    // would be picked by accident.
    if (!match || match->trimmed().isEmpty())
        throw VDLCommandError{
            cmd +
            QStringLiteral(" needs \"paragraph\" (an index from get_note with blocks:true) or \"match\" "
                           "(text of the ") +
            noun + QStringLiteral(").")};
    const QString wanted = match->trimmed().toLower();
    // A full match is tried over all candidates before a partial one, so "plan" finds the
    // paragraph "Plan" even when "Plan B" stands ahead of it. Case is ignored in both rounds, and
    // the first hit in note order wins.
    for (const auto* p : candidates)
        if (p->text.toLower() == wanted)
            return *p;
    for (const auto* p : candidates)
        if (p->text.toLower().contains(wanted))
            return *p;
    throw VDLCommandError{cmd + QStringLiteral(": no ") + noun + QStringLiteral(" reads ") +
                          curly(match->trimmed()) + QStringLiteral(".")};
}

// MARK: Text edits

std::pair<bool, ValueMap> replace_text_core(VDLEditTarget& target, const QString& find,
                                            const QString& replace, bool all, bool case_sensitive) {
    // All places are found in this one copy before anything changes, so the replacement text is
    // not searched itself: replacing "a" by "aa" comes to an end.
    const QString text = target.text_storage()->string();
    std::vector<Range> places;
    const Qt::CaseSensitivity cs = case_sensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (qsizetype from = 0; qsizetype(places.size()) < max_replacements;) {
        const qsizetype at = text.indexOf(find, from, cs);
        if (at < 0)
            break;
        places.push_back({at, find.size()});
        // The search goes on behind the match, so places never overlap: "aa" in "aaaa" is found at
        // 0 and 2. An empty `find` would not move forward at all, which is why run_replace_text()
        // refuses it.
        from = at + find.size();
        if (!all)
            break;
    }
    check_all(target, places);
    // From the last place to the first, so a change of length does not shift the places still to
    // come: with matches at 2 and 9, the one at 9 goes first and 2 stays right.
    for (auto it = places.rbegin(); it != places.rend(); ++it) {
        // The new text takes its look from the start of the text it replaces, so this has to be
        // read before the replacement.
        const ValueMap attributes =
            plain_attributes_at(*target.text_storage(), it->location, target.typing_attributes());
        target.replace_range(*it, attributed(replace, attributes));
    }
    return {!places.empty(), {{QStringLiteral("replaced"), Value(qsizetype(places.size()))}}};
}

std::pair<bool, ValueMap> set_markdown_core(VDLEditTarget& target, bool discard_attachments,
                                            const QString& markdown) {
    // Each attachment that has a listing word is counted, but the set names each word once and in
    // sorted order, so the number in the message can be larger than the list. Attachments with an
    // empty word do not stand in the way of a rewrite.
    const auto storage = target.text_storage();
    qsizetype count = 0;
    std::set<QString> words;
    for (const auto& [at, attachment] : attachments_in(*storage, {0, storage->length()}))
        if (attachment)
            if (const QString word = attachment_listing_word(attachment_kind(*attachment)); !word.isEmpty()) {
                ++count;
                words.insert(word);
            }
    if (count > 0 && !discard_attachments)
        throw VDLCommandError{
            QStringLiteral("set_markdown: the note contains ") + QString::number(count) +
            QStringLiteral(" attachment(s) Markdown cannot carry (") +
            QStringList(words.begin(), words.end()).join(QStringLiteral(", ")) +
            QStringLiteral("); rewriting the body would delete them. Edit around them (replace_text, "
                           "insert_markdown, apply_block) or pass \"discard_attachments\": true.")};
    const plat::MutableAttributedString text = target.attributed_from_markdown(markdown);
    // Both sides are compared as Markdown, so a body that would read the same is left alone: no
    // replacement, no undo step, and the answer says unchanged.
    if (markdown_of_text(text) == markdown_of_text(*storage))
        return {false, {}};
    const Range whole{0, storage->length()};
    // "discard_attachments" does not override this test: in an open editor a sticky note with text
    // still refuses the rewrite.
    target.check_range(whole);
    target.replace_range(whole, text);
    // Asked of the target again after the replacement, since the Markdown given and the text made
    // from it can differ in length.
    return {true, {{QStringLiteral("length"), Value(target.text_storage()->length())}}};
}

std::pair<bool, ValueMap> insert_markdown_core(VDLEditTarget& target, const QString& markdown,
                                               const QString& at, const std::optional<QString>& heading) {
    const plat::MutableAttributedString fragment = target.attributed_from_markdown(markdown);
    // Markdown that yields no text changes nothing, and the read of the last character below needs
    // at least one.
    if (fragment.length() == 0)
        return {false, {}};
    const auto storage = target.text_storage();
    const QString s = storage->string();
    // A copy that gets the line breaks needed to keep the fragment in paragraphs of its own; where
    // they go depends on the place.
    plat::MutableAttributedString inserted(fragment);
    // A break added behind the fragment takes the look of the fragment's last character.
    const ValueMap end_attributes =
        plain_attributes_at(fragment, fragment.length() - 1, target.typing_attributes());
    const auto line_feed = [](const ValueMap& attributes) {
        return plat::AttributedString(QStringLiteral("\n"), attributes);
    };
    // The end of the note is the default; the branches below move the place or leave it.
    qsizetype location = s.size();
    qsizetype replaced = 0;
    // Null for a headless note, which has no cursor.
    auto* live = dynamic_cast<VDLLiveEditor*>(&target);
    if (at == QLatin1String("start")) {
        // At the start only a break behind the fragment is needed, and only when text follows;
        // otherwise the old first line would run on from the fragment's last one.
        location = 0;
        if (!s.isEmpty())
            inserted.appendAttributedString(line_feed(end_attributes));
    } else if (at == QLatin1String("after_heading")) {
        // `heading` is dereferenced untested: run_insert_markdown() has refused this place without
        // a heading text.
        const QString wanted = heading->trimmed().toLower();
        // The headings are copied, because the list they come from lives only as long as the loop.
        // `found` points into this vector, which does not grow any more once it is set.
        std::vector<VDLScriptParagraph> headings;
        for (const VDLScriptParagraph& p : script_paragraphs(*storage))
            if (p.type.startsWith(u'h'))
                headings.push_back(p);
        // Two rounds as for paragraphs: first a heading that reads exactly so, then one that
        // contains the text. The test of `found` lets the first hit stand.
        const VDLScriptParagraph* found = nullptr;
        for (const auto& p : headings)
            if (!found && p.text.toLower() == wanted)
                found = &p;
        for (const auto& p : headings)
            if (!found && p.text.toLower().contains(wanted))
                found = &p;
        if (!found) {
            // The refusal lists the headings there are, so that the caller can pick one.
            QStringList names;
            for (const auto& p : headings)
                names << curly(p.text);
            throw VDLCommandError{
                QStringLiteral("insert_markdown: no heading reads ") + curly(*heading) +
                QStringLiteral(". The headings are: ") +
                (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "))) +
                QStringLiteral(".")};
        }
        // The range of a paragraph takes in its line break, its content does not. A heading "Plan"
        // at 0 with its break has range length 5 and content length 4, so the fragment goes in at
        // 5.
        location = found->range.location + found->range.length;
        // Equal lengths mean that the heading has no line break behind it: it ends the note, and
        // the break goes in front of the fragment. Otherwise a break goes behind the fragment, but
        // only when text follows.
        if (found->range.length == found->content.length)
            inserted.insertAttributedString(
                line_feed(plain_attributes_at(*storage, found->range.location, target.typing_attributes())),
                0);
        else if (location < s.size())
            inserted.appendAttributedString(line_feed(end_attributes));
    } else if (at == QLatin1String("cursor")) {
        if (!live)
            throw VDLCommandError{QStringLiteral("insert_markdown: \"at\": \"cursor\" needs the note open in "
                                                 "an editor (open_note), it has no cursor "
                                                 "otherwise.")};
        // The kept selection is cut to the text as it is now. Selected text is replaced by the
        // fragment; a bare caret replaces nothing.
        const Range selection = live->text_view()->klp_cap_range(live->selection());
        location = selection.location;
        replaced = selection.length;
    } else if (!s.isEmpty() && s.back() != u'\n') {
        // At the end, an open last line is closed first, with the look of that line, so the
        // fragment does not become part of it.
        inserted.insertAttributedString(
            line_feed(plain_attributes_at(*storage, s.size() - 1, target.typing_attributes())), 0);
    }
    target.check_range({location, replaced});
    target.replace_range({location, replaced}, inserted);
    // track_edit() leaves a caret in front of text inserted at it, so the caret is put behind the
    // fragment here.
    if (live && at == QLatin1String("cursor"))
        live->set_selection({location + inserted.length(), 0});
    return {true,
            {{QStringLiteral("at"), at},
             {QStringLiteral("location"), Value(location)},
             {QStringLiteral("inserted"), Value(inserted.length())}}};
}

// MARK: Blocks

const QStringList& block_names() {
    // The names the command accepts. A name added here also needs an entry in block_action_type()
    // for open editors, and one in block_markdown() if it has a mark.
    static const QStringList names{
        QStringLiteral("h1"),       QStringLiteral("h2"),     QStringLiteral("h3"),
        QStringLiteral("p"),        QStringLiteral("bullet"), QStringLiteral("numbered"),
        QStringLiteral("checkbox"), QStringLiteral("quote"),  QStringLiteral("code")};
    return names;
}

KLPActionType block_action_type(const QString& block) {
    using enum KLPActionType;
    static const QHash<QString, KLPActionType> types{{QStringLiteral("h1"), h1},
                                                     {QStringLiteral("h2"), h2},
                                                     {QStringLiteral("h3"), h3},
                                                     {QStringLiteral("p"), paragraph},
                                                     {QStringLiteral("numbered"), ordered_list},
                                                     {QStringLiteral("bullet"), unordered_list},
                                                     {QStringLiteral("checkbox"), checkbox_list},
                                                     {QStringLiteral("quote"), blockquote},
                                                     {QStringLiteral("code"), code_block}};
    // A name outside the table gives none.
    return types.value(block, none);
}

// Writes the Markdown whose conversion gives the block: "h2" and "Plan" make "## Plan". Code is
// fenced instead of prefixed.
QString block_markdown(const QString& block, const QString& text) {
    if (block == QLatin1String("code"))
        return QStringLiteral("```\n") + text + QStringLiteral("\n```");
    static const QHash<QString, QString> prefixes{{QStringLiteral("h1"), QStringLiteral("# ")},
                                                  {QStringLiteral("h2"), QStringLiteral("## ")},
                                                  {QStringLiteral("h3"), QStringLiteral("### ")},
                                                  {QStringLiteral("numbered"), QStringLiteral("1. ")},
                                                  {QStringLiteral("bullet"), QStringLiteral("- ")},
                                                  {QStringLiteral("checkbox"), QStringLiteral("[ ] ")},
                                                  {QStringLiteral("quote"), QStringLiteral("> ")}};
    // "p" is not in the table, so value() gives an empty prefix and the text stands alone.
    return prefixes.value(block) + text;
}

// Undoes the Markdown of one paragraph so that block_markdown() can put another mark on it. "#
// Plan" becomes "Plan", and a fenced block with the lines a and b becomes "a b".
QString block_plain_text(const QString& markdown) {
    QString text = markdown;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList kept;
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        // Fence lines go whole, with a language word behind the marks or blanks ahead of them; the
        // lines between stay.
        if (!trimmed.startsWith(QStringLiteral("```")))
            kept << line;
    }
    static const QRegularExpression outer(QStringLiteral("^[ \\t]+|[ \\t]+$"));
    text = kept.join(u' ').remove(outer);
    // The order counts: the checkbox form "- [ ] " stands ahead of the plain bullet, which would
    // match it too and leave "[ ] " in the text.
    static const QRegularExpression marks[] = {
        QRegularExpression(QStringLiteral("^#{1,6}[ \\t]+")),
        QRegularExpression(QStringLiteral("^>[ \\t]?")),
        QRegularExpression(QStringLiteral("^[-*+][ \\t]+\\[[ xX]\\][ \\t]+")),
        QRegularExpression(QStringLiteral("^\\[[ xX]\\][ \\t]+")),
        QRegularExpression(QStringLiteral("^[-*+][ \\t]+")),
        QRegularExpression(QStringLiteral("^\\d+[.)][ \\t]+"))};
    for (const QRegularExpression& mark : marks)
        if (const auto found = mark.match(text); found.hasMatch()) {
            text.remove(0, found.capturedLength());
            // Only the outermost mark goes: "> # a" becomes "# a", whose "#" is kept as part of
            // the text.
            break;
        }
    return text.remove(outer);
}

// List symbols do not count, since they belong to the format of the paragraph and not to its
// content.
bool has_content_attachment(const plat::AttributedString& text, Range range) {
    for (const auto& [at, attachment] : attachments_in(text, range))
        if (attachment && attachment_kind(*attachment) != VDLAttachmentKind::ListSymbol)
            return true;
    return false;
}

std::pair<bool, ValueMap> apply_block_core(VDLEditTarget& target, const VDLCommandArgs& args,
                                           const QString& block) {
    const auto storage = target.text_storage();
    const auto paragraphs = script_paragraphs(*storage);
    const VDLScriptParagraph p = resolve_paragraph(args, paragraphs, {}, QStringLiteral("paragraph"));
    const QString index = QString::number(p.index);
    // An empty paragraph passes for "p", so asking for "p" there changes nothing.
    if (p.type == block || (block == QLatin1String("p") && p.type == QLatin1String("empty")))
        return {false, {{QStringLiteral("paragraph"), Value(p.index)}, {QStringLiteral("type"), p.type}}};
    // A paragraph of one of these types has no text that could take a block format.
    static const QStringList attachment_kinds{QStringLiteral("image"),   QStringLiteral("file"),
                                              QStringLiteral("drawing"), QStringLiteral("table"),
                                              QStringLiteral("rule"),    QStringLiteral("attachment")};
    if (attachment_kinds.contains(p.type))
        throw VDLCommandError{QStringLiteral("apply_block: paragraph ") + index +
                              QStringLiteral(" is an attachment (") + p.type +
                              QStringLiteral("); it has no block format.")};
    // Both roads refuse a paragraph that mixes text with an attachment: a
    // rewrite would turn the attachment into a placeholder word.
    const QString holds_attachment =
        QStringLiteral("apply_block: paragraph ") + index +
        QStringLiteral(" contains an image, a file or a web view; the editor does not "
                       "reformat it.");
    if (auto* live = dynamic_cast<VDLLiveEditor*>(&target)) {
        // An open editor formats the paragraph by its own action, not by a rewrite through
        // Markdown.
        auto& text_view = *live->text_view();
        if (KLPTextAttachmentHelper::check_has_attachment_play_sound(text_view, p.range, false) ||
            has_content_attachment(*storage, p.content))
            throw VDLCommandError{holds_attachment};
        if (block == QLatin1String("code") &&
            KLPTextAttachmentHelper::has_custom_attributes_play_sound(text_view, p.range, false))
            throw VDLCommandError{
                QStringLiteral("apply_block: paragraph ") + index +
                QStringLiteral(" has a heading or a #tag; the editor makes code only of plain text "
                               "(make it \"p\" first, or remove the tag).")};
        // The editor's paragraph action goes to the first responder: with a
        // table's page focused it would reformat the table, not paragraph i.
        if (block == QLatin1String("p") &&
            dynamic_cast<plat::WebView*>(KLPWKCommandHelper::util_first_responder(text_view)))
            throw VDLCommandError{
                QStringLiteral("apply_block: a table of this note is being edited; \"p\" would apply "
                               "to the table. Try again with the caret in the text.")};
        const auto action = KLPActions::shared().get_action(block_action_type(block));
        if (!action)
            throw VDLCommandError{QStringLiteral("apply_block: the editor has no action for ") +
                                  curly(block) + QStringLiteral(".")};
        // Taken before the action, because the action reports no length and the growth has to be
        // measured.
        const qsizetype before = storage->length();
        // The action does not go through replace_range(), so the command's undo group is opened by
        // hand, before anything is changed.
        live->begin_script_group();
        // The action has no paragraph argument, so a caret at the start of the content tells it
        // where to work. This moves the editor's own selection, not the one kept in `live`.
        text_view.klp_set_selected_range({p.content.location, 0});
        {
            // The hold covers the did-change call too, so the live Markdown pass does not work on
            // the new block meanwhile.
            const VDLLiveEditor::MarkdownHold hold(text_view);
            KLPActionHelper::util_action_obj(nullptr, action, text_view);
            text_view.klp_didChangeText();
        }
        // Brings the kept selection in step with the action: a paragraph of 6 characters, with a
        // storage that goes from 40 to 42, counts as 8 new ones.
        live->track_edit(p.range.location, p.range.length,
                         std::max<qsizetype>(0, p.range.length + storage->length() - before));
    } else {
        if (has_content_attachment(*storage, p.content))
            throw VDLCommandError{holds_attachment};
        // Off screen the paragraph goes to Markdown, loses its old mark and gets the new one: a
        // heading "Plan" asked to be a bullet goes from "# Plan" over "Plan" to "- Plan".
        const QString source = markdown_of_text(storage->attributedSubstringFromRange(p.content));
        const plat::MutableAttributedString text =
            target.attributed_from_markdown(block_markdown(block, block_plain_text(source)));
        target.check_range(p.content);
        // Only the content is replaced and the line break behind it stays, so the next paragraph
        // is not joined to this one.
        target.replace_range(p.content, text);
    }
    const auto after = script_paragraphs(*target.text_storage());
    // The answer names the type found in the changed text. The asked block is reported only when
    // no paragraph has this index any more.
    const QString type = std::size_t(p.index) < after.size() ? after[std::size_t(p.index)].type : block;
    return {true,
            {{QStringLiteral("paragraph"), Value(p.index)},
             {QStringLiteral("from"), p.type},
             {QStringLiteral("type"), type}}};
}

std::pair<bool, ValueMap> toggle_checkbox_core(VDLEditTarget& target, const VDLCommandArgs& args,
                                               std::optional<std::int64_t> index,
                                               std::optional<bool> checked) {
    const auto storage = target.text_storage();
    const auto paragraphs = script_paragraphs(*storage);
    // "index" counts within this list of checkbox items, while "paragraph" counts all paragraphs:
    // with a heading ahead of two items, item 0 is paragraph 1.
    std::vector<const VDLScriptParagraph*> items;
    for (const VDLScriptParagraph& p : paragraphs)
        if (p.type == QLatin1String("checkbox"))
            items.push_back(&p);
    if (items.empty())
        throw VDLCommandError{QStringLiteral("toggle_checkbox: the note has no checkbox items.")};
    const VDLScriptParagraph* p = nullptr;
    if (!index) {
        // Without "index", the item is named by "paragraph" or "match", limited to checkbox
        // paragraphs.
        p = &resolve_paragraph(args, paragraphs, QStringLiteral("checkbox"), QStringLiteral("checkbox item"));
    } else if (*index >= std::int64_t(items.size())) {
        throw VDLCommandError{
            QStringLiteral("toggle_checkbox: the note has ") + QString::number(items.size()) +
            QStringLiteral(" checkbox items (0") + QChar(0x2026) + QString::number(items.size() - 1) +
            QStringLiteral("); there is no item ") + QString::number(*index) + QStringLiteral(".")};
    } else {
        p = items[std::size_t(*index)];
    }
    // The state is kept in the attachment and not in the characters, so the first checkbox
    // attachment in the paragraph is looked up.
    std::shared_ptr<KLPCheckboxTextAttachment> box;
    Range box_range;
    for (const auto& [at, attachment] : attachments_in(*storage, p->range))
        if (auto found = std::dynamic_pointer_cast<KLPCheckboxTextAttachment>(attachment)) {
            box = found;
            box_range = at;
            break;
        }
    if (!box)
        throw VDLCommandError{QStringLiteral("toggle_checkbox: paragraph ") + QString::number(p->index) +
                              QStringLiteral(" has no checkbox.")};
    // "checked" sets the state; without it the box flips.
    const bool state = checked.value_or(!box->check_status());
    ValueMap entries{{QStringLiteral("paragraph"), Value(p->index)},
                     {QStringLiteral("text"), p->text},
                     {QStringLiteral("checked"), state}};
    // A box already in the asked state is left alone, with no undo step, and the answer says
    // unchanged.
    if (state == box->check_status())
        return {false, entries};
    if (auto* live = dynamic_cast<VDLLiveEditor*>(&target)) {
        auto& text_view = *live->text_view();
        live->begin_script_group();
        // Registered before the state changes, while the box still holds the old one. The name
        // tells the state to come, so a checked box gives "Unchecked".
        KLPUndoHelper::util_undo(
            text_view, box->check_status() ? QStringLiteral("Unchecked") : QStringLiteral("Checked"),
            KLPUndoHelper::ActionCheckboxToggle, std::nullopt, box_range);
        box->setCheck_status(state);
        // No character changes here, so the redraw, the checked rows and the document controller
        // are each set off by hand.
        text_view.klp_invalidate_display_for_character_range(box_range);
        if (const auto content = live->detail()->content_controller())
            content->refresh_checked_rows_after_edit(box_range);
        if (const auto controller = live->detail()->document_controller())
            controller->doc_updated_content();
    } else {
        box->setCheck_status(state);
        // No replace_range() runs on this road, so the note is marked as changed by hand. The cast
        // holds as long as each target is either a live editor or a headless note.
        static_cast<VDLHeadlessNote&>(target).set_changed();
    }
    return {true, entries};
}

// MARK: Tags

std::vector<Range> find_tag_ranges(const VDLEditTarget& target, const QString& name) {
    // Expects a name in lower case without "#", since it is compared with lower-cased text. Only
    // text that carries the tag attribute counts, not the same letters elsewhere. Ranges come in
    // note order, which remove_tag_core() relies on.
    std::vector<Range> ranges;
    const auto storage = target.text_storage();
    const QString wanted = QLatin1Char('#') + name;
    storage->enumerateAttribute(
        KLPAttributeKey::custom_tag, {0, storage->length()}, 0, [&](const Value& value, Range range, bool&) {
            if (!value.is_null() &&
                storage->string().mid(range.location, range.length).trimmed().toLower() == wanted)
                ranges.push_back(range);
        });
    return ranges;
}

std::pair<bool, ValueMap> add_tag_core(VDLEditTarget& target, const QString& name) {
    // A tag that is there already is not written twice; the answer says unchanged.
    if (!find_tag_ranges(target, name).empty())
        return {false, {{QStringLiteral("tag"), name}}};
    const QString tag = QLatin1Char('#') + name;
    const auto storage = target.text_storage();
    const QString s = storage->string();
    const plat::AttributedString tag_text(tag, target.tag_attributes(tag));
    plat::MutableAttributedString inserted;
    const auto paragraphs = script_paragraphs(*storage);
    // True when the note ends in a line of nothing but tags, with no line break behind it. The new
    // tag then joins that line: "#a #b" becomes "#a #b #c".
    bool on_last_line = false;
    if (!paragraphs.empty()) {
        const VDLScriptParagraph& last = paragraphs.back();
        const auto words = tag_words(last.text);
        // A heading is left out even when it holds only tags, as the new tag would become part of
        // it.
        on_last_line = !words.empty() && !last.type.startsWith(u'h') &&
                       last.range.length == last.content.length &&
                       last.range.location + last.range.length == s.size();
        // One word that is no tag is enough to make this false.
        for (const Range word : words)
            on_last_line = on_last_line && is_tag_word(last.text.mid(word.location, word.length));
    }
    // Any other open last line gets a break first, so "Buy milk" is followed by "#c" on a new
    // line. An empty note, or one that ends in a break, takes the tag as it is.
    if (on_last_line)
        inserted.appendAttributedString(attributed(QStringLiteral(" "), target.typing_attributes()));
    else if (!s.isEmpty() && s.back() != u'\n')
        inserted.appendAttributedString(attributed(QStringLiteral("\n"), target.typing_attributes()));
    inserted.appendAttributedString(tag_text);
    target.check_range({s.size(), 0});
    target.replace_range({s.size(), 0}, inserted);
    return {true, {{QStringLiteral("tag"), name}}};
}

std::pair<bool, ValueMap> remove_tag_core(VDLEditTarget& target, const QString& name) {
    const std::vector<Range> tags = find_tag_ranges(target, name);
    if (tags.empty())
        return {false, {{QStringLiteral("tag"), name}, {QStringLiteral("removed"), 0}}};
    // Each deletion is worked out against the text as it is then, from the
    // last tag to the first, so the ranges ahead stay valid.
    for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
        const QString s = target.text_storage()->string();
        const Range line = plat::Range{s.lastIndexOf(u'\n', it->location - 1) + 1, 0};
        qsizetype line_end = s.indexOf(u'\n', it->location + it->length);
        const bool has_line_end = line_end >= 0;
        if (!has_line_end)
            line_end = s.size();
        const Range content{line.location, line_end - line.location};
        QString rest = s.mid(content.location, content.length);
        rest.remove(it->location - content.location, it->length);
        Range deleted = *it;
        // When the line holds nothing but the tag, its line break goes along, so no blank line is
        // left behind.
        if (rest.trimmed().isEmpty()) {
            deleted = {content.location, content.length + (has_line_end ? 1 : 0)};
            // A last line has no break behind it, so the one ahead is taken: in "Milk", line
            // break, "#a", the content {5, 2} grows to {4, 3} and "Milk" remains.
            if (!has_line_end && content.location > 0)
                deleted = {content.location - 1, content.length + 1};
        } else {
            // One blank goes with the tag, so the words around it stay one blank apart: "a #t b"
            // loses {2, 3} and reads "a b". At the end of a line the blank ahead goes instead, and
            // "buy #t" becomes "buy".
            const qsizetype after = it->location + it->length;
            if (after < content.location + content.length && s.at(after) == u' ')
                deleted.length += 1;
            else if (it->location > content.location && s.at(it->location - 1) == u' ')
                deleted = {it->location - 1, it->length + 1};
        }
        target.check_range(deleted);
        target.replace_range(deleted, attributed(QString(), target.typing_attributes()));
    }
    return {true,
            {{QStringLiteral("tag"), name}, {QStringLiteral("removed"), Value(qsizetype(tags.size()))}}};
}

} // namespace

void run_replace_text(const VDLCommandArgs& args, VDLAnswer answer) {
    // Note and arguments are tested before run_edit() is called, so a command that is refused here
    // does not reach a target.
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    const auto find = args.string(QStringLiteral("find"));
    if (!find)
        throw VDLCommandError{QStringLiteral("replace_text requires \"find\".")};
    if (find->isEmpty())
        throw VDLCommandError{QStringLiteral("replace_text: \"find\" is empty.")};
    const auto replace = args.string(QStringLiteral("replace"));
    // Only a missing "replace" is refused; an empty one is valid and deletes the matches.
    if (!replace)
        throw VDLCommandError{
            QStringLiteral("replace_text requires \"replace\" (the new text; \"\" deletes).")};
    // By default only the first match is replaced, and case counts.
    const bool all = args.boolean(QStringLiteral("all")).value_or(false);
    const bool case_sensitive = args.boolean(QStringLiteral("case_sensitive")).value_or(true);
    run_edit(args, note, answer, [=](VDLEditTarget& target) {
        return replace_text_core(target, *find, *replace, all, case_sensitive);
    });
}

void run_set_markdown(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    const auto markdown = args.string(QStringLiteral("markdown"));
    // An empty string passes this test and asks for an empty body.
    if (!markdown)
        throw VDLCommandError{QStringLiteral("set_markdown requires \"markdown\".")};
    const bool discard = args.boolean(QStringLiteral("discard_attachments")).value_or(false);
    run_edit(args, note, answer,
             [=](VDLEditTarget& target) { return set_markdown_core(target, discard, *markdown); });
}

void run_insert_markdown(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    const QString markdown = args.required_string(QStringLiteral("markdown"));
    const auto at =
        args.one_of(QStringLiteral("at"), {QStringLiteral("start"), QStringLiteral("end"),
                                           QStringLiteral("after_heading"), QStringLiteral("cursor")});
    const auto heading = args.string(QStringLiteral("heading"));
    if (at == QStringLiteral("after_heading") && (!heading || heading->trimmed().isEmpty()))
        throw VDLCommandError{QStringLiteral(
            "insert_markdown: \"at\": \"after_heading\" needs \"heading\" (the heading's text).")};
    // This also catches a heading given without "at", which would otherwise be ignored while the
    // text went to the end.
    if (heading && at != QStringLiteral("after_heading"))
        throw VDLCommandError{
            QStringLiteral("insert_markdown: \"heading\" is only read with \"at\": \"after_heading\".")};
    const QString place = at.value_or(QStringLiteral("end"));
    run_edit(args, note, answer,
             [=](VDLEditTarget& target) { return insert_markdown_core(target, markdown, place, heading); });
}

void run_apply_block(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    const auto block = args.one_of(QStringLiteral("block"), block_names());
    if (!block)
        throw VDLCommandError{QStringLiteral("apply_block requires \"block\": one of h1, h2, h3, p, bullet, "
                                             "numbered, checkbox, quote, code.")};
    // The closure copies the arguments, because apply_block_core() reads "paragraph" and "match"
    // from them when it runs.
    run_edit(args, note, answer,
             [=](VDLEditTarget& target) { return apply_block_core(target, args, *block); });
}

void run_toggle_checkbox(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    const auto checked = args.boolean(QStringLiteral("checked"));
    const auto index = args.integer(QStringLiteral("index"), 0);
    // "index" counts only checkbox items and the other two name a paragraph, so together they
    // could mean different items.
    if (index && (args.has(QStringLiteral("paragraph")) || args.has(QStringLiteral("match"))))
        throw VDLCommandError{
            QStringLiteral("toggle_checkbox: give one of \"index\", \"paragraph\" or \"match\".")};
    run_edit(args, note, answer,
             [=](VDLEditTarget& target) { return toggle_checkbox_core(target, args, index, checked); });
}

void run_add_tag(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    // The normalised name is what find_tag_ranges() compares and what goes behind the "#" in the
    // note.
    const QString name =
        normalized_tag_name(args.required_string(QStringLiteral("tag")), QStringLiteral("add_tag"));
    run_edit(args, note, answer, [=](VDLEditTarget& target) { return add_tag_core(target, name); });
}

void run_remove_tag(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    const QString name =
        normalized_tag_name(args.required_string(QStringLiteral("tag")), QStringLiteral("remove_tag"));
    // A tag that the note does not have is no error: the answer reports 0 removed and no change.
    run_edit(args, note, answer, [=](VDLEditTarget& target) { return remove_tag_core(target, name); });
}
