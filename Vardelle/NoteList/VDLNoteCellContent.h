#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Text/Color.h"

#include <QSize>
#include <QString>

#include <optional>

class VDLNote;

// What one row of the note list shows of its note, worked out once per
// render so that the drawing code only lays it out.
struct VDLNoteCellContent {
    // Title and snippet are cut before any highlighting is built.
    static constexpr int kTitleLength = 50;    // user-perceived characters
    static constexpr int kSnippetLength = 120; // user-perceived characters

    QString title; // the note's title, or the "This note has no title" text
    bool has_title = false;
    QString snippet; // empty without one
    QString date_text;
    std::optional<plat::Color> color; // the colour strip; none without a colour label
    bool starred = false;

    // `now` stands in for a note without date.
    static VDLNoteCellContent of_note(const VDLNote& note, plat::Date now);
};

// A picture made by an older version of the list (wider than 200 pixels, or
// exactly 200 by 124) is shown but made again.
bool thumbnail_is_outdated(QSize pixels);
