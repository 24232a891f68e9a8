/*
 * Implements the editor commands that insert a table, code block, chart, formula or link view into
 * a note as an attachment. Each command passes its mark, name, action type and a text-making
 * function to insert_command, which obtains the range, builds the text and hands both to
 * KLPTextAttachmentHelper. The functions that return attributed text touch no text view, so they
 * also serve code that needs the attachment text without running a command.
 */
#include "Orvane/Core/Attachments/KLPAttachmentCommandHelpers.h"

#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLinkViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"

namespace {

// Makes a new attachment on each call, so two insertions never share one object. T needs a
// constructor without arguments.
template <class T> plat::AttributedString attachment_text(const plat::AttributeDictionary& attributes) {
    return plat::AttributedString::attributedStringWithAttachment(std::make_shared<T>(), attributes);
}

// The shared steps of the commands: range, refusal, marked attributes, undo
// record and replacement.
template <class Make>
void insert_command(KLPTextViewProtocol& text_view, const QString& mark, const QString& name,
                    KLPActionType action_type, Make make, bool keep_range_text = false) {
    // Asked for first, so that a refusal ends the command before an attachment is made.
    const auto range = KLPTextAttachmentHelper::util_command_range(text_view);
    if (!range)
        return;
    const plat::AttributedString text =
        make(KLPTextAttachmentHelper::util_marked_attributes(text_view, mark));
    // Uses the range obtained at the start, so make must not alter the text in between, or the
    // range could point at the wrong place.
    KLPTextAttachmentHelper::util_insert_attachment(text_view, text, *range, name, action_type,
                                                    keep_range_text);
}

} // namespace

void KLPTableHelper::util_action_table(KLPTextViewProtocol& text_view) {
    insert_command(text_view, KLPAttributeKey::custom_table, QStringLiteral("Table"), KLPActionType::table,
                   attributedStringTable);
}

plat::AttributedString KLPTableHelper::attributedStringTable(const plat::AttributeDictionary& attributes) {
    // An empty grid to fill in: a table without cells has nothing for its
    // page to show, and the line would stand empty and tall.
    const QStringList empty_row{QString(""), QString("")};
    // The row has two entries and is used three times, once as the first argument and twice in the
    // list, so six strings go in and the rows have equal length. Another column takes one more
    // entry in empty_row.
    return plat::AttributedString::attributedStringWithAttachment(
        KLPSimpleTableViewTextAttachment::with_cells(empty_row, {empty_row, empty_row}), attributes);
}

void KLPCodeWebHelper::util_action_code_web(KLPTextViewProtocol& text_view) {
    // The one command here that names no attribute key as its mark.
    insert_command(text_view, QString(), QStringLiteral("Code"), KLPActionType::code_web,
                   attributedStringCodeWeb);
}

plat::AttributedString
KLPCodeWebHelper::attributedStringCodeWeb(const plat::AttributeDictionary& attributes) {
    return attachment_text<KLPCodeBlockViewTextAttachment>(attributes);
}

void KLPChartHelper::util_action_chart(KLPTextViewProtocol& text_view) {
    // The lambda picks the overload: attributedStringChart has two, so its bare name could not be
    // passed to a template parameter as attributedStringTable is.
    insert_command(
        text_view, KLPAttributeKey::custom_chart, QStringLiteral("Chart"), KLPActionType::chart,
        [](const plat::AttributeDictionary& attributes) { return attributedStringChart(attributes); });
}

plat::AttributedString KLPChartHelper::attributedStringChart(const plat::AttributeDictionary& attributes) {
    return attachment_text<KLPChartViewTextAttachment>(attributes);
}

plat::AttributedString KLPChartHelper::attributedStringChart(const QString& csv, const QString& type,
                                                             const plat::AttributeDictionary& attributes) {
    auto chart = std::make_shared<KLPChartViewTextAttachment>();
    chart->klp_set_chart_csv(csv, type);
    return plat::AttributedString::attributedStringWithAttachment(chart, attributes);
}

void KLPMathjaxHelper::util_action_mathjax(KLPTextViewProtocol& text_view) {
    // The final argument turns on keep_range_text, which the other commands leave false.
    insert_command(
        text_view, KLPAttributeKey::custom_mathjax, QStringLiteral("Mathjax"), KLPActionType::mathjax,
        [](const plat::AttributeDictionary& attributes) { return attributedStringMathjax(attributes); },
        true);
}

plat::AttributedString
KLPMathjaxHelper::attributedStringMathjax(const plat::AttributeDictionary& attributes) {
    return attachment_text<KLPMathjaxViewTextAttachment>(attributes);
}

plat::AttributedString
KLPMathjaxHelper::attributedStringMathjax(const QString& formula,
                                          const plat::AttributeDictionary& attributes) {
    auto math = std::make_shared<KLPMathjaxViewTextAttachment>();
    // The formula has to be stored before klp_fill_content runs; in the other order the filling
    // would take place without it.
    math->klp_attach_set_html(formula);
    math->klp_fill_content();
    return plat::AttributedString::attributedStringWithAttachment(math, attributes);
}

void KLPLinkViewHelper::util_action_linkview(KLPTextViewProtocol& text_view, const QUrl& url) {
    // The lambda captures url by reference, which holds because insert_command calls make before
    // it returns and does not store it. A deferred call would need a copy.
    insert_command(text_view, KLPAttributeKey::custom_link, QStringLiteral("Link"), KLPActionType::link,
                   [&](const plat::AttributeDictionary& attributes) {
                       return attributedStringLinkView(url, attributes);
                   });
}

plat::AttributedString
KLPLinkViewHelper::attributedStringLinkView(const QUrl& url, const plat::AttributeDictionary& attributes) {
    // Built directly and not through attachment_text, which cannot pass the address to the
    // constructor.
    return plat::AttributedString::attributedStringWithAttachment(
        std::make_shared<KLPLinkViewTextAttachment>(url), attributes);
}
