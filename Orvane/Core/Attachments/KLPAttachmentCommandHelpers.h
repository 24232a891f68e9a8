#pragma once

#include "Platform/Text/AttributedString.h"

#include <QUrl>

class KLPTextViewProtocol;

// The editor's commands that insert a web- or view-drawn attachment at the
// selection (or the selected lines when it is empty). Each is refused with
// the failure sound when that range carries a block attribute; otherwise it
// registers its undo record and replaces the range with the new attachment,
// on a copy of the view's original typing attributes carrying its kind's
// mark. Each attributedString… operation answers a new attachment of its
// kind as one attachment character carrying the given attributes.

class KLPTableHelper {
public:
    // An empty table; mark "custom_table"; undo "Table", action type 36.
    static void util_action_table(KLPTextViewProtocol& text_view);
    static plat::AttributedString attributedStringTable(const plat::AttributeDictionary& attributes);
};

class KLPCodeWebHelper {
public:
    // A code block; no mark; undo "Code", action type 35.
    static void util_action_code_web(KLPTextViewProtocol& text_view);
    static plat::AttributedString attributedStringCodeWeb(const plat::AttributeDictionary& attributes);
};

class KLPChartHelper {
public:
    // A chart; mark "custom_chart"; undo "Chart", action type 38.
    static void util_action_chart(KLPTextViewProtocol& text_view);
    static plat::AttributedString attributedStringChart(const plat::AttributeDictionary& attributes);
    // A chart of the given data: comma-separated lines (the first holds the
    // labels, each further one a data set's name and values) and a chart
    // type name ("bar", "horizontalBar", "line", "radar", "pie", "doughnut",
    // "polarArea"). Notes built by the application use it.
    static plat::AttributedString attributedStringChart(const QString& csv, const QString& type,
                                                        const plat::AttributeDictionary& attributes);
};

class KLPMathjaxHelper {
public:
    // A formula; mark "custom_mathjax"; undo "Mathjax", action type 37. The
    // formula goes in at the range's start; the range's text stays after it.
    static void util_action_mathjax(KLPTextViewProtocol& text_view);
    static plat::AttributedString attributedStringMathjax(const plat::AttributeDictionary& attributes);
    // A formula showing the given TeX text (inline \( \) and display $$ $$
    // delimiters, as the formula editor takes them).
    static plat::AttributedString attributedStringMathjax(const QString& formula,
                                                          const plat::AttributeDictionary& attributes);
};

class KLPLinkViewHelper {
public:
    // A preview card for the address; mark "custom_link"; undo "Link",
    // action type 92.
    static void util_action_linkview(KLPTextViewProtocol& text_view, const QUrl& url);
    static plat::AttributedString attributedStringLinkView(const QUrl& url,
                                                           const plat::AttributeDictionary& attributes);
};
