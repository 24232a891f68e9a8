#pragma once

#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/Range.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <functional>

namespace plat {

// UTF-16 string operations with Unicode semantics (ICU underneath).

QString to_upper(QStringView text);
QString to_lower(QStringView text);
// The same lowered text in UTF-8, made without a lowered UTF-16 copy: the
// form a search index keeps of a note's whole text.
QByteArray to_lower_utf8(QStringView text);
// First character of each word upper case, the rest lower case; words are
// separated by white space and line terminators only.
QString capitalized(QStringView text);

// Equal under canonical equivalence ("é" precomposed == "e" + combining acute).
bool canonically_equal(QStringView a, QStringView b);
// Case-insensitive comparison with full Unicode case folding.
int compare_case_insensitive(QStringView a, QStringView b);
// Whether `text` begins with `prefix`; with `case_insensitive`, both are
// compared after full Unicode case folding ("STRASSE P" begins with "straß").
bool begins_with(QStringView text, QStringView prefix, bool case_insensitive);

// Calls `visit` with each word's range (runs of letters, digits and the like;
// spaces and punctuation between words are skipped). Stops when it returns false.
void enumerate_words(QStringView text, const std::function<bool(Range)>& visit);
// Calls `visit` with each user-perceived character (extended grapheme cluster).
void enumerate_graphemes(QStringView text, const std::function<bool(Range)>& visit);
Index grapheme_count(QStringView text);
// The first `count` user-perceived characters of `text`.
QString grapheme_prefix(QStringView text, Index count);

// Characters of `set` removed from both ends.
QString trimmed(QStringView text, const CharacterSet& set);
// Position of the first (or last) code point of `set` within `range`.
Range find_character(QStringView text, const CharacterSet& set, Range range, bool backwards = false);

// Percent-encodes (UTF-8, upper-case hex) every code point outside `allowed`.
QString percent_encoded(QStringView text, const CharacterSet& allowed);
// Decodes %XX escapes as UTF-8; returns a null string when they don't form valid UTF-8.
QString percent_decoded(QStringView text);

} // namespace plat
