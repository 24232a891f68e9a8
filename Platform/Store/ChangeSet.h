#pragma once

// What one commit changed, handed from the store queue to the main context
// and the monitors. Private to Platform/Store.

#include "Platform/Store/ManagedObject.h"

#include <QList>
#include <QSet>
#include <QString>

#include <vector>

namespace plat {

struct ChangeSet {
    struct Update {
        ObjectID id;
        // Keys whose stored values this commit wrote, tracked or primitive.
        QSet<QString> keys;
    };
    struct Deletion {
        ObjectID id;
        // The record's last values, so that those told of the deletion can
        // still read it.
        std::vector<Value> values;
    };
    QList<ObjectID> inserted;
    QList<Update> updated;
    QList<Deletion> deleted;

    bool is_empty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};

} // namespace plat
