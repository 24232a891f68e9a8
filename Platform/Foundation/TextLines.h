#pragma once

#include "Platform/Foundation/Range.h"

#include <QStringView>

#include <functional>

namespace plat {

// Line and paragraph ranges with the platform's terminators: \n, \r, \r\n (one
// terminator), U+0085, U+2028 and U+2029. Paragraphs end at the same
// terminators except U+2028 (a line separator inside a paragraph).
//
// A line range runs from the start of the line holding the range's start to
// past the terminator of the line holding its last character (its start when
// the range is empty).

struct LineBounds {
    Index start = 0;        // first character of the line
    Index end = 0;          // past the terminator
    Index contents_end = 0; // where the terminator begins
};

LineBounds line_bounds(QStringView text, Range range);
LineBounds paragraph_bounds(QStringView text, Range range);

Range line_range(QStringView text, Range range);
inline Range line_range(QStringView text, Index position) {
    return line_range(text, Range{position, 0});
}
Range paragraph_range(QStringView text, Range range);
inline Range paragraph_range(QStringView text, Index position) {
    return paragraph_range(text, Range{position, 0});
}

// True for the single code units that end a line (a \r of \r\n included).
bool is_line_terminator(char16_t c);
bool is_paragraph_terminator(char16_t c);

// Calls `visit` with the range of every line's contents (terminator
// excluded), in order. Text ending in a terminator has no empty last line;
// empty text has no lines. Returning false from `visit` stops.
void enumerate_lines(QStringView text, const std::function<bool(Range contents)>& visit);

} // namespace plat
