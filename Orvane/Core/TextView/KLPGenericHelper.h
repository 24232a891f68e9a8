#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Range.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace plat {
class AttributedString;
class UserInterfaceItem;
} // namespace plat

class KLPTextViewProtocol;
struct KLPParseLineObject;

// The plain-text transformations of the type menu, the counts of the
// statistics panel and its last-edit text, and the line listing of the
// editing hooks. Each transformation works on attribute runs or whole
// attributed lines, so formatting and attachments survive; it asks the view
// before it changes the text, registers one undo record under the command's
// title, then replaces its range in one editing batch. Main thread only.
// `sender` is never read.
class KLPGenericHelper {
public:
    using CaseTransform = std::function<QString(const QString&)>;

    // MARK: Case changes of the selection

    static void util_action_upper_case(KLPTextViewProtocol& text_view);
    static void util_action_lowercase(KLPTextViewProtocol& text_view);
    // The first letter of every word upper case, the rest lower case, afresh
    // in every differently formatted run.
    static void util_action_titlecase(KLPTextViewProtocol& text_view);
    // The first word of every run upper-cased; the other words and the
    // spacing between them stay as they are.
    static void util_action_sentencecase(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view);
    // The common body: nothing when the range starts at the end of the text.
    static void util_action_apply_case(const QString& name, KLPTextViewProtocol& text_view, plat::Range range,
                                       const CaseTransform& block);
    // Each attribute run of the range transformed on its own, keeping its
    // attributes.
    static plat::AttributedString util_attributed_string_apply_case(plat::Range range,
                                                                    KLPTextViewProtocol& text_view,
                                                                    const CaseTransform& block);

    // MARK: Line operations

    // The selected lines sorted by their lower-cased, trimmed text; every
    // line comes out ending in a line break.
    static void util_sort_lines(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view,
                                bool ascending);
    // Over the selected whole lines; nothing is registered when no line goes.
    static void util_action_remove_duplicates(plat::UserInterfaceItem* sender,
                                              KLPTextViewProtocol& text_view);
    static void util_action_remove_white_line(plat::UserInterfaceItem* sender,
                                              KLPTextViewProtocol& text_view);
    // The selected lines joined, each non-blank line followed by ". ".
    static void util_action_make_one_paragraph(plat::UserInterfaceItem* sender,
                                               KLPTextViewProtocol& text_view);

    // MARK: Statistics

    // Adds the words of the whole text and their lengths to the counters;
    // sets the line count.
    static void util_document_stats(KLPTextViewProtocol& text_view, std::uint64_t& wordCount,
                                    std::uint64_t& charCount, std::uint64_t& lineCount);
    // "10 minutes ago" for a date in the past (or less than an hour ahead);
    // a medium-style date without time otherwise.
    static QString util_last_edit_date(std::optional<plat::Date> date);

    // MARK: Lines around an edit

    // The lines of the range widened by one whole line each side, numbered
    // from 0; a line is the edited one when the range's location lies
    // strictly inside it.
    static QList<std::shared_ptr<KLPParseLineObject>>
    util_ranges_objects_with_previous_and_next(KLPTextViewProtocol& text_view, plat::Range range);
};
