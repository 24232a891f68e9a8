#pragma once

#include <QString>

// Expressions of the Markdown rules that any text can drive into long
// searches. Each is written so that a search can't backtrack without bound,
// and matches exactly what its plain form (in the comment) matches, capture
// groups included: the rules rely on both.
namespace KLPMarkdownPatterns {

// The characters `.` stops at when it doesn't match line breaks.
inline QString line_breaks() {
    return QStringLiteral(R"(\n\u000B\f\r\u0085\u2028\u2029)");
}

// A table: a line with a bar inside it, a line with three dashes not
// followed by a bar, then one or more lines with a bar inside them, each
// ending in a line feed (the last may end the text).
//
// Plain form: ^\|?(.+?\|).+?\n.+?-{3,}[^\|]+.+?\n(\|?(.+?\|).+?(\n|\z))+
//
// There, the second line alone tried every split of its dashes against every
// later position ([^\|]+ crosses lines), cubic in the line's length; a line
// of many cells without a line feed was quadratic. Here lines are taken
// possessively (they end where they end); in the second line only the first
// candidate of each run of text between bars is tried, since later ones in
// the same run reach the same closing bar with fewer choices; after the
// dashes, the text either runs up to the next bar and on to the end of its
// line, or stops at the end of the line before the bar's line: the only two
// places where rows can follow. The whole match comes out the same; the
// table rule reads only that.
inline QString table() {
    const QString t = line_breaks();
    const QString l = QStringLiteral("[^%1]").arg(t);
    const QString no_bar = QStringLiteral("[^|%1]").arg(t);
    const QString row = l + no_bar + QStringLiteral(R"(*+\|)") + l + QStringLiteral("++");
    return QStringLiteral("^") + row + QStringLiteral(R"(\n)") +                   // header line
           l + QStringLiteral(R"((?:[^%1]*?\|)??(?>)").arg(t) + no_bar +           // second line:
           QStringLiteral(R"(*?(?=---[^|]))---)") +                                // its dashes,
           QStringLiteral(R"((?:[^|]++)") + l + QStringLiteral(R"(++\n|[^|]+?)") + // on to the row
           no_bar + QStringLiteral(R"(\n))") +                                     // lines,
           QStringLiteral("(?:") + row + QStringLiteral(R"((?:\n|\z))++)");        // one or more
}

// Code between back-quotes, outside a backslash escape (the text may run
// over lines).
//
// Plain form: (?<!\\)(?:\\\\)*+(`+)(.*?[^`].*?)(\1)(?!`)
//
// The look-ahead gives up at once where no back-quote follows the opening
// run and some other character (every match needs one); the first
// character that is not a back-quote is taken once, since a later one can
// only reach fewer closing runs.
inline QString code_escaping() {
    return QStringLiteral(R"((?<!\\)(?:\\\\)*+(?=`++[^`]++`)(`+)(`*+[^`].*?)(\1)(?!`))");
}

// Monospaced text between back-quote runs of the same length.
//
// Plain form: (`+)(\s*.*?[^`]\s*)(\1)(?!`)
//
// The same look-ahead; white space before the closing run is taken whole,
// since the closing run can only begin where the white space ends.
inline QString monospace() {
    return QStringLiteral(R"((?=`++[^`]++`)(`+)(\s*.*?[^`]\s*+)(\1)(?!`))");
}

} // namespace KLPMarkdownPatterns
