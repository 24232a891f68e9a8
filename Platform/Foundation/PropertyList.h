#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

#include <QByteArray>
#include <QString>

namespace plat {

// Property lists in their XML and binary forms. They hold Booleans, integers,
// reals, strings, data, dates, arrays and dictionaries; null and objects
// can't be written. XML dates keep whole seconds, binary ones microseconds;
// dates must lie between the years 1 and 9999, when reading as when writing.

inline constexpr const char* PropertyListErrorDomain = "plat.PropertyList";

enum class PropertyListError {
    NotRepresentable = 1, // null, an object, an unwritable string or date
    Damaged = 2,
    TooLarge = 3,
};

enum class PropertyListFormat { Xml, Binary };

// Values are counted as read, shared binary objects once per reference;
// a binary list may also unfold to no more than about two values per
// reference its containers hold, and repeat its strings and data to no
// more than about sixteen bytes per byte.
struct PropertyListLimits {
    qsizetype max_bytes = 256LL * 1024 * 1024;
    qsizetype max_values = 4 * 1024 * 1024;
    int max_depth = 512;
};

Result<QByteArray> property_list_data(const Value& value,
                                      PropertyListFormat format = PropertyListFormat::Xml);
// Reads either form.
Result<Value> property_list_value(const QByteArray& data, const PropertyListLimits& limits = {});

// Writes atomically: the old file stays whole until the new one is complete.
Result<void> write_property_list(const QString& path, const Value& value,
                                 PropertyListFormat format = PropertyListFormat::Xml);
Result<Value> read_property_list(const QString& path, const PropertyListLimits& limits = {});

} // namespace plat
