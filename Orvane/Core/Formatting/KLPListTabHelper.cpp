/*
 * Turns lines of text into list, quote or code-block lines, takes those marks off again and
 * repairs them after edits. A line's state lives in the text storage: a symbol attachment with a
 * tab behind it (a tab alone for quotes and code blocks), a list-type number and a paragraph
 * style. Creating a list first cleans the whole run of like lines, then gives them new starts.
 * Return is handled in two calls, one before the break, which leaves the paragraph style with the
 * content controller, and one after it, which adds the line start and clears that style.
 */
#include "Orvane/Core/Formatting/KLPListTabHelper.h"

#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Formatting/KLPBlockQuoteHelper.h"
#include "Orvane/Core/Formatting/KLPCodeBlockHelper.h"
#include "Orvane/Core/Formatting/KLPFormattingHooks.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPParagraphHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"

#include <typeinfo>

using plat::AttributedString;
using plat::Index;
using plat::MutableAttributedString;
using plat::Range;
using plat::ValueMap;

namespace {

const QString kTab = QStringLiteral("\t");

// The number symbol at `index`, if one is there.
std::shared_ptr<KLPNumberTextAttachment> number_at(const AttributedString& text, Index index) {
    if (index >= text.length())
        return nullptr;
    return KLPNumberTextAttachment::of(text.attribute(plat::AttributeKey::Attachment, index).to_object());
}

// The symbol that starts the line at `line`, if any.
std::shared_ptr<KLPListSymbolTextAttachment> line_symbol(const AttributedString& text, Range line) {
    // The line is cut out first because the check looks at positions 0 and 1 of what it is given,
    // not at a place in the whole text.
    std::shared_ptr<KLPListSymbolTextAttachment> symbol;
    if (KLPListTabHelper::util_check_start_with_list_symbol(text.attributedSubstringFromRange(line), &symbol))
        return symbol;
    return nullptr;
}

bool same_class(const KLPListSymbolTextAttachment& a, const KLPListSymbolTextAttachment& b) {
    // typeid of the references compares the dynamic classes, so a dash and a number differ
    // although both arrive as the base type. This is what ends a run where one kind of list meets
    // another.
    return typeid(a) == typeid(b);
}

// Straight to the storage after the view's answer, in the storage's own
// batch (the empty-line case of list creation).
bool replace_in_storage(KLPTextViewProtocol& text_view, Range range, const AttributedString& text) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    // Capped before the view is asked, so that the question and the replacement speak of the same
    // range. When the view refuses, nothing has been changed and the caller must not move the
    // caret.
    range = text_view.klp_cap_range(range);
    if (!storage || !text_view.klp_shouldChangeTextInRange(range, text.string()))
        return false;
    const auto batch = plat::editing_batch(*storage);
    storage->replaceCharactersInRange(range, text);
    return true;
}

// The lines of the range's text, each cleaned when a list paragraph stands
// at its start in the text.
MutableAttributedString cleaned_lines(KLPTextViewProtocol& text_view, const AttributedString& text,
                                      Range range) {
    // The lines are found in the cut-out part, but their paragraph style is looked up in the full
    // text, so the two positions differ by range.location. With a range starting at 10, a line at
    // 5 in the part is read at 15 in the text. A line without a list paragraph style is passed
    // through as it is.
    MutableAttributedString result;
    const AttributedString part = text.attributedSubstringFromRange(range);
    for (const Range line : util_line_ranges(part.string(), util_attr_full_range(part))) {
        const AttributedString attr = part.attributedSubstringFromRange(line);
        const std::shared_ptr<KLPBaseParagraphStyle> paragraph =
            KLPListTabHelper::util_get_list_tab(text, range.location + line.location);
        result.appendAttributedString(
            paragraph ? KLPListTabHelper::util_clean_list_tab(text_view, attr, paragraph.get()) : attr);
    }
    return result;
}

// Each line of `text` with a line start of the type (numbered from 1) and
// the type's attributes over the whole line. Lines that start with a symbol
// are kept when `keep_symbols`.
MutableAttributedString with_line_starts(const AttributedString& text, const ValueMap& typing,
                                         const AttributedString& storage, unsigned list_type,
                                         bool keep_symbols) {
    // One set of attributes serves all the lines made here, so they share the paragraph style that
    // came with it.
    const ValueMap attributes = KLPListTabHelper::util_list_tab_attributes(list_type);
    MutableAttributedString result;
    int count = 0;
    for (const Range line : util_line_ranges(text.string(), util_attr_full_range(text))) {
        // Kept lines are counted too, so a new number matches the line's position. With the first
        // of three lines kept, the other two get 2 and 3.
        ++count;
        MutableAttributedString mutable_line(text.attributedSubstringFromRange(line));
        if (keep_symbols && KLPListTabHelper::util_check_start_with_list_symbol(mutable_line)) {
            result.appendAttributedString(mutable_line);
            continue;
        }
        // `line` is a position in `text`, not in `storage`. That does no harm because `count` is
        // at least 1 here: the storage and the line range are consulted only for an index of 0 or
        // less.
        mutable_line.insertAttributedString(
            KLPListTabHelper::util_list_tab_line_start(storage, typing, list_type, count, 0, line), 0);
        // Laid over start and text together, after the insertion. The start arrives with list
        // attributes of its own, and this puts one and the same set on symbol, tab and text.
        mutable_line.addAttributes(attributes, util_attr_full_range(mutable_line));
        result.appendAttributedString(mutable_line);
    }
    return result;
}

} // namespace

// MARK: Core

void KLPListTabHelper::util_list_tab_create(KLPTextViewProtocol& text_view, unsigned list_type, Range range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    range = text_view.klp_cap_range(range);
    // A caret stands for its whole line. On an empty line in the middle of the text, {5, 0}
    // becomes {5, 1}, holding just the line end; on an empty last line the range stays empty.
    if (range.length == 0)
        range = util_str_line_range(storage->string(), range);
    const ValueMap typing = text_view.original_typing_attributes();
    const QString name = util_list_tab_name(list_type);
    const KLPActionType action = util_list_tab_action(list_type);

    // Both forms of an empty line count: no characters at all, or a single one that is whitespace
    // or a line end.
    const bool empty_line =
        range.length == 0 || (range.length == 1 && plat::CharacterSet::whitespace_and_newline().contains(
                                                       storage->string().at(range.location).unicode()));
    if (empty_line) {
        // Index 1 is given outright, so a numbered list made on an empty line starts at 1 whatever
        // stands above it. The line end is appended even when the range had none.
        MutableAttributedString text = util_list_tab_line_start(*storage, typing, list_type, 1, 0, range);
        text.appendAttributedString(AttributedString(QStringLiteral("\n"), typing));
        // Recorded before the clean-up and the replacement, while the range still describes the
        // unchanged text.
        KLPFormattingHooks::util_undo(text_view, name, action, AttributedString(text), range);
        KLPParagraphHelper::util_clean_range(text_view, range);
        // The caret goes in front of the line end just added. For a list the new text is symbol,
        // tab and line end, three characters, so the caret lands at location + 2, right behind the
        // tab.
        if (replace_in_storage(text_view, range, text))
            text_view.klp_set_selected_range({range.location + text.length() - 1, 0});
        return;
    }

    // The record covers the whole run the clean-up works on and what will
    // stand there afterwards, so that undoing puts every line back.
    const Range run = util_list_tab_real_range(*storage, range);
    // Worked out on copies, with the same two steps that the block below carries out on the
    // storage: clean the run, then mark its lines. If one of them changes, the other has to
    // follow, or the record no longer matches the text that undo meets.
    const MutableAttributedString predicted =
        with_line_starts(cleaned_lines(text_view, *storage, run), typing, *storage, list_type, false);
    KLPFormattingHooks::util_undo(text_view, name, action, AttributedString(predicted), run);
    KLPParagraphHelper::util_clean_range(text_view, range);

    const std::shared_ptr<plat::UndoManager> undo_manager = text_view.klp_undo_manager();
    Range cleaned;
    plat::Index text_length = 0;
    bool ends_in_newline = false;
    {
        // The cleaning and the marking are two replacements. The group spans both and ends with
        // this block.
        const auto group = plat::undo_group(undo_manager.get());
        // The cleaning widens `range` to the whole run and answers where the cleaned text now
        // stands, which is usually another place and length than was asked for. What follows must
        // use `cleaned`; `range` is out of date from here on.
        cleaned = util_list_tab_clean(text_view, false, range);
        const AttributedString old_text = storage->attributedSubstringFromRange(cleaned);
        const MutableAttributedString text = with_line_starts(old_text, typing, *storage, list_type, false);
        text_length = text.length();
        ends_in_newline = old_text.string().endsWith(u'\n');
        KLPFormattingHooks::replace_guarded(text_view, cleaned, text);
    }
    // Places the caret before the final line end. If "a\nb\n" stands at 10 after cleaning, its two
    // starts add four characters, the length becomes 8 and the caret goes to 17, right behind "b".
    // Text without a final line end leaves the selection alone.
    if (ends_in_newline)
        text_view.klp_set_selected_range({cleaned.location + text_length - 1, 0});
}

// Marks lines without cleaning them first: a line that already starts with a symbol stays whole,
// even one of another list type. The range is not widened to full lines, so it has to begin at a
// line start, or a symbol would land in the middle of a line. util_list_tab_paste checks this
// before calling.
void KLPListTabHelper::util_list_tab_add(KLPTextViewProtocol& text_view, unsigned list_type, Range range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    range = text_view.klp_cap_range(range);
    const MutableAttributedString text =
        with_line_starts(storage->attributedSubstringFromRange(range), text_view.original_typing_attributes(),
                         *storage, list_type, true);
    KLPFormattingHooks::replace_guarded(text_view, range, text);
}

MutableAttributedString KLPListTabHelper::util_list_tab_line_start(const AttributedString& text_storage,
                                                                   const ValueMap& original_typing_attributes,
                                                                   unsigned list_type, int index, int indent,
                                                                   Range line_range) {
    // Types from unordered to checkbox get a symbol and a tab; the others, quotes and code blocks
    // among them, get the tab alone. Other methods rely on this shape:
    // util_check_start_with_list_symbol wants the tab at position 1, and the quote code looks for
    // it at position 0.
    MutableAttributedString start;
    if (list_type >= KLPListTypeUnordered && list_type <= KLPListTypeCheckbox) {
        const MutableAttributedString symbol =
            util_list_tab_symbol(text_storage, list_type, index, line_range);
        start.appendAttributedString(symbol);
        if (symbol.length() > 0)
            start.appendAttributedString(AttributedString(kTab));
    } else {
        start.appendAttributedString(AttributedString(kTab));
    }
    // The order matters: the list attributes go on last so that their paragraph style wins over
    // the one in the typing attributes. Both are added rather than set, which leaves the symbol's
    // attachment key in place.
    start.addAttributes(original_typing_attributes, util_attr_full_range(start));
    start.addAttributes(util_list_tab_attributes(list_type, indent), util_attr_full_range(start));
    return start;
}

MutableAttributedString KLPListTabHelper::util_list_tab_line_start(const AttributedString& text_storage,
                                                                   const ValueMap& original_typing_attributes,
                                                                   unsigned list_type, Range line_range) {
    // Index 0 asks for a number derived from the line above instead of a given one.
    return util_list_tab_line_start(text_storage, original_typing_attributes, list_type, 0, 0, line_range);
}

MutableAttributedString KLPListTabHelper::util_list_tab_symbol(const AttributedString& text_storage,
                                                               unsigned list_type, int index,
                                                               Range line_range) {
    if (std::shared_ptr<KLPListSymbolTextAttachment> symbol =
            util_list_tab_symbol_attachment(text_storage, list_type, index, line_range))
        return MutableAttributedString(AttributedString::attributedStringWithAttachment(std::move(symbol)));
    // Stands in for a type that has no attachment class. A plain "-" carries no attachment, so
    // such a line is not recognised as starting with a symbol.
    return MutableAttributedString(QStringLiteral("-"));
}

std::shared_ptr<KLPListSymbolTextAttachment>
KLPListTabHelper::util_list_tab_symbol_attachment(const AttributedString& text_storage, unsigned list_type,
                                                  int index, Range line_range) {
    switch (list_type) {
    case KLPListTypeCheckbox:
        return std::make_shared<KLPCheckboxTextAttachment>();
    case KLPListTypeUnordered:
        return std::make_shared<KLPDashTextAttachment>();
    case KLPListTypeOrdered: {
        auto number = std::make_shared<KLPNumberTextAttachment>();
        // A positive index is used as it is. Otherwise the line above decides: on the first line
        // of the text the number is 1, and below a line numbered 4 it is 5. Where the line above
        // has no number in front, the index itself stays. `line_range` must therefore be a
        // position in `text_storage` whenever the index is 0 or less.
        std::int64_t value = index;
        if (index <= 0) {
            const Range line =
                util_str_line_range(text_storage.string(), util_cap_range(text_storage, line_range));
            Range previous;
            if (line.location == 0)
                value = 1;
            else if (util_prev_line_range(text_storage.string(), line, &previous))
                if (const auto before = number_at(text_storage, previous.location))
                    value = before->number() + 1;
        }
        number->setNumber(value);
        return number;
    }
    default:
        return nullptr;
    }
}

std::shared_ptr<KLPBaseParagraphStyle>
KLPListTabHelper::util_get_list_tab(const AttributedString& text, Index location, Range* effective_range) {
    // A position at the very end has no character to read from, so an empty last line answers
    // null, as a plain line does.
    if (location >= text.length())
        return nullptr;
    // The longest range is asked for over the full text, so `effective_range` can reach across
    // several lines that carry an equal style. It is written only when a list style is found;
    // otherwise the caller's value stays.
    Range longest;
    const plat::Value value = text.attribute_longestEffectiveRange(
        plat::AttributeKey::ParagraphStyle, location, &longest, util_attr_full_range(text));
    std::shared_ptr<KLPBaseParagraphStyle> style = value.to_object_as<KLPBaseParagraphStyle>();
    if (style && effective_range)
        *effective_range = longest;
    return style;
}

std::optional<unsigned> KLPListTabHelper::util_get_custom_list_tab(const AttributedString& text,
                                                                   Index location, Range* effective_range) {
    if (location >= text.length())
        return std::nullopt;
    Range longest;
    const plat::Value value = text.attribute_longestEffectiveRange(KLPAttributeKey::custom_list, location,
                                                                   &longest, util_attr_full_range(text));
    // A missing attribute comes back as a value that is not a number, which keeps "no list" apart
    // from a type whose number is 0.
    if (!value.is_number())
        return std::nullopt;
    if (effective_range)
        *effective_range = longest;
    return static_cast<unsigned>(value.to_integer());
}

ValueMap KLPListTabHelper::util_list_tab_attributes(unsigned list_type, int indent) {
    switch (list_type) {
    case KLPListTypeUnordered:
    case KLPListTypeOrdered:
    case KLPListTypeCheckbox:
        return KLPListHelper::util_list_attributes(list_type, indent);
    case KLPListTypeQuote:
        return KLPBlockQuoteHelper::quote_attributes();
    case KLPListTypeCodeBlock:
        return KLPCodeBlockHelper::code_block_attributes();
    // An unknown type gives an empty map, so adding it to a text changes nothing.
    default:
        return {};
    }
}

QString KLPListTabHelper::util_list_tab_name(unsigned list_type) {
    switch (list_type) {
    case KLPListTypeUnordered:
        return KLPLocalizedString(QStringLiteral("List"));
    case KLPListTypeOrdered:
        return KLPLocalizedString(QStringLiteral("Decimal List"));
    case KLPListTypeCheckbox:
        return KLPLocalizedString(QStringLiteral("CheckBox List"));
    case KLPListTypeQuote:
        return KLPLocalizedString(QStringLiteral("Blockquote"));
    case KLPListTypeCodeBlock:
        return KLPLocalizedString(QStringLiteral("Codeblock"));
    default:
        return {};
    }
}

const QString& KLPListTabHelper::util_list_tab_custom_name(unsigned list_type) {
    return KLPTextAttributes::kind_key(list_type);
}

KLPActionType KLPListTabHelper::util_list_tab_action(unsigned list_type) {
    switch (list_type) {
    case KLPListTypeOrdered:
        return KLPActionType::ordered_list;
    case KLPListTypeCheckbox:
    case KLPListTypeQuote: // a quote's undo covers whole lines like a list's
        return KLPActionType::checkbox_list;
    case KLPListTypeCodeBlock:
        return KLPActionType::code_block;
    // Unknown types are treated as a bulleted list here, whereas util_list_tab_name gives them an
    // empty name.
    default:
        return KLPActionType::unordered_list;
    }
}

void KLPListTabHelper::util_list_tab_paste(KLPTextViewProtocol& text_view, Range editedRange) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage || !text_view.klp_is_pasting())
        return;
    editedRange = text_view.klp_cap_range(editedRange);
    // Only a paste that begins at a line start is marked. Text pasted into the middle of a line
    // belongs to that line, which has its start already.
    if (util_str_line_range(storage->string(), editedRange).location != editedRange.location)
        return;
    const Range widened = util_line_rage_with_prev(storage->string(), 1, 1, editedRange);
    // The type is read at the start of the widened range, while the marks go to the pasted range
    // alone. Pasted lines that bring their own symbol keep it.
    if (const std::shared_ptr<KLPBaseParagraphStyle> paragraph =
            util_get_list_tab(*storage, widened.location))
        util_list_tab_add(text_view, paragraph->list_type(), editedRange);
}

void KLPListTabHelper::util_manage_ordered_list(KLPTextViewProtocol& text_view, Range range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    const std::shared_ptr<plat::UndoManager> undo_manager = text_view.klp_undo_manager();
    // Undo and redo put back earlier text with its own symbols, so nothing is renumbered while
    // they run.
    if (undo_manager && (undo_manager->isUndoing() || undo_manager->isRedoing()))
        return;
    if (const auto controller = text_view.content_controller())
        if (controller->is_working_on_list_tab())
            return;
    // A new line gets its symbol only in util_list_tab_did_new_line. Until then it splits the
    // list, and counting from a line below it would start again at 1.
    if (const auto views = klp_role<KLPContentViewsProtocol>(text_view.content_controller()))
        if (const auto view = views->text_view(); view && view->klp_is_inserting_new_line())
            return;
    // Widened to the whole list first: the count has to begin at the list's first line, not at the
    // edited one.
    const Range run = util_list_tab_real_range(*storage, text_view.klp_cap_range(range));
    const auto registration_off = plat::undo_registration_off(undo_manager.get());
    // -1 means that the line before was not a numbered one. Numbers 3, 3, 7 become 1, 2, 3; a
    // plain, dash or checkbox line among them resets the counter, and the next number is 1 again.
    std::int64_t counter = -1;
    bool renumbered = false;
    for (const Range line : util_line_ranges(storage->string(), run)) {
        const auto number = std::dynamic_pointer_cast<KLPNumberTextAttachment>(line_symbol(*storage, line));
        if (!number) {
            counter = -1;
            continue;
        }
        counter = counter == -1 ? 1 : counter + 1;
        if (number->number() != counter) {
            // line_symbol reads from a cut-out line, but the attachment it hands back is the
            // object the storage holds too, so setting the number here reaches the text without
            // replacing a character.
            number->setNumber(counter);
            renumbered = true;
        }
    }
    // The characters stay the same: only their drawing changed, and only
    // when a number did. This runs after every key, and a redraw of the
    // lines around the caret that changed nothing costs the key its time.
    if (renumbered)
        text_view.klp_invalidate_display_for_character_range(run);
}

// Widens to full lines, then takes in neighbouring lines for as long as they start with a symbol
// of the same class. The two ends are judged apart: the first line's class rules the way up, the
// last line's the way down. With dash, dash, number, number and a range over the middle two, all
// four are returned. Quote and code-block lines have no symbol, so a range ending in them is not
// widened on that side.
Range KLPListTabHelper::util_list_tab_real_range(const AttributedString& text, Range range) {
    const QString& string = text.string();
    Range result = util_str_line_range(string, util_cap_range(text, range));
    const std::vector<Range> lines = util_line_ranges(string, result);
    if (lines.empty())
        return result;
    if (const auto first = line_symbol(text, lines.front())) {
        Range line = lines.front();
        Range previous;
        while (util_prev_line_range(string, line, &previous)) {
            const auto symbol = line_symbol(text, previous);
            if (!symbol || !same_class(*symbol, *first))
                break;
            result = plat::range_union(result, previous);
            line = previous;
        }
    }
    if (const auto last = line_symbol(text, lines.back())) {
        Range line = lines.back();
        Range next;
        // An empty next range is the end of the text behind a final line end, and does not belong
        // to the list.
        while (util_next_line_range(string, line, &next) && next.length > 0) {
            const auto symbol = line_symbol(text, next);
            if (!symbol || !same_class(*symbol, *last))
                break;
            result = plat::range_union(result, next);
            line = next;
        }
    }
    return result;
}

// MARK: Clean

AttributedString KLPListTabHelper::util_list_tab_cleaned_text(KLPTextViewProtocol& text_view, Range range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return {};
    return cleaned_lines(text_view, *storage, text_view.klp_cap_range(range));
}

// Answers where the cleaned text stands, because positions taken before the call no longer fit.
// Eight characters at 10 that hold two items "a" and "b" with line ends come back as {10, 4}. If
// the replacement is refused, the requested range is returned.
Range KLPListTabHelper::util_list_tab_clean(KLPTextViewProtocol& text_view, bool strict, Range range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return range;
    range = text_view.klp_cap_range(range);
    // Not strict: the whole run around the range is cleaned and the caret is left alone, as
    // util_list_tab_create needs it. Strict: only the given range is cleaned and the caret moves
    // to the end of its line.
    if (!strict) {
        const Range run = util_list_tab_real_range(*storage, range);
        const MutableAttributedString text = cleaned_lines(text_view, *storage, run);
        if (KLPFormattingHooks::replace_guarded(text_view, run, text))
            return text_view.klp_cap_range({run.location, text.length()});
        return text_view.klp_cap_range(range);
    }
    const MutableAttributedString text = cleaned_lines(text_view, *storage, range);
    // A strict clean that would leave no text at all is not carried out; the range comes back with
    // the storage untouched.
    if (text.length() == 0)
        return range;
    Range result = range;
    if (KLPFormattingHooks::replace_guarded(text_view, range, text))
        result = text_view.klp_cap_range({range.location, text.length()});
    text_view.klp_select_end_of_line_before_new_line(result);
    return result;
}

MutableAttributedString KLPListTabHelper::util_clean_list_tab(KLPTextViewProtocol& text_view,
                                                              const AttributedString& attr,
                                                              const KLPBaseParagraphStyle* paragraph) {
    MutableAttributedString line(attr);
    // Everything that is not a quote, a null paragraph included, is cleaned as a list line, which
    // removes a tab only where it follows a symbol.
    if (paragraph && paragraph->is_quote())
        util_clean_quote(text_view, line);
    else
        util_clean_list_line(line);
    return line;
}

void KLPListTabHelper::util_clean_list_line(MutableAttributedString& line, Range* text_range) {
    const Index before = line.length();
    // The symbols are searched for after this step and by their attachment, so the keys removed
    // here must not include the attachment key.
    util_list_tab_clean_attributes(line);
    std::vector<Range> runs;
    line.enumerateAttribute(
        plat::AttributeKey::Attachment, util_attr_full_range(line), 0,
        [&](const plat::Value& value, Range run, bool&) {
            // The symbols are only collected here and deleted afterwards, since deleting during
            // the enumeration would shift the text under it.
            if (std::dynamic_pointer_cast<KLPListSymbolTextAttachmentProtocol>(value.to_object()))
                runs.push_back(run);
        });
    Index deleted = 0;
    for (Range run : runs) {
        // The runs hold positions from before any deletion. With symbols at 0 and 5, each followed
        // by a tab, the first deletion takes two characters and the second symbol is then found at
        // 3.
        run.location -= deleted;
        const Index end = run.location + run.length;
        if (end < line.length() && line.string().at(end) == u'\t')
            ++run.length;
        line.deleteCharactersInRange(run);
        deleted += run.length;
    }
    // How much went and how much is left, which is the text's place in the uncleaned line when the
    // symbol stood in front: "milk" behind symbol and tab gives {2, 4}.
    if (text_range)
        *text_range = {before - line.length(), line.length()};
}

// Reaches the result of util_clean_list_line without cutting out a line and editing it: the runs
// of `range` are copied to `line` one by one, leaving out symbols and the tab behind them. The two
// must drop the same characters.
void KLPListTabHelper::CleanListLines::append(const AttributedString& text, Range range,
                                              MutableAttributedString& line) {
    const QString& s = text.string();
    // Runs with an equal attachment make one stretch, as the cleaning finds
    // symbols: a symbol's stretch goes whole, and a tab right after it too.
    plat::Value stretch_attachment;
    bool in_stretch = false;
    bool in_symbol = false;
    bool after_symbol = false;
    text.enumerateAttributesInRange(
        range, plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
        [&](const plat::AttributeDictionary& attributes, Range run, bool&) {
            const auto found = attributes.constFind(plat::AttributeKey::Attachment);
            const plat::Value attachment = found != attributes.constEnd() ? *found : plat::Value();
            // The enumeration may split one attachment over several runs, for instance where
            // another attribute changes. The comparison keeps such runs in one stretch, so the
            // cast is made only when the attachment changes.
            if (!in_stretch || !(attachment == stretch_attachment)) {
                in_symbol = std::dynamic_pointer_cast<KLPListSymbolTextAttachmentProtocol>(
                                attachment.to_object()) != nullptr;
                stretch_attachment = attachment;
                in_stretch = true;
            }
            if (in_symbol) {
                after_symbol = true;
                return;
            }
            Index from = run.location;
            // Only the first character after a symbol can be dropped, and the flag is cleared at
            // once. Of two tabs behind a symbol the second stays, whether or not they share a run.
            if (after_symbol && s.at(from) == u'\t')
                ++from;
            after_symbol = false;
            // A run that was nothing but the dropped tab leaves nothing to append.
            if (from < run.max())
                line.appendString(QStringView(s).mid(from, run.max() - from), cleaned(attributes));
        });
}

const plat::ValueMap& KLPListTabHelper::CleanListLines::cleaned(const plat::ValueMap& attributes) {
    // Found by shared data, not by comparing contents, which keeps the lookup cheap. The stored
    // copy of the original keeps that data alive, so another dictionary cannot take its place and
    // be mistaken for it. An equal dictionary with data of its own is simply cleaned again.
    for (const auto& [original, cleaned] : m_cleaned)
        if (original.isSharedWith(attributes))
            return cleaned;
    plat::ValueMap changed = attributes;
    for (const QString& key : KLPTextAttributes::list_clean_keys())
        changed.remove(key);
    // A handful is enough: the lines of a list share their few dictionaries.
    constexpr std::size_t kept = 8;
    if (m_cleaned.size() < kept) {
        m_cleaned.emplace_back(attributes, std::move(changed));
        // The reference holds only until the next call, which may move or overwrite the entry;
        // append uses it straight away.
        return m_cleaned.back().second;
    }
    // Once eight are kept, the slots are overwritten in turn and m_next wraps round after the
    // last.
    auto& slot = m_cleaned[m_next];
    m_next = (m_next + 1) % kept;
    slot = {attributes, std::move(changed)};
    return slot.second;
}

void KLPListTabHelper::util_clean_quote(KLPTextViewProtocol& text_view,
                                        MutableAttributedString& attr_mut_line) {
    util_list_tab_clean_attributes(attr_mut_line);
    // Sets rather than adds: a quote line loses all its own attributes for the typing attributes,
    // while a list line loses only the list keys.
    attr_mut_line.setAttributes(text_view.original_typing_attributes(), util_attr_full_range(attr_mut_line));
    // One tab goes, the quote's mark. A further tab belongs to the text and stays.
    if (attr_mut_line.string().startsWith(u'\t'))
        attr_mut_line.deleteCharactersInRange({0, 1});
}

void KLPListTabHelper::util_list_tab_clean_attributes(MutableAttributedString& text,
                                                      std::optional<Range> range) {
    const Range capped = util_cap_range(text, range.value_or(util_attr_full_range(text)));
    // One edit taking every key away (a null value removes its key) rather
    // than one per key: each edit rewrites the runs of the range, and the
    // Markdown export cleans every list line it writes.
    static const plat::AttributeDictionary removal = [] {
        plat::AttributeDictionary keys;
        for (const QString& key : KLPTextAttributes::list_clean_keys())
            keys.insert(key, plat::Value());
        return keys;
    }();
    text.addAttributes(removal, capped);
}

// MARK: NewLine

namespace {

// The empty first line of a code block: what a typed fence leaves. Return
// there goes on into the block rather than ending it, as it ends an empty
// line further down.
bool opens_code_block(const AttributedString& text, const KLPBaseParagraphStyle& paragraph, Range line) {
    if (paragraph.list_type() != KLPListTypeCodeBlock)
        return false;
    Range previous;
    // With no line above, or with one above that is not code, this is the block's first line. Two
    // code blocks directly below each other count as one, so the second has no opening line of its
    // own.
    if (!util_prev_line_range(text.string(), line, &previous))
        return true;
    const auto above = KLPListTabHelper::util_get_list_tab(text, previous.location);
    return !above || above->list_type() != KLPListTypeCodeBlock;
}

// A code block that is nothing but its empty first line: a fence just typed.
// Return there confirms the block and keeps the caret on that line, so the
// code typed next is the block's first line, as it is when the block is read
// from Markdown, not the second under an empty one.
bool is_empty_code_block(const AttributedString& text, const KLPBaseParagraphStyle& paragraph, Range line) {
    if (!opens_code_block(text, paragraph, line))
        return false;
    Range next;
    // The end of the text and a following line that is not code both mean that the block has no
    // other line.
    if (!util_next_line_range(text.string(), line, &next) || next.length == 0)
        return true;
    const auto below = KLPListTabHelper::util_get_list_tab(text, next.location);
    return !below || below->list_type() != KLPListTypeCodeBlock;
}

} // namespace

bool KLPListTabHelper::util_list_tab_will_new_line(KLPTextViewProtocol& text_view,
                                                   const std::shared_ptr<KLPBaseParagraphStyle>& paragraph,
                                                   Range line_range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    const std::shared_ptr<KLPContentViewControllerProtocol> controller = text_view.content_controller();
    // Cleared before anything can return, so that a style left from an earlier Return is not
    // applied to this one.
    if (controller)
        controller->setCurrent_new_line_paragraph_style(nullptr);
    if (!storage)
        return true;
    line_range = text_view.klp_cap_range(line_range);
    // A cleaned copy, used only to see whether the line has text besides its mark; the storage is
    // not changed. `paragraph` must not be null, since an empty line reads through it below.
    const MutableAttributedString cleaned =
        util_clean_list_tab(text_view, storage->attributedSubstringFromRange(line_range), paragraph.get());
    const bool empty = util_attr_trim(cleaned).length() == 0;
    // An empty line has three outcomes. The only line of a code block stays as it is and no break
    // follows. The first line of a block with more code below goes on like a line with text. Any
    // other empty line leaves its list, quote or block.
    if (empty && is_empty_code_block(*storage, *paragraph, line_range))
        return false;
    if (empty && !opens_code_block(*storage, *paragraph, line_range)) {
        // The empty line becomes a plain one, keeping its line end: the last
        // line of a note has none, and gets none.
        const bool ends_line = line_range.length > 0 &&
                               plat::is_line_terminator(storage->string().at(line_range.max() - 1).unicode());
        const AttributedString plain(ends_line ? QStringLiteral("\n") : QString(),
                                     text_view.original_typing_attributes());
        if (text_view.klp_shouldChangeTextInRange(line_range, plain.string())) {
            // The batch lies inside the condition so that it has ended before the line is looked
            // up again and the caret is set.
            const auto batch = klp_editing_batch(text_view);
            text_view.klp_reset_attributes(line_range);
            storage->replaceCharactersInRange(line_range, plain);
        }
        // Looked up anew from the start position, because the replacement changed the length:
        // symbol, tab and line end were three characters and are now one.
        const Range line = util_str_line_range(storage->string(), {line_range.location, 0});
        text_view.klp_set_selected_range(util_line_before_new_line(storage->string(), line));
        // What is typed there is plain, whatever the line above is.
        text_view.klp_reset_typing_attributes();
        return false;
    }
    // Left with the controller until util_list_tab_did_new_line has given the new line its start
    // and clears it.
    if (controller)
        controller->setCurrent_new_line_paragraph_style(paragraph);
    return true;
}

bool KLPListTabHelper::util_list_tab_did_new_line(KLPTextViewProtocol& text_view,
                                                  const std::shared_ptr<KLPBaseParagraphStyle>& paragraph,
                                                  Range line_range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage || !paragraph)
        return false;
    line_range = text_view.klp_cap_range(line_range);
    const AttributedString line = storage->attributedSubstringFromRange(line_range);
    // A line that already has its mark must not get a second one. A quote shows it by the leading
    // tab, a list item by its symbol.
    if (paragraph->is_quote() ? line.string().startsWith(u'\t') : util_check_start_with_list_symbol(line))
        return false;
    // Index 0 takes the number from the line above, so Return after item 3 makes item 4. Items
    // further down are left to util_manage_ordered_list.
    const MutableAttributedString start =
        util_list_tab_line_start(*storage, text_view.original_typing_attributes(), paragraph->list_type(), 0,
                                 KLPListHelper::util_list_indent(*paragraph), line_range);
    KLPFormattingHooks::replace_guarded(text_view, {line_range.location, 0}, start);
    if (const auto controller = text_view.content_controller())
        controller->setCurrent_new_line_paragraph_style(nullptr);
    return false;
}

// MARK: Verify

void KLPListTabHelper::util_list_tab_verify(KLPTextViewProtocol& text_view, Range editedRange, Index delta) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    // A line being inserted has no symbol yet and would be taken for a damaged one.
    if (!storage || text_view.klp_is_inserting_new_line())
        return;
    if (const auto undo_manager = text_view.klp_undo_manager())
        if (undo_manager->isUndoing() || undo_manager->isRedoing())
            return;
    const std::vector<Range> lines = util_line_ranges(
        storage->string(), util_str_line_range(storage->string(), text_view.klp_cap_range(editedRange)));
    // Repairs may shorten earlier lines: each line is found again from the
    // end backwards so that later positions stay valid.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        util_list_tab_verify_line(text_view, text_view.klp_cap_range(*it), delta);
}

void KLPListTabHelper::util_list_tab_verify_line(KLPTextViewProtocol& text_view, Range line_range, Index) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    // Kept because `line_range` is moved and looked up again by the repairs, while the last step
    // starts from the position as given.
    const Range given = line_range;
    if (const auto paragraph = util_get_list_tab(*storage, line_range.location);
        paragraph && paragraph->is_quote()) {
        // A quote line that still has its tab is whole. Without it the line has lost its mark, as
        // after a backspace at its start. mid() gives an empty string at the end of the text,
        // where at() would have no character to read.
        if (storage->string().mid(line_range.location, 1) == kTab)
            return;
        if (line_range.length == 0)
            return;
        if (line_range.location == 0) {
            // The first line has no line above to join: it leaves the quote
            // where it stands, a plain line.
            text_view.klp_reset_typing_attributes();
            const auto batch = plat::editing_batch(*storage);
            for (const QString& key : KLPTextAttributes::list_clean_keys())
                storage->removeAttribute(key, line_range);
            return;
        }
        Range previous;
        bool previous_quote = true;
        if (util_prev_line_range(storage->string(), line_range, &previous)) {
            const auto style = util_get_list_tab(*storage, previous.location);
            previous_quote = style && style->is_quote();
        }
        // Removes the line end in front, so the text joins the line above: in "\tab\ncd" the line
        // starts at 4, the character at 3 goes and "\tabcd" remains. If the line above is a quote,
        // the joined text rightly stays one and the work ends there.
        const bool joined =
            KLPFormattingHooks::replace_guarded(text_view, {line_range.location - 1, 1}, AttributedString());
        if (previous_quote)
            return;
        // With one character gone in front of it, the moved text starts one position earlier.
        line_range.location -= 1;
        // Its text has left the quote for the line it joined, and takes
        // that line's paragraph style.
        if (joined) {
            const Range moved = text_view.klp_cap_range(line_range);
            const Index start = util_str_line_range(storage->string(), {moved.location, 0}).location;
            // Read before the keys are removed below. It is the style at the start of the joined
            // line, which belongs to the line above as long as that line had any text.
            const plat::Value style = storage->attribute(plat::AttributeKey::ParagraphStyle, start);
            const auto batch = plat::editing_batch(*storage);
            for (const QString& key : KLPTextAttributes::list_clean_keys())
                storage->removeAttribute(key, moved);
            // If the line above was empty, the moved text is itself the start of the line, and the
            // style read there is its own old quote style, which must not come back.
            if (!style.is_null() && start < moved.location)
                storage->addAttribute(plat::AttributeKey::ParagraphStyle, style, moved);
        }
    }

    // 2. Stray symbols: every symbol but the one that starts the line.
    line_range =
        util_str_line_range(storage->string(), {std::min(line_range.location, storage->length()), 0});
    bool starts = util_check_start_with_list_symbol(storage->attributedSubstringFromRange(line_range));
    // Also set by a rightful symbol at the line start. It tells the later steps that this was a
    // list line, even when the symbol itself is gone by then.
    bool holds = false;
    bool deleted = false;
    std::vector<Range> strays;
    storage->enumerateAttribute(
        plat::AttributeKey::Attachment, line_range, 0, [&](const plat::Value& value, Range run, bool&) {
            if (!std::dynamic_pointer_cast<KLPListSymbolTextAttachmentProtocol>(value.to_object()))
                return;
            holds = true;
            if (starts && run.location == line_range.location)
                return;
            strays.push_back(run);
        });
    // Deleted from the back so that the positions of the strays in front stay valid.
    for (auto it = strays.rbegin(); it != strays.rend(); ++it) {
        Range run = *it;
        // Only a lone attachment character is deleted. When the attribute has spread over ordinary
        // characters, the run is left, since deleting it would take text along.
        if (run.length != 1 || storage->string().at(run.location) != QChar(plat::AttachmentCharacter))
            continue;
        if (run.location + 1 < storage->length() && storage->string().at(run.location + 1) == u'\t')
            run.length = 2;
        if (KLPFormattingHooks::replace_guarded(text_view, run, AttributedString())) {
            deleted = true;
            text_view.klp_set_selected_range({line_range.location, 0});
        }
    }

    // 3. A symbol left inside a line that no longer starts with one.
    line_range =
        util_str_line_range(storage->string(), {std::min(line_range.location, storage->length()), 0});
    // Asked again because the deletions may have changed the start. If the tab behind a symbol was
    // deleted, the symbol counted as a stray and went too, and the item becomes a plain line in
    // the step below.
    starts = util_check_start_with_list_symbol(storage->attributedSubstringFromRange(line_range));
    if (holds && !starts) {
        text_view.klp_reset_typing_attributes();
        const auto batch = plat::editing_batch(*storage);
        for (const QString& key : KLPTextAttributes::list_clean_keys())
            storage->removeAttribute(key, line_range);
    }
    // 4. The line takes the attributes of its text again. A line that starts
    // with a symbol keeps that symbol's attachment: the attributes copied
    // from its tab have none, and without it the symbol would be lost.
    if (holds && deleted && line_range.location + 1 < storage->length()) {
        // Must be read first: setAttributes replaces everything on the line, the attachment
        // included.
        const plat::Value own_symbol =
            starts ? storage->attribute(plat::AttributeKey::Attachment, line_range.location) : plat::Value();
        const auto batch = plat::editing_batch(*storage);
        storage->setAttributes(storage->attributesAtIndex(line_range.location + 1), line_range);
        if (!own_symbol.is_null())
            storage->addAttribute(plat::AttributeKey::Attachment, own_symbol, {line_range.location, 1});
    }
    // 5. List attributes that no longer cover the whole line.
    const Range at = text_view.klp_cap_range(given);
    if (const auto paragraph = util_get_list_tab(*storage, at.location)) {
        if (starts) {
            Range effective;
            // The span is measured over the full text, so it differs from the line when it stops
            // short and also when equal neighbours extend it. In both cases the list attributes
            // are laid over the whole line again; being added, they leave the symbol's attachment
            // alone.
            if (util_get_custom_list_tab(*storage, at.location, &effective) && effective != line_range) {
                const auto batch = plat::editing_batch(*storage);
                storage->addAttributes(KLPListHelper::util_list_attributes(paragraph->list_type()),
                                       line_range);
            }
        } else {
            KLPLogger::shared().WQMLogWarn("%s [Line %d] no paragraph but symbol", {__func__, __LINE__});
        }
    }
}

bool KLPListTabHelper::util_check_start_with_list_symbol(
    const AttributedString& text, std::shared_ptr<KLPListSymbolTextAttachment>* symbol) {
    // The length is tested first, as there may be no character at 1. A symbol without its tab does
    // not count as a line start, which util_list_tab_verify_line depends on. `symbol` is written
    // only on success.
    if (text.length() < 2 || text.string().at(1) != u'\t')
        return false;
    const auto attachment =
        text.attribute(plat::AttributeKey::Attachment, 0).to_object_as<KLPListSymbolTextAttachment>();
    if (!attachment)
        return false;
    if (symbol)
        *symbol = attachment;
    return true;
}

QString KLPListTabHelper::util_list_get_text(KLPTextViewProtocol& text_view, Range range,
                                             std::shared_ptr<KLPBaseParagraphStyle>* paragraph) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return {};
    QString text;
    // Covers the whole list around the range, not just the lines asked for.
    const Range run = util_list_tab_real_range(*storage, text_view.klp_cap_range(range));
    for (const Range line : util_line_ranges(storage->string(), run)) {
        const std::shared_ptr<KLPBaseParagraphStyle> style = util_get_list_tab(*storage, line.location);
        // Stops at the first line without a list style, so later list lines in the range are not
        // collected.
        if (!style)
            break;
        // Only the first line's style is handed out, and only when the caller's pointer is still
        // empty.
        if (paragraph && !*paragraph)
            *paragraph = style;
        text +=
            util_clean_list_tab(text_view, storage->attributedSubstringFromRange(line), style.get()).string();
    }
    // The cleaned lines keep their line ends, so items "a" and "b" are gathered as "a\nb\n" before
    // the ends are trimmed.
    return util_trim(text);
}
