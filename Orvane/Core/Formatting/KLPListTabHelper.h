#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace plat {
class AttributedString;
class MutableAttributedString;
} // namespace plat

class KLPBaseParagraphStyle;
class KLPListSymbolTextAttachment;
class KLPTextViewProtocol;

// List, quote and code-block lines of a text. A list line is a symbol
// attachment, a tab, the text and the terminator; a quote or code-block line
// is a tab, the text and the terminator. Every character carries the list
// attributes of its type. No state; main thread only.
//
// Every change of a view's text is asked first (should-change) and made
// inside the view's editing batch; a refused change skips only that step.
class KLPListTabHelper {
public:
    // MARK: Core

    // The list, quote and code-block commands: the range's lines (widened to
    // the run of list lines they touch) become lines of the type, one undo
    // step. An empty line gets a line start and a line break.
    static void util_list_tab_create(KLPTextViewProtocol& text_view, unsigned list_type, plat::Range range);
    // After a paste: every line of the range without a symbol gets a line
    // start. No undo record, no cursor move.
    static void util_list_tab_add(KLPTextViewProtocol& text_view, unsigned list_type, plat::Range range);
    // Symbol and tab (tab alone for quotes, code blocks and any other type),
    // with the typing attributes and then the type's attributes.
    static plat::MutableAttributedString
    util_list_tab_line_start(const plat::AttributedString& text_storage,
                             const plat::ValueMap& original_typing_attributes, unsigned list_type, int index,
                             int indent, plat::Range line_range);
    static plat::MutableAttributedString
    util_list_tab_line_start(const plat::AttributedString& text_storage,
                             const plat::ValueMap& original_typing_attributes, unsigned list_type,
                             plat::Range line_range);
    // A new symbol: a checkbox (unchecked), a dash, a number (`index`; at
    // most 0 continues the previous line's number, 1 at the start of the
    // text), or the plain text "-" for any other type.
    static plat::MutableAttributedString util_list_tab_symbol(const plat::AttributedString& text_storage,
                                                              unsigned list_type, int index,
                                                              plat::Range line_range);
    // The attachment of that symbol; nothing for a type whose symbol is text.
    static std::shared_ptr<KLPListSymbolTextAttachment>
    util_list_tab_symbol_attachment(const plat::AttributedString& text_storage, unsigned list_type, int index,
                                    plat::Range line_range);
    // The list paragraph style at the location with its longest effective
    // range; nothing at or past the end or for another style class.
    static std::shared_ptr<KLPBaseParagraphStyle> util_get_list_tab(const plat::AttributedString& text,
                                                                    plat::Index location,
                                                                    plat::Range* effective_range = nullptr);
    static std::optional<unsigned> util_get_custom_list_tab(const plat::AttributedString& text,
                                                            plat::Index location,
                                                            plat::Range* effective_range = nullptr);
    // The attributes of a type (list, quote or code block); empty for any
    // other. The indent has no effect: lists have a single level.
    static plat::ValueMap util_list_tab_attributes(unsigned list_type, int indent = 0);
    // The localised undo name; null for a type without one.
    static QString util_list_tab_name(unsigned list_type);
    static const QString& util_list_tab_custom_name(unsigned list_type);
    static KLPActionType util_list_tab_action(unsigned list_type);
    // While pasting at a line start below (or above) a list line: the pasted
    // lines join that list.
    static void util_list_tab_paste(KLPTextViewProtocol& text_view, plat::Range editedRange);
    // Numbers the numbered lines of the range's run 1, 2, ... per unbroken
    // run, on the attachments in place, without undo registration.
    static void util_manage_ordered_list(KLPTextViewProtocol& text_view, plat::Range range);
    // The range's lines widened to the adjacent lines whose symbol is of the
    // class of the first (backwards) and last (forwards) line's symbol.
    static plat::Range util_list_tab_real_range(const plat::AttributedString& text, plat::Range range);

    // MARK: Clean

    // Removes list formatting. Not strict: over the range's run, answering
    // the run's new range. Strict: over the range itself, then the cursor at
    // the end of the result's last line.
    static plat::Range util_list_tab_clean(KLPTextViewProtocol& text_view, bool strict, plat::Range range);
    // What a strict clean of the range puts in its place.
    static plat::AttributedString util_list_tab_cleaned_text(KLPTextViewProtocol& text_view,
                                                             plat::Range range);
    // The line without list formatting (a quote line also loses its tab and
    // gets the body attributes).
    static plat::MutableAttributedString util_clean_list_tab(KLPTextViewProtocol& text_view,
                                                             const plat::AttributedString& attr,
                                                             const KLPBaseParagraphStyle* paragraph);
    // The list keys removed and every symbol deleted with the tab after it;
    // `text_range` gets (length removed, length left).
    static void util_clean_list_line(plat::MutableAttributedString& line, plat::Range* text_range = nullptr);
    static void util_clean_quote(KLPTextViewProtocol& text_view,
                                 plat::MutableAttributedString& attr_mut_line);
    // Copies lines out of a text already cleaned as util_clean_list_line
    // would clean them, without editing: run by run, each dictionary cleaned
    // once however many runs share it, symbols and their tabs skipped. For
    // writers that clean many lines (the Markdown export); one cleaner
    // serves one text on one thread.
    class CleanListLines {
    public:
        // Appends the cleaned characters of `range` (a line) of `text` to `line`.
        void append(const plat::AttributedString& text, plat::Range range,
                    plat::MutableAttributedString& line);

    private:
        const plat::ValueMap& cleaned(const plat::ValueMap& attributes);
        // Recent dictionaries and their cleaned copies, the oldest replaced.
        std::vector<std::pair<plat::ValueMap, plat::ValueMap>> m_cleaned;
        std::size_t m_next = 0;
    };
    // Whole text when no range is given.
    static void util_list_tab_clean_attributes(plat::MutableAttributedString& text,
                                               std::optional<plat::Range> range = std::nullopt);

    // MARK: NewLine

    // Before Return on a list line: on an empty one the line becomes a plain
    // empty line and no new line is inserted (false); else the style is
    // remembered for the new line (true).
    static bool util_list_tab_will_new_line(KLPTextViewProtocol& text_view,
                                            const std::shared_ptr<KLPBaseParagraphStyle>& paragraph,
                                            plat::Range line_range);
    // After the new line: it gets the remembered style's line start unless it
    // already has one. Always false.
    static bool util_list_tab_did_new_line(KLPTextViewProtocol& text_view,
                                           const std::shared_ptr<KLPBaseParagraphStyle>& paragraph,
                                           plat::Range line_range);

    // MARK: Verify

    // Repairs the edited lines: stray symbols, lost tabs, list attributes
    // that no longer cover a whole line.
    static void util_list_tab_verify(KLPTextViewProtocol& text_view, plat::Range editedRange,
                                     plat::Index delta);
    static void util_list_tab_verify_line(KLPTextViewProtocol& text_view, plat::Range line_range,
                                          plat::Index delta);
    static bool
    util_check_start_with_list_symbol(const plat::AttributedString& text,
                                      std::shared_ptr<KLPListSymbolTextAttachment>* symbol = nullptr);
    // The plain text of the run's list lines, cleaned, trimmed.
    static QString util_list_get_text(KLPTextViewProtocol& text_view, plat::Range range,
                                      std::shared_ptr<KLPBaseParagraphStyle>* paragraph = nullptr);
};
