#pragma once

#include "Platform/Text/MutableAttributedString.h"

#include <QByteArray>
#include <QString>

class KLPSimpleTableViewTextAttachment;

// The plain conversions of a note's rich text into export formats. Stateless;
// the note's own text is never changed: every operation works on a copy or on
// the mutable text it is handed.
//
// `typing_attributes` are the note's body text attributes: text that takes
// the place of an attachment (a rule, a nested note, a table) is written in
// them.
class KLPExportHelper {
public:
    // The plain-text export as UTF-8: the prepared text with tables as text.
    // Attachments no step replaces (pictures, files, web attachments) stay as
    // object-replacement characters.
    static QByteArray util_export_text(const plat::AttributedString& text,
                                       const plat::AttributeDictionary& typing_attributes);
    // The Markdown export as UTF-8 (KLPMarkdownExportHelper).
    static QByteArray util_export_markdown(const plat::AttributedString& text);

    // A copy prepared for the text formats: each list symbol becomes its
    // export symbol ("-", the number, "[ ]" or "[x]") and the tab after it a
    // space; a horizontal line becomes 40 "-"; nested notes are unrolled; a
    // tab at the start of a quote or code-block line becomes a space.
    static plat::MutableAttributedString
    util_doc_prepare_text_export_attr(const plat::AttributedString& text,
                                      const plat::AttributeDictionary& typing_attributes);
    // Every nested note becomes "[" + its text trimmed of white space and
    // line ends + "]"; the brackets in `typing_attributes`, the note's text
    // without attributes.
    static void util_unroll_note(plat::MutableAttributedString& text,
                                 const plat::AttributeDictionary& typing_attributes);
    // Every simple table becomes util_text_table of it, in `typing_attributes`.
    static void util_unroll_text_tables(plat::MutableAttributedString& text,
                                        const plat::AttributeDictionary& typing_attributes);
    // The table as pipe rows, each line ending with a line feed:
    //   "| A | B |\n| --- | --- |\n| 1 | 2 |\n"
    // The outer "| " and " |" are written only when the table has headers,
    // so a table without headers starts with two empty lines. A table whose
    // content cannot be read has neither headers nor rows.
    static QString util_text_table(const KLPSimpleTableViewTextAttachment& table);
};
