#pragma once

// Realistic Markdown notes of any length for the Markdown benchmarks.

#include "bench/Support/GuiEnvironment.h"

#include <QString>
#include <QStringList>

namespace markdown_bench {

// Line `i` of a note written the way people write notes: sections under
// headings, paragraphs with emphasis, inline code, tags and links, bullet,
// numbered and checkbox lists, quotes, now and then a rule or a code block.
inline QString markdown_line(int i) {
    const QString n = QString::number(i);
    switch (i % 24) {
    case 0:
        return QStringLiteral("# Chapter ") + n;
    case 1:
    case 13:
    case 19:
        return QString();
    case 2:
        return QStringLiteral("Paragraph ") + n +
               QStringLiteral(" talks about **bold words**, some *emphasis* and #project") + n +
               QStringLiteral(" in passing.");
    case 3:
        return QStringLiteral("It goes on with a [link](https://example.com/page/") + n +
               QStringLiteral(") and `inline code` before it ends.");
    case 4:
        return QStringLiteral("## Section ") + n;
    case 5:
        return QStringLiteral("* first point of ") + n + QStringLiteral(" with **strong** text");
    case 6:
        return QStringLiteral("* second point, ~~struck~~ and kept");
    case 7:
        return QStringLiteral("* third point mentions #idea") + n;
    case 8:
        return QStringLiteral("1. step one of ") + n;
    case 9:
        return QStringLiteral("2. step two, see www.example.org/") + n;
    case 10:
        return QStringLiteral("[ ] open task ") + n;
    case 11:
        return QStringLiteral("[x] done task ") + n;
    case 12:
        return QStringLiteral("> A quoted remark about item ") + n;
    case 14:
        return QStringLiteral("### Details");
    case 15:
        return QStringLiteral("Plain text line number ") + n + QStringLiteral(" with nothing special in it.");
    case 16:
        return QStringLiteral("More text, *italic words* and ***both at once*** here.");
    case 17:
        return QStringLiteral("```");
    case 18:
        return QStringLiteral("let value = compute(") + n + QStringLiteral(");\n```");
    case 20:
        return QStringLiteral("---");
    case 21:
        return QStringLiteral("Closing words of part ") + n +
               QStringLiteral(" with a #tag and __strong__ end.");
    case 22:
        return QStringLiteral("* a bullet with a [reference](https://example.net/") + n + u')';
    default:
        return QStringLiteral("Last plain line of the section.");
    }
}

// A note of `lines` lines (a code block counts its lines).
inline QString markdown_note(int lines) {
    QStringList out;
    for (int i = 0; out.size() < lines; ++i) {
        const QString line = markdown_line(i);
        for (const QString& part : line.split(u'\n'))
            if (out.size() < lines)
                out << part;
    }
    return out.join(u'\n') + u'\n';
}

// A note of at least `characters` UTF-16 units.
inline QString markdown_note_of_size(int characters) {
    QString note;
    for (int i = 0; note.size() < characters; ++i)
        note += markdown_line(i) + u'\n';
    return note;
}

} // namespace markdown_bench
