#pragma once

#include "Platform/Foundation/Error.h"

namespace plat {

inline constexpr const char* StoreErrorDomain = "plat.Store";

// Failures of the object store. A failure of a transaction's own body is
// delivered as the body's error, unchanged; these codes are the store's.
enum class StoreError {
    Sqlite = 1,        // SQLite refused a statement; the description holds its message
    NoStorage = 2,     // no store file has been added to the stack (or it was closed)
    InvalidModel = 3,  // the model contradicts itself (unknown parent, missing inverse, ...)
    Migration = 4,     // the file's schema cannot be brought to the model by adding only
    UnknownKey = 5,    // a predicate or sort names a key the entity does not have
    InvalidValue = 6,  // a predicate value that cannot be compared with its attribute
    Validation = 7,    // a non-optional attribute is empty at save
    WrongContext = 8,  // an object of another stack, or one that was deleted
    BodyThrew = 9,     // a transaction body threw something that is not a plat::Error
    WillSaveLoop = 10, // willSave hooks kept changing records
    StorageAdded = 11, // the stack already has its store
};

inline Error store_error(StoreError code, QString description) {
    return Error(QString::fromLatin1(StoreErrorDomain), int(code), std::move(description));
}

} // namespace plat
