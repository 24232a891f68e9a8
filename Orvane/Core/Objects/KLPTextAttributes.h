#pragma once

#include "Platform/Foundation/Value.h"

#include <QString>
#include <QStringList>

// The framework's own text attributes. A note's structure lives only in
// them: formatting, export and layout read a line's kind from these marks,
// and the application reads them by their literal names, so the texts never
// change.
namespace KLPAttributeKey {
// The dictionary form of the heading's outline object (types 10 to 15).
inline const QString custom_heading = QStringLiteral("custom_heading");
// The dictionary form of the tag's tag object, on the tag's characters.
inline const QString custom_tag = QStringLiteral("custom_tag");
// The list type (KLPListType) of a list, quote or code-block line; always
// together with the kind key of that type and a paragraph style of the
// matching class.
inline const QString custom_list = QStringLiteral("custom_list");
inline const QString custom_unordered_list = QStringLiteral("custom_unordered_list");
inline const QString custom_ordered_list = QStringLiteral("custom_ordered_list");
inline const QString custom_checkbox_list = QStringLiteral("custom_checkbox_list");
inline const QString custom_blockquote = QStringLiteral("custom_blockquote");
inline const QString custom_code_block = QStringLiteral("custom_code_block");
// Number 1 on the last character of a link, behind which its icon is drawn.
inline const QString custom_link_icon = QStringLiteral("custom_link_icon");
// Number 1 in the typing attributes an attachment of that kind is inserted with.
inline const QString custom_note = QStringLiteral("custom_note");
inline const QString custom_table = QStringLiteral("custom_table");
inline const QString custom_chart = QStringLiteral("custom_chart");
inline const QString custom_mathjax = QStringLiteral("custom_mathjax");
inline const QString custom_link = QStringLiteral("custom_link");
// Never set by the framework; listed with the block keys, cleared with the lists.
inline const QString custom_code_web = QStringLiteral("custom_code_web");
// On a table's rows where a page prints them as text: a dictionary of the
// column "edges" (points from where the row's text starts less its cell
// padding), the "row" index, whether it is the "header" and the "last" row.
// Only in the copy a page is drawn from, never in a note.
inline const QString custom_table_row = QStringLiteral("custom_table_row");
} // namespace KLPAttributeKey

// A heading or tag run also carries an attribute whose key is the object's
// uuid and whose value is this text, which keeps neighbouring runs apart.
inline const QString KLPUuidAttributeValue = QStringLiteral("uuid");

// The kinds of enclosed Markdown runs (bold, italic, strikethrough, inline
// code). Never stored in a text.
inline const QString md_strong = QStringLiteral("md_strong");
inline const QString md_emph = QStringLiteral("md_emph");
inline const QString md_strike = QStringLiteral("md_strike");
inline const QString md_code_word = QStringLiteral("md_code_word");

// The kind of a line; lists, quotes, code blocks, layout, undo and export
// key on these values.
enum KLPListType : unsigned {
    KLPListTypeNone = 0,
    KLPListTypeUnordered = 1,
    KLPListTypeOrdered = 2,
    KLPListTypeCheckbox = 3,
    KLPListTypeQuote = 4,
    KLPListTypeCodeBlock = 5,
};

class KLPTextAttributes {
public:
    // The kind key of a list type: "custom_ordered_list" for 2, ... for 5;
    // "custom_unordered_list" for any other value.
    static const QString& kind_key(unsigned list_type);
    // The uuid key of a heading or tag run (the key whose value is "uuid"),
    // or a null string.
    static QString uuid_key(const plat::ValueMap& attributes);

    // Ranges holding either are left alone by the live Markdown pass.
    static const QStringList& markdown_protected_keys();
    // The ten block keys, in their order: a range holding any of them
    // refuses block commands.
    static const QStringList& block_keys();
    // What list clean-up removes, in its order, the paragraph style last, so
    // that the line reads as plain afterwards.
    static const QStringList& list_clean_keys();
};
