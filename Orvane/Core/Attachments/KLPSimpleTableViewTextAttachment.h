#pragma once

#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Platform/Foundation/Value.h"

#include <QStringList>

#include <optional>

// A table in the current format: its content is an HTML table that its page
// edits, built from and read back into the table's JSON form
//   {"headers": [header texts], "rows": [[cell texts], ...]}.
// No keys of its own.
class KLPSimpleTableViewTextAttachment : public KLPWebViewTextAttachment {
public:
    // The font sizes and alignments the cell menu offers.
    static const QStringList& fonts_type();
    static const QStringList& align_type();

    // Builds the table's HTML from the JSON form and makes it the content.
    // Cell texts are text: they are escaped, so markup in them shows as
    // written. The one exception is the inline formatting the Markdown table
    // rule wraps cell runs in: properly nested pairs of <strong>, <i>,
    // <strike> and <div style="background-color:lightgray" > (written
    // exactly so) are kept as those fixed tags. Values that are not texts
    // give empty cells.
    void populate_josn(const plat::ValueMap& json);
    // The JSON form read back from the content: the texts of the header and
    // row cells (an empty or missing text gives ""). Nothing when there is no
    // content or it cannot be parsed.
    std::optional<plat::ValueMap> json_table() const;

    QString class_name() const override { return QStringLiteral("KLPSimpleTableViewTextAttachment"); }
};

// One cell text as table HTML (see populate_josn).
QString klp_table_cell_html(const QString& text);
