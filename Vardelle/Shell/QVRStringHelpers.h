#pragma once

#include <QString>

// Small operations on texts shared by the note files, the share menu and
// note dragging. Characters are counted as the user sees them (extended
// grapheme clusters): an accented letter or an emoji is never split.
namespace QVRString {

// The text when it has at most `length` characters; otherwise its first
// `length` characters followed by "...". A negative length counts as 0.
QString cut_to_length(const QString& text, int length);
// The text without the characters that can't stand in a file name:
// \ / : * ? " < > |, line breaks, control characters and code points that
// are not valid text (lone surrogates, non-characters). Spaces stay.
QString file_name_sanitized(const QString& text);
// The words of the text joined by single spaces.
QString single_spaced(const QString& text);

} // namespace QVRString
