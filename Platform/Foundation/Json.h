#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

#include <QByteArray>

namespace plat {

// One strict JSON reader and one writer, for the command channel, the sync
// state file and the label records.

inline constexpr const char* JsonErrorDomain = "plat.JSON";

enum class JsonError {
    Syntax = 1,       // not JSON, trailing text, a fragment where none is allowed
    DuplicateKey = 2, // an object names one key twice
    NonFinite = 3,    // a number too large for a double; NaN or infinity to write
    BadText = 4,      // invalid UTF-8 read, or a lone surrogate to write
    TooDeep = 5,      // nesting past the limit
    NotEncodable = 6, // data, dates and objects have no JSON form
};

struct JsonReadOptions {
    bool allow_fragments = false; // a top level other than an object or an array
    int max_depth = 512;
};

// Reads UTF-8 JSON (RFC 8259). Numbers without a fraction or exponent that
// fit in 64 bits become integers, all others reals; null becomes a null
// Value, distinct from a missing key.
Result<Value> json_value(const QByteArray& utf8, const JsonReadOptions& options = {});

struct JsonWriteOptions {
    bool escape_slash = true; // "/" written as "\/"
    bool pretty = false;      // two-space indentation, one member per line
    bool allow_fragments = false;
};

// Writes compact JSON with the keys of every object sorted (ValueMap keeps
// them in UTF-16 code-unit order). Integers are
// written exactly; reals in their shortest form that reads back the same
// (1440.0 as 1440). Fails on non-finite numbers, lone surrogates, and data,
// dates or objects (convert those first).
Result<QByteArray> json_data(const Value& value, const JsonWriteOptions& options = {});

// The answer the command channel gives when its answer can't be written.
inline constexpr const char* JsonUnencodableAnswer =
    R"({"error":"the answer could not be encoded as JSON","ok":false})";

// json_data, or `fallback` when the value can't be written.
QByteArray json_data_or(const Value& value, const QByteArray& fallback, const JsonWriteOptions& options = {});

} // namespace plat
