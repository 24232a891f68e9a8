#pragma once

// Internal to Platform/Foundation: include only from .cpp files.

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/PlistSupport.h"
#include "Platform/Foundation/Value.h"

#include <QByteArray>
#include <QString>

namespace plat::detail {

// Reads an XML property list in one pass over its bytes, in time
// proportional to their number whatever they hold (character references,
// long strings, wide dictionaries). It reads everything the XML writer
// writes and the standard form: a prolog (declaration, document type,
// comments), an optional <plist> element around one value, and the value
// elements with their text as character data, CDATA sections, the five
// named entities and numeric references.
//
// It refuses, as damaged, what no property list writer can write again:
// U+0000 and surrogate code points in a string or key (raw or as a
// reference), dates outside the years 1 to 9999, a dictionary member without
// its key, numbers that aren't numbers, and anything cut short or left open.
// Equal keys in one dictionary keep the last value. Text that isn't valid
// UTF-8 reads with U+FFFD in place of the bad bytes. Nesting past
// `limits.max_depth` and more values than `limits.max_nodes` (or than about
// two per byte) are refused as too large, before they are built.
Result<Value> parse_xml_plist(const QByteArray& data, const PlistLimits& limits, const QString& domain,
                              int damaged_code, int too_large_code);

// The binary form of a value read by parse_xml_plist (no null, no objects;
// strings that a property list can hold), for readers that go on in the
// binary form. Linear in the size of the value.
QByteArray binary_plist_of_value(const Value& value);

} // namespace plat::detail
