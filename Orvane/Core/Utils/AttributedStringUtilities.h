#pragma once

#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QStringList>

// Helpers over attributed texts. Ranges from outside are capped to the text.

plat::MutableAttributedString util_mutable(const plat::AttributedString& text);
plat::Range util_attr_full_range(const plat::AttributedString& text);
plat::Range util_cap_range(const plat::AttributedString& text, plat::Range range);

// A copy with `attributes` added over its whole length (the text itself when
// there are none).
plat::AttributedString util_attributedString(const plat::AttributedString& text,
                                             const plat::AttributeDictionary& attributes);
// Makes `attributes` the only attributes of `range`, in one editing batch.
void reset_attributes(plat::MutableAttributedString& text, const plat::AttributeDictionary& attributes,
                      plat::Range range);
// True when an attribute run in `range` holds one of `keys`.
bool util_has_attributes(const plat::AttributedString& text, const QStringList& keys, plat::Range range);
// The lines of `range`, each begun with a plain tab unless it already begins with one.
plat::AttributedString util_add_tab_to_lines(const plat::AttributedString& text, plat::Range range);
// False only when `key` is present at the range's start and its longest run
// there begins before it; that run goes to `longest`.
bool util_is_longest_range(const plat::AttributedString& text, const QString& key, plat::Range range,
                           plat::Range* longest = nullptr);
// A copy with at most one white-space or newline character removed at each end.
plat::MutableAttributedString util_attr_trim(const plat::AttributedString& text);
plat::MutableAttributedString util_attr_trim_charset(const plat::AttributedString& text,
                                                     const plat::CharacterSet& set);
// The text of `range` with every character of `set` deleted.
plat::MutableAttributedString util_attr_clean_charset(const plat::AttributedString& text,
                                                      const plat::CharacterSet& set, plat::Range range);
// `string` linking to `url`: link colour, single underline.
plat::AttributedString util_hyperlinkFromString(const QString& string, const QString& url);
// A copy where every case-insensitive occurrence of `find` carries `attributes`.
plat::MutableAttributedString util_highlight(const plat::AttributedString& text, const QString& find,
                                             const plat::AttributeDictionary& attributes);
// Verbose log lines of the attribute runs of the whole text or of a range.
void util_print_all_attributes(const plat::AttributedString& text);
void util_print_attributes(const plat::AttributedString& text, plat::Range range);
