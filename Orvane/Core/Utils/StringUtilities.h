#pragma once

#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/Range.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace plat {
class Font;
}

// Range, line and text helpers over plain strings. Every range that comes
// from outside is capped to the text first; lines are taken with their
// terminators.

// MARK: Ranges and lines

plat::Range util_str_full_range(QStringView str);
// location ≤ length; the range cut at the end of the text, never negative.
plat::Range util_str_cap_range(QStringView str, plat::Range range);
// The same for a text of `length` characters.
plat::Range util_length_cap_range(plat::Index length, plat::Range range);
plat::Range util_str_line_range(QStringView str, plat::Range range);
// An empty range one character before the end of the covering line, or at
// that end when the line ends the text.
plat::Range util_line_before_new_line(QStringView str, plat::Range range);
// False when the covering line starts the text; else true and the line that
// ends just before it.
bool util_prev_line_range(QStringView str, plat::Range range, plat::Range* prev_range = nullptr);
// False when the covering line ends the text; else true and the line that
// begins where it ends.
bool util_next_line_range(QStringView str, plat::Range range, plat::Range* next_range = nullptr);
// The covering line widened by up to `prev` whole lines before and `next` after.
plat::Range util_line_rage_with_prev(QStringView str, int prev, int next, plat::Range range);
// The covering line with the whole previous and next line, if any.
plat::Range util_line_rage_with_previous_and_next(QStringView str, plat::Range range);
std::vector<plat::Range> util_ranges_with_previous_and_next(QStringView str, plat::Range range);
// The lines (with terminators) that a range covers.
std::vector<plat::Range> util_line_ranges(QStringView str, plat::Range range);
QStringList util_lines(QStringView str);
plat::Index util_number_of_lines(QStringView str);
// The capped range, one shorter when its text ends in a newline character.
plat::Range util_range_without_new_line(QStringView str, plat::Range range);
bool util_end_in_newline(QStringView str);
// All non-overlapping occurrences, forward, case-sensitive.
std::vector<plat::Range> util_ranges_of_string(QStringView str, QStringView find);
// The runs between characters of a set, empty runs left out.
std::vector<plat::Range> util_split_by_charset(QStringView str, const plat::CharacterSet& set);
// How many characters of a set follow each other from the start / the end.
plat::Index util_trim_start_charset(QStringView str, const plat::CharacterSet& set);
plat::Index util_trim_end_charset(QStringView str, const plat::CharacterSet& set);

// MARK: Other string operations

QString utilUUID();
QString util_trim(QStringView str);
QString utilTrimNewLine(QStringView str);
QStringList utilSplit(const QString& str, const QString& separator);
QString utilClean(const QString& str, const QString& remove);
bool utilIsGood(const QString* str);
// Removes every element of a tag, from its opening tag to the nearest closing
// one (case-insensitive, across lines).
QString utilCleanTagTillClosure(const QString& str, const QString& tag);
// MD5 of every UTF-8 byte, as 32 lower-case hexadecimal digits.
QString utilMD5Hash(const QString& str);
// / \ ? % * | " < >
const plat::CharacterSet& illegalFileNameCharacters();
// Illegal file-name characters, and leading dots (which would hide the file
// or name a parent folder), replaced by "_".
QString utilSanitizeFileName(const QString& str);
// A path in `folder` that doesn't exist yet: `name`, else "_1", "_2", …
// inserted before its extension.
QString util_goodpath(const QString& name, const QString& folder);
// The width, in points, of `str` drawn in one line in `font`.
double utilWidthOfString(const QString& str, const plat::Font& font);
bool util_is_valid_url_string(const QString& str);
QString util_validate_http_url_string(const QString& str);
