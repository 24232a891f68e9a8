#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>

namespace plat {

// Archives of object graphs: our own versioned format, a binary property list
//
//   { "$archiver": "LarkspanKeyedArchive", "$version": 1,
//     "$top": { "root": <value> }, "$objects": [ "$null", <object>, ... ] }
//
// A value is written as the property-list value of its kind; an Object is
// written once into "$objects" as { "$class": <class_name>, <key>: <value>... }
// and referenced by its index (a plist UID) everywhere it occurs; UID 0 is
// null. Strings that a property list cannot carry (U+0000, lone surrogates)
// are kept losslessly as their UTF-16 bytes in a "$string" entry.
//
// Objects must implement Coding (Coder.h) and be registered in the
// ClassRegistry under their class_name().

inline constexpr const char* KeyedArchiveErrorDomain = "plat.KeyedArchive";

enum class KeyedArchiveError {
    NotArchivable = 1,   // an object without Coding, or not registered; a value plists can't hold
    Damaged = 2,         // not an archive of ours, or its structure is broken
    NewerVersion = 3,    // written by a later format version
    ClassNotAllowed = 4, // names a class outside the caller's whitelist
    TooLarge = 5,        // past one of the limits
    Refused = 6,         // an object's initWithCoder refused its values
};

// Archives `root` (any Value). Fails on an object that can't be archived.
Result<QByteArray> archived_data(const Value& root);

struct UnarchiveLimits {
    qsizetype max_bytes = 512LL * 1024 * 1024;
    qsizetype max_objects = 4 * 1024 * 1024;
    // Property-list values of the archive as read (shared ones once per
    // reference); also no more than about two per reference held by the
    // containers reached from the archive's top.
    qsizetype max_values = 4 * 1024 * 1024;
    int max_depth = 256; // nesting of arrays, dictionaries and objects
};

// Decodes an archive. Only classes named in `allowed_classes` are made (plain
// values — strings, numbers, data, dates, arrays, dictionaries — are always
// allowed). Damaged or hostile input gives an error, never a crash.
Result<Value> unarchived_value(const QByteArray& data, const QSet<QString>& allowed_classes,
                               const UnarchiveLimits& limits = {});

// The root object when it is a T; an error otherwise.
template <class T>
Result<std::shared_ptr<T>> unarchived_object(const QByteArray& data, const QSet<QString>& allowed_classes,
                                             const UnarchiveLimits& limits = {}) {
    Result<Value> v = unarchived_value(data, allowed_classes, limits);
    if (!v)
        return v.error();
    if (auto obj = v.value().template to_object_as<T>())
        return obj;
    return Error(QString::fromLatin1(KeyedArchiveErrorDomain), int(KeyedArchiveError::Damaged),
                 QStringLiteral("The archive's root is not of the expected class."));
}

} // namespace plat
