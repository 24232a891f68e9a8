#include "Platform/Foundation/TextLines.h"

#include <algorithm>

namespace plat {

namespace {

bool is_terminator(char16_t c, bool paragraphs_only) {
    switch (c) {
    case u'\n':
    case u'\r':
    case 0x0085:
    case 0x2029:
        return true;
    case 0x2028:
        return !paragraphs_only;
    default:
        return false;
    }
}

// Where the line holding `pos` starts: past the last terminator that ends at
// or before `pos`. A \r directly before a \n belongs to the \n's terminator.
Index start_of(QStringView text, Index pos, bool paragraphs_only) {
    for (Index i = pos - 1; i >= 0; --i) {
        const char16_t c = text[i].unicode();
        if (!is_terminator(c, paragraphs_only))
            continue;
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' && i + 1 == pos)
            continue; // pos sits inside a \r\n pair: the pair ends after pos
        return i + 1;
    }
    return 0;
}

LineBounds bounds(QStringView text, Range range, bool paragraphs_only) {
    const Index length = text.size();
    const Index loc = std::clamp<Index>(range.location, 0, length);
    const Index last = range.length > 0 ? std::min(range.max() - 1, length) : loc;

    LineBounds b;
    b.start = start_of(text, loc, paragraphs_only);
    // A range ending inside a \r\n pair reaches the pair's end too.
    Index i = std::max(last, loc);
    for (; i < length; ++i) {
        if (is_terminator(text[i].unicode(), paragraphs_only))
            break;
    }
    if (i >= length) {
        b.contents_end = b.end = length;
        return b;
    }
    b.contents_end = i;
    b.end = (text[i] == u'\r' && i + 1 < length && text[i + 1] == u'\n') ? i + 2 : i + 1;
    // A position on the \n of a \r\n pair: the contents ended at the \r.
    if (text[i] == u'\n' && i > 0 && text[i - 1] == u'\r' && i - 1 >= b.start)
        b.contents_end = i - 1;
    return b;
}

} // namespace

bool is_line_terminator(char16_t c) {
    return is_terminator(c, false);
}
bool is_paragraph_terminator(char16_t c) {
    return is_terminator(c, true);
}

LineBounds line_bounds(QStringView text, Range range) {
    return bounds(text, range, false);
}
LineBounds paragraph_bounds(QStringView text, Range range) {
    return bounds(text, range, true);
}

Range line_range(QStringView text, Range range) {
    const LineBounds b = line_bounds(text, range);
    return {b.start, b.end - b.start};
}

Range paragraph_range(QStringView text, Range range) {
    const LineBounds b = paragraph_bounds(text, range);
    return {b.start, b.end - b.start};
}

void enumerate_lines(QStringView text, const std::function<bool(Range)>& visit) {
    Index pos = 0;
    const Index length = text.size();
    while (pos < length) {
        const LineBounds b = line_bounds(text, Range{pos, 0});
        if (!visit(Range{b.start, b.contents_end - b.start}))
            return;
        pos = b.end;
    }
}

} // namespace plat
